#!/usr/bin/env python3
"""The client context of the real `Quorvaned` against one running validator:
`query bank balances` as text, as JSON (read with jq) and at an earlier
height, over the engine RPC and over --grpc-addr; where the node address
comes from (the flag, client.toml, QUORVANE_NODE, an empty flag); the
default home; a broken client.toml; `tx bank send --yes`; and the node's
gRPC BroadcastTx, called with request bytes written here, for a
resubmission and for mode BLOCK.

Usage: client_context.py <path to Quorvaned>
"""
import base64
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import time

import yaml

from enginenode import free_port
from grpc_reflect import Node, fields, field_bytes, varint
from harness import Checks, clean_env
from node_checks import end, jq
from quorvaned_node import QuorvanedHome
from txsign import sign_direct

KEYS = ["--keyring-backend", "test"]
CHAIN = "e2e-client-context"
START = 1000000000
SENT = 100
PB = "halvoro.tx.v1beta1."


def broadcast_request(tx_bytes, mode):
    """BroadcastTxRequest: tx_bytes = 1, mode = 2 (omitted when 0)."""
    out = field_bytes(1, tx_bytes)
    if mode:
        out += varint(2 << 3) + varint(mode)
    return out


def tx_response(answer):
    """(code, codespace, txhash) of a BroadcastTxResponse's tx_response."""
    resp = {num: v for num, _, v in fields(answer)}.get(1, b"")
    got = {num: v for num, _, v in fields(resp)}
    return got.get(4, 0), got.get(3, b"").decode(), got.get(2, b"").decode()


def set_client_node(path, node):
    """client.toml with its node line set to `node`, or removed (None)."""
    with open(path) as f:
        text = f.read()
    line = "" if node is None else f'node = "{node}"\n'
    text, n = re.subn(r'(?m)^node = .*\n', line, text)
    if n != 1:
        raise RuntimeError(f"no node line in {path}:\n{text}")
    with open(path, "w") as f:
        f.write(text)


def wait_committed(home, tx_hash, limit=120):
    """The engine's record of the transaction once it is committed, or None
    after `limit` seconds."""
    deadline = time.monotonic() + limit
    while tx_hash and time.monotonic() < deadline:
        try:
            got = home.call("tx", {"hash": base64.b64encode(bytes.fromhex(tx_hash)).decode()}).get("result")
        except Exception:  # not indexed yet: an error answer or status
            got = None
        if got is not None:
            return got
        time.sleep(0.2)
    return None


def main():
    binary = os.path.abspath(sys.argv[1])
    c = Checks()
    with tempfile.TemporaryDirectory() as d:
        env = clean_env(d)
        home = QuorvanedHome(binary, os.path.join(d, "node"))
        home.init(chain_id=CHAIN, env=env)
        client_toml = os.path.join(home.path, "config", "client.toml")

        def run(*args, extra_env=None):
            e = dict(env, **(extra_env or {}))
            return subprocess.run([binary, *args, "--home", home.path], capture_output=True, text=True, timeout=120,
                                  env=e)

        for name in ("alice", "bob"):
            c.check(run("keys", "add", name, *KEYS).returncode == 0, f"keys add {name}")
        alice = run("keys", "show", "alice", "-a", *KEYS).stdout.strip()
        bob = run("keys", "show", "bob", "-a", *KEYS).stdout.strip()
        c.check(run("genesis", "add-genesis-account", "alice", f"{START}stake", *KEYS).returncode == 0,
                "add-genesis-account")
        home.set_gas_prices("0stake")
        home.start()
        node_uri = f"tcp://127.0.0.1:{home.rpc[0]}"
        dead_uri = f"tcp://127.0.0.1:{free_port()}"
        grpc_node = None
        try:
            c.check(home.wait_height(3), "height 3")

            # ---- tx bank send --yes: code 0 at once, committed later ----
            sent = run("tx", "bank", "send", "alice", bob, f"{SENT}stake", "--yes", "--output", "json", "--chain-id", CHAIN,
                       "--node", node_uri, *KEYS)
            answer = json.loads(sent.stdout) if sent.returncode == 0 else {}
            c.check(sent.returncode == 0 and answer.get("code", 0) == 0 and len(answer.get("txhash", "")) == 64,
                    f"tx bank send: {sent.returncode} {sent.stdout[-300:]} {sent.stderr[-300:]}")
            tx_hash = answer.get("txhash", "")
            committed = wait_committed(home, tx_hash)
            c.check(committed is not None and committed.get("tx_result", {}).get("code", 0) == 0,
                    f"the send is committed with code 0: {committed}")
            sent_height = int(committed["height"]) if committed else 0
            c.check(sent_height > 2, f"the send's height {sent_height} is after height 2")
            left = str(START - SENT)

            def balance_json(out):
                return jq('.balances[] | select(.denom == "stake") | .amount', out)

            def check_query(what, *args, want, extra_env=None):
                """Text and JSON answers of `query bank balances alice` with `args`."""
                text = run("query", "bank", "balances", alice, *args, extra_env=extra_env)
                ok = text.returncode == 0 and not text.stdout.lstrip().startswith("{")
                doc = yaml.safe_load(text.stdout) if ok else None
                amounts = [str(b["amount"]) for b in (doc or {}).get("balances", []) if b.get("denom") == "stake"]
                c.check(ok and amounts == [want], f"{what}, text: {text.returncode} {text.stdout[-300:]} "
                                                  f"{text.stderr[-300:]} (want {want})")
                js = run("query", "bank", "balances", alice, *args, "-o", "json", extra_env=extra_env)
                got = balance_json(js.stdout) if js.returncode == 0 else None
                c.check(got == want, f"{what}, json: {js.returncode} {js.stdout[-300:]} {js.stderr[-300:]} "
                                     f"(want {want})")

            # ---- over the engine RPC ----
            check_query("rpc", "--node", node_uri, want=left)
            check_query("rpc at height 2", "--node", node_uri, "--height", "2", want=str(START))

            # ---- over gRPC: the RPC node is a dead port, so only gRPC can answer ----
            grpc = ["--grpc-addr", f"127.0.0.1:{home.grpc}", "--grpc-insecure", "--node", dead_uri]
            check_query("grpc", *grpc, want=left)
            check_query("grpc at height 2", *grpc, "--height", "2", want=str(START))
            tls = run("query", "bank", "balances", alice, *grpc[:2], "--node", dead_uri)
            c.check(tls.returncode != 0 and tls.stdout == "",
                    f"TLS to a plain-text server fails: {tls.returncode} {tls.stdout[-200:]} {tls.stderr[-200:]}")

            # ---- where the node comes from ----
            c.check(os.path.exists(client_toml), "client.toml exists")
            set_client_node(client_toml, dead_uri)
            dead = run("query", "bank", "balances", alice, "-o", "json")
            c.check(dead.returncode != 0 and dead.stdout == "",
                    f"client.toml's dead node is used: {dead.returncode} {dead.stdout[-200:]}")
            check_query("QUORVANE_NODE over client.toml's node", want=left, extra_env={"QUORVANE_NODE": node_uri})
            check_query("the flag over QUORVANE_NODE", "--node", node_uri, want=left,
                        extra_env={"QUORVANE_NODE": dead_uri})
            set_client_node(client_toml, None)
            # Without the key in the file the variable has nothing to override:
            # the built-in default (localhost:26657, where no node of this test
            # listens; another node there would not know alice) is used.
            gone = run("query", "bank", "balances", alice, "-o", "json", extra_env={"QUORVANE_NODE": node_uri})
            c.check((gone.returncode != 0 and gone.stdout == "" and "localhost:26657" in gone.stderr) or
                    (gone.returncode == 0 and balance_json(gone.stdout) != left),
                    f"no node line: the default, not QUORVANE_NODE: {gone.returncode} {gone.stdout[-200:]} "
                    f"{gone.stderr[-300:]}")
            with open(client_toml, "a") as f:
                f.write(f'node = "{node_uri}"\n')
            check_query("--node \"\" keeps the file's node", "--node", "", want=left)

            # ---- the default home: Quorvane_HOME, else the user's home ----
            for what, extra, where in (("Quorvane_HOME", {"Quorvane_HOME": os.path.join(d, "env-home")},
                                        os.path.join(d, "env-home")),
                                       ("the user's home", {}, os.path.join(d, ".Quorvane"))):
                q = subprocess.run([binary, "query", "bank", "balances", alice, "--node", node_uri, "-o", "json"],
                                   capture_output=True, text=True, timeout=120, env=dict(env, **extra))
                c.check(q.returncode == 0 and balance_json(q.stdout) == left and
                        os.path.exists(os.path.join(where, "config", "client.toml")),
                        f"default home from {what}: {q.returncode} {q.stdout[-200:]} {q.stderr[-200:]} "
                        f"{os.listdir(d)}")

            # ---- a broken client.toml ----
            with open(client_toml) as f:
                good_toml = f.read()
            with open(client_toml, "w") as f:
                f.write("node = = \n")
            bad = run("query", "bank", "balances", alice, "--node", node_uri)
            c.check(bad.returncode != 0 and bad.stdout == "" and "couldn't get client config: " in bad.stderr,
                    f"bad client.toml: {bad.returncode} {bad.stdout[-200:]} {bad.stderr[-300:]}")
            with open(client_toml, "w") as f:
                f.write(good_toml)

            # ---- the node's BroadcastTx over gRPC, request bytes written here ----
            # A second send of alice: the committed send's body and signer with
            # the next sequence and a memo, signed here.
            grpc_node = Node(f"127.0.0.1:{home.grpc}")
            exported = subprocess.run([binary, "keys", "export", "alice", "--unarmored-hex", "--unsafe", "--yes",
                                       "--home", home.path, *KEYS], capture_output=True, text=True, timeout=60,
                                      env=env)
            priv = exported.stdout.strip().splitlines()[-1] if exported.returncode == 0 else ""
            c.check(len(priv) == 64, f"keys export: {exported.stdout[-200:]} {exported.stderr[-200:]}")
            info_req = grpc_node.message("halvoro.auth.v1beta1.QueryAccountInfoRequest")
            info_req.address = alice
            code, details, info = grpc_node.call("/halvoro.auth.v1beta1.Query/AccountInfo", info_req,
                                                 "halvoro.auth.v1beta1.QueryAccountInfoResponse")
            c.check(code == "OK" and info.info.sequence == 1, f"alice's account: {code} {details} {info}")
            first_raw = grpc_node.message(PB + "TxRaw")
            first_raw.ParseFromString(base64.b64decode(committed["tx"]))
            body = grpc_node.message(PB + "TxBody")
            body.ParseFromString(first_raw.body_bytes)
            body.memo = "again"
            auth = grpc_node.message(PB + "AuthInfo")
            auth.ParseFromString(first_raw.auth_info_bytes)
            auth.signer_infos[0].sequence = 1
            tx = grpc_node.message(PB + "TxRaw")
            tx.body_bytes = body.SerializeToString()
            tx.auth_info_bytes = auth.SerializeToString()
            tx.signatures.append(sign_direct(priv, tx.body_bytes, tx.auth_info_bytes, CHAIN, info.info.account_number))
            raw = tx.SerializeToString()
            method = "/halvoro.tx.v1beta1.Service/BroadcastTx"
            results = []
            for _ in range(2):
                code, details, ans = grpc_node.raw(method, broadcast_request(raw, 2))  # BROADCAST_MODE_SYNC
                results.append((code, details, tx_response(ans) if ans is not None else None))
            (code1, details1, first), (code2, details2, second) = results
            c.check(code1 == "OK" and first is not None and first[0] == 0,
                    f"first BroadcastTx: {code1} {details1} {first}")
            c.check(code2 == "OK" and second is not None and second[:2] == (19, "sdk") and
                    second[2] == (first[2] if first else None),
                    f"second BroadcastTx of the same bytes: {code2} {details2} {second}")
            c.check(first is not None and first[2] == hashlib.sha256(raw).hexdigest().upper(),
                    f"the answer's hash is the bytes' SHA-256: {first}")
            again = wait_committed(home, hashlib.sha256(raw).hexdigest())
            c.check(again is not None and again.get("tx_result", {}).get("code", 0) == 0,
                    f"the broadcast send is committed with code 0: {again}")
            code, details, _ = grpc_node.raw(method, broadcast_request(raw, 1))  # BROADCAST_MODE_BLOCK
            c.check(code != "OK" and details == "unsupported return type unspecified; supported types: sync, async",
                    f"mode BLOCK: {code} {details}")
            c.check(home.proc.poll() is None, "the node still runs")
        except (KeyError, TypeError, IndexError, ValueError, AttributeError, subprocess.CalledProcessError) as e:
            c.check(False, f"an answer without the expected fields: {e!r}")
        finally:
            if grpc_node is not None:
                grpc_node.close()
            end(home, c)
    return c.exit_code()


if __name__ == "__main__":
    sys.exit(main())
