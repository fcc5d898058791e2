#!/usr/bin/env python3
"""Drives the real Quorvaned init on homes of its own.

Usage: init_test.py <path to Quorvaned>
"""
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile


def main():
    binary = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="qv-e2e-init-")
    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)

    try:
        user = os.path.join(tmp, "user")
        os.makedirs(user)
        home = os.path.join(tmp, "node")
        cfg = os.path.join(home, "config")
        base_env = {k: v for k, v in os.environ.items() if not k.upper().startswith("QUORVANE")}
        base_env["HOME"] = user

        def run(*args, env=None, home_flag=True):
            argv = [binary, *args] + (["--home", home] if home_flag else [])
            return subprocess.run(argv, capture_output=True, text=True, timeout=60, env=env or base_env,
                                  stdin=subprocess.DEVNULL)

        def read(path):
            with open(path) as f:
                return f.read()

        # No moniker: refused before any file of the node exists.
        bare = run("init")
        check(bare.returncode == 1, f"bare exit {bare.returncode}")
        check("accepts 1 arg(s), received 0" in bare.stderr, f"bare stderr {bare.stderr!r}")
        for f in ("node_key.json", "priv_validator_key.json", "genesis.json"):
            check(not os.path.exists(os.path.join(cfg, f)), f"{f} written by a refused init")

        first = run("init", "node0")
        check(first.returncode == 0, f"init exit {first.returncode}: {first.stderr}")
        genesis_path = os.path.join(cfg, "genesis.json")
        doc = json.load(open(genesis_path))
        check(re.fullmatch(r"test-chain-[0-9A-Za-z]{6}", doc["chain_id"]) is not None, f"chain id {doc['chain_id']}")
        check(doc["initial_height"] == 1, f"initial height {doc['initial_height']}")
        check(doc["consensus"]["params"]["validator"]["pub_key_types"] == ["ed25519"],
              f"key types {doc['consensus']['params']['validator']}")
        check(not doc["consensus"].get("validators"), f"validators {doc['consensus'].get('validators')}")
        staking = doc["app_state"]["staking"]["params"]
        check(staking == {"unbonding_time": "1814400s", "max_validators": 100, "max_entries": 7,
                          "historical_entries": 10000, "bond_denom": "stake", "min_commission_rate": "0.000000000000000000",
                          "key_rotation_fee": {"denom": "stake", "amount": "1000000"}},
              f"staking params {staking}")
        check(re.search(r'\nmoniker = "node0"\n', read(os.path.join(cfg, "config.toml"))) is not None,
              "config.toml moniker")
        otel = os.path.join(cfg, "otel.yaml")
        check(os.path.getsize(otel) == 0, "otel.yaml not empty")
        check(stat.S_IMODE(os.stat(otel).st_mode) == 0o600, f"otel.yaml mode {oct(os.stat(otel).st_mode)}")
        try:
            report = json.loads(first.stderr)
            check(report["moniker"] == "node0" and report["gentxs_dir"] == "", f"report {report}")
            check(report["chain_id"] == doc["chain_id"], "report chain id")
            check(report["app_message"] == doc["app_state"], "report state")
            check(first.stderr.startswith('{\n "moniker": "node0",\n'), f"report layout {first.stderr[:40]!r}")
        except ValueError:
            failures.append(f"report is not JSON: {first.stderr!r}")

        keys = {f: read(os.path.join(cfg, f)) for f in ("node_key.json", "priv_validator_key.json")}
        second = run("init", "node0")
        check(second.returncode == 1, f"second exit {second.returncode}")
        check(f"genesis.json file already exists: {genesis_path}" in second.stderr, f"second stderr {second.stderr!r}")
        for f, text in keys.items():
            check(read(os.path.join(cfg, f)) == text, f"{f} changed by the second init")

        over = run("init", "node0", "--overwrite")
        check(over.returncode == 0, f"overwrite: {over.stderr}")
        redone = json.load(open(genesis_path))
        check(redone["genesis_time"] == doc["genesis_time"], "overwrite changed the genesis time")
        check(redone["app_hash"] == doc["app_hash"], "overwrite changed the app hash")

        # Without --chain-id the chain id of client.toml is taken.
        client_home = os.path.join(tmp, "client-home")
        os.makedirs(os.path.join(client_home, "config"))
        with open(os.path.join(client_home, "config", "client.toml"), "w") as f:
            f.write('chain-id = "from-client"\n')
        named = subprocess.run([binary, "init", "n", "--home", client_home], capture_output=True, text=True,
                               timeout=60, env=base_env, stdin=subprocess.DEVNULL)
        check(named.returncode == 0, f"client.toml chain id: {named.stderr}")
        check(json.load(open(os.path.join(client_home, "config", "genesis.json")))["chain_id"] == "from-client",
              "chain id of client.toml not taken")

        # Both home variables set to different places: one home gets it all.
        env_home = os.path.join(tmp, "env-home")
        env = dict(base_env)
        env["QUORVANE_HOME"] = env_home
        env["QUORVANED_HOME"] = os.path.join(tmp, "other-home")
        split = run("init", "node1", env=env, home_flag=False)
        check(split.returncode == 0, f"env home: {split.stderr}")
        for f in ("config/genesis.json", "config/node_key.json", "config/config.toml", "config/app.toml",
                  "config/client.toml", "config/otel.yaml", "data/priv_validator_state.json"):
            check(os.path.exists(os.path.join(env_home, f)), f"{f} missing under the home")
        check(not os.path.exists(os.path.join(tmp, "other-home")), "files written under a second home")

        check(os.listdir(user) == [], f"written in the user's home: {os.listdir(user)}")
        check(sorted(os.listdir(tmp)) == ["client-home", "env-home", "node", "user"], f"written outside: {os.listdir(tmp)}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    print("ok" if not failures else "failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
