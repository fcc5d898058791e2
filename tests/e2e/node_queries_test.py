#!/usr/bin/env python3
"""The node queries of Quorvaned against a running node made by init and
start: status as JSON and as YAML, query block by height and by hash,
query blocks with an events query, query block-results; a URI call with a
multipart form; the API viewer, and no REST route for the application reflection;
and the zarv
commands show-node-id, show-validator and show-address, checked against
the key files with hashes computed here.

Usage: node_queries_test.py <path to Quorvaned>
"""
import base64
import hashlib
import json
import os
import subprocess
import sys
import tempfile

from harness import Checks, clean_env
from node_checks import end
from enginenode import set_toml
from quorvaned_node import QuorvanedHome

BECH32 = "qpzry9x8gf2tvdw0s3jn54khce6mua7l"


def bech32(hrp, data):
    """BIP-173 bech32 of 8-bit `data`."""
    acc, bits, five = 0, 0, []
    for b in data:
        acc = (acc << 8) | b
        bits += 8
        while bits >= 5:
            bits -= 5
            five.append((acc >> bits) & 31)
    if bits:
        five.append((acc << (5 - bits)) & 31)

    def polymod(values):
        gen = [0x3B6A57B2, 0x26508E6D, 0x1EA119FA, 0x3D4233DD, 0x2A1462B3]
        chk = 1
        for v in values:
            top = chk >> 25
            chk = (chk & 0x1FFFFFF) << 5 ^ v
            for i in range(5):
                chk ^= gen[i] if (top >> i) & 1 else 0
        return chk

    expanded = [ord(x) >> 5 for x in hrp] + [0] + [ord(x) & 31 for x in hrp]
    pm = polymod(expanded + five + [0] * 6) ^ 1
    checksum = [(pm >> 5 * (5 - i)) & 31 for i in range(6)]
    return hrp + "1" + "".join(BECH32[d] for d in five + checksum)


def get(url, *args):
    """curl: (status, headers, body)."""
    with tempfile.TemporaryDirectory() as d:
        hdr = os.path.join(d, "h")
        out = subprocess.run(["curl", "-s", "--max-time", "60", "-D", hdr, "-w", "\n%{http_code}", *args, url],
                             capture_output=True, text=True, timeout=120)
        body, _, code = out.stdout.rpartition("\n")
        with open(hdr) as h:
            return int(code or 0), h.read(), body


def main():
    binary = os.path.abspath(sys.argv[1])
    c = Checks()
    with tempfile.TemporaryDirectory() as d:
        env = clean_env(d)
        home = QuorvanedHome(binary, os.path.join(d, "node"))
        node = f"tcp://127.0.0.1:{home.rpc[0]}"

        def run(*args, with_node=True):
            extra = ["--node", node] if with_node else []
            return subprocess.run([binary, *args, *extra, "--home", home.path], capture_output=True, text=True,
                                  timeout=120, env=env)

        try:
            home.init(chain_id="e2e-queries", env=env)
            home.set_gas_prices("0stake")
            set_toml(home.app_config, "api", "enable", "true")
            set_toml(home.app_config, "api", "swagger", "true")
            # The chain id the client context starts with, which the
            # application reflection reports.
            set_toml(os.path.join(home.path, "config", "client.toml"), "", "chain-id", '"e2e-queries"')
            home.start()
            c.check(home.wait_height(4), "height 4")

            r = run("status")
            status = json.loads(r.stdout) if r.returncode == 0 else {}
            c.check(status.get("node_info", {}).get("network") == "e2e-queries", f"status: {r.stdout[:300]}")
            c.check(r.stdout.endswith("}\n"), "status: JSON and a line break")
            r = run("status", "-o", "text")
            c.check(r.returncode == 0 and "network: e2e-queries\n" in r.stdout and "sync_info:\n" in r.stdout,
                    f"status -o text: {r.stdout[:300]} {r.stderr[-300:]}")

            r = run("query", "block", "--type=height", "3", "-o", "json")
            block = json.loads(r.stdout) if r.returncode == 0 else {}
            header = block.get("header", {})
            c.check(header.get("height") == "3" and header.get("chain_id") == "e2e-queries",
                    f"block by height: {r.stdout[:300]} {r.stderr[-300:]}")
            engine_block = home.call("block", {"height": "3"})["result"]
            block_hash = engine_block["block_id"]["hash"]
            r = run("query", "block", "--type=hash", block_hash, "-o", "json")
            by_hash = json.loads(r.stdout) if r.returncode == 0 else {}
            c.check(by_hash.get("header") == header, f"block by hash: {r.stdout[:300]} {r.stderr[-300:]}")
            r = run("query", "block", "42")
            c.check(r.returncode != 0, "one argument without --type is a hash, and 42 is none")
            r = run("query", "block", "-o", "json")
            c.check(r.returncode == 0 and r.stdout.startswith("Falling back to latest block height:\n"),
                    f"block without an argument: {r.stdout[:200]} {r.stderr[-300:]}")

            r = run("query", "blocks", "--query", "block.height > 2", "--limit", "2", "-o", "json")
            found = json.loads(r.stdout) if r.returncode == 0 else {}
            heights = [b["header"]["height"] for b in found.get("blocks", [])]
            c.check(len(heights) == 2 and all(int(h) > 2 for h in heights) and int(found.get("total_count", 0)) >= 2,
                    f"blocks: {r.stdout[:300]} {r.stderr[-300:]}")
            r = run("query", "blocks")
            c.check(r.returncode != 0 and '"query"' in r.stderr, f"blocks without --query: {r.stderr[-300:]}")

            r = run("query", "block-results", "3", "-o", "json")
            results = json.loads(r.stdout) if r.returncode == 0 else {}
            c.check(results.get("height") == 3 and "app_hash" in results,
                    f"block-results: {r.stdout[:300]} {r.stderr[-300:]}")

            # A URI call whose argument comes in a form body curl builds.
            code, _, formed = get(f"http://127.0.0.1:{home.rpc[0]}/block", "-F", "height=3")
            c.check(code == 200 and json.loads(formed).get("result", {}).get("block_id", {}).get("hash") == block_hash,
                    f"block by a multipart form: {code} {formed[:300]}")
            code, _, broken = get(f"http://127.0.0.1:{home.rpc[0]}/block", "-H", "Content-Type: multipart/form-data",
                                  "--data-binary", "height=3")
            c.check(code == 500 and "no multipart boundary param in Content-Type" in broken,
                    f"a form without a boundary: {code} {broken[:300]}")

            # The API server: the viewer under /swagger/ with the switch on,
            # and no REST route for the application reflection.
            api = f"http://127.0.0.1:{home.api}"
            for path, kind in (("/swagger/", "text/html"), ("/swagger/swagger-ui.css", "text/css")):
                code, head, _ = get(api + path)
                c.check(code == 200 and f"content-type: {kind}" in head.lower(), f"{path}: {code} {head[:300]}")
            # The application reflection is served over gRPC only: its
            # methods' HTTP paths have no REST route.
            code, _, chain = get(api + "/halvoro/base/reflection/v1beta1/app_descriptor/chain")
            c.check(code == 404, f"the chain descriptor has no REST route: {code} {chain[:300]}")

            # The key files, with the identities computed here.
            with open(os.path.join(home.path, "config", "node_key.json")) as f:
                node_priv = base64.b64decode(json.load(f)["priv_key"]["value"])
            node_id = hashlib.sha256(node_priv[32:]).digest()[:20].hex()
            r = run("zarv", "show-node-id", with_node=False)
            c.check(r.returncode == 0 and r.stdout == node_id + "\n", f"show-node-id: {r.stdout!r} vs {node_id}")
            with open(os.path.join(home.path, "config", "priv_validator_key.json")) as f:
                pv = json.load(f)
            pub = base64.b64decode(pv["pub_key"]["value"])
            r = run("zarv", "show-validator", with_node=False)
            shown = json.loads(r.stdout) if r.returncode == 0 else {}
            c.check(shown == {"@type": "/halvoro.crypto.ed25519.PubKey", "key": pv["pub_key"]["value"]},
                    f"show-validator: {r.stdout!r} {r.stderr[-300:]}")
            address = bech32("halvorovalcons", hashlib.sha256(pub).digest()[:20])
            r = run("zarv", "show-address", with_node=False)
            c.check(r.returncode == 0 and r.stdout == address + "\n", f"show-address: {r.stdout!r} vs {address}")
            c.check(pv["address"].lower() == hashlib.sha256(pub).digest()[:20].hex(), "the key file's own address")
        finally:
            end(home, c)
    return c.exit_code()


if __name__ == "__main__":
    sys.exit(main())
