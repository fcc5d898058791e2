#!/usr/bin/env python3
"""The node's services on a running one-validator `Quorvaned start`
(127.0.0.1, API and gRPC on): the nine engine-info methods over gRPC
(messages from the node's own reflection) and their nine REST routes with
curl and jq, each agreeing with the engine RPC's own answers (status, block,
validators, block_results); ACIQuery of "/store/bank/key"; the node
service's config and status and the reflection service's lists; then
`tx bank send ... -o json | q wait-tx`, `q wait-tx` of an unknown hash
timing out, `q zarv-validator-set`, and `q wait-tx` while the node is
stopped with SIGTERM, which fails with status 1.

Usage: node_services_test.py <path to Quorvaned>
"""
import base64
import hashlib
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

from grpc_reflect import Node
from harness import Checks, clean_env
from enginenode import set_toml
from node_checks import end
from node_queries_test import bech32
from quorvaned_node import QuorvanedHome, rest_balance

KEYS = ["--keyring-backend", "test"]
CHAIN = "e2e-node-services"
ZRK = "/halvoro.base.olvenar.v1beta1.Service/"
PBZ = "halvoro.base.olvenar.v1beta1."
REST = "/halvoro/base/olvenar/v1beta1"


# The latest block is stored just before its results: asked in between, the
# node answers that the results are not found yet.
RESULTS_PENDING = "could not find results for height"


def results_settled(ask, pending, limit=60):
    deadline = time.monotonic() + limit
    answer = ask()
    while pending(answer) and time.monotonic() < deadline:
        time.sleep(0.05)
        answer = ask()
    return answer


def curl(url):
    """(HTTP status, body) of a GET."""
    out = subprocess.run(["curl", "-s", "--max-time", "60", "-w", "\n%{http_code}", url], capture_output=True,
                         text=True, timeout=120)
    body, _, code = out.stdout.rpartition("\n")
    return int(code or 0), body


def jq(expr, text):
    """The value jq selects, as JSON; None when the text is no JSON."""
    out = subprocess.run(["jq", "-c", expr], input=text, capture_output=True, text=True, timeout=30)
    try:
        return json.loads(out.stdout) if out.returncode == 0 else None
    except ValueError:
        return None


def b64hex(text):
    return base64.b64decode(text or "").hex().upper()


def main():
    binary = os.path.abspath(sys.argv[1])
    c = Checks()
    with tempfile.TemporaryDirectory() as d:
        env = clean_env(d)
        home = QuorvanedHome(binary, os.path.join(d, "node"))
        home.init(chain_id=CHAIN, env=env)
        node_uri = f"tcp://127.0.0.1:{home.rpc[0]}"

        def run(*args, stdin=None, timeout=120):
            return subprocess.run([binary, *args, "--home", home.path], capture_output=True, text=True,
                                  timeout=timeout, env=env, input=stdin)

        for name in ("alice", "bob"):
            c.check(run("keys", "add", name, *KEYS).returncode == 0, f"keys add {name}")
        bob = run("keys", "show", "bob", "-a", *KEYS).stdout.strip()
        c.check(run("genesis", "add-genesis-account", "alice", "1000000000stake", *KEYS).returncode == 0,
                "add-genesis-account")
        home.set_gas_prices("0.025stake")
        set_toml(home.app_config, "api", "enable", "true")
        home.start()
        node = None
        try:
            c.check(home.wait_height(4), "height 4")
            node = Node(f"127.0.0.1:{home.grpc}")

            def call(method, **fields):
                req = node.message(PBZ + method + "Request")
                for k, v in fields.items():
                    if isinstance(v, dict):
                        for kk, vv in v.items():
                            setattr(getattr(req, k), kk, vv)
                    else:
                        setattr(req, k, v)
                return node.call(ZRK + method, req, PBZ + method + "Response")

            status = home.call("status")["result"]
            engine_block2 = home.call("block", {"height": "2"})["result"]
            engine_vals = home.call("validators", {"height": "2"})["result"]
            engine_results2 = home.call("block_results", {"height": "2"})["result"]
            val = engine_vals["validators"][0]
            val_address = bech32("halvorovalcons", bytes.fromhex(val["address"]))
            val_key = base64.b64decode(val["pub_key"]["value"])
            proposer = bech32("halvorovalcons", bytes.fromhex(engine_block2["block"]["header"]["proposer_address"]))

            # ---- gRPC ----
            code, details, info = call("GetNodeInfo")
            c.check(code == "OK" and info.default_node_info.network == CHAIN and
                    info.default_node_info.default_node_id == status["node_info"]["id"] and
                    info.default_node_info.moniker == status["node_info"]["moniker"],
                    f"GetNodeInfo: {code} {details} {info}")
            c.check(info is not None and info.application_version.app_name == "Quorvaned" and
                    [m.path for m in info.application_version.build_deps][:1] == ["halvoro-sdk"] and
                    "halvoro-sdk/x/bank" in [m.path for m in info.application_version.build_deps],
                    f"GetNodeInfo version: {info.application_version if info else None}")
            code, details, sync = call("GetSyncing")
            c.check(code == "OK" and not sync.syncing and
                    sync.latest_block_height >= int(status["sync_info"]["latest_block_height"]) and
                    sync.earliest_block_height == int(status["sync_info"]["earliest_block_height"]),
                    f"GetSyncing: {code} {details} {sync}")
            code, details, latest = call("GetLatestBlock")
            c.check(code == "OK" and latest.block.header.height >= 4 and latest.sdk_block.header.chain_id == CHAIN,
                    f"GetLatestBlock: {code} {details}")
            code, details, b2 = call("GetBlockByHeight", height=2)
            c.check(code == "OK" and b2.block_id.hash.hex().upper() == engine_block2["block_id"]["hash"] and
                    b2.block.header.app_hash.hex().upper() == engine_block2["block"]["header"]["app_hash"] and
                    b2.sdk_block.header.proposer_address == proposer,
                    f"GetBlockByHeight: {code} {details}")
            code, details, _ = call("GetBlockByHeight", height=10 ** 9)
            c.check(code == "INVALID_ARGUMENT" and details == "requested block height is bigger than the chain length",
                    f"GetBlockByHeight above the chain: {code} {details}")
            for method, fields in (("GetLatestValidatorSet", {}), ("GetValidatorSetByHeight", {"height": 2})):
                code, details, vs = call(method, **fields)
                c.check(code == "OK" and len(vs.validators) == 1 and vs.validators[0].address == val_address and
                        vs.validators[0].pub_key.type_url == "/halvoro.crypto.ed25519.PubKey" and
                        vs.validators[0].pub_key.value == b"\x0a\x20" + val_key and
                        vs.validators[0].voting_power == int(val["voting_power"]) and vs.pagination.total == 1,
                        f"{method}: {code} {details} {vs}")
            code, details, _ = call("GetValidatorSetByHeight", height=10 ** 9)
            c.check(code == "INVALID_ARGUMENT" and details == "requested block height is bigger then the chain length",
                    f"GetValidatorSetByHeight above the chain: {code} {details}")
            code, details, q = call("ACIQuery", path="/store/bank/key", data=b"\x02")
            c.check(code == "OK" and q.code == 0 and q.height > 0, f"ACIQuery /store/bank/key: {code} {details} {q}")
            code, details, _ = call("ACIQuery", path="bank/balances")
            c.check(code == "INVALID_ARGUMENT" and details == "unsupported ACI query path: bank/balances",
                    f"ACIQuery bank/balances: {code} {details}")
            code, details, r2 = call("GetBlockResults", height=2)
            c.check(code == "OK" and r2.height == 2 and
                    r2.app_hash == base64.b64decode(engine_results2.get("app_hash") or "") and
                    len(r2.txs_results) == len(engine_results2.get("txs_results") or []) and
                    len(r2.finalize_block_events) == len(engine_results2.get("finalize_block_events") or []),
                    f"GetBlockResults: {code} {details}")
            code, details, rl = results_settled(lambda: call("GetLatestBlockResults"),
                                                lambda a: a[0] != "OK" and RESULTS_PENDING in (a[1] or ""))
            c.check(code == "OK" and rl.height >= 4, f"GetLatestBlockResults: {code} {details}")

            # ---- REST, read with jq ----
            api = f"http://127.0.0.1:{home.api}"
            routes = {
                "node_info": ".default_node_info.default_node_id",
                "syncing": ".syncing",
                "blocks/latest": ".block.header.chain_id",
                "blocks/2": ".block_id.hash",
                "validatorsets/latest": ".validators[0].address",
                "validatorsets/2": ".validators[0].pub_key.key",
                "aci_query?path=%2Fstore%2Fbank%2Fkey&data=Ag%3D%3D": ".code",
                "block_results/latest": ".height",
                "block_results/2": ".app_hash",
            }
            answers = {}
            for route, expr in routes.items():
                code, body = results_settled(lambda: curl(f"{api}{REST}/{route}"),
                                             lambda a: a[0] == 500 and RESULTS_PENDING in a[1])
                c.check(code == 200, f"GET {route}: {code} {body[:300]}")
                answers[route] = jq(expr, body) if code == 200 else None
            c.check(answers["node_info"] == status["node_info"]["id"], f"node_info: {answers['node_info']}")
            c.check(answers["syncing"] is False, f"syncing: {answers['syncing']}")
            c.check(answers["blocks/latest"] == CHAIN, f"blocks/latest: {answers['blocks/latest']}")
            c.check(b64hex(answers["blocks/2"]) == engine_block2["block_id"]["hash"], f"blocks/2: {answers['blocks/2']}")
            c.check(answers["validatorsets/latest"] == val_address, f"validatorsets/latest: {answers['validatorsets/latest']}")
            c.check(answers["validatorsets/2"] == val["pub_key"]["value"], f"validatorsets/2: {answers['validatorsets/2']}")
            c.check(answers["aci_query?path=%2Fstore%2Fbank%2Fkey&data=Ag%3D%3D"] == 0, "aci_query code 0")
            c.check(int(answers["block_results/latest"] or 0) >= 4, f"block_results/latest: {answers['block_results/latest']}")
            c.check(answers["block_results/2"] == engine_results2.get("app_hash"), f"block_results/2: {answers['block_results/2']}")
            code, body = curl(f"{api}{REST}/blocks/abc")
            c.check(code == 400 and (jq(".message", body) or "").startswith("type mismatch, parameter: height, error: "),
                    f"blocks/abc: {code} {body[:300]}")
            code, body = curl(f"{api}{REST}/validatorsets/latest?pagination.offset=x")
            c.check(code == 400 and jq(".code", body) == 3, f"bad pagination.offset: {code} {body[:300]}")
            code, body = curl(f"{api}{REST}/aci_query?path=bank%2Fbalances")
            c.check(code == 400 and jq(".message", body) == "unsupported ACI query path: bank/balances",
                    f"aci_query bank/balances: {code} {body[:300]}")

            # ---- node and reflection services ----
            nsvc = "/halvoro.base.node.v1beta1.Service/"
            code, details, cfg = node.call(nsvc + "Config", node.message("halvoro.base.node.v1beta1.ConfigRequest"),
                                           "halvoro.base.node.v1beta1.ConfigResponse")
            c.check(code == "OK" and cfg.minimum_gas_price == "0.025000000000000000stake" and
                    cfg.pruning_keep_recent == "0" and cfg.pruning_interval == "0",
                    f"node Config: {code} {details} {cfg}")
            code, details, st = node.call(nsvc + "Status", node.message("halvoro.base.node.v1beta1.StatusRequest"),
                                          "halvoro.base.node.v1beta1.StatusResponse")
            c.check(code == "OK" and st.earliest_store_height == 1 and st.height >= 4 and len(st.app_hash) == 32,
                    f"node Status: {code} {details} {st}")
            code, body = curl(f"{api}/halvoro/base/node/v1beta1/config")
            c.check(code == 200 and jq(".minimum_gas_price", body) == "0.025000000000000000stake",
                    f"REST node config: {code} {body[:300]}")
            rsvc = "/halvoro.base.reflection.v1beta1.ReflectionService/"
            rpb = "halvoro.base.reflection.v1beta1."
            code, details, ifaces = node.call(rsvc + "ListAllInterfaces", node.message(rpb + "ListAllInterfacesRequest"),
                                              rpb + "ListAllInterfacesResponse")
            c.check(code == "OK" and "halvoro.crypto.PubKey" in list(ifaces.interface_names),
                    f"ListAllInterfaces: {code} {details}")
            req = node.message(rpb + "ListImplementationsRequest")
            req.interface_name = "halvoro.crypto.PubKey"
            code, details, impls = node.call(rsvc + "ListImplementations", req, rpb + "ListImplementationsResponse")
            c.check(code == "OK" and "/halvoro.crypto.ed25519.PubKey" in list(impls.implementation_message_names),
                    f"ListImplementations: {code} {details}")
            req.interface_name = "no.such.Interface"
            code, details, none = node.call(rsvc + "ListImplementations", req, rpb + "ListImplementationsResponse")
            c.check(code == "OK" and len(none.implementation_message_names) == 0, f"unknown interface: {code} {details}")
            req.interface_name = ""
            code, details, _ = node.call(rsvc + "ListImplementations", req, rpb + "ListImplementationsResponse")
            c.check(code == "INVALID_ARGUMENT" and details == "invalid interface name", f"empty name: {code} {details}")

            # ---- wait-tx and the validator set ----
            sent = run("tx", "bank", "send", "alice", bob, "100stake", "--yes", "-o", "json", "--fees", "5000stake",
                       "--chain-id", CHAIN, "--node", node_uri, *KEYS)
            c.check(sent.returncode == 0, f"tx bank send: {sent.stdout[-300:]} {sent.stderr[-300:]}")
            waited = run("q", "wait-tx", "--node", node_uri, "-o", "json", stdin=sent.stdout)
            committed = json.loads(waited.stdout) if waited.returncode == 0 else {}
            tx_hash = json.loads(sent.stdout).get("txhash") if sent.returncode == 0 else None
            c.check(committed.get("txhash") == tx_hash and int(committed.get("height", 0)) > 0 and
                    committed.get("code") == 0, f"wait-tx: {waited.stdout[-400:]} {waited.stderr[-400:]}")
            amount, _, body = rest_balance(home.api, bob, "100")
            c.check(amount == "100", f"bob holds 100stake: {body[:300]}")
            again = run("q", "event-query-tx-for", tx_hash or "00", "--node", node_uri, "-o", "json")
            c.check(again.returncode == 0 and json.loads(again.stdout).get("txhash") == tx_hash,
                    f"wait-tx of an included hash: {again.stdout[-300:]} {again.stderr[-300:]}")
            unknown = "AB" * 32
            started = time.monotonic()
            r = run("q", "wait-tx", unknown, "--timeout", "2s", "--node", node_uri)
            took = time.monotonic() - started
            c.check(r.returncode == 1 and
                    f"timed out waiting for transaction {unknown} to be included in a block: internal logic error"
                    in r.stderr and 1.5 < took < 30, f"wait-tx timeout: {r.returncode} {r.stderr[-300:]} {took:.1f}s")
            r = run("q", "zarv-validator-set", "--node", node_uri, "-o", "json")
            vs = json.loads(r.stdout) if r.returncode == 0 else {}
            c.check([v.get("address") for v in vs.get("validators", [])] == [val_address] and
                    int(vs.get("block_height", 0)) >= 4, f"zarv-validator-set: {r.stdout[:300]} {r.stderr[-300:]}")
            r = run("q", "olvenar-validator-set", "0", "--node", node_uri, "-o", "json")
            c.check(r.returncode == 0 and json.loads(r.stdout).get("validators"), f"validator set at 0: {r.stderr[-300:]}")

            # ---- a wait the node's stop ends ----
            waiter = subprocess.Popen([binary, "q", "wait-tx", "CD" * 32, "--timeout", "120s", "--node", node_uri,
                                       "--home", home.path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                      env=env)
            # The subscription stands once the node's log shows its query.
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and f"tx.hash='{'CD' * 32}'" not in open(home.log_path).read():
                time.sleep(0.1)
            node.close()
            node = None
            home.signal(signal.SIGTERM)
            c.check(home.wait_exit(60) == 0, "the node stops")
            try:
                out, err = waiter.communicate(timeout=60)
            except subprocess.TimeoutExpired:
                waiter.kill()
                out, err = waiter.communicate()
            c.check(waiter.returncode == 1 and
                    f"subscription ended before transaction {'CD' * 32} was included in a block" in err,
                    f"wait-tx across the stop: {waiter.returncode} {out[-200:]} {err[-400:]}")
        finally:
            if node is not None:
                node.close()
            end(home, c)
    return c.exit_code()


if __name__ == "__main__":
    sys.exit(main())
