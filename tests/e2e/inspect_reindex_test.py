#!/usr/bin/env python3
"""The engine's reindex-event and inspect commands on a stopped
engine_testnode home of 20 heights whose transaction index was removed:
reindex-event fills it again, inspect answers from the stores, the "null"
indexer is refused, and with a PostgreSQL server (QV_PSQL_CONN) the "psql"
sink's tables are filled.

Usage: inspect_reindex_test.py <engine_testnode> <engine_cmd> <schema.sql>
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

from enginenode import Home, free_port, set_toml
from harness import Checks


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


def psql(conn, *args):
    return subprocess.run(["psql", conn, "-v", "ON_ERROR_STOP=1", "-At", *args], capture_output=True, text=True,
                          timeout=60)


def main():
    testnode, cmd, schema = (os.path.abspath(a) for a in sys.argv[1:4])
    c = Checks()
    with tempfile.TemporaryDirectory() as d:
        home = Home(testnode, os.path.join(d, "node"))
        home.init(chain_id="e2e-reindex")
        home.start()
        hashes = {}
        try:
            c.check(home.wait_height(2), "height 2")
            for i in range(6):
                r = home.call("broadcast_tx_commit", {"tx": base64.b64encode(f"k{i}=v{i}".encode()).decode()})
                c.check("result" in r, f"tx {i}: {r}")
                if "result" in r:
                    hashes[r["result"]["hash"]] = int(r["result"]["height"])
            c.check(home.wait_height(20), "height 20")
        finally:
            home.terminate()
        shutil.rmtree(os.path.join(home.path, "data", "tx_index.db"))

        r = run(cmd, "reindex-event", "--home", home.path)
        c.check(r.returncode == 0, f"reindex-event: {r.returncode} {r.stderr}")
        c.check("set the start block height to the base height of the blockstore 1 \n" in r.stdout, "start line")
        c.check("set the end block height to the latest height of the blockstore " in r.stdout, "end line")
        c.check(r.stdout.endswith("event re-index finished\n"), f"finished: {r.stdout[-200:]}")

        port = free_port()
        proc = subprocess.Popen([cmd, "inspect", "--home", home.path, "--rpc.laddr", f"tcp://127.0.0.1:{port}"],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            c.check(wait_serving(port, proc), "inspect serves")
            for h, height in hashes.items():
                found = call(port, "tx_search", {"query": f"tx.hash='{h}'"})
                txs = found.get("result", {}).get("txs", [])
                c.check(len(txs) == 1 and int(txs[0]["height"]) == height, f"tx_search {h}: {found}")
                by_key = call(port, "tx_search", {"query": f"app.key='k{list(hashes).index(h)}'"})
                c.check(by_key.get("result", {}).get("total_count") == "1", f"tx_search by event: {by_key}")
            block = call(port, "block", {"height": "5"})
            c.check(block.get("result", {}).get("block", {}).get("header", {}).get("height") == "5", "block 5")
            vals = call(port, "validators", {"height": "5"})
            c.check(vals.get("result", {}).get("total") == "1", f"validators: {vals}")
            status = call(port, "status")
            c.check(status.get("error", {}).get("code") == -32601, f"status is not served: {status}")
        finally:
            proc.terminate()
            try:
                out, _ = proc.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
                out, _ = proc.communicate()
        c.check(proc.returncode == 0, f"inspect ends on SIGTERM with 0: {proc.returncode}")
        c.check(b"starting inspect server" in out, "inspect logged its start")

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
