#!/usr/bin/env python3
"""in-place-testnet of Quorvaned: four gentx validators run by `start` and
stopped; a copy of the first home, answered "n", keeps every file as it
was; answered "y" it becomes a one-validator chain under a new chain id
(a key it makes, power 900000000000000) that commits 5 more heights, and
the account named in --accounts-to-fund holds its funds over REST.

Usage: in_place_testnet_test.py <path to Quorvaned>
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

from enginenode import set_toml
from harness import Checks, clean_env
from node_queries_test import bech32
from quorvaned_node import QuorvanedHome, gentx_network, rest_balance


def snapshot(root):
    """Every file under root with its bytes."""
    out = {}
    for base, _, files in os.walk(root):
        for name in files:
            p = os.path.join(base, name)
            with open(p, "rb") as f:
                out[os.path.relpath(p, root)] = f.read()
    return out


def main():
    binary = os.path.abspath(sys.argv[1])
    c = Checks()
    with tempfile.TemporaryDirectory() as d:
        env = clean_env(d)
        homes = gentx_network(4, binary, d, "e2e-inplace", env)
        for h in homes:
            h.set_gas_prices("0stake")
        copy = None
        proc = None
        try:
            for h in homes:
                h.start()
            c.check(all(h.wait_height(6, limit=180) for h in homes), "four validators at height 6")
            for h in homes:
                c.check(h.terminate(limit=60) is not None, f"{h.path} stops")
            r = subprocess.run([binary, "export", "--home", homes[0].path], capture_output=True, text=True,
                               timeout=120, env=env)
            last = json.loads(r.stdout)["initial_height"] - 1

            # The copy gets ports of its own and no peers, and no validator
            # key: its key signed the old chain's last heights, and signing
            # them again under the new id would be refused; a new key is
            # made and becomes the one validator.
            copy = QuorvanedHome(binary, os.path.join(d, "copy"))
            shutil.copytree(homes[0].path, copy.path)
            os.remove(os.path.join(copy.path, "config", "priv_validator_key.json"))
            os.remove(os.path.join(copy.path, "data", "priv_validator_state.json"))
            copy.set_listeners()
            set_toml(copy.config, "p2p", "persistent_peers", '""')
            set_toml(copy.app_config, "grpc", "address", json.dumps(f"127.0.0.1:{copy.grpc}"))
            set_toml(copy.app_config, "api", "address", json.dumps(f"tcp://127.0.0.1:{copy.api}"))
            set_toml(copy.app_config, "api", "enable", "true")
            funded = bech32("halvoro", bytes([0x33] * 20))
            args = [binary, "in-place-testnet", "e2e-inplace-new", "halvoro1operator", "--home", copy.path,
                    "--accounts-to-fund", funded]

            before = snapshot(copy.path)
            r = subprocess.run(args, input="n\n", capture_output=True, text=True, timeout=120, env=env)
            c.check(r.returncode == 0 and r.stdout.endswith("(y/n)\nOperation canceled.\n"),
                    f"answer n: {r.returncode} {r.stdout[-300:]!r} {r.stderr[-300:]!r}")
            c.check(snapshot(copy.path) == before, "answer n changes no file")

            copy.log_path = os.path.join(copy.path, "inplace.log")
            with open(copy.log_path, "w") as out:
                proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT, env=env,
                                        text=True)
            proc.stdin.write("y\n")
            proc.stdin.close()
            copy.proc = proc
            c.check(copy.wait_height(last + 5, limit=180), f"the test network commits 5 more heights past {last}")
            # The blocks carry the new id (the stored genesis document, and
            # with it the node's network name, stays as it was loaded).
            header = copy.call("block", {"height": str(last + 5)})["result"]["block"]["header"]
            c.check(header["chain_id"] == "e2e-inplace-new", f"the new chain id: {header['chain_id']}")
            vals = copy.call("validators", {"height": str(last + 5)})["result"]["validators"]
            with open(os.path.join(copy.path, "config", "priv_validator_key.json")) as f:
                own = json.load(f)["address"]
            c.check([(v["address"], v["voting_power"]) for v in vals] == [(own, "900000000000000")],
                    f"one validator, this node's: {vals}")
            with open(copy.genesis_path()) as f:
                c.check(json.load(f)["chain_id"] == "e2e-inplace-new", "the genesis file's new chain id")
            amount, _, body = rest_balance(copy.api, funded, "1000000000000")
            c.check(amount == "1000000000000", f"REST: the funded account's balance ({amount}): {body[:300]}")
            c.check(copy.terminate(limit=60) is not None, "the test network stops")
        finally:
            for h in homes:
                if h.proc and h.proc.poll() is None:
                    h.proc.kill()
                    h.proc.wait()
            if proc and proc.poll() is None:
                proc.kill()
                proc.wait()
            if c.failures and copy and copy.log_path and os.path.exists(copy.log_path):
                print(copy.log()[-6000:])
    return c.exit_code()


if __name__ == "__main__":
    sys.exit(main())
