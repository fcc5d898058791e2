#!/usr/bin/env python3
"""Drives the JSON-RPC test server with curl, jq and a websocket client.

Usage: jsonrpc_curl_test.py <path to jsonrpc_testserver>
"""
import asyncio
import json
import os
import subprocess
import sys
import tempfile

import websockets

from harness import Checks


def curl(*args, data=None):
    """Runs curl; returns (status, headers text, body)."""
    with tempfile.TemporaryDirectory() as d:
        hdr, body = os.path.join(d, "h"), os.path.join(d, "b")
        cmd = ["curl", "-s", "-o", body, "-D", hdr, "-w", "%{http_code}", *args]
        if data is not None:
            src = os.path.join(d, "req")
            with open(src, "wb") as f:
                f.write(data.encode() if isinstance(data, str) else data)
            cmd += ["-H", "Content-Type: application/json", "--data-binary", "@" + src]
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=60, check=True)
        with open(hdr) as h, open(body) as b:
            return int(out.stdout), h.read(), b.read()


def jq(expr, text):
    return subprocess.run(["jq", "-c", expr], input=text, capture_output=True, text=True, timeout=30,
                          check=True).stdout.strip()


def call(i, method, params=None):
    c = {"jsonrpc": "2.0", "id": i, "method": method}
    if params is not None:
        c["params"] = params
    return c


async def websocket_checks(host, c):
    url = f"ws://{host}/websocket"
    async with websockets.connect(url) as ws:
        await ws.send(json.dumps(call(1, "echo", {"msg": "over ws"})))
        c.check(jq(".result", await ws.recv()) == '"over ws"', "websocket call answered")
        await ws.send(json.dumps(call(2, "subscribe", {"query": '"x"'})))
        c.check(jq(".result", await ws.recv()) == '"subscribed"', "websocket-only route callable over websocket")
        pong = await ws.ping(b"payload")
        await asyncio.wait_for(pong, 30)
        c.check(True, "pong received")
        await ws.send(json.dumps([call(3, "echo", {"msg": "a"})]))
        c.check(jq(".error.code", await ws.recv()) == "-32700", "an array over websocket answers -32700")
        await ws.send(json.dumps(call(4, "echo", {"msg": "still open"})))
        c.check(jq(".result", await ws.recv()) == '"still open"', "connection stays after -32700")
    try:
        async with websockets.connect(url, origin="http://evil.example"):
            c.check(False, "a foreign Origin was accepted")
    except websockets.exceptions.InvalidStatusCode as e:
        c.check(e.status_code == 403, f"foreign Origin refused with 403, got {e.status_code}")
    async with websockets.connect(url, origin=f"http://{host}") as ws:
        await ws.send(json.dumps(call(5, "echo", {"msg": "same"})))
        c.check(jq(".result", await ws.recv()) == '"same"', "same-host Origin accepted")


def main():
    proc = subprocess.Popen([sys.argv[1], "tcp://127.0.0.1:0"], stdout=subprocess.PIPE, text=True)
    try:
        line = proc.stdout.readline().strip()
        host = line.removeprefix("listening on ")
        base = f"http://{host}"
        c = Checks()

        status, hdr, body = curl(base + "/", data=json.dumps(call(1, "echo", {"msg": "hi"})))
        c.check(status == 200 and jq(".result", body) == '"hi"', f"POST call: {status} {body}")
        c.check(jq(".id", body) == "1", "POST answer keeps the id")
        c.check("x-server-time:" in hdr.lower(), "X-Server-Time on an answer")

        status, hdr, body = curl(base + '/echo?msg="hi"')
        c.check(status == 200 and jq("[.id,.result]", body) == '[-1,"hi"]', f"URI call: {status} {body}")
        c.check("cache-control" not in hdr.lower(), "no cache header on a non-cacheable route")

        status, hdr, body = curl(base + "/health")
        c.check("cache-control: public, max-age=86400" in hdr.lower(), "cache header on a cacheable route")

        batch = [call(i, "health") for i in range(1, 12)]
        status, hdr, body = curl(base + "/", data=json.dumps(batch))
        c.check(status == 200 and jq("[type,.error.code]", body) == '["object",-32600]',
                f"a batch of 11 answers one -32600 object: {status} {body}")
        c.check("exceeds maximum (10)" in jq(".error.data", body), "batch message names the limit")

        status, _, body = curl(base + "/", data=" " * 1000001)
        c.check(status == 400 and jq(".error.code", body) == "-32600", f"1000001 bytes answer 400: {status}")

        bad = json.dumps([call(1, "count")])[:-1] + ',{"jsonrpc":"2.0","id":1.5,"method":"count"}]'
        status, _, body = curl(base + "/", data=bad)
        c.check(status == 500 and jq(".error.code", body) == "-32700", f"id 1.5 refuses the batch: {status} {body}")
        _, _, body = curl(base + "/count")
        c.check(jq(".result", body) == '"1"', f"nothing of the refused batch ran: {body}")

        status, _, body = curl(base + "/panic")
        c.check(status == 500 and jq("[.id,.error.code]", body) == "[-1,-32603]", f"a panicking route: {body}")

        status, _, body = curl(base + "/subscribe")
        c.check(status == 404 and jq(".error.code", body) == "-32601", "websocket-only route refused over HTTP")

        status, hdr, body = curl(base + "/")
        c.check(status == 200 and "text/html" in hdr, "list page")
        for link in (f"//{host}/health", f"//{host}/echo?msg=_", f"//{host}/sleep?ms=_"):
            c.check(f'href="{link}"' in body, f"list page links {link}")

        asyncio.run(websocket_checks(host, c))
        return c.exit_code()
    finally:
        proc.terminate()
        proc.wait(timeout=30)


if __name__ == "__main__":
    sys.exit(main())
