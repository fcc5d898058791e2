#!/usr/bin/env python3
"""A block committed just before a crash is indexed after the restart.

`Quorvaned start` runs with the fail point "committed-before-events"
(FAIL_TEST_POINT), which kills the node right after it has committed the
first block that holds a transaction and before that block's events reach
the indexer. A bank send (`tx bank send ... --yes`) makes that block. The
node is started again without the fail point: the send is found by hash
(RPC `tx`) and by `tx_search`, by its hash and by its transfer event, and
the block by `block_search`.

Usage: index_after_kill_test.py <Quorvaned>
"""
import base64
import json
import os
import subprocess
import sys
import tempfile
import time

from harness import Checks, clean_env
from quorvaned_node import QuorvanedHome

KEYS = ["--keyring-backend", "test"]
POINT = "committed-before-events"


def run(cmd, *args, **kw):
    return subprocess.run([cmd, *args], capture_output=True, text=True, timeout=120, **kw)


def wait_for(cond, limit=120):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        got = cond()
        if got:
            return got
        time.sleep(0.2)
    return None


def main():
    daemon = os.path.abspath(sys.argv[1])
    c = Checks()
    with tempfile.TemporaryDirectory() as d:
        env = clean_env(d)
        env.pop("FAIL_TEST_POINT", None)
        env.pop("FAIL_TEST_INDEX", None)
        home = QuorvanedHome(daemon, os.path.join(d, "node"))
        home.init(chain_id="e2e-index-kill", env=env)

        def cli(*args):
            return run(daemon, *args, "--home", home.path, *KEYS, env=env)

        for name in ("alice", "bob"):
            c.check(cli("keys", "add", name).returncode == 0, f"keys add {name}")
        bob = cli("keys", "show", "bob", "-a").stdout.strip()
        added = cli("genesis", "add-genesis-account", "alice", "1000000000stake")
        c.check(added.returncode == 0, f"add-genesis-account: {added.stderr[-300:]}")
        home.set_gas_prices("0stake")

        home.env = dict(env, FAIL_TEST_POINT=POINT)
        home.start()
        tx_hash = None
        try:
            c.check(home.wait_height(2), "height 2")
            node = f"tcp://127.0.0.1:{home.rpc[0]}"
            sent = cli("tx", "bank", "send", "alice", bob, "7stake", "--yes", "--output", "json", "--chain-id", "e2e-index-kill",
                       "--node", node)
            c.check(sent.returncode == 0 and '"code":0' in sent.stdout,
                    f"send: {sent.returncode} {sent.stdout[-300:]} {sent.stderr[-300:]}")
            if sent.returncode == 0:
                tx_hash = json.loads(sent.stdout)["txhash"]
            status = home.wait_exit(limit=120)
            c.check(status == -9, f"the fail point killed the node: {status}")
            c.check(f"*** fail-point {POINT} ***" in home.log(), "the fail point's line")
        finally:
            if home.proc.poll() is None:
                home.kill()
        if c.failures or tx_hash is None:
            print(home.log()[-4000:])
            return c.exit_code()

        home.env = env
        home.start()
        try:
            c.check(home.wait_height(1), "serving again")
            b64 = base64.b64encode(bytes.fromhex(tx_hash)).decode()

            def by_hash():
                r = home.call("tx", {"hash": b64}, timeout=10)
                return r if "result" in r else None

            found = wait_for(by_hash)
            c.check(found is not None, f"tx by hash: {home.call('tx', {'hash': b64}, timeout=10)}")
            height = int(found["result"]["height"]) if found else None
            if found:
                c.check(found["result"]["hash"] == tx_hash, f"the hash answered: {found['result']['hash']}")
                c.check(found["result"]["tx_result"].get("code", 0) == 0, f"its result: {found['result']}")

            hits = home.call("tx_search", {"query": f"tx.hash='{tx_hash}'"})
            txs = hits.get("result", {}).get("txs") or []
            c.check(len(txs) == 1 and int(txs[0]["height"]) == height, f"tx_search by hash: {hits}")
            hits = home.call("tx_search", {"query": f"transfer.recipient='{bob}' AND transfer.amount='7stake'"})
            txs = hits.get("result", {}).get("txs") or []
            c.check(len(txs) == 1 and txs[0]["hash"] == tx_hash, f"tx_search by the transfer event: {hits}")
            if height is not None:
                blocks = home.call("block_search", {"query": f"block.height = {height}"})
                got = [b["block"]["header"]["height"] for b in blocks.get("result", {}).get("blocks") or []]
                c.check(got == [str(height)], f"block_search: {blocks}")
            c.check("caught up with committed blocks" in home.log(), "the catch-up's line")
        except OSError as e:
            c.check(False, f"RPC: {e}")
        finally:
            home.terminate()
            if c.failures:
                print(home.log()[-4000:])
    return c.exit_code()


if __name__ == "__main__":
    sys.exit(main())
