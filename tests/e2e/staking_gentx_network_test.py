#!/usr/bin/env python3
"""A chain whose validators come from genesis transactions: four homes made
by `init`, `keys add`, `genesis add-genesis-account`, `genesis gentx` and
node0's `genesis collect-gentxs` pass `genesis validate`; `Quorvaned start`
on each makes the four consensus keys the engine's set at power 100 and
`query staking validators` lists four bonded validators; `export` of a
stopped home lists the four. The homes `multi-node` prepares (gentxs of its
own) reach height 5 too.

Usage: staking_gentx_network_test.py <path to Quorvaned>
"""
import json
import os
import re
import subprocess
import sys
import tempfile

from harness import Checks, clean_env
from quorvaned_node import QuorvanedHome, node_id
from enginenode import free_port, set_toml
from staking_net import STAKE, network, pubkey_text, query, show_logs, stop_all


def consensus_key(home):
    with open(os.path.join(home.path, "config", "priv_validator_key.json")) as f:
        key = json.load(f)
    return key["address"], key["pub_key"]["value"]


def check_gentx_chain(binary, d, env, c):
    homes = network(binary, d, "e2e-staking-gentx", env)
    try:
        for h in homes:
            r = h.cli("genesis", "validate", check=False)
            c.check(r.returncode == 0 and "is a valid genesis file" in r.stdout,
                    f"{h.path}: genesis validate: {r.stdout[-300:]} {r.stderr[-300:]}")
        doc = homes[0].genesis()
        c.check(len(doc["app_state"]["genutil"]["gen_txs"]) == 4, "four gentxs in the genesis")
        c.check(doc["app_state"]["staking"].get("validators") in (None, []), "no validators in the staking section")
        for h in homes:
            h.start()
        c.check(all(h.wait_height(3, limit=180) for h in homes), "the four nodes at height 3")
        keys = {consensus_key(h)[0]: consensus_key(h)[1] for h in homes}
        listed = homes[0].call("validators", {"height": "2"})["result"]["validators"]
        c.check({v["address"]: (v["pub_key"]["value"], v["voting_power"]) for v in listed} ==
                {a: (k, "100") for a, k in keys.items()}, f"/validators: the four keys at power 100: {listed}")
        vals = query(homes[1], "staking", "validators")
        got = sorted((v["status"], v["tokens"], pubkey_text(v["consensus_pubkey"]))
                     for v in (vals or {}).get("validators", []))
        c.check(got == sorted(("BOND_STATUS_BONDED", str(STAKE), k) for k in keys.values()),
                f"query staking validators: four bonded: {vals}")
        height = max(h.height() for h in homes)
        for h in homes:
            c.check(h.terminate(limit=60) is not None, f"{h.path} stops on SIGTERM")

        r = homes[2].cli("export", check=False)
        c.check(r.returncode == 0, f"export: {r.stderr[-500:]}")
        if r.returncode == 0:
            out = json.loads(r.stdout)
            staking = out["app_state"]["staking"]
            c.check(sorted(pubkey_text(v["consensus_pubkey"]) for v in staking["validators"]) == sorted(keys.values()),
                    f"export: the four staking validators: {staking['validators']}")
            c.check(staking.get("exported") is True, "export: the staking section is marked exported")
            engine_vals = out["consensus"]["validators"]
            c.check(sorted((v["pub_key"]["value"], str(v["power"])) for v in engine_vals) ==
                    sorted((k, "100") for k in keys.values()), f"export: the four at power 100: {engine_vals}")
            c.check(out["initial_height"] >= height, f"export: initial height {out['initial_height']} from {height}")
    finally:
        stop_all(homes)
        show_logs(homes, c)


def check_multi_node(binary, d, env, c):
    out = os.path.join(d, "multi")
    r = subprocess.run([binary, "multi-node", "--v", "4", "-o", out, "--starting-ip-address", "127.0.0.1",
                        "--chain-id", "e2e-multi", "--home", os.path.join(d, "multi-home")], capture_output=True,
                       text=True, timeout=120, env=env, stdin=subprocess.DEVNULL)
    c.check(r.returncode == 0, f"multi-node: {r.stderr[-500:]}")
    if r.returncode != 0:
        return
    homes = [QuorvanedHome(binary, os.path.join(out, f"validator{i}")) for i in range(4)]
    ids = [node_id(h) for h in homes]
    try:
        for i, h in enumerate(homes):
            h.env = env
            h.set_ports()
            set_toml(h.config, "", "proxy_app", json.dumps(f"tcp://127.0.0.1:{free_port()}"))
            peers = ",".join(f"{ids[j]}@127.0.0.1:{homes[j].p2p}" for j in range(4) if j != i)
            set_toml(h.config, "p2p", "persistent_peers", json.dumps(peers))
            h.start()
        try:
            reached = all(h.wait_height(5, limit=180) for h in homes)
        except RuntimeError as e:  # a node ended: its reason
            reason = re.findall(r"panic: .*|.*: unauthorized", str(e))
            reached = False
            c.check(False, f"a multi-node home ended before height 5: {reason[-1:] or str(e)[-600:]}")
        c.check(reached, "multi-node's homes at height 5")
        if not reached:
            return
        listed = homes[0].call("validators", {"height": "5"})["result"]
        c.check(listed["total"] == "4", f"multi-node: four validators: {listed}")
        for h in homes:
            c.check(h.terminate(limit=60) is not None, f"{h.path} stops on SIGTERM")
    finally:
        stop_all(homes)
        show_logs(homes, c)


def main():
    binary = os.path.abspath(sys.argv[1])
    c = Checks()
    with tempfile.TemporaryDirectory() as d:
        env = clean_env(d)
        check_gentx_chain(binary, os.path.join(d, "gentx"), env, c)
        check_multi_node(binary, d, env, c)
    return c.exit_code()


if __name__ == "__main__":
    sys.exit(main())
