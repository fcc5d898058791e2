#!/usr/bin/env python3
"""Fee allowances on the real `Quorvaned start` with one validator: a basic
grant pays a grantee's fee and shrinks, refuses a fee above what is left,
and goes when used up ("revoke_feegrant" then "use_feegrant" in the
result's events); an allowed-message grant refuses paying for another
message; a periodic grant refuses a third fee within its period and pays
once a block's time passes the reset; the REST list of a granter's grants
(curl and jq); revoke and prune; and after kill -9 a grant's limit is as
last committed.

Usage: feegrant_test.py <path to Quorvaned>
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
from datetime import datetime, timezone

from harness import Checks, clean_env
from node_checks import curl, end, jq
from enginenode import set_toml
from quorvaned_node import QuorvanedHome

KEYS = ["--keyring-backend", "test"]
CHAIN = "e2e-feegrant"
START = 1000000000


def main():
    binary = os.path.abspath(sys.argv[1])
    c = Checks()
    with tempfile.TemporaryDirectory() as d:
        env = clean_env(d)
        home = QuorvanedHome(binary, os.path.join(d, "node"))
        home.init(chain_id=CHAIN, env=env)

        def run(*args):
            return subprocess.run([binary, *args, "--home", home.path], capture_output=True, text=True, timeout=120,
                                  env=env, stdin=subprocess.DEVNULL)

        addr = {}
        for name in ("a", "b", "c", "d"):
            c.check(run("keys", "add", name, *KEYS).returncode == 0, f"keys add {name}")
            addr[name] = run("keys", "show", name, "-a", *KEYS).stdout.strip()
        for name in ("a", "b", "d"):
            c.check(run("genesis", "add-genesis-account", name, f"{START}stake", *KEYS).returncode == 0,
                    f"add-genesis-account {name}")
        home.set_gas_prices("0stake")
        set_toml(home.app_config, "api", "enable", "true")

        home.start()
        node = f"tcp://127.0.0.1:{home.rpc[0]}"
        base = f"http://127.0.0.1:{home.rpc[0]}"
        api = f"http://127.0.0.1:{home.api}"
        tx = ["--chain-id", CHAIN, "--node", node, "--output", "json", "--yes", *KEYS]
        A, B, C, D = addr["a"], addr["b"], addr["c"], addr["d"]
        try:
            c.check(home.wait_height(3), "height 3")

            def balance(who):
                q = run("query", "bank", "balances", who, "--node", node, "-o", "json")
                got = jq('.balances[] | select(.denom == "stake") | .amount', q.stdout) if q.returncode == 0 else ""
                return int(got) if got else 0

            def committed(out, limit=60):
                """The engine's `tx` answer for the printed response's hash, once committed."""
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
                """Runs a tx command; (committed result or None, the command's output)."""
                out = run(*args, *tx)
                if out.returncode != 0:
                    return None, out
                try:
                    if json.loads(out.stdout).get("code", 0) != 0:
                        return None, out
                except ValueError:
                    return None, out
                return committed(out.stdout), out

            def ok(res):
                return res is not None and res["tx_result"].get("code", 0) == 0

            def refused(out, text):
                return text in out.stdout + out.stderr

            def event_types(res):
                return [e["type"] for e in res["tx_result"].get("events", [])]

            def grant_left(granter, grantee):
                q = run("query", "feegrant", "grant", granter, grantee, "--node", node, "-o", "json")
                if q.returncode != 0:
                    return None
                return jq('(.allowance.allowance.value.spend_limit // .allowance.allowance.spend_limit // [])[] | select(.denom == "stake") | .amount', q.stdout)

            def rest_grants(granter):
                code, body = curl(f"{api}/halvoro/feegrant/v1beta1/issued/{granter}")
                return code, body

            # ---- a basic grant pays B's fee from A ----
            res, out = deliver("tx", "feegrant", "grant", "a", B, "--spend-limit", "10stake")
            c.check(ok(res), f"grant A to B: {out.stdout[-300:]!r} {out.stderr[-300:]!r}")
            a0, b0 = balance(A), balance(B)
            res, out = deliver("tx", "bank", "send", "b", C, "1stake", "--fees", "5stake", "--fee-granter", A)
            c.check(ok(res), f"granted send: {out.stdout[-300:]!r} {out.stderr[-300:]!r}")
            c.check(balance(A) == a0 - 5 and balance(B) == b0 - 1,
                    f"the fee from A, the send from B: {balance(A) - a0} {balance(B) - b0}")
            c.check(grant_left(A, B) == "5", f"query feegrant grant shows 5stake left: {grant_left(A, B)!r}")

            # ---- above what is left: refused, nothing changes ----
            a1, b1 = balance(A), balance(B)
            res, out = deliver("tx", "bank", "send", "b", C, "1stake", "--fees", "6stake", "--fee-granter", A)
            c.check(res is None and refused(out, "fee limit exceeded"),
                    f"a fee of 6stake refused: {out.stdout[-300:]!r} {out.stderr[-300:]!r}")
            c.check(balance(A) == a1 and balance(B) == b1 and grant_left(A, B) == "5", "the refusal changed nothing")

            # ---- exactly what is left: paid, the grant goes ----
            res, out = deliver("tx", "bank", "send", "b", C, "1stake", "--fees", "5stake", "--fee-granter", A)
            c.check(ok(res), f"the last 5stake: {out.stdout[-300:]!r}")
            types = event_types(res) if res else []
            at = types.index("revoke_feegrant") if "revoke_feegrant" in types else -1
            c.check(at >= 0 and at + 1 < len(types) and types[at + 1] == "use_feegrant",
                    f"events revoke_feegrant then use_feegrant: {types}")
            c.check(grant_left(A, B) is None, "the used-up grant is gone")

            # ---- an allowed-message grant refuses a multi-send ----
            res, out = deliver("tx", "feegrant", "grant", "a", B, "--spend-limit", "10stake", "--allowed-messages",
                               "/halvoro.bank.v1beta1.MsgSend")
            c.check(ok(res), f"allowed-message grant: {out.stdout[-300:]!r} {out.stderr[-300:]!r}")
            res, out = deliver("tx", "bank", "multi-send", "b", C, D, "1stake", "--fees", "1stake", "--fee-granter", A)
            c.check(res is None and refused(out, "message does not exist in allowed messages"),
                    f"multi-send refused: {out.stdout[-300:]!r} {out.stderr[-300:]!r}")
            res, out = deliver("tx", "bank", "send", "b", C, "1stake", "--fees", "1stake", "--fee-granter", A)
            c.check(ok(res), f"a send under the allowed-message grant: {out.stdout[-300:]!r}")

            # ---- a periodic grant: two fees per period, the third after the reset ----
            res, out = deliver("tx", "feegrant", "grant", "a", D, "--period", "20", "--period-limit", "2stake")
            c.check(ok(res), f"periodic grant: {out.stdout[-300:]!r} {out.stderr[-300:]!r}")
            granted_at = time.time()
            reset = granted_at + 20
            for i in range(2):
                res, out = deliver("tx", "bank", "send", "d", C, "1stake", "--fees", "1stake", "--fee-granter", A)
                c.check(ok(res), f"periodic fee {i + 1}: {out.stdout[-300:]!r}")
            res, out = deliver("tx", "bank", "send", "d", C, "1stake", "--fees", "1stake", "--fee-granter", A)
            in_period = time.time() < reset
            c.check(res is None and refused(out, "fee limit exceeded") and in_period,
                    f"the third fee within the period is refused: {out.stdout[-300:]!r}")

            def block_time():
                code, body = curl(f"{base}/block")
                t = jq(".result.block.header.time", body) if code == 200 else ""
                if not t:
                    return 0
                t = t.rstrip("Z").split(".")[0]
                return datetime.strptime(t, "%Y-%m-%dT%H:%M:%S").replace(tzinfo=timezone.utc).timestamp()

            deadline = time.monotonic() + 90
            while block_time() <= reset + 1 and time.monotonic() < deadline:
                time.sleep(0.2)
            res, out = deliver("tx", "bank", "send", "d", C, "1stake", "--fees", "1stake", "--fee-granter", A)
            c.check(ok(res), f"paid once a block's time passes the reset: {out.stdout[-300:]!r}")

            # ---- REST: A's grants ----
            code, body = rest_grants(A)
            grantees = sorted(json.loads(body).get("allowances", []), key=lambda g: g["grantee"]) if code == 200 else []
            c.check(sorted(g["grantee"] for g in grantees) == sorted([B, D]),
                    f"issued/{{A}} lists A's grants: {code} {body[-400:]!r}")

            for cmd, who, want in (("grants-by-granter", A, "2"), ("grants-by-grantee", D, "1")):
                q = run("query", "feegrant", cmd, who, "--node", node, "-o", "json")
                got = jq(".allowances | length", q.stdout) if q.returncode == 0 else ""
                c.check(got == want, f"query feegrant {cmd}: {got!r} {q.stderr[-300:]!r}")

            # ---- revoke and prune ----
            # The granter is the first argument; the key that signs is --from's.
            res, out = deliver("tx", "feegrant", "revoke", A, B, "--from", "a")
            c.check(ok(res), f"revoke: {out.stdout[-300:]!r} {out.stderr[-300:]!r}")
            c.check(grant_left(A, B) is None and run("query", "feegrant", "grant", A, B, "--node", node).returncode != 0,
                    "the revoked grant is gone")
            # Anyone may prune: C, who holds no grant.
            res, out = deliver("tx", "feegrant", "prune", "--from", "c")
            c.check(ok(res), f"prune: {out.stdout[-300:]!r} {out.stderr[-300:]!r}")
            types = event_types(res) if res else []
            c.check("prune_feegrant" in types, f"prune_feegrant emitted: {types}")

            # ---- kill -9: the limit is as last committed ----
            q = run("query", "feegrant", "grant", A, D, "--node", node, "-o", "json")
            before = jq(".allowance.allowance", q.stdout) if q.returncode == 0 else ""
            c.check(before != "", f"D's grant before the kill: {q.stdout[-300:]!r}")
            home.signal(signal.SIGKILL)
            home.wait_exit()
            home.start()
            c.check(home.wait_height(1), "restarted")
            deadline = time.monotonic() + 60
            after = ""
            while time.monotonic() < deadline:
                q = run("query", "feegrant", "grant", A, D, "--node", node, "-o", "json")
                after = jq(".allowance.allowance", q.stdout) if q.returncode == 0 else ""
                if after:
                    break
                time.sleep(0.2)
            c.check(after == before, f"after kill -9 the grant is as committed: {before!r} {after!r}")
        except Exception as e:  # reported with the rest
            c.check(False, f"stopped: {e!r}")
        finally:
            end(home, c)
    return c.exit_code()


if __name__ == "__main__":
    sys.exit(main())
