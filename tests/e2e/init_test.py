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
                          "historical_entries": 10000, "bond_denom": "stake", "min_commission_rate": "0",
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

        # A damaged sign state is refused, naming the file and the member, and left as it is.
        state_path = os.path.join(home, "data", "priv_validator_state.json")
        key_path = os.path.join(cfg, "priv_validator_key.json")
        for text, cause in (("null", "the sign state is null, not an object"),
                            ('{"height": "-5", "round": 0, "step": 0}', '"height" -5 is negative'),
                            ('{"height": "1", "round": -1, "step": 0}', '"round" -1 is negative'),
                            ('{"height": "1", "round": 0, "step": 9}', '"step" 9 is not a step code (0 to 3)')):
            with open(state_path, "w") as f:
                f.write(text)
            bad = run("init", "node0", "--overwrite")
            check(bad.returncode == 1, f"state {text}: exit {bad.returncode}")
            check(f"Error reading PrivValidator state from {state_path}: {cause}" in bad.stdout + bad.stderr,
                  f"state {text}: {bad.stdout!r} {bad.stderr!r}")
            check(read(state_path) == text, f"state {text} rewritten")

        # An init cut off between the validator files leaves the state alone (it goes first): the next init makes
        # the key and keeps the state. A key alone is refused.
        signed = '{"height": "7", "round": 2, "step": 3}'
        with open(state_path, "w") as f:
            f.write(signed)
        os.remove(key_path)
        redo = run("init", "node0", "--overwrite")
        check(redo.returncode == 0, f"state alone: {redo.stderr}")
        check(os.path.exists(key_path) and stat.S_IMODE(os.stat(key_path).st_mode) == 0o600, "no new key file")
        check(read(state_path) == signed, "the state beside the new key was rewritten")
        os.remove(state_path)
        alone = run("init", "node0", "--overwrite")
        check(alone.returncode == 1, f"key alone: exit {alone.returncode}")
        check(f"open {state_path}: No such file or directory" in alone.stdout + alone.stderr,
              f"key alone: {alone.stdout!r} {alone.stderr!r}")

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

        # Two home variables naming different places: one home gets every
        # file of the run, the one the variables' order picks (QUORVANE_HOME,
        # QUORVANEHOME, Quorvane_HOME; an empty one is passed over).
        homes = os.path.join(tmp, "homes")
        for i, (variables, winner) in enumerate([
                ({"QUORVANE_HOME": "w", "QUORVANED_HOME": "l"}, "w"),
                ({"QUORVANE_HOME": "w", "QUORVANEHOME": "l"}, "w"),
                ({"QUORVANEHOME": "w", "Quorvane_HOME": "l"}, "w"),
                ({"QUORVANE_HOME": "", "QUORVANEHOME": "w"}, "w"),
        ]):
            case = os.path.join(homes, str(i))
            env = dict(base_env)
            env.update({k: os.path.join(case, v) if v else "" for k, v in variables.items()})
            what = f"homes {variables}"
            made = run("init", "node1", env=env, home_flag=False)
            check(made.returncode == 0, f"{what}: init: {made.stderr}")
            key = run("keys", "add", "k", "--keyring-backend", "test", "--output", "json", env=env, home_flag=False)
            check(key.returncode == 0, f"{what}: keys add: {key.stderr}")
            for f in ("config/genesis.json", "config/node_key.json", "config/priv_validator_key.json",
                      "config/config.toml", "config/app.toml", "config/client.toml", "config/otel.yaml",
                      "data/priv_validator_state.json", "keyring-test/k.info"):
                check(os.path.exists(os.path.join(case, winner, f)), f"{what}: {f} missing under the home")
            check(os.listdir(case) == [winner], f"{what}: written under {sorted(os.listdir(case))}")

        check(os.listdir(user) == [], f"written in the user's home: {os.listdir(user)}")
        check(sorted(os.listdir(tmp)) == ["client-home", "homes", "node", "user"],
              f"written outside: {os.listdir(tmp)}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    print("ok" if not failures else "failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
