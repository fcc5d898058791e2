#!/usr/bin/env python3
"""A validator's genesis path: init, a funded key, gentx, collect-gentxs.

Usage: gentx_test.py <path to Quorvaned>
"""
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

import harness


def main():
    binary = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="qv-e2e-gentx-")
    checks = harness.Checks()
    failures = checks.failures
    check = checks.check
    try:
        home = os.path.join(tmp, "node")
        env = harness.clean_env(os.path.join(tmp, "user"))

        def run(*args):
            return subprocess.run([binary, *args, "--home", home], capture_output=True, text=True, timeout=60,
                                  env=env, stdin=subprocess.DEVNULL)

        init = run("init", "val-node", "--chain-id", "e2e-gentx")
        check(init.returncode == 0, f"init: {init.stderr}")
        made = run("keys", "add", "val", "--keyring-backend", "test", "--output", "json")
        check(made.returncode == 0, f"keys add: {made.stderr}")
        addr = json.loads(made.stdout)["address"] if made.returncode == 0 else "?"
        funded = run("genesis", "add-genesis-account", "val", "10000000stake", "--keyring-backend", "test")
        check(funded.returncode == 0, f"add-genesis-account by name: {funded.stderr}")

        config_toml = os.path.join(home, "config", "config.toml")
        genesis = os.path.join(home, "config", "genesis.json")
        gentx_dir = os.path.join(home, "config", "gentx")

        short = run("genesis", "gentx", "val", "20000000stake", "--keyring-backend", "test")
        want = (f"failed to validate account in genesis: account {addr} has a balance in genesis, but it only has "
                "10000000stake available to stake, not 20000000stake")
        check(short.returncode == 1 and want in short.stderr, f"short stake: {short.stderr!r}")
        check(not os.path.exists(gentx_dir) or not os.listdir(gentx_dir), "a file was written for a refused gentx")

        before = open(config_toml, "rb").read()
        none = run("genesis", "collect-gentxs")
        check(none.returncode == 1 and "failed to get genesis app state from config: there must be at least one "
              "genesis tx" in none.stderr, f"empty collect: {none.stderr!r}")
        check(open(config_toml, "rb").read() == before, "config.toml changed by a failed collection")

        ok = run("genesis", "gentx", "val", "5000000stake", "--ip", "127.0.0.1", "--keyring-backend", "test")
        m = re.search(r'Genesis transaction written to "(.*/gentx-([0-9a-f]{40})\.json)"', ok.stderr)
        check(ok.returncode == 0 and m is not None, f"gentx: {ok.returncode} {ok.stderr!r}")
        if m:
            path, node_id = m.group(1), m.group(2)
            check(os.path.dirname(path) == gentx_dir, f"gentx path {path}")
            check(stat.S_IMODE(os.stat(gentx_dir).st_mode) == 0o700, "gentx directory not 0700")
            check(stat.S_IMODE(os.stat(path).st_mode) == 0o644, "gentx file not 0644")
            first = open(path, "rb").read()
            check(first.endswith(b"}\n"), "gentx file does not end in one newline")
            tx = json.loads(first)
            msg = tx["body"]["messages"][0]
            check(msg["@type"] == "/halvoro.staking.v1beta1.MsgCreateValidator", f"message {msg['@type']}")
            check(msg["value"] == {"denom": "stake", "amount": "5000000"}, f"self delegation {msg['value']}")
            check(msg["description"]["moniker"] == "val-node", f"moniker {msg['description']}")
            check(tx["body"]["memo"] == f"{node_id}@127.0.0.1:26656", f"memo {tx['body']['memo']}")
            check(len(tx["signatures"]) == 1, "not signed")
            again = run("genesis", "gentx", "val", "5000000stake", "--ip", "127.0.0.1", "--keyring-backend", "test")
            check(again.returncode == 1 and "failed to write signed gen tx" in again.stderr,
                  f"second gentx: {again.stderr!r}")
            check(open(path, "rb").read() == first, "the first gentx file changed")

        collected = run("genesis", "collect-gentxs")
        check(collected.returncode == 0, f"collect: {collected.stderr}")
        check(collected.stdout == "", "collect printed on standard output")
        if collected.returncode == 0:
            report = json.loads(collected.stderr)
            check(report["chain_id"] == "e2e-gentx" and report["gentxs_dir"] == gentx_dir, f"report {report.keys()}")
            doc = json.load(open(genesis))
            check(len(doc["app_state"]["genutil"]["gen_txs"]) == 1, "gentx not in the genesis file")
        valid = run("genesis", "validate")
        check(valid.returncode == 0 and "is a valid genesis file" in valid.stdout, f"validate: {valid.stderr!r}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return checks.exit_code()


if __name__ == "__main__":
    sys.exit(main())
