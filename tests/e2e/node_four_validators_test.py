#!/usr/bin/env python3
"""Four validators run by engine_testnode on one genesis, linked by TCP
persistent peers on 127.0.0.1; one is killed at height 8 and catches up by
block sync.

Usage: node_four_validators_test.py <path to engine_testnode>
"""
import json
import os
import subprocess
import sys
import tempfile
import time

from enginenode import Home, set_toml
from harness import Checks


def app_hash(home, h):
    return home.call("block", {"height": str(h)})["result"]["block"]["header"]["app_hash"]


def run_four(homes, ids, c):
    """Links the four homes by persistent peers, starts them and runs the checks."""
    for i, h in enumerate(homes):
        peers = ",".join(f"{ids[j]}@127.0.0.1:{homes[j].p2p}" for j in range(4) if j != i)
        set_toml(h.config, "p2p", "persistent_peers", json.dumps(peers))
    for h in homes:
        h.start()
    try:
        late = homes[3]
        c.check(late.wait_height(8, limit=180), "the fourth node at height 8")
        late.kill()
        c.check(all(h.wait_height(20, limit=240) for h in homes[:3]), "three go on to height 20")
        hashes = {app_hash(h, 20) for h in homes[:3]}
        c.check(len(hashes) == 1, f"equal app hashes at 20: {hashes}")
        late.start()
        c.check(late.wait_height(22, limit=240), "the restarted node catches up")
        c.check(app_hash(late, 20) in hashes, "and agrees at height 20")
        deadline = time.monotonic() + 60
        while "Time to switch to consensus mode!" not in late.log() and time.monotonic() < deadline:
            time.sleep(0.2)
        c.check("Time to switch to consensus mode!" in late.log(), "it caught up by block sync")
        for h in homes:
            c.check(h.terminate(limit=10) is not None, f"{h.path} stops on SIGTERM")
    finally:
        for h in homes:
            if h.proc and h.proc.poll() is None:
                h.proc.kill()
                h.proc.wait()
        if c.failures:
            for h in homes:
                if h.log_path:
                    print(f"==== {h.path}\n{h.log()[-3000:]}")


def main():
    binary = os.path.abspath(sys.argv[1])
    c = Checks()
    with tempfile.TemporaryDirectory() as d:
        homes = [Home(binary, os.path.join(d, f"node{i}")) for i in range(4)]
        for i, h in enumerate(homes):
            h.init(chain_id="e2e-four", moniker=f"node{i}")
        # One genesis holding the four signers, power 10 each.
        docs = []
        for h in homes:
            with open(os.path.join(h.path, "config", "genesis.json")) as f:
                docs.append(json.load(f))
        genesis = docs[0]
        genesis["validators"] = [doc["validators"][0] for doc in docs]
        for h in homes:
            with open(os.path.join(h.path, "config", "genesis.json"), "w") as f:
                json.dump(genesis, f)
        ids = [subprocess.run([binary, "show-node-id", "--home", h.path], capture_output=True, text=True,
                              check=True, timeout=60).stdout.strip() for h in homes]
        run_four(homes, ids, c)
    return c.exit_code()


if __name__ == "__main__":
    sys.exit(main())
