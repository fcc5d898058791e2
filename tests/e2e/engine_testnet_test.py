#!/usr/bin/env python3
"""The engine's testnet command: `testnet --v 4 --n 1` writes five homes
that `Quorvaned start` runs as a network on 127.0.0.1 (each node with its
own ports); the four validators agree and the fifth node follows. A failed
run into a directory holding a foreign file leaves that file.

testnet writes the engine's files only: the genesis it writes has no
application state, which the test adds (that of a home made by
`Quorvaned init`, with a gentx for each consensus key testnet made) before
the start.

Usage: engine_testnet_test.py <Quorvaned> <engine_cmd>
"""
import json
import os
import re
import subprocess
import sys
import tempfile

from enginenode import set_toml
from harness import Checks, clean_env
from quorvaned_node import KEYS, QuorvanedHome, node_id


def main():
    daemon, cmd = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    c = Checks()
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "net")
        r = subprocess.run([cmd, "testnet", "--v", "4", "--n", "1", "--o", out], capture_output=True, text=True,
                           timeout=120)
        c.check(r.returncode == 0 and r.stdout.endswith("Successfully initialized 5 node directories\n"),
                f"testnet: {r.returncode} {r.stdout[-300:]} {r.stderr}")
        genesis = []
        for i in range(5):
            node = os.path.join(out, f"node{i}")
            for f in ("config.toml", "genesis.json", "node_key.json", "priv_validator_key.json"):
                c.check(os.path.isfile(os.path.join(node, "config", f)), f"node{i}/config/{f}")
            c.check(os.path.isfile(os.path.join(node, "data", "priv_validator_state.json")),
                    f"node{i}/data/priv_validator_state.json")
            with open(os.path.join(node, "config", "genesis.json")) as f:
                genesis.append(f.read())
        c.check(len(set(genesis)) == 1, "one genesis document")
        doc = json.loads(genesis[0])
        c.check(re.fullmatch(r"chain-[0-9A-Za-z]{6}", doc["chain_id"]) is not None, f"chain id {doc['chain_id']}")
        c.check([(v["name"], v["power"]) for v in doc["validators"]] == [(f"node{i}", "1") for i in range(4)],
                f"validators: {doc['validators']}")

        env = clean_env(d)
        # The application's validators: a gentx for each consensus key
        # testnet made, from an operator key of its own.
        scratch = QuorvanedHome(daemon, os.path.join(d, "scratch"))
        scratch.init(chain_id=doc["chain_id"], env=env, validator=False)
        for i, v in enumerate(doc["validators"]):
            scratch.cli("keys", "add", f"op{i}", *KEYS)
            scratch.cli("genesis", "add-genesis-account", f"op{i}", "100000000stake", *KEYS)
            key = json.dumps({"@type": "/halvoro.crypto.ed25519.PubKey", "key": v["pub_key"]["value"]})
            engine_home = QuorvanedHome(daemon, os.path.join(out, f"node{i}"))
            scratch.gentx("100000000stake", f"op{i}", "--pubkey", key, "--moniker", f"node{i}",
                          "--node-id", node_id(engine_home))
        scratch.cli("genesis", "collect-gentxs")
        doc["app_state"] = scratch.genesis()["app_state"]
        # The gentxs make the validators; the engine's list stays empty, as
        # in a genesis collect-gentxs writes.
        doc["validators"] = []
        homes = [QuorvanedHome(daemon, os.path.join(out, f"node{i}")) for i in range(5)]
        for h in homes:
            with open(h.genesis_path(), "w") as f:
                json.dump(doc, f, indent=2)
        with open(homes[0].config) as f:
            peers = re.search(r'^persistent_peers = "([^"]*)"', f.read(), re.M).group(1)
        for i in range(5):
            c.check(f"@node{i}:26656" in peers, f"node{i} in the peers by host name")
            peers = peers.replace(f"@node{i}:26656", f"@127.0.0.1:{homes[i].p2p}")
        for h in homes:
            with open(h.config) as f:
                text = f.read()
            c.check("\naddr_book_strict = false" in text and "\nallow_duplicate_ip = true" in text,
                    f"{h.path}: strict routability off")
            set_toml(h.config, "rpc", "laddr", json.dumps(f"tcp://127.0.0.1:{h.rpc[0]}"))
            set_toml(h.config, "p2p", "laddr", json.dumps(f"tcp://127.0.0.1:{h.p2p}"))
            set_toml(h.config, "p2p", "persistent_peers", json.dumps(peers))
            set_toml(h.config, "consensus", "timeout_commit", '"200ms"')
        try:
            for h in homes:
                h.env = env
                h.start("--minimum-gas-prices", "0stake", "--grpc.address", f"127.0.0.1:{h.grpc}",
                        "--api.address", f"tcp://127.0.0.1:{h.api}")
            for i, h in enumerate(homes):
                c.check(h.wait_height(10, limit=180), f"node{i} at height 10")
            hashes = {h.call("block", {"height": "10"})["result"]["block"]["header"]["app_hash"] for h in homes[:4]}
            c.check(len(hashes) == 1, f"equal app hashes at 10: {hashes}")
            vals = homes[4].call("validators", {"height": "10"})["result"]
            c.check(vals["total"] == "4", f"the fifth node sees four validators: {vals['total']}")
        finally:
            for h in homes:
                if h.proc and h.proc.poll() is None:
                    h.terminate()
            if c.failures:
                for h in homes:
                    if h.log_path:
                        print(h.log()[-3000:])

        # A failed peer step into a directory that holds a foreign file.
        mine = os.path.join(d, "mine")
        os.makedirs(mine)
        with open(os.path.join(mine, "notes.txt"), "w") as f:
            f.write("keep me")
        r = subprocess.run([cmd, "testnet", "--o", mine, "--starting-ip-address", "fe80::1"], capture_output=True,
                           text=True, timeout=120)
        c.check(r.returncode == 1 and "fe80::1: non ipv4 address" in r.stderr, f"IPv6 start: {r.returncode} {r.stderr}")
        c.check(sorted(os.listdir(mine)) == ["notes.txt"], f"only the foreign file is left: {os.listdir(mine)}")
    return c.exit_code()


if __name__ == "__main__":
    sys.exit(main())
