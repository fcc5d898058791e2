#!/usr/bin/env python3
"""Staking on a running chain of four gentx validators and a fifth node
synced from them (`unbonding_time` 20s, `max_validators` 5, the genesis
48 hours back so that the genesis validators' commissions may change):

- `tx staking create-validator` of a file (its key by `zarv show-validator`)
  makes the fifth node a validator, bonded in `query staking validator`,
  over REST (the bonded list paged two at a time), over gRPC
  (Query/Validator) and in the engine's `/validators`;
- a delegation to an unknown validator fails with code 3, moving nothing;
- `delegate`, `redelegate` and `unbond` change shares, tokens, powers and
  the pools as queried; `cancel-unbond` restores the delegation;
- `edit-validator` renames a genesis validator and changes its rate; a
  second rate change and one of the new validator fail with code 12;
- `rotate-cons-pub-key` burns the fee from the supply, `/validators` names
  the new key from the apply height at the same power, and the node
  restarted with the new key file signs again;
- after the unbonding time the unbonding entry and the redelegation are
  gone, the balance holds the amount, and the block results carry
  "complete_unbonding" and "complete_redelegation".

Usage: staking_lifecycle_test.py <path to Quorvaned>
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

from grpc_reflect import Node
from harness import Checks, clean_env
from node_queries_test import bech32
from quorvaned_node import QuorvanedHome
from staking_net import (ED25519, STAKE, UNBONDING, find_event, follower, key_address, network, pubkey_text, query,
                         send, show_logs, stop_all, validator_set, wait_for)

CHAIN = "e2e-staking-life"
SELF = 10000000  # the new validator's self-delegation: power 10


def curl_json(url):
    """The JSON answer of a GET, read by jq (None when it is none)."""
    out = subprocess.run(["curl", "-s", "--max-time", "60", url], capture_output=True, text=True, timeout=120)
    jq = subprocess.run(["jq", "-c", "."], input=out.stdout, capture_output=True, text=True, timeout=30)
    try:
        return json.loads(jq.stdout) if jq.returncode == 0 else None
    except ValueError:
        return None


def coin(answer, *path):
    """The amount at `path` of a query answer, as an int (None when absent)."""
    for p in path:
        if not isinstance(answer, dict) or p not in answer:
            return None
        answer = answer[p]
    return int(answer["amount"] if isinstance(answer, dict) else answer)


def main():
    binary = os.path.abspath(sys.argv[1])
    c = Checks()
    with tempfile.TemporaryDirectory() as d:
        env = clean_env(d)
        homes = network(binary, d, CHAIN, env, accounts=[("alice", "1000000000stake")], back_hours=48)
        fifth = follower(binary, d, "node4", homes, env)
        everyone = homes + [fifth]
        grpc_node = None
        try:
            for h in homes:
                h.start()
            c.check(all(h.wait_height(3, limit=180) for h in homes), "the four validators at height 3")
            fifth.start()
            c.check(fifth.wait_height(homes[0].height(), limit=180), "the fifth node synced")
            n0, n1, n3 = homes[0], homes[1], homes[3]
            alice = n0.address("alice")
            ops = [h.address(bech="val") for h in homes]

            def balance(addr):
                return coin(query(n0, "bank", "balance", addr, "stake"), "balance")

            def pool():
                p = (query(n0, "staking", "pool") or {}).get("pool", {})
                return int(p.get("bonded_tokens", -1)), int(p.get("not_bonded_tokens", -1))

            def validator(op):
                return (query(n0, "staking", "validator", op) or {}).get("validator")

            def delegation(op):
                return coin(query(n0, "staking", "delegation", alice, op), "delegation_response", "balance")

            def power_after(height, address):
                """The engine's power of `address` once `height`'s set is there."""
                c.check(n0.wait_height(height, limit=60), f"height {height}")
                return validator_set(n0, height).get(address, 0)

            def ok(res, what):
                """The height of a transaction that succeeded, once node0
                (which answers the queries) has committed it."""
                c.check(res[0] == 0 and res[1] == 0, f"{what}: {res}")
                if res[2]:
                    n0.wait_height(res[2], limit=60)
                return res[2] or 0

            # ---- a new validator from a file ----
            fifth.cli("keys", "add", "validator", "--keyring-backend", "test")
            op5, acc5 = fifth.address(bech="val"), fifth.address()
            ok(send(n0, "bank", "send", "alice", acc5, "50000000stake", key="alice"), "fund the fifth's key")
            pubkey = json.loads(fifth.cli("zarv", "show-validator").stdout)
            c.check(pubkey.get("@type") == ED25519, f"show-validator: {pubkey}")
            spec = os.path.join(d, "validator.json")
            with open(spec, "w") as f:
                json.dump({"pubkey": pubkey, "amount": f"{SELF}stake", "moniker": "fifth",
                           "commission-rate": "0.1", "commission-max-rate": "0.2",
                           "commission-max-change-rate": "0.01", "min-self-delegation": "1"}, f)
            created = ok(send(fifth, "staking", "create-validator", spec), "create-validator")
            v5 = validator(op5)
            c.check(v5 is not None and v5["status"] == "BOND_STATUS_BONDED" and v5["tokens"] == str(SELF) and
                    v5["description"]["moniker"] == "fifth", f"the new validator bonded: {v5}")
            listed, url, pages = [], (f"http://127.0.0.1:{n0.api}/halvoro/staking/v1beta1/validators"
                                      "?status=BOND_STATUS_BONDED&pagination.limit=2"), 0
            key = None
            while pages < 10:
                page = curl_json(url + (f"&pagination.key={urllib.parse.quote(key, safe='')}" if key else ""))
                pages += 1
                if not page:
                    c.check(False, f"REST page {pages}: no JSON")
                    break
                c.check(len(page["validators"]) <= 2, f"REST page of {len(page['validators'])}")
                listed += [(v["operator_address"], v["status"]) for v in page["validators"]]
                key = page["pagination"].get("next_key")
                if not key:
                    break
            c.check(sorted(listed) == sorted((op, "BOND_STATUS_BONDED") for op in ops + [op5]) and pages == 3,
                    f"REST: five bonded validators over {pages} pages: {listed}")
            grpc_node = Node(f"127.0.0.1:{fifth.grpc}")
            req = grpc_node.message("halvoro.staking.v1beta1.QueryValidatorRequest")
            req.validator_addr = op5
            code, details, resp = grpc_node.call("/halvoro.staking.v1beta1.Query/Validator", req,
                                                 "halvoro.staking.v1beta1.QueryValidatorResponse")
            c.check(code == "OK" and resp.validator.operator_address == op5 and resp.validator.status == 3 and
                    resp.validator.tokens == str(SELF), f"gRPC Query/Validator: {code} {details} {resp}")
            cons5 = key_address(os.path.join(fifth.path, "config", "priv_validator_key.json"))
            c.check(power_after(created + 2, cons5) == SELF // 10 ** 6, "/validators: the new key at power 10")

            # ---- a delegation to no validator moves nothing ----
            unknown = bech32("halvorovaloper", bytes([0x44] * 20))
            before = balance(alice), pool()
            res = send(n0, "staking", "delegate", unknown, "1000000stake", key="alice")
            c.check((res[0] or res[1]) == 3, f"delegate to an unknown validator: code 3: {res}")
            c.check((balance(alice), pool()) == before, f"nothing moved: {before} {(balance(alice), pool())}")

            # ---- delegate, redelegate, unbond, cancel ----
            bal, (bonded, unbonded) = balance(alice), pool()
            at = ok(send(n0, "staking", "delegate", op5, "5000000stake", key="alice"), "delegate")
            v5 = validator(op5)
            d5 = query(n0, "staking", "delegation", alice, op5)
            shares = d5["delegation_response"]["delegation"]["shares"] if d5 else ""
            c.check(delegation(op5) == 5000000 and shares.startswith("5000000.") and
                    v5["tokens"] == "15000000" and v5["delegator_shares"].startswith("15000000."),
                    f"delegate: shares and tokens: {d5} {v5}")
            c.check(balance(alice) == bal - 5000000 and pool() == (bonded + 5000000, unbonded),
                    f"delegate: balance {balance(alice)} pools {pool()}")
            c.check(power_after(at + 2, cons5) == 15, "delegate: power 15")

            at = ok(send(n0, "staking", "redelegate", op5, ops[1], "2000000stake", key="alice"), "redelegate")
            c.check(validator(op5)["tokens"] == "13000000" and validator(ops[1])["tokens"] == str(STAKE + 2000000),
                    "redelegate: the tokens move")
            red = query(n0, "staking", "redelegation", alice, op5, ops[1])
            c.check(red is not None and len(red["redelegation_responses"][0]["entries"]) == 1,
                    f"redelegate: one entry: {red}")
            c.check(pool() == (bonded + 5000000, unbonded), f"redelegate: the pools stay {pool()}")
            cons1 = key_address(os.path.join(n1.path, "config", "priv_validator_key.json"))
            c.check(power_after(at + 2, cons5) == 13 and validator_set(n0, at + 2).get(cons1) == 102,
                    "redelegate: powers 13 and 102")

            # The first entry matures after the unbonding time (checked at the
            # end), the second is cancelled; nothing else moves alice's liquid
            # stake until then (no fees).
            first = ok(send(n0, "staking", "unbond", op5, "1000000stake", key="alice"), "unbond")
            waiting = balance(alice)
            c.check(validator(op5)["tokens"] == "12000000" and delegation(op5) == 2000000 and
                    pool() == (bonded + 4000000, unbonded + 1000000), f"unbond: tokens and pools {pool()}")
            c.check(power_after(first + 2, cons5) == 12, "unbond: power 12")

            def entries(*at):
                ubd = query(n0, "staking", "unbonding-delegation", alice, op5, *at)
                return [(int(e["creation_height"]), e["balance"])
                        for e in (ubd or {}).get("unbond", {}).get("entries", [])]

            second = ok(send(n0, "staking", "unbond", op5, "1000000stake", key="alice"), "a second unbond")
            c.check((second, "1000000") in entries(), f"the second entry: {entries()}")
            cancelled = ok(send(n0, "staking", "cancel-unbond", op5, "1000000stake", str(second), key="alice"),
                           "cancel-unbond")
            # Read at one height: on a slow machine the first entry may have
            # matured by then.
            at = ("--height", str(cancelled))
            left = entries(*at)
            c.check(second not in [h for h, _ in left], f"cancel-unbond: the second entry is gone: {left}")
            p = (query(n0, "staking", "pool", *at) or {}).get("pool", {})
            pending = 1000000 if (first, "1000000") in left else 0
            restored = coin(query(n0, "staking", "delegation", alice, op5, *at), "delegation_response", "balance")
            tokens = (query(n0, "staking", "validator", op5, *at) or {}).get("validator", {}).get("tokens")
            c.check(restored == 2000000 and tokens == "12000000" and
                    (int(p.get("bonded_tokens", -1)), int(p.get("not_bonded_tokens", -1))) ==
                    (bonded + 4000000, unbonded + pending), f"cancel-unbond restores: {restored} {tokens} {p} {left}")

            # ---- edit-validator ----
            ok(send(n1, "staking", "edit-validator", "--new-moniker", "renamed", "--commission-rate", "0.11"),
               "edit-validator of a genesis validator")
            v1 = validator(ops[1])
            c.check(v1["description"]["moniker"] == "renamed" and
                    v1["commission"]["commission_rates"]["rate"] == "0.110000000000000000", f"edited: {v1}")
            res = send(n1, "staking", "edit-validator", "--commission-rate", "0.12")
            c.check((res[0] or res[1]) == 12, f"a second rate change within 24 h: code 12: {res}")
            res = send(fifth, "staking", "edit-validator", "--commission-rate", "0.11")
            c.check((res[0] or res[1]) == 12, f"the new validator's rate change: code 12: {res}")

            # ---- consensus-key rotation of node3 ----
            spare = QuorvanedHome(binary, os.path.join(d, "spare"))
            spare.init(chain_id=CHAIN, env=env, validator=False)
            new_key = json.loads(spare.cli("zarv", "show-validator").stdout)
            new_file = os.path.join(spare.path, "config", "priv_validator_key.json")
            old_cons = key_address(os.path.join(n3.path, "config", "priv_validator_key.json"))
            new_cons = key_address(new_file)
            fee = int(query(n0, "staking", "params")["params"]["key_rotation_fee"]["amount"])
            supply = coin(query(n0, "bank", "total-supply-of", "stake"), "amount")
            rotated = ok(send(n3, "staking", "rotate-cons-pub-key", json.dumps(new_key)), "rotate-cons-pub-key")
            c.check(coin(query(n0, "bank", "total-supply-of", "stake"), "amount") == supply - fee and fee == 1000000,
                    f"the supply less the fee {fee}")
            c.check(n0.wait_height(rotated + 2, limit=60), "the rotation's apply height")
            before_apply, applied = validator_set(n0, rotated + 1), validator_set(n0, rotated + 2)
            c.check(before_apply.get(old_cons) == 100 and new_cons not in before_apply,
                    f"old key until then: {before_apply}")
            c.check(applied.get(new_cons) == 100 and old_cons not in applied,
                    f"the new key from the apply height: {applied}")
            c.check(pubkey_text(validator(ops[3])["consensus_pubkey"]) == new_key["key"],
                    "the record holds the new key")
            c.check(n3.terminate(limit=60) is not None, "node3 stops")
            # The new key comes with its own sign state: the old one holds the
            # old key's last signature.
            shutil.copyfile(new_file, os.path.join(n3.path, "config", "priv_validator_key.json"))
            shutil.copyfile(os.path.join(spare.path, "data", "priv_validator_state.json"),
                            os.path.join(n3.path, "data", "priv_validator_state.json"))
            n3.start()
            restart = n0.height()

            def signed_by_new():
                top = n0.height()
                for h in range(restart + 1, top):
                    sigs = n0.call("commit", {"height": str(h)})["result"]["signed_header"]["commit"]["signatures"]
                    if any(s.get("validator_address") == new_cons for s in sigs):
                        return h
                return None
            c.check(wait_for(signed_by_new, limit=90, every=0.5), "node3 signs again with the new key")

            # ---- after the unbonding time ----
            gone = wait_for(lambda: query(n0, "staking", "unbonding-delegation", alice, op5) is None,
                            limit=UNBONDING + 60, every=0.5)
            c.check(gone, "the unbonding entry is gone after the unbonding time")
            c.check(balance(alice) == waiting + 1000000, f"the balance holds the amount: {balance(alice)} {waiting}")
            c.check(wait_for(lambda: query(n0, "staking", "redelegation", alice, op5, ops[1]) is None, limit=30),
                    "the redelegation is gone")
            top = n0.height()
            c.check(find_event(n0, "complete_unbonding", first, top) is not None, "block results: complete_unbonding")
            c.check(find_event(n0, "complete_redelegation", first - 3, top) is not None,
                    "block results: complete_redelegation")
            for h in everyone:
                c.check(h.terminate(limit=60) is not None, f"{h.path} stops on SIGTERM")
        finally:
            if grpc_node:
                grpc_node.close()
            stop_all(everyone)
            show_logs(everyone, c)
    return c.exit_code()


if __name__ == "__main__":
    sys.exit(main())
