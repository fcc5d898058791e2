#!/usr/bin/env python3
"""Four validators run by `Quorvaned start` on homes made by `init`, one
genesis naming all four, linked by TCP persistent peers on 127.0.0.1: they
reach height 20 with equal app hashes; one killed at height 8 catches up by
block sync.

Usage: quorvaned_four_validators_test.py <path to Quorvaned>
"""
import base64
import hashlib
import json
import os
import shutil
import sys
import tempfile

from harness import Checks, clean_env
from node_checks import run_four
from quorvaned_node import QuorvanedHome


def node_id(home):
    """The node ID: hex of the first 20 bytes of SHA-256 of the node key's
    ed25519 public key (the last 32 bytes of the stored key)."""
    with open(os.path.join(home.path, "config", "node_key.json")) as f:
        raw = base64.b64decode(json.load(f)["priv_key"]["value"])
    return hashlib.sha256(raw[32:]).digest()[:20].hex()


def four_homes(binary, d, chain_id, env):
    """Four homes made by init under d, one genesis naming all four."""
    homes = [QuorvanedHome(binary, os.path.join(d, f"node{i}")) for i in range(4)]
    for i, h in enumerate(homes):
        h.init(chain_id=chain_id, moniker=f"node{i}", env=env)
        h.set_gas_prices("0stake")
    homes[0].set_validators([h.validator() for h in homes])
    for h in homes[1:]:
        shutil.copyfile(homes[0].genesis_path(), h.genesis_path())
    return homes


def main():
    binary = os.path.abspath(sys.argv[1])
    c = Checks()
    with tempfile.TemporaryDirectory() as d:
        homes = four_homes(binary, d, "e2e-four", clean_env(d))
        run_four(homes, [node_id(h) for h in homes], c)
    return c.exit_code()


if __name__ == "__main__":
    sys.exit(main())
