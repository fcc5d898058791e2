#!/usr/bin/env python3
"""multi-node prepares the homes of a local validator network.

Usage: multi_node_test.py <path to Quorvaned>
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


def toml_value(text, section, key):
    """The value of `key` in `[section]` ("" for the top level)."""
    current = ""
    for line in text.splitlines():
        s = line.strip()
        if s.startswith("[") and s.endswith("]"):
            current = s[1:-1]
        elif current == section and re.match(rf"{re.escape(key)}\s*=", s):
            return s.split("=", 1)[1].strip().strip('"')
    return None


def main():
    binary = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="qv-e2e-multinode-")
    checks = harness.Checks()
    failures = checks.failures
    check = checks.check
    try:
        env = harness.clean_env(os.path.join(tmp, "user"))
        home = os.path.join(tmp, "home")

        def run(*args):
            return subprocess.run([binary, "multi-node", *args, "--home", home], capture_output=True, text=True,
                                  timeout=120, env=env, stdin=subprocess.DEVNULL)

        out = os.path.join(tmp, "D")
        res = run("--v", "4", "-o", out, "--starting-ip-address", "127.0.0.1", "--chain-id", "mn-1")
        check(res.returncode == 0, f"multi-node: {res.returncode} {res.stderr}")
        check("Successfully initialized 4 node directories" in res.stderr, f"stderr {res.stderr!r}")
        nodes = [os.path.join(out, f"validator{i}") for i in range(4)]
        if res.returncode == 0:
            geneses = [open(os.path.join(n, "config", "genesis.json"), "rb").read() for n in nodes]
            check(all(g == geneses[0] for g in geneses), "genesis files differ")
            doc = json.loads(geneses[0])
            check(doc["chain_id"] == "mn-1", f"chain id {doc['chain_id']}")
            check(len(doc["app_state"]["genutil"]["gen_txs"]) == 4, "not four gentxs in the genesis")
            ids = []
            for i, n in enumerate(nodes):
                conf = open(os.path.join(n, "config", "config.toml")).read()
                check(toml_value(conf, "rpc", "laddr") == f"tcp://127.0.0.1:{26657 - 3 * i}", f"rpc of node {i}")
                check(toml_value(conf, "p2p", "laddr") == f"tcp://0.0.0.0:{26656 - 3 * i}", f"p2p of node {i}")
                check(toml_value(conf, "", "proxy_app") == f"tcp://127.0.0.1:{26658 - 3 * i}", f"aci of node {i}")
                check(toml_value(conf, "p2p", "allow_duplicate_ip") == "true", f"duplicate ip of node {i}")
                check(toml_value(conf, "", "moniker") == f"validator{i}", f"moniker of node {i}")
                app = open(os.path.join(n, "config", "app.toml")).read()
                check(toml_value(app, "grpc", "address") == f"127.0.0.1:{9090 - 2 * i}", f"grpc of node {i}")
                check(toml_value(app, "", "minimum-gas-prices") == "0.0001stake", f"gas prices of node {i}")
                peers = toml_value(conf, "p2p", "persistent_peers").split(",")
                check(len(peers) == 4, f"peers of node {i}: {peers}")
                ids.append(json.load(open(os.path.join(n, "config", "node_key.json"))) and None)
                gentxs = sorted(os.listdir(os.path.join(n, "config", "gentx")))
                check(len(gentxs) == 4, f"gentx directory of node {i}: {gentxs}")
                seed = os.path.join(n, "key_seed.json")
                check(stat.S_IMODE(os.stat(seed).st_mode) == 0o600, f"key_seed.json of node {i} not 0600")
                words = json.load(open(seed))["secret"].split()
                check(len(words) == 24, f"seed words of node {i}")
                # Three words in their order: single words also occur in plain text ("initial").
                check(" ".join(words[:3]) not in res.stdout + res.stderr, "seed words printed")
            check(all(sorted(os.listdir(os.path.join(n, "config", "gentx"))) ==
                      sorted(os.listdir(os.path.join(nodes[0], "config", "gentx"))) for n in nodes),
                  "gentx directories differ")
            for i, n in enumerate(nodes):
                memo_ok = False
                for name in os.listdir(os.path.join(n, "config", "gentx")):
                    tx = json.load(open(os.path.join(n, "config", "gentx", name)))
                    if tx["body"]["messages"][0]["description"]["moniker"] == f"validator{i}":
                        memo_ok = tx["body"]["memo"].endswith(f"@127.0.0.1:{26656 - 3 * i}")
                check(memo_ok, f"memo of node {i}")

        stakes = os.path.join(tmp, "S")
        res = run("--v", "3", "-o", stakes, "--validators-stake-amount", "100,abc,300", "--chain-id", "mn-2")
        check(res.returncode == 0, f"stakes run: {res.stderr}")
        if res.returncode == 0:
            doc = json.load(open(os.path.join(stakes, "validator0", "config", "genesis.json")))
            by_moniker = {}
            for tx in doc["app_state"]["genutil"]["gen_txs"]:
                m = tx["body"]["messages"][0]
                by_moniker[m["description"]["moniker"]] = m["value"]
            want = {"validator0": "100", "validator1": "300", "validator2": "100000000"}
            check({k: v["amount"] for k, v in by_moniker.items()} == want, f"stakes {by_moniker}")

        for args, what in ((["--v", "-1"], "negative count"),
                           (["--v", "2", "--validators-stake-amount", "100,-5"], "negative stake"),
                           (["--v", "3", "--list-ports", "1,2"], "short port list")):
            target = os.path.join(tmp, "refused")
            res = run(*args, "-o", target)
            check(res.returncode == 1, f"{what}: exit {res.returncode}")
            check(not os.path.exists(target), f"{what}: something was written")

        # A failing run removes what it made and nothing else.
        failing = os.path.join(tmp, "F")
        os.makedirs(failing)
        with open(os.path.join(failing, "foreign.txt"), "w") as f:
            f.write("mine")
        with open(os.path.join(failing, "validator1"), "w") as f:
            f.write("a file where node 1's directory would go")
        res = run("--v", "2", "-o", failing, "--chain-id", "mn-3")
        check(res.returncode == 1, f"failing run exit {res.returncode}")
        check(sorted(os.listdir(failing)) == ["foreign.txt", "validator1"], f"after failure {os.listdir(failing)}")
        check(open(os.path.join(failing, "foreign.txt")).read() == "mine", "foreign file changed")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return checks.exit_code()


if __name__ == "__main__":
    sys.exit(main())
