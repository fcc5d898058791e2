#!/usr/bin/env python3
"""Writes results_golden.txt: one "name<TAB>json" line per result record,
computed from the inputs that responses_test.cc builds the records from."""
import base64
import datetime
import hashlib
import json
import os


def c(o):
    return json.dumps(o, separators=(",", ":"))


def b64(b):
    return base64.b64encode(b).decode()


def hexu(b):
    return b.hex().upper()


def sha(b):
    return hashlib.sha256(b).digest()


def rfc3339(sec, nanos=0):
    t = datetime.datetime.fromtimestamp(sec, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S")
    if nanos:
        t += "." + ("%09d" % nanos).rstrip("0")
    return t + "Z"


pub = bytes(range(1, 33))
addr = sha(pub)[:20]
pub_json = {"type": "olvenar/PubKeyEd25519", "value": b64(pub)}
tx = b"k=v"
txh = sha(tx)
leaf = sha(b"\x00" + txh)  # the merkle leaf of one transaction: its hash, prefixed

node_info = {
    "protocol_version": {"p2p": "8", "block": "11", "app": "0"},
    "id": "aa" * 20,
    "listen_addr": "tcp://0.0.0.0:26656",
    "network": "test-chain",
    "version": "0.39.0",
    "channels": "4020",
    "moniker": "node0",
    "other": {"tx_index": "on", "rpc_address": "tcp://127.0.0.1:26657"},
}


def sync_info(latest_hash=b"", latest_app=b"", latest_h=0, latest_t="1970-01-01T00:00:00Z",
              early_hash=b"", early_app=b"", early_h=0, early_t="1970-01-01T00:00:00Z", catching=False):
    return {
        "latest_block_hash": hexu(latest_hash), "latest_app_hash": hexu(latest_app),
        "latest_block_height": str(latest_h), "latest_block_time": latest_t,
        "earliest_block_hash": hexu(early_hash), "earliest_app_hash": hexu(early_app),
        "earliest_block_height": str(early_h), "earliest_block_time": early_t, "catching_up": catching,
    }


def check_tx(code=0, data=b"", log="", gas_wanted=0, codespace=""):
    return {"code": code, "data": b64(data), "log": log, "info": "", "gas_wanted": str(gas_wanted),
            "gas_used": "0", "events": [], "codespace": codespace}


def exec_result(code=0, events=None):
    return {"code": code, "data": "", "log": "", "info": "", "gas_wanted": "0", "gas_used": "0",
            "events": events or [], "codespace": ""}


validator_info = {"address": hexu(addr), "pub_key": pub_json, "voting_power": "10"}
app_event_proto = {"type": "app", "attributes": [{"key": "key", "value": "k", "index": True}]}
block_hash = bytes([0xAB] * 32)

golden = {
    "status_empty": {"node_info": node_info, "sync_info": sync_info(), "validator_info": validator_info},
    "status_half_second": {
        "node_info": node_info,
        "sync_info": sync_info(block_hash, b"\x01\x02", 7, rfc3339(1700000000, 500000000),
                               block_hash, b"\x01\x02", 1, rfc3339(1700000000), True),
        "validator_info": validator_info,
    },
    "net_info_empty": {"listening": True, "listeners": ["Listener(@127.0.0.1:26656)"], "n_peers": "0",
                       "peers": []},
    "broadcast_tx": {"code": 0, "data": "", "log": "", "codespace": "", "hash": hexu(txh)},
    "broadcast_tx_commit_refused": {"check_tx": check_tx(5, log="refused", codespace="app"),
                                    "tx_result": exec_result(), "hash": hexu(txh), "height": "0"},
    "check_tx": check_tx(0, b"ok", gas_wanted=1),
    "tx_no_proof": {"hash": hexu(txh), "height": "3", "index": 0, "tx_result": exec_result(0, [app_event_proto]),
                    "tx": b64(tx)},
    "tx_with_proof": {"hash": hexu(txh), "height": "3", "index": 0, "tx_result": exec_result(0, [app_event_proto]),
                      "tx": b64(tx),
                      "proof": {"root_hash": hexu(leaf), "data": b64(tx),
                                "proof": {"total": "1", "index": "0", "leaf_hash": b64(leaf)}}},
    "unconfirmed_count_only": {"n_txs": "2", "total": "2", "total_bytes": "6", "txs": None},
    "unconfirmed_list": {"n_txs": "1", "total": "2", "total_bytes": "6", "txs": [b64(tx)]},
    "genesis_chunk": {"chunk": "0", "total": "1", "data": b64(b'{"a":1}')},
    "health": {},
    "dial_seeds": {"log": "Dialing seeds in progress. See /net_info for details"},
    "broadcast_evidence": {"hash": b64(bytes([7] * 32))},
    "block_results": {"height": "4", "txs_results": [exec_result(0, [app_event_proto])],
                      "finalize_block_events": [{"type": "block",
                                                 "attributes": [{"key": "k", "value": "v", "index": True}]}],
                      "validator_updates": None, "consensus_param_updates": None, "app_hash": b64(b"\x01\x02")},
    "validators": {"block_height": "11",
                   "validators": [{"address": hexu(addr), "pub_key": pub_json, "voting_power": "10",
                                   "proposer_priority": "0"}],
                   "count": "1", "total": "1"},
    "aci_info": {"response": {"data": "kv", "version": "1.0", "app_version": "1", "last_block_height": "5",
                              "last_block_app_hash": b64(b"\x01\x02")}},
    "event_tx_hash_only": {"query": "ov.event='Tx'", "data": None, "events": {"ov.event": ["Tx"],
                                                                           "tx.hash": [hexu(txh)]}},
}

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "results_golden.txt"), "w") as f:
    for name in sorted(golden):
        f.write(name + "\t" + c(golden[name]) + "\n")
