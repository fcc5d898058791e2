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

import harness


def main():
    binary = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="qv-e2e-genonly-")
    checks = harness.Checks()
    failures = checks.failures
    check = checks.check
    try:
        home = os.path.join(tmp, "node")
        env = harness.clean_env(os.path.join(tmp, "user"))

        def run(*args):
            return subprocess.run([binary, *args, "--home", home, "--keyring-backend", "test"],
                                  capture_output=True, text=True, timeout=60, env=env, stdin=subprocess.DEVNULL)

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

        # client.toml's values stand where no flag is given; a given flag wins.
        def plain(*args):
            return subprocess.run([binary, *args, "--home", home], capture_output=True, text=True, timeout=60,
                                  env=env, stdin=subprocess.DEVNULL)

        client_toml = os.path.join(home, "config", "client.toml")
        text = open(client_toml).read()
        check('\nkeyring-backend = "os"\n' in text, "client.toml backend default")
        # Without a session bus or a password store, "os" is the file store in
        # the home, which does not hold the test keyring's key.
        bare_env = {k: v for k, v in env.items() if k not in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY")}
        bare_env["PASSWORD_STORE_DIR"] = os.path.join(tmp, "no-pass")
        unavailable = subprocess.run([binary, "keys", "show", "val", "--home", home], capture_output=True, text=True,
                                     timeout=60, env=bare_env, stdin=subprocess.DEVNULL)
        check(unavailable.returncode == 1 and "val is not a valid name or address" in unavailable.stderr,
              f"default backend: {unavailable.returncode} {unavailable.stderr!r}")
        text = text.replace('\nkeyring-backend = "os"\n', '\nkeyring-backend = "test"\n')
        text = text.replace('\nchain-id = ""\n', '\nchain-id = "e2e-1"\n')
        with open(client_toml, "w") as f:
            f.write(text)
        shown = plain("keys", "show", "val", "--output", "json")
        check(shown.returncode == 0 and json.loads(shown.stdout or "{}").get("address") == addrs["val"],
              f"keys show from client.toml: {shown.returncode} {shown.stderr!r}")
        given = plain("keys", "show", "val", "--keyring-backend", "memory")
        check(given.returncode == 1 and addrs["val"] not in given.stdout,
              f"flag over client.toml: {given.returncode} {given.stderr!r}")
        from_file = plain("tx", "bank", "multi-send", "val", addrs["a"], addrs["b"], "10stake", "--generate-only")
        check(from_file.returncode == 0 and '"amount":"20"' in from_file.stdout,
              f"chain id and keyring from client.toml: {from_file.returncode} {from_file.stderr!r}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return checks.exit_code()


if __name__ == "__main__":
    sys.exit(main())
