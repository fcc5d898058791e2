#!/usr/bin/env python3
"""Every method a running `Quorvaned start` registers on its gRPC server,
as the node's reflection lists them, called by a hostile client: with an
empty request, with wire forms that do not decode, and with requests whose
fields hold values out of every range; the same through each method's REST
binding with path values, query strings and bodies out of shape. The node
holds blocks with transactions. Every call must end in a status, an HTTP
error or a result; the node must still run, make blocks and answer.

Usage: grpc_hostile_test.py <path to Quorvaned>
"""
import http.client
import json
import os
import random
import subprocess
import sys
import tempfile

import grpc

from grpc_reflect import REFLECTION, Node
from harness import Checks, clean_env
from enginenode import set_toml
from node_checks import end
from quorvaned_node import QuorvanedHome, rest_balance

KEYS = ["--keyring-backend", "test"]
CHAIN = "e2e-grpc-hostile"

# The REST bindings of the gateway by method. The node's reflection does not
# carry them; the in-process GRPCMethodsHostile test walks the router's own
# list, and every entry here must still be a method reflection lists.
REST_ROUTES = {
    "/halvoro.auth.v1beta1.Query/Accounts": ("GET", "/halvoro/auth/v1beta1/accounts"),
    "/halvoro.auth.v1beta1.Query/Account": ("GET", "/halvoro/auth/v1beta1/accounts/{address}"),
    "/halvoro.auth.v1beta1.Query/AccountAddressByID": ("GET", "/halvoro/auth/v1beta1/address_by_id/{account_id}"),
    "/halvoro.auth.v1beta1.Query/Params": ("GET", "/halvoro/auth/v1beta1/params"),
    "/halvoro.auth.v1beta1.Query/ModuleAccounts": ("GET", "/halvoro/auth/v1beta1/module_accounts"),
    "/halvoro.auth.v1beta1.Query/ModuleAccountByName": ("GET", "/halvoro/auth/v1beta1/module_accounts/{name}"),
    "/halvoro.auth.v1beta1.Query/Bech32Prefix": ("GET", "/halvoro/auth/v1beta1/bech32"),
    "/halvoro.auth.v1beta1.Query/AddressBytesToString": ("GET", "/halvoro/auth/v1beta1/bech32/{address_bytes}"),
    "/halvoro.auth.v1beta1.Query/AddressStringToBytes": ("GET", "/halvoro/auth/v1beta1/bech32/{address_string}"),
    "/halvoro.auth.v1beta1.Query/AccountInfo": ("GET", "/halvoro/auth/v1beta1/account_info/{address}"),
    "/halvoro.bank.v1beta1.Query/Balance": ("GET", "/halvoro/bank/v1beta1/balances/{address}/by_denom"),
    "/halvoro.bank.v1beta1.Query/AllBalances": ("GET", "/halvoro/bank/v1beta1/balances/{address}"),
    "/halvoro.bank.v1beta1.Query/SpendableBalances": ("GET", "/halvoro/bank/v1beta1/spendable_balances/{address}"),
    "/halvoro.bank.v1beta1.Query/SpendableBalanceByDenom": ("GET", "/halvoro/bank/v1beta1/spendable_balances/{address}/by_denom"),
    "/halvoro.bank.v1beta1.Query/TotalSupply": ("GET", "/halvoro/bank/v1beta1/supply"),
    "/halvoro.bank.v1beta1.Query/SupplyOf": ("GET", "/halvoro/bank/v1beta1/supply/by_denom"),
    "/halvoro.bank.v1beta1.Query/Params": ("GET", "/halvoro/bank/v1beta1/params"),
    "/halvoro.bank.v1beta1.Query/DenomsMetadata": ("GET", "/halvoro/bank/v1beta1/denoms_metadata"),
    "/halvoro.bank.v1beta1.Query/DenomMetadata": ("GET", "/halvoro/bank/v1beta1/denoms_metadata/{denom=**}"),
    "/halvoro.bank.v1beta1.Query/DenomMetadataByQueryString": ("GET", "/halvoro/bank/v1beta1/denoms_metadata_by_query_string"),
    "/halvoro.bank.v1beta1.Query/DenomOwners": ("GET", "/halvoro/bank/v1beta1/denom_owners/{denom=**}"),
    "/halvoro.bank.v1beta1.Query/DenomOwnersByQuery": ("GET", "/halvoro/bank/v1beta1/denom_owners_by_query"),
    "/halvoro.bank.v1beta1.Query/SendEnabled": ("GET", "/halvoro/bank/v1beta1/send_enabled"),
    "/quorvane.quorvane.v1.Query/Params": ("GET", "/Quorvane/quorvane/v1/params"),
    "/halvoro.tx.v1beta1.Service/Simulate": ("POST", "/halvoro/tx/v1beta1/simulate"),
    "/halvoro.tx.v1beta1.Service/GetTx": ("GET", "/halvoro/tx/v1beta1/txs/{hash}"),
    "/halvoro.tx.v1beta1.Service/BroadcastTx": ("POST", "/halvoro/tx/v1beta1/txs"),
    "/halvoro.tx.v1beta1.Service/GetTxsEvent": ("GET", "/halvoro/tx/v1beta1/txs"),
    "/halvoro.tx.v1beta1.Service/GetBlockWithTxs": ("GET", "/halvoro/tx/v1beta1/txs/block/{height}"),
    "/halvoro.tx.v1beta1.Service/TxDecode": ("POST", "/halvoro/tx/v1beta1/decode"),
    "/halvoro.tx.v1beta1.Service/TxEncode": ("POST", "/halvoro/tx/v1beta1/encode"),
    "/halvoro.tx.v1beta1.Service/TxEncodeLodex": ("POST", "/halvoro/tx/v1beta1/encode/lodex"),
    "/halvoro.tx.v1beta1.Service/TxDecodeLodex": ("POST", "/halvoro/tx/v1beta1/decode/lodex"),
    "/halvoro.base.olvenar.v1beta1.Service/GetNodeInfo": ("GET", "/halvoro/base/olvenar/v1beta1/node_info"),
    "/halvoro.base.olvenar.v1beta1.Service/GetSyncing": ("GET", "/halvoro/base/olvenar/v1beta1/syncing"),
    "/halvoro.base.olvenar.v1beta1.Service/GetLatestBlock": ("GET", "/halvoro/base/olvenar/v1beta1/blocks/latest"),
    "/halvoro.base.olvenar.v1beta1.Service/GetBlockByHeight": ("GET", "/halvoro/base/olvenar/v1beta1/blocks/{height}"),
    "/halvoro.base.olvenar.v1beta1.Service/GetLatestValidatorSet": ("GET", "/halvoro/base/olvenar/v1beta1/validatorsets/latest"),
    "/halvoro.base.olvenar.v1beta1.Service/GetValidatorSetByHeight": ("GET", "/halvoro/base/olvenar/v1beta1/validatorsets/{height}"),
    "/halvoro.base.olvenar.v1beta1.Service/ACIQuery": ("GET", "/halvoro/base/olvenar/v1beta1/aci_query"),
    "/halvoro.base.olvenar.v1beta1.Service/GetLatestBlockResults": ("GET", "/halvoro/base/olvenar/v1beta1/block_results/latest"),
    "/halvoro.base.olvenar.v1beta1.Service/GetBlockResults": ("GET", "/halvoro/base/olvenar/v1beta1/block_results/{height}"),
    "/halvoro.base.node.v1beta1.Service/Config": ("GET", "/halvoro/base/node/v1beta1/config"),
    "/halvoro.base.node.v1beta1.Service/Status": ("GET", "/halvoro/base/node/v1beta1/status"),
}

MALFORMED = [
    ("empty", b""),
    ("field 0", b"\x00"),
    ("a lone tag", b"\x0a"),
    ("length past the end", b"\x0a\xff\xff\xff\xff\x0f"),
    ("truncated varint", b"\x08\xff"),
    ("start of a group", b"\x0b"),
    ("end of a group", b"\x0c"),
    ("wire type 7", b"\x0f"),
    ("varint of eleven bytes", b"\x08" + b"\xff" * 10 + b"\x01"),
    ("fields 1 to 3 of 2^64-1", b"".join(bytes([n << 3]) + b"\xff" * 9 + b"\x01" for n in (1, 2, 3))),
    ("text that is no hash, address or denom", b"\x0a\x03zz!\x12\x03\xff\xfe\xfd"),
    ("nested 100 deep", b"\x0a\x02" * 100),
    ("64 KiB of tags", b"\x0a" * 65536),
]

PATH_VALUES = ["x", "-1", "0", "18446744073709551616", "%ff%00", "..%2F..", "a" * 4096, "%"]
QUERIES = ["", "?pagination.limit=-1&pagination.key=%25zz", "?query=%27&order_by=7&page=18446744073709551616",
           "?height=-5&denom=%00&pagination.offset=99999999999999999999"]
BODIES = [b"", b"{", b"[]", b"null", b'{"tx_bytes":"!!"}', b'{"tx":{"body":7}}', b"\xff\xfe",
          b'{"pagination":{"limit":"-1","key":"%"}}', b'{"' + b"a" * 70000 + b'":1}']


def hostile_fields(node, type_name, rng):
    """The request with every top-level field at a hostile value."""
    from google.protobuf.descriptor import FieldDescriptor as F
    m = node.message(type_name)
    for f in m.DESCRIPTOR.fields:
        try:
            target = getattr(m, f.name)
            if f.type == F.TYPE_STRING:
                v = "'\"\\\u0000%zz" + "\u00e9" * 300
            elif f.type == F.TYPE_BYTES:
                v = bytes(rng.getrandbits(8) for _ in range(300))
            elif f.type in (F.TYPE_INT64, F.TYPE_SINT64, F.TYPE_SFIXED64):
                v = -(2 ** 63)
            elif f.type in (F.TYPE_INT32, F.TYPE_SINT32, F.TYPE_SFIXED32):
                v = -(2 ** 31)
            elif f.type in (F.TYPE_UINT64, F.TYPE_FIXED64):
                v = 2 ** 64 - 1
            elif f.type in (F.TYPE_UINT32, F.TYPE_FIXED32):
                v = 2 ** 32 - 1
            elif f.type == F.TYPE_BOOL:
                v = True
            elif f.type == F.TYPE_ENUM:
                v = 99
            else:
                continue
            if f.label == F.LABEL_REPEATED:
                target.extend([v] * 3)
            else:
                setattr(m, f.name, v)
        except (TypeError, ValueError, AttributeError):
            continue
    return m.SerializeToString()


def rest(port, method, path, body=None):
    """The HTTP status of one request, or 0 when no HTTP answer came."""
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        headers = {"Content-Type": "application/json"} if body is not None else {}
        conn.request(method, path, body=body, headers=headers)
        status = conn.getresponse().status
        conn.close()
        return status
    except (OSError, http.client.HTTPException):
        return 0


def main():
    binary = os.path.abspath(sys.argv[1])
    c = Checks()
    rng = random.Random(7)
    with tempfile.TemporaryDirectory() as d:
        env = clean_env(d)
        home = QuorvanedHome(binary, os.path.join(d, "node"))
        home.init(chain_id=CHAIN, env=env)

        def run(*args):
            return subprocess.run([binary, *args, "--home", home.path], capture_output=True, text=True, timeout=120,
                                  env=env)

        for name in ("alice", "bob"):
            c.check(run("keys", "add", name, *KEYS).returncode == 0, f"keys add {name}")
        bob = run("keys", "show", "bob", "-a", *KEYS).stdout.strip()
        c.check(run("genesis", "add-genesis-account", "alice", "1000000000stake", *KEYS).returncode == 0,
                "add-genesis-account")
        home.set_gas_prices("0stake")
        set_toml(home.app_config, "api", "enable", "true")
        home.start()
        node = None
        try:
            c.check(home.wait_height(3), "height 3")
            hashes = []
            for amount in ("100", "200"):
                sent = run("tx", "bank", "send", "alice", bob, amount + "stake", "--yes", "--output", "json", "--chain-id", CHAIN,
                           "--node", f"tcp://127.0.0.1:{home.rpc[0]}", *KEYS)
                c.check(sent.returncode == 0 and '"code":0' in sent.stdout, f"send {amount}: {sent.stdout[-300:]}")
                if sent.returncode == 0:
                    hashes.append(json.loads(sent.stdout)["txhash"])
                got, _, body = rest_balance(home.api, bob, "100" if amount == "100" else "300")
                c.check(got is not None, f"send {amount} committed: {body[:200]}")

            node = Node(f"127.0.0.1:{home.grpc}")
            methods = node.methods()
            paths = [m[0] for m in methods]
            for want in ("/halvoro.tx.v1beta1.Service/GetBlockWithTxs", "/halvoro.tx.v1beta1.Service/TxDecode",
                         "/halvoro.bank.v1beta1.Query/Balance", "/halvoro.base.node.v1beta1.Service/Config"):
                c.check(want in paths, f"reflection lists {want}")
            unary = [m for m in methods if not m[3] and not m[4]]
            c.check(len(unary) > 30, f"{len(unary)} unary methods")

            # ---- gRPC ----
            for path, req_type, _, _, _, _ in unary:
                cases = MALFORMED + [("every field hostile", hostile_fields(node, req_type, rng))]
                for what, data in cases:
                    code, details, _ = node.raw(path, data, timeout=60)
                    # A status of its own: never a dropped connection or a hang.
                    c.check(code not in ("UNAVAILABLE", "DEADLINE_EXCEEDED"), f"{path} {what}: {code} {details}")
                if home.proc.poll() is not None:
                    c.check(False, f"the node exited after {path}")
                    break
            # The reflection stream itself with requests that do not decode.
            for what, data in MALFORMED[1:6]:
                try:
                    call = node.channel.stream_stream(REFLECTION, request_serializer=lambda b: b,
                                                      response_deserializer=lambda b: b)
                    list(call(iter([data]), timeout=60))
                except grpc.RpcError as e:
                    c.check(e.code() not in (grpc.StatusCode.UNAVAILABLE, grpc.StatusCode.DEADLINE_EXCEEDED),
                            f"reflection {what}: {e.code()} {e.details()}")

            # ---- REST ----
            calls = 0
            for path in REST_ROUTES:
                c.check(path in paths, f"REST route of a method reflection does not list: {path}")
            for path, _, _, _, _, rule in methods:
                rule = rule or REST_ROUTES.get(path)
                if rule is None or home.proc.poll() is not None:
                    continue
                verb, template = rule[0], rule[1]
                for v in PATH_VALUES + hashes[:1]:
                    url = template
                    while "{" in url:
                        i = url.index("{")
                        url = url[:i] + v + url[url.index("}", i) + 1:]
                    if verb == "GET":
                        for q in QUERIES:
                            status = rest(home.api, "GET", url + q)
                            calls += 1
                            c.check(status >= 200, f"GET {url[:200]}{q}: no HTTP answer")
                    else:
                        for body in BODIES:
                            status = rest(home.api, verb, url, body)
                            calls += 1
                            c.check(status >= 200, f"{verb} {url[:200]} {body[:40]!r}: no HTTP answer")
            c.check(calls > 500, f"{calls} REST calls")

            # Still serving: blocks go on, the sends are found.
            try:
                c.check(home.wait_height(home.height() + 2), "blocks after the hostile calls")
            except RuntimeError as e:  # the node exited
                c.check(False, str(e).splitlines()[0])
            for tx_hash in hashes:
                req = node.message("halvoro.tx.v1beta1.GetTxRequest")
                req.hash = tx_hash
                code, details, got = node.call("/halvoro.tx.v1beta1.Service/GetTx", req,
                                               "halvoro.tx.v1beta1.GetTxResponse")
                c.check(code == "OK" and got.tx_response.code == 0, f"GetTx {tx_hash}: {code} {details}")
                if got is not None:
                    q = node.message("halvoro.tx.v1beta1.GetBlockWithTxsRequest")
                    q.height = got.tx_response.height
                    code, details, block = node.call("/halvoro.tx.v1beta1.Service/GetBlockWithTxs", q,
                                                     "halvoro.tx.v1beta1.GetBlockWithTxsResponse")
                    c.check(code == "OK" and len(block.txs) == 1, f"GetBlockWithTxs: {code} {details}")
                    c.check(rest(home.api, "GET", f"/halvoro/tx/v1beta1/txs/block/{q.height}") == 200,
                            "REST GetBlockWithTxs")
        except (KeyError, TypeError, IndexError, ValueError, AttributeError, RuntimeError) as e:
            c.check(False, f"an answer without the expected fields: {e!r}")
        finally:
            if node is not None:
                node.close()
            end(home, c)
    return c.exit_code()


if __name__ == "__main__":
    sys.exit(main())
