#!/usr/bin/env python3
"""One validator run by `Quorvaned start` on a home made by `init`, with
the API and gRPC servers on: the engine's RPC on two addresses, a websocket
NewBlock subscriber, the engine's metrics and CPU profile; a bank send
broadcast with `tx bank send ... --yes`, found by hash and by its transfer
event, its balance read over REST (curl, with the height header) and gRPC;
"/metrics" in both formats; a restart after SIGKILL that runs no second
InitChain and keeps the balance; SIGTERM stopping in order within 5 s. Every listener is on 127.0.0.1 with a free port.

Usage: quorvaned_single_validator_test.py <path to Quorvaned>
"""
import json
import os
import re
import struct
import subprocess
import sys
import tempfile

import grpc

from harness import Checks, clean_env
from enginenode import set_toml
from node_checks import check_node, check_stop, curl, end, jq
from quorvaned_node import QuorvanedHome, rest_balance

KEYS = ["--keyring-backend", "test"]


def pb_string(field, text):
    """A protobuf string field (short texts only)."""
    raw = text.encode()
    return bytes([field << 3 | 2, len(raw)]) + raw


def grpc_balance(port, address, denom):
    """The bank Balance answer's raw bytes and the height it reports."""
    with grpc.insecure_channel(f"127.0.0.1:{port}") as ch:
        call = ch.unary_unary("/halvoro.bank.v1beta1.Query/Balance", request_serializer=lambda b: b,
                              response_deserializer=lambda b: b)
        answer, info = call.with_call(pb_string(1, address) + pb_string(2, denom), timeout=30)
        md = dict(info.initial_metadata())
        return answer, md.get("x-halvoro-block-height")


def main():
    binary = os.path.abspath(sys.argv[1])
    c = Checks()
    with tempfile.TemporaryDirectory() as d:
        env = clean_env(d)
        home = QuorvanedHome(binary, os.path.join(d, "node"), rpc_ports=2, metrics=True, pprof=True)
        home.init(chain_id="e2e-single", env=env)

        def run(*args):
            return subprocess.run([binary, *args, "--home", home.path], capture_output=True, text=True, timeout=120,
                                  env=env)

        for name in ("alice", "bob"):
            c.check(run("keys", "add", name, *KEYS).returncode == 0, f"keys add {name}")
        alice = run("keys", "show", "alice", "-a", *KEYS).stdout.strip()
        bob = run("keys", "show", "bob", "-a", *KEYS).stdout.strip()
        added = run("genesis", "add-genesis-account", "alice", "1000000000stake", *KEYS)
        c.check(added.returncode == 0, f"add-genesis-account: {added.stderr[-300:]}")
        home.set_gas_prices("0stake")
        set_toml(home.app_config, "api", "enable", "true")
        set_toml(home.app_config, "telemetry", "enabled", "true")
        set_toml(home.app_config, "telemetry", "prometheus-retention-time", "60")
        home.start()
        try:
            c.check(home.wait_height(10), "height 10")
            base = f"http://127.0.0.1:{home.rpc[0]}"
            check_node(home, c, "e2e-single")

            sent = run("tx", "bank", "send", "alice", bob, "100stake", "--yes", "--output", "json", "--chain-id", "e2e-single",
                       "--node", base.replace("http", "tcp"), *KEYS)
            c.check(sent.returncode == 0 and '"code":0' in sent.stdout,
                    f"tx bank send: {sent.returncode} {sent.stdout[-300:]} {sent.stderr[-300:]}")
            tx_hash = json.loads(sent.stdout).get("txhash", "") if sent.returncode == 0 else ""
            amount, head, body = rest_balance(home.api, bob, "100")
            c.check(amount == "100", f"REST: bob holds 100stake ({amount}): {head[:200]} {body[:300]}")
            m = re.search(r"^X-Halvoro-Block-Height: (\d+)\r?$", head, re.M | re.I)
            c.check(m is not None and int(m.group(1)) > 0, f"REST: the height header: {head[:300]}")
            try:
                answer, height = grpc_balance(home.grpc, bob, "stake")
                c.check(b"stake" in answer and b"100" in answer, f"gRPC: bob's balance {answer!r}")
                c.check(height is not None and int(height) > 0, f"gRPC: the height header {height}")
            except grpc.RpcError as e:
                c.check(False, f"gRPC balance: {e}")
            for fmt, marker in (("prometheus", "# TYPE"), ("text", '"Gauges"')):
                code, body = curl(f"http://127.0.0.1:{home.api}/metrics?format={fmt}")
                c.check(code == 200 and marker in body, f"/metrics {fmt}: {code} {body[:200]}")
            _, tx = curl(base + f"/tx?hash=0x{tx_hash}")
            c.check(tx_hash and jq(".result.hash", tx) == tx_hash, f"the send by hash: {tx[:300]}")
            _, found = curl(base + f"/tx_search?query=\"transfer.recipient='{bob}'\"")
            c.check(jq(".result.total_count", found) == "1" and jq(".result.txs[0].hash", found) == tx_hash,
                    f"tx_search by the transfer event: {found[:300]}")
            code, prof = curl(f"http://127.0.0.1:{home.pprof}/debug/pprof/profile?seconds=1", binary=True)
            c.check(code == 200 and len(prof) >= 24 and struct.unpack("<QQQ", prof[:24]) == (0, 3, 0),
                    f"a CPU profile (header words 0, 3, 0): {code} {prof[:24]!r}")
            code, heap = curl(f"http://127.0.0.1:{home.pprof}/debug/pprof/heap")
            c.check(code == 404 and "profile heap is not available in this build" in heap, f"heap: {code} {heap}")

            home.kill()
            home.start()
            c.check(home.wait_height(15), "height 15 after the restart")
            log = home.log()
            infos = re.findall(r"ACI Handshake App Info.*?height=(\d+)", log)
            c.check(infos and int(infos[0]) > 0, f"the restart finds the application's height: {infos}")
            c.check("InitChain" not in log, "a second InitChain ran")
            amount, _, body = rest_balance(home.api, bob, "100")
            c.check(amount == "100", f"bob's 100stake kept across the kill ({amount}): {body[:300]}")
            # The engine first, then the application.
            check_stop(home, c, ["caught signal", "Stopping Node", "Closing rpc listener", "Closing blockstore", "Closing statestore",
                                 "Closing evidencestore", "Closing application.db"])
        finally:
            end(home, c)
    return c.exit_code()


if __name__ == "__main__":
    sys.exit(main())
