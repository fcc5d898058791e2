#!/usr/bin/env python3
"""The engine's reindex-event and inspect commands on a stopped home of 20
heights, made by `Quorvaned init` and run by `Quorvaned start` with six
bank sends (`tx bank send ... --yes`), whose transaction index was removed:
reindex-event fills it again, inspect answers from the stores (the sends
found by hash and by their transfer events), the "null" indexer is
refused, and with a PostgreSQL server (QV_PSQL_CONN) the "psql" sink's
tables are filled.

Usage: inspect_reindex_test.py <Quorvaned> <engine_cmd> <schema.sql>
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

from enginenode import free_port, set_toml
from harness import Checks, clean_env
from quorvaned_node import QuorvanedHome

KEYS = ["--keyring-backend", "test"]


def run(cmd, *args, **kw):
    return subprocess.run([cmd, *args], capture_output=True, text=True, timeout=120, **kw)


def call(port, method, params=None):
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params or {}}).encode()
    req = urllib.request.Request(f"http://127.0.0.1:{port}/", data=body, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=30) as r:
        return json.loads(r.read())


def wait_serving(port, proc, limit=60):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return False
        try:
            call(port, "health")
            return True
        except OSError:
            time.sleep(0.1)
    return False


def committed_height(home, tx_hash, limit=60):
    """The height the transaction was committed at, or None past `limit` seconds."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            r = home.call("tx", {"hash": base64.b64encode(bytes.fromhex(tx_hash)).decode()}, timeout=5)
            if "result" in r:
                return int(r["result"]["height"])
        except OSError:
            pass
        time.sleep(0.2)
    return None


def psql(conn, *args):
    return subprocess.run(["psql", conn, "-v", "ON_ERROR_STOP=1", "-At", *args], capture_output=True, text=True,
                          timeout=60)


def main():
    daemon, cmd, schema = (os.path.abspath(a) for a in sys.argv[1:4])
    c = Checks()
    with tempfile.TemporaryDirectory() as d:
        env = clean_env(d)
        home = QuorvanedHome(daemon, os.path.join(d, "node"))
        home.init(chain_id="e2e-reindex", env=env)

        def cli(*args):
            return run(daemon, *args, "--home", home.path, *KEYS, env=env)

        for name in ("alice", "bob"):
            c.check(cli("keys", "add", name).returncode == 0, f"keys add {name}")
        bob = cli("keys", "show", "bob", "-a").stdout.strip()
        added = cli("genesis", "add-genesis-account", "alice", "1000000000stake")
        c.check(added.returncode == 0, f"add-genesis-account: {added.stderr[-300:]}")
        home.set_gas_prices("0stake")
        home.start()
        # The sends' hashes with their heights, and each one's amount, which
        # its transfer event carries.
        hashes, amounts = {}, {}
        try:
            c.check(home.wait_height(2), "height 2")
            node = f"tcp://127.0.0.1:{home.rpc[0]}"
            for i in range(6):
                # Each send waits for the one before, whose sequence it follows.
                sent = cli("tx", "bank", "send", "alice", bob, f"{i + 1}stake", "--yes", "--output", "json", "--chain-id", "e2e-reindex",
                           "--node", node)
                c.check(sent.returncode == 0 and '"code":0' in sent.stdout,
                        f"send {i}: {sent.returncode} {sent.stdout[-300:]} {sent.stderr[-300:]}")
                if sent.returncode != 0:
                    continue
                h = json.loads(sent.stdout)["txhash"]
                height = committed_height(home, h)
                c.check(height is not None, f"send {i} committed")
                if height is not None:
                    hashes[h], amounts[h] = height, f"{i + 1}stake"
            balance = cli("query", "bank", "balances", bob, "--node", node, "--output", "json")
            got = next((b["amount"] for b in json.loads(balance.stdout or "{}").get("balances", [])
                        if b["denom"] == "stake"), None) if balance.returncode == 0 else None
            c.check(got == "21", f"bob holds the six sends: {got} {balance.stderr[-300:]}")
            c.check(home.wait_height(20), "height 20")
        finally:
            home.terminate()
            if c.failures:
                print(home.log()[-4000:])
        shutil.rmtree(os.path.join(home.path, "data", "tx_index.db"))

        r = run(cmd, "reindex-event", "--home", home.path)
        c.check(r.returncode == 0, f"reindex-event: {r.returncode} {r.stderr}")
        c.check("set the start block height to the base height of the blockstore 1 \n" in r.stdout, "start line")
        c.check("set the end block height to the latest height of the blockstore " in r.stdout, "end line")
        c.check(r.stdout.endswith("event re-index finished\n"), f"finished: {r.stdout[-200:]}")

        # inspect reads the genesis as the engine writes it, which the
        # application's genesis file is not (its initial height is a number,
        # the consensus parameters sit under "consensus"): it gets that form
        # of the same document beside it.
        with open(home.genesis_path()) as f:
            app_genesis = json.load(f)
        engine_genesis = os.path.join(home.path, "config", "engine_genesis.json")
        with open(engine_genesis, "w") as f:
            json.dump({"genesis_time": app_genesis["genesis_time"], "chain_id": app_genesis["chain_id"],
                       "initial_height": str(app_genesis["initial_height"]),
                       "consensus_params": app_genesis["consensus"]["params"], "app_hash": "",
                       "app_state": app_genesis["app_state"]}, f)
        set_toml(home.config, "", "genesis_file", json.dumps(engine_genesis))

        port = free_port()
        proc = subprocess.Popen([cmd, "inspect", "--home", home.path, "--rpc.laddr", f"tcp://127.0.0.1:{port}"],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            c.check(wait_serving(port, proc), "inspect serves")
            for h, height in hashes.items():
                found = call(port, "tx_search", {"query": f"tx.hash='{h}'"})
                txs = found.get("result", {}).get("txs", [])
                c.check(len(txs) == 1 and int(txs[0]["height"]) == height, f"tx_search {h}: {found}")
                by_event = call(port, "tx_search",
                                {"query": f"transfer.recipient='{bob}' AND transfer.amount='{amounts[h]}'"})
                found = by_event.get("result", {}).get("txs", [])
                c.check(len(found) == 1 and found[0]["hash"] == h, f"tx_search by the transfer event: {by_event}")
            block = call(port, "block", {"height": "5"})
            c.check(block.get("result", {}).get("block", {}).get("header", {}).get("height") == "5", "block 5")
            vals = call(port, "validators", {"height": "5"})
            c.check(vals.get("result", {}).get("total") == "1", f"validators: {vals}")
            status = call(port, "status")
            c.check(status.get("error", {}).get("code") == -32601, f"status is not served: {status}")
        except OSError as e:
            c.check(False, f"inspect's RPC: {e}")
        finally:
            proc.terminate()
            try:
                out, _ = proc.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
                out, _ = proc.communicate()
        c.check(proc.returncode == 0, f"inspect ends on SIGTERM with 0: {proc.returncode}")
        c.check(b"starting inspect server" in out, "inspect logged its start")
        if c.failures:
            print(out.decode(errors="replace")[-4000:])

        set_toml(home.config, "tx_index", "indexer", '"null"')
        r = run(cmd, "reindex-event", "--home", home.path)
        c.check(r.returncode == 1 and r.stdout.endswith(
            "event re-index failed:  found null event sink, please check the tx-index section in the config.toml\n"),
            f"null sink: {r.returncode} {r.stdout!r}")

        conn = os.environ.get("QV_PSQL_CONN", "")
        if not conn:
            print("skip: the psql sink (no QV_PSQL_CONN)")
        else:
            db = f"qv_reindex_{os.getpid()}"
            made = psql(conn, "-c", f"CREATE DATABASE {db}")
            c.check(made.returncode == 0, f"create database: {made.stderr}")
            target = f"{conn} dbname={db}"
            try:
                loaded = psql(target, "-f", schema)
                c.check(loaded.returncode == 0, f"schema: {loaded.stderr}")
                set_toml(home.config, "tx_index", "indexer", '"psql"')
                set_toml(home.config, "tx_index", "psql-conn", json.dumps(target))
                r = run(cmd, "reindex-event", "--home", home.path)
                c.check(r.returncode == 0 and r.stdout.endswith("event re-index finished\n"),
                        f"psql reindex: {r.returncode} {r.stdout[-300:]}")
                rows = psql(target, "-c", "SELECT count(*) FROM tx_results").stdout.strip()
                c.check(rows == str(len(hashes)), f"tx_results rows: {rows}")
                blocks = psql(target, "-c", "SELECT count(*) FROM blocks").stdout.strip()
                c.check(blocks.isdigit() and int(blocks) >= 20, f"blocks rows: {blocks}")
            finally:
                psql(conn, "-c", f"DROP DATABASE IF EXISTS {db}")
    return c.exit_code()


if __name__ == "__main__":
    sys.exit(main())
