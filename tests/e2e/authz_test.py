#!/usr/bin/env python3
"""Authorisations on the real `Quorvaned start` with one validator: A grants
B a send authorisation of 100stake; B executes A's send to C of 60stake
(C +60, A -60, B pays only its fee) and the limit reads 40stake; a send of
50stake is refused with "requested amount is more than spend limit" and
changes no balance; one of exactly 40 uses the grant up; a generic grant
with an expiration six seconds ahead is refused once it has passed and the
REST list of B's grants is empty once pruned; revoke empties it too; after
kill -9 a queued grant is as last committed and is pruned once due.

Usage: authz_test.py <path to Quorvaned>
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

from harness import Checks, clean_env
from node_checks import curl, end, jq
from enginenode import set_toml
from quorvaned_node import QuorvanedHome

KEYS = ["--keyring-backend", "test"]
CHAIN = "e2e-authz"
START = 1000000000
SEND = "/halvoro.bank.v1beta1.MsgSend"
MULTI = "/halvoro.bank.v1beta1.MsgMultiSend"


def main():
    binary = os.path.abspath(sys.argv[1])
    c = Checks()
    with tempfile.TemporaryDirectory() as d:
        env = clean_env(d)
        home = QuorvanedHome(binary, os.path.join(d, "node"))
        home.init(chain_id=CHAIN, env=env)

        def run(*args, stdin=None):
            return subprocess.run([binary, *args, "--home", home.path], capture_output=True, text=True, timeout=120,
                                  env=env, stdin=stdin if stdin is not None else subprocess.DEVNULL)

        addr = {}
        for name in ("a", "b", "c"):
            c.check(run("keys", "add", name, *KEYS).returncode == 0, f"keys add {name}")
            addr[name] = run("keys", "show", name, "-a", *KEYS).stdout.strip()
        for name in ("a", "b"):
            c.check(run("genesis", "add-genesis-account", name, f"{START}stake", *KEYS).returncode == 0,
                    f"add-genesis-account {name}")
        home.set_gas_prices("0stake")
        set_toml(home.app_config, "api", "enable", "true")

        home.start()
        node = f"tcp://127.0.0.1:{home.rpc[0]}"
        base = f"http://127.0.0.1:{home.rpc[0]}"
        api = f"http://127.0.0.1:{home.api}"
        tx = ["--chain-id", CHAIN, "--node", node, "--output", "json", "--yes", *KEYS]
        A, B, C = addr["a"], addr["b"], addr["c"]
        try:
            c.check(home.wait_height(3), "height 3")

            def balance(who):
                q = run("query", "bank", "balances", who, "--node", node, "-o", "json")
                got = jq('.balances[] | select(.denom == "stake") | .amount', q.stdout) if q.returncode == 0 else ""
                return int(got) if got else 0

            def committed(out, limit=60):
                try:
                    h = json.loads(out)["txhash"]
                except (ValueError, KeyError):
                    return None
                deadline = time.monotonic() + limit
                while time.monotonic() < deadline:
                    code, body = curl(f"{base}/tx?hash=0x{h}")
                    if code == 200 and jq(".result.height // empty", body):
                        return json.loads(body)["result"]
                    time.sleep(0.1)
                return None

            def deliver(*args):
                """(committed result or None, its code, the text to look for refusals in)."""
                out = run(*args, *tx)
                text = out.stdout + out.stderr
                if out.returncode != 0:
                    return None, -1, text
                try:
                    if json.loads(out.stdout).get("code", 0) != 0:
                        return None, json.loads(out.stdout)["code"], text
                except ValueError:
                    return None, -1, text
                res = committed(out.stdout)
                if res is None:
                    return None, -1, text
                return res, res["tx_result"].get("code", 0), text + res["tx_result"].get("log", "")

            def grants(granter, grantee, url=None):
                q = run("query", "authz", "grants", granter, grantee, *([url] if url else []), "--node", node,
                        "-o", "json")
                if q.returncode != 0:
                    return None
                try:
                    return json.loads(q.stdout).get("grants", [])
                except ValueError:
                    return None

            def limit_left():
                g = grants(A, B, SEND) or []
                for grant in g:
                    a = grant.get("authorization", {})
                    for coin in a.get("spend_limit", a.get("value", {}).get("spend_limit", [])):
                        if coin.get("denom") == "stake":
                            return coin.get("amount")
                return None

            def exec_send(amount, fees="10stake"):
                gen = run("tx", "bank", "send", "a", C, f"{amount}stake", "--generate-only", "--chain-id", CHAIN,
                          "--node", node, *KEYS)
                path = os.path.join(d, f"send-{amount}-{time.monotonic_ns()}.json")
                with open(path, "w") as f:
                    f.write(gen.stdout)
                c.check(gen.returncode == 0 and '"messages"' in gen.stdout, f"generate-only send: {gen.stderr[-300:]!r}")
                return deliver("tx", "authz", "exec", path, "--from", "b", "--fees", fees)

            def rest_grantee(who):
                code, body = curl(f"{api}/halvoro/authz/v1beta1/grants/grantee/{who}")
                try:
                    return code, json.loads(body).get("grants")
                except ValueError:
                    return code, None

            # ---- A grants B a send limit of 100stake ----
            res, code, text = deliver("tx", "authz", "grant", B, "send", "--spend-limit", "100stake", "--from", "a")
            c.check(code == 0 and res is not None, f"grant: {text[-400:]!r}")
            g = grants(A, B)
            c.check(g is not None and len(g) == 1 and "SendAuthorization" in json.dumps(g),
                    f"query authz grants A B shows the grant: {g!r}")
            c.check(limit_left() == "100", f"the limit reads 100stake: {limit_left()!r}")

            # ---- B sends 60stake of A's to C ----
            a0, b0, c0 = balance(A), balance(B), balance(C)
            res, code, text = exec_send(60)
            c.check(code == 0, f"exec of 60stake: {text[-400:]!r}")
            c.check(balance(C) == c0 + 60 and balance(A) == a0 - 60 and balance(B) == b0 - 10,
                    f"C +60, A -60, B only its fee: {balance(C) - c0} {balance(A) - a0} {balance(B) - b0}")
            c.check(limit_left() == "40", f"the limit reads 40stake: {limit_left()!r}")

            # ---- above the limit: refused, no balance changes but B's fee ----
            a1, b1, c1 = balance(A), balance(B), balance(C)
            res, code, text = exec_send(50)
            c.check(code != 0 and "requested amount is more than spend limit" in text, f"50stake refused: {text[-400:]!r}")
            c.check(balance(A) == a1 and balance(C) == c1 and balance(B) in (b1, b1 - 10) and limit_left() == "40",
                    "the refusal moved nothing of A's or C's")

            # ---- exactly the limit: the grant is used up ----
            res, code, text = exec_send(40)
            c.check(code == 0, f"exec of 40stake: {text[-400:]!r}")
            types = [e["type"] for e in res["tx_result"].get("events", [])] if res else []
            c.check("halvoro.authz.v1beta1.EventRevoke" in types, f"EventRevoke emitted: {types}")
            c.check(grants(A, B) == [], f"the grant is gone: {grants(A, B)!r}")

            # ---- a generic grant six seconds ahead: refused once past, then pruned ----
            exp = int(time.time()) + 6
            res, code, text = deliver("tx", "authz", "grant", B, "generic", "--msg-type", SEND, "--expiration",
                                      str(exp), "--from", "a")
            c.check(code == 0, f"generic grant: {text[-400:]!r}")
            code_, listed = rest_grantee(B)
            c.check(code_ == 200 and listed is not None and len(listed) == 1, f"REST lists B's grant: {listed!r}")
            deadline = time.monotonic() + 60
            while time.time() <= exp + 1 and time.monotonic() < deadline:
                time.sleep(0.2)
            res, code, text = exec_send(1)
            # A block prunes what is due before its messages run, so the grant is
            # gone (or, if pruning lags, expired) by the time the exec runs.
            c.check(code != 0 and ("authorization expired" in text or "authorization not found" in text),
                    f"the expired grant refuses: {text[-400:]!r}")
            deadline, listed = time.monotonic() + 60, None
            while time.monotonic() < deadline:
                code_, listed = rest_grantee(B)
                if code_ == 200 and listed == []:
                    break
                time.sleep(0.2)
            c.check(listed == [], f"REST grants of B empty once pruned: {listed!r}")

            # ---- revoke of another grant ----
            res, code, text = deliver("tx", "authz", "grant", B, "generic", "--msg-type", MULTI, "--from", "a")
            c.check(code == 0, f"grant to revoke: {text[-400:]!r}")
            res, code, text = deliver("tx", "authz", "revoke", B, MULTI, "--from", "a")
            c.check(code == 0, f"revoke: {text[-400:]!r}")
            c.check(grants(A, B) == [] and rest_grantee(B)[1] == [], "revoked: B's grants are empty")

            # ---- kill -9 with a queued grant ----
            exp = int(time.time()) + 25
            res, code, text = deliver("tx", "authz", "grant", B, "generic", "--msg-type", MULTI, "--expiration",
                                      str(exp), "--from", "a")
            c.check(code == 0, f"queued grant: {text[-400:]!r}")
            before = grants(A, B)
            home.signal(signal.SIGKILL)
            home.wait_exit()
            home.start()
            c.check(home.wait_height(1), "restarted")
            deadline, after = time.monotonic() + 60, None
            while time.monotonic() < deadline and time.time() < exp:
                after = grants(A, B)
                if after:
                    break
                time.sleep(0.2)
            c.check(after == before and after and len(after) == 1, f"after kill -9 the grant is as committed: "
                                                                   f"{before!r} {after!r}")
            deadline = time.monotonic() + 90
            while time.monotonic() < deadline:
                if grants(A, B) == []:
                    break
                time.sleep(0.3)
            c.check(grants(A, B) == [], "the queued grant is pruned once due after the restart")
        except Exception as e:  # reported with the rest
            c.check(False, f"stopped: {e!r}")
        finally:
            end(home, c)
    return c.exit_code()


if __name__ == "__main__":
    sys.exit(main())
