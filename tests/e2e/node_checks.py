"""Checks the node functional tests share: the engine's RPC, metrics and
websocket on a running single validator, its ordered stop, four validators
linked by persistent peers with one killed and caught up, and the clean-up
that shows a failed run's log."""
import asyncio
import json
import re
import signal
import subprocess
import time

import websockets

from enginenode import set_toml


def curl(url, binary=False):
    out = subprocess.run(["curl", "-s", "-w", "\n%{http_code}", url], capture_output=True, timeout=120, check=True)
    body, _, code = out.stdout.rpartition(b"\n")
    return int(code), (body if binary else body.decode(errors="replace"))


def committed(base, out, limit=120):
    """The engine's `tx` answer (RPC at `base`) for the hash of a printed
    broadcast response, once committed; None when it is not within `limit`
    seconds or `out` names no hash."""
    try:
        h = json.loads(out)["txhash"]
    except (ValueError, KeyError):
        return None
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        code, body = curl(f"{base}/tx?hash=0x{h}")
        if code == 200 and jq(".result.height // empty", body):
            return body
        time.sleep(0.2)
    return None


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
            # A stop under a sanitizer on a loaded machine takes its time; a
            # node that does not stop at all still fails.
            c.check(h.terminate(limit=60) is not None, f"{h.path} stops on SIGTERM")
    finally:
        for h in homes:
            if h.proc and h.proc.poll() is None:
                h.proc.kill()
                h.proc.wait()
        if c.failures:
            for h in homes:
                if h.log_path:
                    print(f"==== {h.path}\n{h.log()[-3000:]}")
