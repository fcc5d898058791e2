#!/usr/bin/env python3
"""The transaction service of a running `Quorvaned start` (API and gRPC on)
against a bank send made with `tx bank send`: GetTx, GetTxsEvent,
GetBlockWithTxs, TxDecode, TxEncode, TxEncodeLodex, TxDecodeLodex, Simulate
and BroadcastTx over gRPC (messages from the node's own reflection) and
over REST. The send is found by hash with its height and code, its bytes
are those of the engine's own record, a second send signed here (with the
key exported from the test keyring) is simulated and broadcast, and the
legacy binary form is checked against bytes computed here.

Usage: tx_service_test.py <path to Quorvaned>
"""
import base64
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.parse

from grpc_reflect import Node
from harness import Checks, clean_env
from enginenode import set_toml
from node_checks import end
from quorvaned_node import QuorvanedHome, rest_balance
from txsign import sign_direct

KEYS = ["--keyring-backend", "test"]
CHAIN = "e2e-tx-service"
SVC = "/halvoro.tx.v1beta1.Service/"
PB = "halvoro.tx.v1beta1."


def http(method, url, body=None):
    """(status, parsed JSON or the text) of one request; status 0 when no
    HTTP answer came."""
    args = ["curl", "-s", "-X", method, "-w", "\n%{http_code}", url]
    if body is not None:
        args += ["-H", "Content-Type: application/json", "--data-binary", "@-"]
    out = subprocess.run(args, input=(body or "").encode(), capture_output=True, timeout=120)
    if out.returncode != 0:  # no HTTP answer (the node is gone, say)
        return 0, f"curl exit {out.returncode}"
    text, _, code = out.stdout.decode(errors="replace").rpartition("\n")
    try:
        return int(code), json.loads(text)
    except ValueError:
        return int(code), text


def lodex_prefix(name):
    """The legacy codec's 4-byte type prefix of `name`."""
    bz = hashlib.sha256(name.encode()).digest()
    while bz[0] == 0:
        bz = bz[1:]
    bz = bz[3:]
    while bz[0] == 0:
        bz = bz[1:]
    return bz[:4]


def main():
    binary = os.path.abspath(sys.argv[1])
    c = Checks()
    with tempfile.TemporaryDirectory() as d:
        env = clean_env(d)
        home = QuorvanedHome(binary, os.path.join(d, "node"))
        home.init(chain_id=CHAIN, env=env)

        def run(*args, stdin=None):
            return subprocess.run([binary, *args, "--home", home.path], capture_output=True, text=True, timeout=120,
                                  env=env, input=stdin)

        for name in ("alice", "bob"):
            c.check(run("keys", "add", name, *KEYS).returncode == 0, f"keys add {name}")
        alice = run("keys", "show", "alice", "-a", *KEYS).stdout.strip()
        bob = run("keys", "show", "bob", "-a", *KEYS).stdout.strip()
        c.check(run("genesis", "add-genesis-account", "alice", "1000000000stake", *KEYS).returncode == 0,
                "add-genesis-account")
        home.set_gas_prices("0stake")
        set_toml(home.app_config, "api", "enable", "true")
        home.start()
        node = None
        try:
            c.check(home.wait_height(3), "height 3")
            sent = run("tx", "bank", "send", "alice", bob, "100stake", "--yes", "--output", "json", "--chain-id", CHAIN,
                       "--node", f"tcp://127.0.0.1:{home.rpc[0]}", *KEYS)
            c.check(sent.returncode == 0 and '"code":0' in sent.stdout,
                    f"tx bank send: {sent.returncode} {sent.stdout[-300:]} {sent.stderr[-300:]}")
            tx_hash = json.loads(sent.stdout).get("txhash", "") if sent.returncode == 0 else ""
            amount, _, body = rest_balance(home.api, bob, "100")
            c.check(amount == "100", f"bob holds 100stake: {body[:300]}")
            engine_tx = {}
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and not engine_tx:
                _, js = http("GET", f"http://127.0.0.1:{home.rpc[0]}/tx?hash=0x{tx_hash}")
                engine_tx = js.get("result", {}) if isinstance(js, dict) else {}
                time.sleep(0.2)
            raw = base64.b64decode(engine_tx["tx"])
            height = int(engine_tx["height"])
            c.check(hashlib.sha256(raw).hexdigest().upper() == tx_hash, "the engine's bytes hash to the send's hash")

            node = Node(f"127.0.0.1:{home.grpc}")

            def call(method, response, **fields):
                req = node.message(PB + method + "Request")
                for k, v in fields.items():
                    if isinstance(v, dict):
                        getattr(req, k).CopyFrom(v["msg"])
                    else:
                        setattr(req, k, v)
                return node.call(SVC + method, req, PB + response)

            # ---- gRPC ----
            code, details, got = call("GetTx", "GetTxResponse", hash=tx_hash)
            c.check(code == "OK", f"GetTx: {code} {details}")
            if got is not None:
                r = got.tx_response
                c.check(r.txhash == tx_hash and r.height == height and r.code == 0,
                        f"GetTx: hash {r.txhash} height {r.height} (engine {height}) code {r.code}")
                c.check(len(got.tx.body.messages) == 1 and
                        got.tx.body.messages[0].type_url == "/halvoro.bank.v1beta1.MsgSend", f"GetTx: {got.tx.body}")
            tx = got.tx if got is not None else None

            code, details, found = call("GetTxsEvent", "GetTxsEventResponse", query=f"transfer.recipient='{bob}'")
            c.check(code == "OK" and found.total == 1 and [t.txhash for t in found.tx_responses] == [tx_hash]
                    and found.tx_responses[0].height == height, f"GetTxsEvent: {code} {details} {found}")
            code, details, _ = call("GetTxsEvent", "GetTxsEventResponse")
            c.check(code == "INTERNAL" and details == "query cannot be empty", f"GetTxsEvent empty: {code} {details}")

            code, details, block = call("GetBlockWithTxs", "GetBlockWithTxsResponse", height=height)
            c.check(code == "OK", f"GetBlockWithTxs: {code} {details}")
            if block is not None:
                c.check(list(block.block.data.txs) == [raw], "GetBlockWithTxs: the block's bytes are the engine's")
                c.check(block.block.header.height == height and block.pagination.total == 1,
                        f"GetBlockWithTxs: height {block.block.header.height} total {block.pagination.total}")
                c.check(len(block.txs) == 1 and tx is not None and block.txs[0] == tx,
                        "GetBlockWithTxs: the decoded transaction is GetTx's")
            code, details, _ = call("GetBlockWithTxs", "GetBlockWithTxsResponse", height=10 ** 9)
            c.check(code != "OK" and "requested height 1000000000" in details, f"far height: {code} {details}")

            code, details, decoded = call("TxDecode", "TxDecodeResponse", tx_bytes=raw)
            c.check(code == "OK" and decoded.tx == tx, f"TxDecode: {code} {details}")
            if tx is not None:
                code, details, encoded = call("TxEncode", "TxEncodeResponse", tx={"msg": tx})
                c.check(code == "OK" and encoded.tx_bytes == raw, f"TxEncode: {code} {details}")

            lodex_json = ('{"type":"halvoro-sdk/StdTx","value":{"msg":[],"fee":{"amount":[],"gas":"5"},'
                          '"signatures":[],"memo":"hi","timeout_height":"0"}}')
            # The type prefix, then fee {2: gas 5} and memo "hi".
            want = lodex_prefix("halvoro-sdk/StdTx") + bytes.fromhex("12021005") + b"\x22\x02hi"
            code, details, lodex = call("TxEncodeLodex", "TxEncodeLodexResponse", lodex_json=lodex_json)
            c.check(code == "OK" and lodex.lodex_binary == want,
                    f"TxEncodeLodex: {code} {details} {lodex.lodex_binary.hex() if lodex else ''} vs {want.hex()}")
            code, details, back = call("TxDecodeLodex", "TxDecodeLodexResponse", lodex_binary=want)
            c.check(code == "OK" and json.loads(back.lodex_json)["value"]["memo"] == "hi",
                    f"TxDecodeLodex: {code} {details} {back}")

            # A second send of alice, signed here: simulated, then broadcast.
            exported = subprocess.run([binary, "keys", "export", "alice", "--unarmored-hex", "--unsafe", "--yes",
                                       "--home", home.path, *KEYS], capture_output=True, text=True, timeout=60,
                                      env=env)
            priv = exported.stdout.strip().splitlines()[-1] if exported.returncode == 0 else ""
            c.check(len(priv) == 64, f"keys export: {exported.stdout[-200:]} {exported.stderr[-200:]}")
            code, details, info = node.call("/halvoro.auth.v1beta1.Query/AccountInfo",
                                            make(node, "halvoro.auth.v1beta1.QueryAccountInfoRequest", address=alice),
                                            "halvoro.auth.v1beta1.QueryAccountInfoResponse")
            c.check(code == "OK" and info.info.sequence == 1, f"alice's account: {code} {details} {info}")

            def second(seq, memo):
                body = node.message(PB + "TxBody")
                body.CopyFrom(tx.body)
                body.memo = memo
                auth = node.message(PB + "AuthInfo")
                auth.CopyFrom(tx.auth_info)
                auth.signer_infos[0].sequence = seq
                raw_tx = node.message(PB + "TxRaw")
                raw_tx.body_bytes = body.SerializeToString()
                raw_tx.auth_info_bytes = auth.SerializeToString()
                raw_tx.signatures.append(sign_direct(priv, raw_tx.body_bytes, raw_tx.auth_info_bytes, CHAIN,
                                                     info.info.account_number))
                return raw_tx.SerializeToString()

            if tx is not None and info is not None and len(priv) == 64:
                tx2 = second(1, "second")
                code, details, sim = call("Simulate", "SimulateResponse", tx_bytes=tx2)
                c.check(code == "OK" and sim.gas_info.gas_used > 0, f"Simulate: {code} {details}")
                status, js = http("POST", f"http://127.0.0.1:{home.api}/halvoro/tx/v1beta1/simulate",
                                  json.dumps({"tx_bytes": base64.b64encode(tx2).decode()}))
                c.check(status == 200 and int(js["gas_info"]["gas_used"]) > 0, f"REST simulate: {status} {js}")
                code, details, b = call("BroadcastTx", "BroadcastTxResponse", tx_bytes=tx2, mode=2)
                hash2 = hashlib.sha256(tx2).hexdigest().upper()
                c.check(code == "OK" and b.tx_response.code == 0 and b.tx_response.txhash == hash2,
                        f"BroadcastTx: {code} {details} {b}")
                code, details, _ = call("BroadcastTx", "BroadcastTxResponse", tx_bytes=tx2)
                c.check(code != "OK" and "unsupported return type" in details, f"mode unspecified: {code} {details}")
                amount, _, body = rest_balance(home.api, bob, "200")
                c.check(amount == "200", f"the broadcast send reached bob: {body[:300]}")
                got2 = None
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline:
                    code, details, got2 = call("GetTx", "GetTxResponse", hash=hash2)
                    if code == "OK":
                        break
                    time.sleep(0.2)
                c.check(got2 is not None and got2.tx_response.code == 0 and got2.tx.body.memo == "second",
                        f"the broadcast send by hash: {code} {details}")
                # Over REST: the third send.
                tx3 = second(2, "third")
                status, js = http("POST", f"http://127.0.0.1:{home.api}/halvoro/tx/v1beta1/txs",
                                  json.dumps({"tx_bytes": base64.b64encode(tx3).decode(),
                                              "mode": "BROADCAST_MODE_SYNC"}))
                c.check(status == 200 and js["tx_response"]["code"] == 0 and
                        js["tx_response"]["txhash"] == hashlib.sha256(tx3).hexdigest().upper(),
                        f"REST broadcast: {status} {js}")
                amount, _, body = rest_balance(home.api, bob, "300")
                c.check(amount == "300", f"the REST broadcast reached bob: {body[:300]}")

            # ---- REST ----
            base = f"http://127.0.0.1:{home.api}/halvoro/tx/v1beta1"
            status, js = http("GET", f"{base}/txs/{tx_hash}")
            c.check(status == 200 and js["tx_response"]["txhash"] == tx_hash and
                    js["tx_response"]["height"] == str(height) and js["tx_response"].get("code", 0) == 0,
                    f"REST GetTx: {status} {str(js)[:300]}")
            rest_tx = js.get("tx") if isinstance(js, dict) else None
            q = urllib.parse.quote(f"transfer.recipient='{bob}'")
            status, js = http("GET", f"{base}/txs?query={q}&order_by=ORDER_BY_ASC")
            c.check(status == 200 and js["tx_responses"][0]["txhash"] == tx_hash and int(js["total"]) >= 1,
                    f"REST GetTxsEvent: {status} {str(js)[:300]}")
            status, js = http("GET", f"{base}/txs/block/{height}")
            c.check(status == 200 and js["block"]["data"]["txs"] == [engine_tx["tx"]] and len(js["txs"]) == 1 and
                    js["pagination"]["total"] == "1", f"REST GetBlockWithTxs: {status} {str(js)[:300]}")
            status, js = http("POST", f"{base}/decode", json.dumps({"tx_bytes": engine_tx["tx"]}))
            c.check(status == 200 and js["tx"] == rest_tx, f"REST TxDecode: {status} {str(js)[:300]}")
            status, js = http("POST", f"{base}/encode", json.dumps({"tx": rest_tx}))
            c.check(status == 200 and js.get("tx_bytes") == engine_tx["tx"], f"REST TxEncode: {status} {str(js)[:300]}")
            status, js = http("POST", f"{base}/encode/lodex", json.dumps({"lodex_json": lodex_json}))
            c.check(status == 200 and base64.b64decode(js["lodex_binary"]) == want,
                    f"REST TxEncodeLodex: {status} {str(js)[:300]}")
            status, js = http("POST", f"{base}/decode/lodex",
                              json.dumps({"lodex_binary": base64.b64encode(want).decode()}))
            c.check(status == 200 and json.loads(js["lodex_json"])["value"]["memo"] == "hi",
                    f"REST TxDecodeLodex: {status} {str(js)[:300]}")
            c.check(home.proc.poll() is None, "the node still runs")
        except (KeyError, TypeError, IndexError, ValueError, AttributeError) as e:
            c.check(False, f"an answer without the expected fields: {e!r}")
        finally:
            if node is not None:
                node.close()
            end(home, c)
    return c.exit_code()


def make(node, full_name, **fields):
    m = node.message(full_name)
    for k, v in fields.items():
        setattr(m, k, v)
    return m


if __name__ == "__main__":
    sys.exit(main())
