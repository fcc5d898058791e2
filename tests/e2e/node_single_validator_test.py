#!/usr/bin/env python3
"""One validator run by engine_testnode: RPC on two addresses, metrics and
profiling, a websocket subscriber, a kill and an orderly stop.

Usage: node_single_validator_test.py <path to engine_testnode>
"""
import asyncio
import json
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import time

import websockets

from enginenode import Home
from harness import Checks


def curl(url, binary=False):
    out = subprocess.run(["curl", "-s", "-w", "\n%{http_code}", url], capture_output=True, timeout=120, check=True)
    body, _, code = out.stdout.rpartition(b"\n")
    return int(code), (body if binary else body.decode(errors="replace"))


def jq(expr, text):
    return subprocess.run(["jq", "-r", expr], input=text, capture_output=True, text=True, timeout=30,
                          check=True).stdout.strip()


async def new_blocks(port, c):
    async with websockets.connect(f"ws://127.0.0.1:{port}/websocket") as ws:
        await ws.send(json.dumps({"jsonrpc": "2.0", "id": "blocks-7", "method": "subscribe",
                                  "params": {"query": "ov.event='NewBlock'"}}))
        first = json.loads(await asyncio.wait_for(ws.recv(), 30))
        c.check(first.get("id") == "blocks-7" and "error" not in first, f"subscribed: {first}")
        heights = []
        while len(heights) < 3:
            ev = json.loads(await asyncio.wait_for(ws.recv(), 30))
            c.check(ev.get("id") == "blocks-7", f"event carries the subscription's id: {ev.get('id')}")
            heights.append(int(ev["result"]["data"]["value"]["block"]["header"]["height"]))
        c.check(heights == sorted(heights) and len(set(heights)) == 3, f"three NewBlock events: {heights}")


def check_node(home, c, chain_id):
    """A single validator of power 10 at height 10 or more: the engine's RPC
    on both addresses, its metrics with the chain id, and three NewBlock
    events in order on a websocket subscriber."""
    base = f"http://127.0.0.1:{home.rpc[0]}"
    _, status = curl(base + "/status")
    c.check(jq(".result.validator_info.voting_power", status) == "10", "status: voting power 10")
    _, status2 = curl(f"http://127.0.0.1:{home.rpc[1]}/status")
    c.check(jq(".result.node_info.network", status2) == chain_id, "the second RPC address answers")
    _, block = curl(base + "/block?height=5")
    c.check(jq(".result.block.header.height", block) == "5", "block 5")
    _, commit = curl(base + "/commit?height=5")
    c.check(jq(".result.signed_header.commit.height", commit) == "5", "commit 5")
    _, vals = curl(base + "/validators")
    c.check(jq(".result.total", vals) == "1", "one validator")
    _, metrics = curl(f"http://127.0.0.1:{home.metrics}/metrics")
    c.check(re.search(rf'^zarvik_consensus_height\{{[^}}]*chain_id="{chain_id}"', metrics, re.M) is not None,
            "metrics: zarvik_consensus_height with chain_id")
    try:
        asyncio.run(new_blocks(home.rpc[1], c))
    except (asyncio.TimeoutError, OSError) as e:
        c.check(False, f"NewBlock subscriber: {e!r}")


def check_stop(home, c, order):
    """SIGTERM stops the node within 5 s, logging `order` in order, and it exits with status 0.

    The 5 s end at the stop's last line, or at the exit if that comes first:
    under AddressSanitizer the process's exit itself runs the leak check over
    the whole heap, which a loaded machine can make slower than the stop."""
    start = time.monotonic()
    home.proc.send_signal(signal.SIGTERM)
    took = None
    while time.monotonic() - start < 5:
        if order[-1] in home.log() or home.proc.poll() is not None:
            took = time.monotonic() - start
            break
        time.sleep(0.05)
    try:
        home.proc.wait(timeout=120)
    except subprocess.TimeoutExpired:
        home.proc.kill()
        home.proc.wait(timeout=30)
    c.check(took is not None and home.proc.returncode == 0,
            f"SIGTERM stops within 5 s ({took}, status {home.proc.returncode})")
    log = home.log()
    pos = [log.find(x) for x in order]
    c.check(all(p >= 0 for p in pos) and pos == sorted(pos), f"stop order {list(zip(order, pos))}")


def end(home, c):
    """Kills what still runs; on failure, shows the log's end."""
    if home.proc and home.proc.poll() is None:
        home.proc.kill()
        home.proc.wait()
    if c.failures:
        print(home.log()[-6000:])


def main():
    binary = os.path.abspath(sys.argv[1])
    c = Checks()
    with tempfile.TemporaryDirectory() as d:
        home = Home(binary, os.path.join(d, "node"), rpc_ports=2, metrics=True, pprof=True)
        home.init(chain_id="e2e-single")
        home.start()
        try:
            c.check(home.wait_height(10), "height 10")
            base = f"http://127.0.0.1:{home.rpc[0]}"
            check_node(home, c, "e2e-single")
            _, res = curl(base + '/broadcast_tx_commit?tx="a=b"')
            c.check(jq(".result.tx_result.code", res) == "0", f"a=b committed: {res[:300]}")
            tx_hash = jq(".result.hash", res)
            _, tx = curl(base + f"/tx?hash=0x{tx_hash}")
            c.check(jq(".result.hash", tx) == tx_hash, "tx by hash")
            _, found = curl(base + '/tx_search?query="tx.height>0"')
            c.check(jq(".result.total_count", found) == "1", f"tx_search finds it: {found[:300]}")
            _, q = curl(base + '/aci_query?data="a"')
            c.check(jq(".result.response.value", q) == "Yg==", f"aci_query a gives b: {q[:300]}")
            code, prof = curl(f"http://127.0.0.1:{home.pprof}/debug/pprof/profile?seconds=1", binary=True)
            c.check(code == 200 and len(prof) >= 24 and struct.unpack("<QQQ", prof[:24]) == (0, 3, 0),
                    f"a CPU profile (header words 0, 3, 0): {code} {prof[:24]!r}")
            code, heap = curl(f"http://127.0.0.1:{home.pprof}/debug/pprof/heap")
            c.check(code == 404 and "profile heap is not available in this build" in heap, f"heap: {code} {heap}")

            home.kill()
            home.start()
            c.check(home.wait_height(15), "height 15 after the restart")
            infos = re.findall(r"ACI Handshake App Info.*?height=(\d+)", home.log())
            c.check(infos and int(infos[0]) > 0, f"the restart finds the application's height (no InitChain): {infos}")
            _, q = curl(base + '/aci_query?data="a"')
            c.check(jq(".result.response.value", q) == "Yg==", "a=b kept across the kill")
            check_stop(home, c, ["Stopping Node", "Closing rpc listener", "Closing blockstore", "Closing statestore",
                                 "Closing evidencestore"])
        finally:
            end(home, c)
    return c.exit_code()


if __name__ == "__main__":
    sys.exit(main())
