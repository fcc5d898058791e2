#!/usr/bin/env python3
"""The engine's reset and rollback commands on a stopped engine_testnode
home of 12 heights: rollback, a restart that executes block 12 again and
goes on, rollback --hard, unsafe-reset-all and reset-state.

Usage: engine_reset_rollback_test.py <engine_testnode> <engine_cmd>
"""
import base64
import json
import os
import re
import subprocess
import sys
import tempfile

from enginenode import Home, set_toml
from harness import Checks


def run(cmd, *args):
    return subprocess.run([cmd, *args], capture_output=True, text=True, timeout=120)


def sign_state(home):
    with open(os.path.join(home.path, "data", "priv_validator_state.json")) as f:
        return json.load(f)


def key_address(home):
    with open(os.path.join(home.path, "config", "priv_validator_key.json")) as f:
        return json.load(f)["address"]


def main():
    testnode, cmd = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    c = Checks()
    with tempfile.TemporaryDirectory() as d:
        home = Home(testnode, os.path.join(d, "node"))
        home.init(chain_id="e2e-rollback")
        # Blocks only for transactions, and no mempool cache: the first
        # "a=b" makes block 2 and the proof block 3 (the app hash changed);
        # each later "a=b" changes nothing and makes one block, so the home
        # can be stopped at exactly 12.
        set_toml(home.config, "consensus", "create_empty_blocks", "false")
        set_toml(home.config, "mempool", "cache_size", "0")
        home.start()
        try:
            tx = base64.b64encode(b"a=b").decode()
            c.check(home.wait_height(1), "height 1")
            r = home.call("broadcast_tx_commit", {"tx": tx})
            c.check(r.get("result", {}).get("tx_result", {}).get("code") == 0, f"a=b: {r}")
            c.check(home.wait_height(3), "the proof block 3")
            committed = 3
            while committed < 12:
                r = home.call("broadcast_tx_commit", {"tx": tx})
                if "result" not in r:
                    c.check(False, f"a=b again: {r}")
                    break
                committed = int(r["result"]["height"])
            app_hash_12 = home.call("block", {"height": "12"})["result"]["block"]["header"]["app_hash"]
            c.check(home.terminate() is not None, "the node stops")

            r = run(cmd, "rollback", "--home", home.path)
            c.check(r.returncode == 0 and r.stdout == f"Rolled back state to height 11 and hash {app_hash_12}\n",
                    f"rollback: {r.stdout!r} {r.stderr!r}")

            # Block 12 runs again over the rolled-back state at the restart
            # (the application reports version 1, which the state keeps).
            home.start()
            c.check(home.wait_height(12), "the restarted node is at 12 again")
            r = home.call("broadcast_tx_commit", {"tx": base64.b64encode(b"after=rollback").decode()})
            c.check(r.get("result", {}).get("tx_result", {}).get("code") == 0, f"a tx after the restart: {r}")
            c.check(home.wait_height(14), "the chain goes on past the rolled-back height")
            log = home.log()
            c.check("wrong Block.Header.Version" not in log, "no version mismatch after the rollback")
            infos = re.findall(r"ACI Handshake App Info.*?height=(\d+)", log)
            c.check(infos and int(infos[0]) == 12, f"the application was at 12, the state at 11: {infos}")
            app_hash_14 = home.call("block", {"height": "14"})["result"]["block"]["header"]["app_hash"]
            c.check(home.terminate() is not None, "the node stops again")

            # With --hard the block goes too; once more, the block store is
            # the one ahead and only its block goes.
            r = run(cmd, "rollback", "--hard", "--home", home.path)
            c.check(r.returncode == 0 and
                    r.stdout == f"Rolled back both state and block to height 13 and hash {app_hash_14}\n",
                    f"rollback --hard: {r.stdout!r} {r.stderr!r}")
            r = run(cmd, "rollback", "--home", (os.path.join(d, "missing")))
            c.check(r.returncode == 1 and "failed to rollback state: no blockstore found in " in r.stderr,
                    f"rollback without stores: {r.stdout!r} {r.stderr!r}")

            address = key_address(home)
            c.check(sign_state(home)["height"] != "0", "the validator has signed")
            r = run(cmd, "unsafe-reset-all", "--home", home.path)
            c.check(r.returncode == 0, f"unsafe-reset-all: {r.stdout} {r.stderr}")
            c.check(key_address(home) == address, "the key is kept")
            st = sign_state(home)
            c.check((st["height"], st["round"], st["step"]) == ("0", 0, 0), f"the sign state is 0/0/0: {st}")
            c.check(not os.path.exists(os.path.join(home.path, "data", "blockstore.db")), "the block store is gone")
            c.check(oct(os.stat(os.path.join(home.path, "data")).st_mode & 0o777) == "0o700", "data is 0700")

            os.makedirs(os.path.join(home.path, "data", "state.db"))
            before = open(os.path.join(home.path, "data", "priv_validator_state.json")).read()
            r = run(cmd, "reset-state", "--home", home.path)
            c.check(r.returncode == 0 and "Removed all state.db" in r.stdout, f"reset-state: {r.stdout} {r.stderr}")
            c.check(open(os.path.join(home.path, "data", "priv_validator_state.json")).read() == before,
                    "reset-state leaves priv_validator_state.json")
        finally:
            if home.proc and home.proc.poll() is None:
                home.proc.kill()
                home.proc.wait()
            if c.failures and home.log_path:
                print(home.log()[-6000:])
    return c.exit_code()


if __name__ == "__main__":
    sys.exit(main())
