#!/usr/bin/env python3
"""Drives the real Quorvaned binary's genesis commands on a home of its own.

Usage: genesis_accounts_test.py <path to Quorvaned> <genesis fixture>
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import harness

ADDR = "halvoro1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqfsqthj"


def main():
    binary, fixture = sys.argv[1], sys.argv[2]
    tmp = tempfile.mkdtemp(prefix="qv-e2e-genesis-")
    checks = harness.Checks()
    failures = checks.failures
    check = checks.check
    try:
        home = os.path.join(tmp, "node")
        env = harness.clean_env(os.path.join(tmp, "user"))
        os.makedirs(os.path.join(home, "config"))
        genesis = os.path.join(home, "config", "genesis.json")
        shutil.copy(fixture, genesis)

        def run(*args):
            return subprocess.run([binary, *args, "--home", home], capture_output=True, text=True, timeout=60, env=env)

        first = run("genesis", "add-genesis-account", ADDR, "1000stake")
        check(first.returncode == 0, f"first add: {first.returncode} {first.stderr}")
        again = run("genesis", "add-genesis-account", ADDR, "1000stake")
        check(again.returncode == 1, f"second add exit {again.returncode}")
        check(f" Account {ADDR} already exists\nUse `append` flag to append account at existing address" in again.stderr,
              f"second add stderr {again.stderr!r}")
        appended = run("genesis", "add-genesis-account", ADDR, "1000stake", "--append")
        check(appended.returncode == 0, f"append: {appended.stderr}")
        doc = json.load(open(genesis))
        bank = doc["app_state"]["bank"]
        balance = [b["coins"] for b in bank["balances"] if b["address"] == ADDR]
        check(balance == [[{"denom": "stake", "amount": "2000"}]], f"balance {balance}")
        check(bank["supply"] == [{"denom": "stake", "amount": "2000"}], f"supply {bank['supply']}")

        obj = os.path.join(tmp, "object.json")
        with open(obj, "w") as f:
            f.write("{}")
        bulk = run("genesis", "bulk-add-genesis-account", obj)
        check(bulk.returncode == 1 and "failed to decode JSON: " in bulk.stderr, f"bulk object {bulk.stderr!r}")

        two = run("genesis", "validate", "a", "b")
        check(two.returncode == 1 and "accepts between 0 and 1 arg(s), received 2" in two.stderr,
              f"two args {two.stderr!r}")

        no_state = os.path.join(tmp, "no_state.json")
        d = dict(doc)
        del d["app_state"]
        json.dump(d, open(no_state, "w"))
        missing = run("genesis", "validate", no_state)
        check(missing.returncode == 1 and missing.stderr.splitlines()[-1:] ==
              ["app_state is missing in the genesis file: unexpected end of JSON input"],
              f"no app_state {missing.stderr!r}")

        partial = run("genesis", "validate")
        check(partial.returncode == 1 and ": section is missing in the app_state" in partial.stderr,
              f"fixture without every section {partial.stderr!r}")

        # A syntax error is reported where the standard decoder finds it: the
        # bytes read up to and including the offending one.
        for text in ('{"chain_id": "x",\n "app_state": {]}', '{"chain_id": "x", "app_state": [1 2]}',
                     '{"chain_id": "x"'):
            bad = os.path.join(tmp, "syntax.json")
            with open(bad, "w") as f:
                f.write(text)
            try:
                json.loads(text)
                failures.append(f"fixture parses: {text!r}")
                continue
            except json.JSONDecodeError as e:
                offset = e.pos + 1 if e.pos < len(text) else len(text)
            res = run("genesis", "validate", bad)
            check(res.returncode == 1 and f"error at offset {offset}: " in res.stderr,
                  f"syntax {text!r}: want offset {offset}, got {res.stderr!r}")

        check(not os.path.exists(env["HOME"]) or not os.listdir(env["HOME"]), "files written under HOME")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return checks.exit_code()


if __name__ == "__main__":
    sys.exit(main())
