"""The staking functional tests' network: four gentx validators (power 100
each) on 127.0.0.1 with `unbonding_time` "20s" and `max_validators` 5, and
the client side they share: transactions sent by the CLI and waited for in a
block, JSON answers of `query ... -o json`, the engine RPC's validator set
and block results."""
import base64
import datetime
import json
import os
import shutil
import time

from quorvaned_node import KEYS, QuorvanedHome, gentx_network, node_id
from enginenode import set_toml

UNBONDING = 20  # seconds
STAKE = 100000000  # each genesis validator's self-delegation: power 100
ED25519 = "/halvoro.crypto.ed25519.PubKey"


def staking_genesis(doc, back_hours=0):
    """The staking parameters of these tests; the genesis time `back_hours`
    in the past (a genesis validator's commission then dates from then)."""
    params = doc["app_state"]["staking"]["params"]
    params["unbonding_time"] = f"{UNBONDING}s"
    params["max_validators"] = 5
    if back_hours:
        t = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(hours=back_hours)
        doc["genesis_time"] = t.strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def network(binary, root, chain_id, env, accounts=(), back_hours=0):
    """Four validator homes (node0 ... node3) sharing one gentx genesis; no
    gas price, API on."""
    homes = gentx_network(4, binary, root, chain_id, env, accounts=accounts,
                          edit=lambda doc: staking_genesis(doc, back_hours))
    for h in homes:
        h.set_gas_prices("0stake")
        set_toml(h.app_config, "api", "enable", "true")
    return homes


def follower(binary, root, name, homes, env):
    """A home that is no validator, with the network's genesis, peering with
    every home of it."""
    h = QuorvanedHome(binary, os.path.join(root, name))
    h.init(chain_id=homes[0].genesis()["chain_id"], moniker=name, env=env, validator=False)
    shutil.copyfile(homes[0].genesis_path(), h.genesis_path())
    peers = ",".join(f"{node_id(o)}@127.0.0.1:{o.p2p}" for o in homes)
    set_toml(h.config, "p2p", "persistent_peers", json.dumps(peers))
    h.set_gas_prices("0stake")
    set_toml(h.app_config, "api", "enable", "true")
    return h


def query(home, *args):
    """`query ARGS -o json` against `home`'s node: the decoded answer, or
    None when the command fails."""
    r = home.cli("query", *args, "--node", f"tcp://127.0.0.1:{home.rpc[0]}", "-o", "json", check=False)
    if r.returncode != 0:
        return None
    try:
        return json.loads(r.stdout)
    except ValueError:
        return None


def wait_for(what, limit=60, every=0.2):
    """Polls `what()` until it gives something true or `limit` seconds pass;
    the last value."""
    deadline = time.monotonic() + limit
    value = what()
    while not value and time.monotonic() < deadline:
        time.sleep(every)
        value = what()
    return value


def tx_result(home, txhash, limit=60):
    """The engine's `tx` answer for `txhash` once in a block, else None."""
    def found():
        try:
            r = home.call("tx", {"hash": base64.b64encode(bytes.fromhex(txhash)).decode()}, timeout=10)
        except Exception:  # not serving yet
            return None
        return r.get("result")
    return wait_for(found, limit)


def send(home, *args, key="validator", gas="500000", node=None):
    """`tx ARGS --from KEY --yes -o json` signed in `home`'s keyring and sent
    to its node (or `node`'s), then waited for in a block: (check code,
    block code, height, the CLI's answer text). A transaction refused before
    a block has block code and height None."""
    node = node or home
    r = home.cli("tx", *args, "--from", key, *KEYS, "--chain-id", home.genesis()["chain_id"], "--node",
                 f"tcp://127.0.0.1:{node.rpc[0]}", "--gas", gas, "--yes", "-o", "json", check=False)
    try:
        answer = json.loads(r.stdout)
    except ValueError:
        return None, None, None, r.stdout + r.stderr
    if answer.get("code", 0) != 0:
        return answer["code"], None, None, r.stdout
    res = tx_result(node, answer["txhash"])
    if res is None:
        return 0, None, None, r.stdout
    return 0, res["tx_result"].get("code", 0), int(res["height"]), r.stdout


def validator_set(home, height):
    """{consensus address hex: voting power} of the engine's set at `height`."""
    out, page = {}, 1
    while True:
        r = home.call("validators", {"height": str(height), "page": str(page), "per_page": "100"})["result"]
        for v in r["validators"]:
            out[v["address"]] = int(v["voting_power"])
        if len(out) >= int(r["total"]):
            return out
        page += 1


def pubkey_text(pk):
    """The base64 key of a public key as the answers write it: protobuf JSON
    ("key") or the type-and-value form ("value")."""
    return (pk or {}).get("key", (pk or {}).get("value"))


def key_address(path):
    """The consensus address of a priv_validator_key.json file."""
    with open(path) as f:
        return json.load(f)["address"]


def end_events(home, height):
    """The event types of the block results' finalize-block events."""
    r = home.call("block_results", {"height": str(height)})["result"]
    return [e["type"] for e in r.get("finalize_block_events") or []]


def find_event(home, kind, first, last):
    """The first height in [first, last] whose block results hold an event
    of `kind`, else None."""
    for h in range(first, last + 1):
        if kind in end_events(home, h):
            return h
    return None


def stop_all(homes):
    for h in homes:
        if h.proc and h.proc.poll() is None:
            h.proc.kill()
            h.proc.wait()


def show_logs(homes, c):
    if c.failures:
        for h in homes:
            if h.log_path and os.path.exists(h.log_path):
                print(f"==== {h.path}\n{h.log()[-3000:]}")
