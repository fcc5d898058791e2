#!/usr/bin/env python3
"""Offline signing from the command line against one running validator on
127.0.0.1: a bank send generated, signed with `tx sign`, checked with
`validate-signatures`, round-tripped through `encode` and `decode`,
broadcast and found again with `query tx` (by hash, account sequence and
signature) and `query txs`; a 2-of-3 multisignature send assembled with
`multi-sign`; three sends signed offline with `sign-batch` and two
multisignature sends with `multisign-batch`, all committed; `simulate`
reporting the gas used; and a `sign-batch` whose output document is its own
input refused with the file unchanged.

Usage: tx_offline_signing_test.py <path to Quorvaned>
"""
import base64
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time
import traceback

from harness import Checks, clean_env
from enginenode import set_toml
from quorvaned_node import QuorvanedHome, rest_balance

KEYS = ["--keyring-backend", "test"]
CHAIN = "e2e-offline-signing"


def end(home, c):
    """Stops the node; on failure, shows the log's end."""
    if home.proc and home.proc.poll() is None:
        home.proc.kill()
        home.proc.wait()
    if c.failures:
        print(home.log()[-6000:])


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

        def f(name, text=None):
            p = os.path.join(d, name)
            if text is not None:
                with open(p, "w") as out:
                    out.write(text)
            return p

        def sha(path):
            with open(path, "rb") as fh:
                return hashlib.sha256(fh.read()).hexdigest()

        def jq_sorted(text):
            return subprocess.run(["jq", "-S", "."], input=text, capture_output=True, text=True, timeout=60).stdout

        for name in ("alice", "bob", "m1", "m2", "m3"):
            c.check(run("keys", "add", name, *KEYS).returncode == 0, f"keys add {name}")
        made = run("keys", "add", "msig", "--multisig", "m1,m2,m3", "--multisig-threshold", "2", *KEYS)
        c.check(made.returncode == 0, f"keys add --multisig: {made.stderr}")
        addr = {n: run("keys", "show", n, "-a", *KEYS).stdout.strip() for n in ("alice", "bob", "msig")}
        for n in ("alice", "msig"):
            c.check(run("genesis", "add-genesis-account", addr[n], "1000000000stake", *KEYS).returncode == 0,
                    f"add-genesis-account {n}")
        home.set_gas_prices("0stake")
        set_toml(home.app_config, "api", "enable", "true")
        home.start()
        node = ["--node", f"tcp://127.0.0.1:{home.rpc[0]}", "--chain-id", CHAIN, *KEYS]

        def committed(tx_hash, limit=60):
            deadline = time.monotonic() + limit
            while time.monotonic() < deadline:
                q = run("query", "tx", tx_hash, "-o", "json", "--node", f"tcp://127.0.0.1:{home.rpc[0]}")
                if q.returncode == 0:
                    return json.loads(q.stdout)
                time.sleep(0.2)
            return None

        def broadcast(path):
            b = run("tx", "broadcast", path, "-o", "json", *node)
            try:
                answer = json.loads(b.stdout)
            except ValueError:
                answer = {}
            ok = b.returncode == 0 and answer.get("code") == 0
            c.check(ok, f"broadcast {os.path.basename(path)}: {b.returncode} {b.stdout[-300:]} {b.stderr[-300:]}")
            return answer["txhash"] if ok else ""

        def account(name):
            out = subprocess.run(["curl", "-s", f"http://127.0.0.1:{home.api}/halvoro/auth/v1beta1/accounts/"
                                  f"{addr[name]}"], capture_output=True, text=True, timeout=60).stdout
            acc = json.loads(out)["account"]
            return int(acc.get("account_number", "0")), int(acc.get("sequence", "0"))

        def generate(frm, to, amount):
            g = run("tx", "bank", "send", frm, to, amount, "--generate-only", *node)
            c.check(g.returncode == 0, f"generate {frm} {amount}: {g.stderr[-300:]}")
            return g.stdout

        try:
            c.check(home.wait_height(3), "height 3")
            # ---- one send: sign, check, encode/decode, broadcast, find ----
            unsigned = f("unsigned.json", generate("alice", addr["bob"], "100stake"))
            s = run("tx", "sign", unsigned, "--from", "alice", *node)
            c.check(s.returncode == 0, f"tx sign: {s.stderr[-300:]}")
            signed = f("signed.json", s.stdout)
            v = run("tx", "validate-signatures", signed, *node)
            c.check(v.returncode == 0 and "[OK]" in v.stdout, f"validate signed: {v.returncode} {v.stdout} {v.stderr}")
            v = run("tx", "validate-signatures", unsigned, *node)
            c.check(v.returncode == 1 and "signatures validation failed" in v.stderr, f"validate unsigned: {v.stderr}")
            e = run("tx", "encode", signed, *KEYS)
            c.check(e.returncode == 0 and e.stdout.endswith("\n"), f"encode: {e.stderr}")
            dec = run("tx", "decode", e.stdout.strip(), *KEYS)
            c.check(dec.returncode == 0 and jq_sorted(dec.stdout) == jq_sorted(s.stdout),
                    f"decode gives the signed JSON: {dec.stdout[:200]} {dec.stderr[-200:]}")
            h = broadcast(signed)
            # The encoded bytes are the ones the node hashed.
            c.check(hashlib.sha256(base64.b64decode(e.stdout.strip(), validate=True)).hexdigest().upper() == h,
                    "encode's bytes hash to the broadcast hash")
            got = committed(h) if h else None
            c.check(got is not None and got.get("txhash") == h and got.get("code") == 0, f"query tx {h}: {got}")
            q = run("query", "tx", "--type=acc_seq", f"{addr['alice']}/0", "-o", "json",
                    "--node", f"tcp://127.0.0.1:{home.rpc[0]}")
            c.check(q.returncode == 0 and json.loads(q.stdout or "{}").get("txhash") == h,
                    f"query tx acc_seq: {q.stdout[-200:]} {q.stderr[-200:]}")
            sig = json.loads(s.stdout)["signatures"][0]
            q = run("query", "tx", "--type=signature", sig, "-o", "json", "--node", f"tcp://127.0.0.1:{home.rpc[0]}")
            c.check(q.returncode == 0 and json.loads(q.stdout or "{}").get("txhash") == h,
                    f"query tx signature: {q.stdout[-200:]} {q.stderr[-200:]}")
            q = run("query", "txs", "--query", f"message.sender='{addr['alice']}'", "-o", "json",
                    "--node", f"tcp://127.0.0.1:{home.rpc[0]}")
            c.check(q.returncode == 0 and any(t["txhash"] == h for t in json.loads(q.stdout or "{}").get("txs", [])),
                    f"query txs: {q.stdout[-300:]} {q.stderr[-200:]}")

            # ---- a 2-of-3 multisignature send ----
            _, before, _ = rest_balance(home.api, addr["bob"], "100")
            ms_unsigned = f("ms-unsigned.json", generate(addr["msig"], addr["bob"], "7stake"))
            for m in ("m1", "m2"):
                part = run("tx", "sign", ms_unsigned, "--from", m, "--multisig", "msig", *node)
                c.check(part.returncode == 0, f"sign --multisig {m}: {part.stderr[-300:]}")
                f(f"{m}.sig", part.stdout)
            ms = run("tx", "multi-sign", ms_unsigned, "msig", f("m1.sig"), f("m2.sig"), *node)
            c.check(ms.returncode == 0, f"multi-sign: {ms.stderr[-300:]}")
            h = broadcast(f("ms-signed.json", ms.stdout))
            c.check(h != "" and committed(h) is not None, "the multisignature send committed")
            amount, _, body = rest_balance(home.api, addr["bob"], "107")
            c.check(amount == "107", f"bob's balance grew by 7: {body[:200]}")

            # ---- three sends signed offline in one batch ----
            number, seq = account("alice")
            batch = f("batch.json", "".join(generate("alice", addr["bob"], f"{i}stake") for i in (1, 2, 3)))
            sb = run("tx", "sign-batch", batch, "--from", "alice", "--offline", "--account-number", str(number),
                     "--sequence", str(seq), "--chain-id", CHAIN, *KEYS)
            lines = sb.stdout.splitlines()
            c.check(sb.returncode == 0 and len(lines) == 3, f"sign-batch: {sb.returncode} {sb.stderr[-300:]}")
            hashes = [broadcast(f(f"batch-{i}.json", line + "\n")) for i, line in enumerate(lines)]
            c.check(all(h and committed(h) for h in hashes), f"the batch committed: {hashes}")

            # ---- two multisignature sends assembled in a batch ----
            mnum, mseq = account("msig")
            mbatch = f("mbatch.json", "".join(generate(addr["msig"], addr["bob"], f"{i}stake") for i in (1, 2)))
            for m in ("m1", "m2"):
                part = run("tx", "sign-batch", mbatch, "--from", m, "--multisig", "msig", "--signature-only",
                           "--offline", "--account-number", str(mnum), "--sequence", str(mseq), "--chain-id", CHAIN,
                           *KEYS)
                c.check(part.returncode == 0 and len(part.stdout.splitlines()) == 2,
                        f"sign-batch --multisig {m}: {part.stderr[-300:]}")
                f(f"{m}.sigs", part.stdout)
            mb = run("tx", "multisign-batch", mbatch, "msig", f("m1.sigs"), f("m2.sigs"), *node)
            mlines = mb.stdout.splitlines()
            c.check(mb.returncode == 0 and len(mlines) == 2, f"multisign-batch: {mb.stderr[-300:]}")
            hashes = [broadcast(f(f"mbatch-{i}.json", line + "\n")) for i, line in enumerate(mlines)]
            c.check(all(h and committed(h) for h in hashes), f"the multisignature batch committed: {hashes}")

            # ---- simulate ----
            sim = run("tx", "simulate", unsigned, "--from", "alice", "-o", "json", *node)
            used = int(json.loads(sim.stdout or "{}").get("gas_info", {}).get("gas_used", "0") or 0)
            c.check(sim.returncode == 0 and used > 0, f"simulate: {sim.stdout[-300:]} {sim.stderr[-300:]}")

            # ---- a batch whose output document is its own input ----
            own = f("own.json", open(batch).read())
            digest = sha(own)
            refused = run("tx", "sign-batch", own, "--from", "alice", "--offline", "--account-number", str(number),
                          "--sequence", "0", "--chain-id", CHAIN, "--output-document", own, *KEYS)
            c.check(refused.returncode == 1 and "is also an input file" in refused.stderr,
                    f"self-overwriting sign-batch: {refused.returncode} {refused.stderr[-300:]}")
            c.check(sha(own) == digest, "the input is unchanged")
            c.check(home.proc.poll() is None, "the node still runs")
        except (KeyError, TypeError, IndexError, ValueError) as err:
            traceback.print_exc()
            c.check(False, f"an answer without the expected fields: {err!r}")
        finally:
            end(home, c)
    return c.exit_code()


if __name__ == "__main__":
    sys.exit(main())
