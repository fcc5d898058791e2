#!/usr/bin/env python3
"""A split multi-send in generate-only mode prints the unsigned transaction.

Usage: bank_generate_only_test.py <path to Quorvaned>
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    binary = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="qv-e2e-genonly-")
    failures = []
    try:
        home = os.path.join(tmp, "node")
        env = {k: v for k, v in os.environ.items() if not k.upper().startswith("QUORVANE")}
        env["HOME"] = os.path.join(tmp, "user")

        def run(*args):
            return subprocess.run([binary, *args, "--home", home, "--keyring-backend", "test"],
                                  capture_output=True, text=True, timeout=60, env=env, stdin=subprocess.DEVNULL)

        def check(cond, what):
            if not cond:
                failures.append(what)

        addrs = {}
        for name in ("val", "a", "b", "c"):
            made = run("keys", "add", name, "--output", "json")
            check(made.returncode == 0, f"keys add {name}: {made.stderr}")
            addrs[name] = json.loads(made.stdout)["address"] if made.returncode == 0 else ""
        res = run("tx", "bank", "multi-send", "val", addrs["a"], addrs["b"], addrs["c"], "1000stake", "--split",
                  "--generate-only", "--chain-id", "e2e-1")
        check(res.returncode == 0, f"multi-send: {res.returncode} {res.stderr}")
        if res.returncode == 0:
            check(res.stdout.endswith("}\n"), f"output ending {res.stdout[-5:]!r}")
            tx = json.loads(res.stdout)
            msgs = tx["body"]["messages"]
            check(len(msgs) == 1 and msgs[0]["@type"] == "/halvoro.bank.v1beta1.MsgMultiSend", f"messages {msgs}")
            m = msgs[0]
            check(m["inputs"] == [{"address": addrs["val"], "coins": [{"denom": "stake", "amount": "999"}]}],
                  f"inputs {m['inputs']}")
            check(m["outputs"] == [{"address": addrs[n], "coins": [{"denom": "stake", "amount": "333"}]}
                                   for n in ("a", "b", "c")], f"outputs {m['outputs']}")
            check(tx["signatures"] == [] and tx["auth_info"]["signer_infos"] == [], "the printed tx is signed")
            check(tx["auth_info"]["fee"]["gas_limit"] == "200000", f"gas {tx['auth_info']['fee']}")
        # Without a chain id there is nothing to sign for.
        bare = run("tx", "bank", "multi-send", "val", addrs["a"], addrs["b"], "10stake", "--generate-only")
        check(bare.returncode == 1 and "chain ID required but not specified" in bare.stderr,
              f"no chain id: {bare.returncode} {bare.stderr!r}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    print("ok" if not failures else f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
