#!/usr/bin/env python3
"""One of four gentx validators (`unbonding_time` 20s) ended again and
again over the heights where its consensus-key rotation applies and an
unbonding delegation, a redelegation and an unbonding validator mature:
at the engine's fail points (FAIL_TEST_INDEX, which ends the process at the
given call of the block execution and commit steps) and by SIGKILL, each
time restarted (with its new key file); ten heights after its last start
all four share the app hash and the engine's validator set, in which the
rotated key has the same power.

Usage: staking_crash_test.py <path to Quorvaned>
"""
import json
import os
import random
import shutil
import sys
import tempfile
import time

from harness import Checks, clean_env
from node_checks import app_hash
from quorvaned_node import QuorvanedHome
from staking_net import (UNBONDING, find_event, key_address, network, query, send, show_logs, stop_all,
                         validator_set, wait_for)

CHAIN = "e2e-staking-crash"


def main():
    binary = os.path.abspath(sys.argv[1])
    c = Checks()
    rnd = random.Random(120)
    with tempfile.TemporaryDirectory() as d:
        env = clean_env(d)
        for k in ("FAIL_TEST_INDEX", "FAIL_TEST_POINT"):
            env.pop(k, None)
        homes = network(binary, d, CHAIN, env, accounts=[("alice", "1000000000stake"), ("bob", "10000000stake")])
        n0, victim = homes[0], homes[3]
        try:
            for h in homes:
                h.start("--db_backend", "goleveldb")
            c.check(all(h.wait_height(3, limit=180) for h in homes), "the four validators at height 3")
            ops = [h.address(bech="val") for h in homes]
            alice, bob = n0.address("alice"), n0.address("bob")

            def ok(res, what):
                c.check(res[0] == 0 and res[1] == 0, f"{what}: {res}")
                return res[2] or 0

            # A fifth validator of power 1 (a key no node holds) that will
            # unbond, and a delegation to unbond and redelegate.
            spare = QuorvanedHome(binary, os.path.join(d, "spare"))
            spare.init(chain_id=CHAIN, env=env, validator=False)
            spare_key = json.loads(spare.cli("zarv", "show-validator").stdout)
            bob_op = n0.address("bob", bech="val")
            spec = os.path.join(d, "bob.json")
            with open(spec, "w") as f:
                json.dump({"pubkey": spare_key, "amount": "1000000stake", "moniker": "bob",
                           "commission-rate": "0.1", "commission-max-rate": "0.2",
                           "commission-max-change-rate": "0.01", "min-self-delegation": "1"}, f)
            ok(send(n0, "staking", "create-validator", spec, key="bob"), "bob's create-validator")
            ok(send(n0, "staking", "delegate", ops[1], "10000000stake", key="alice"), "delegate")

            # The victim stops; while it is away the maturing operations and
            # its rotation go in, so that it executes those heights after
            # its restarts, killed among them.
            victim.kill()
            new_dir = QuorvanedHome(binary, os.path.join(d, "newkey"))
            new_dir.init(chain_id=CHAIN, env=env, validator=False)
            new_key = json.loads(new_dir.cli("zarv", "show-validator").stdout)
            key_file = os.path.join(victim.path, "config", "priv_validator_key.json")
            old_cons, new_cons = key_address(key_file), key_address(os.path.join(new_dir.path, "config",
                                                                                 "priv_validator_key.json"))
            first = ok(send(n0, "staking", "unbond", ops[1], "2000000stake", key="alice"), "unbond")
            ok(send(n0, "staking", "redelegate", ops[1], ops[2], "2000000stake", key="alice"), "redelegate")
            ok(send(n0, "staking", "unbond", bob_op, "1000000stake", key="bob"), "bob unbonds his validator")
            rotated = ok(send(victim, "staking", "rotate-cons-pub-key", json.dumps(new_key), node=n0),
                         "rotate-cons-pub-key")
            # The new key with its own sign state (the old one holds the old
            # key's last signature).
            shutil.copyfile(os.path.join(new_dir.path, "config", "priv_validator_key.json"), key_file)
            shutil.copyfile(os.path.join(new_dir.path, "data", "priv_validator_state.json"),
                            os.path.join(victim.path, "data", "priv_validator_state.json"))

            def matured():
                return (query(n0, "staking", "unbonding-delegation", alice, ops[1]) is None and
                        query(n0, "staking", "redelegation", alice, ops[1], ops[2]) is None and
                        (query(n0, "staking", "validator", bob_op) or {}).get("validator", {}).get("status")
                        in (None, "BOND_STATUS_UNBONDED"))

            # Rounds until everything has matured on the others and the
            # victim has got past those heights at least once.
            deadline = time.monotonic() + UNBONDING + 150
            rounds, by_fail, by_kill, done_at, victim_top, fail_rounds = 0, 0, 0, None, 0, []
            while time.monotonic() < deadline:
                if done_at is None and matured():
                    done_at = n0.height()
                if done_at is not None and rounds >= 8 and victim_top > done_at:
                    break
                rounds += 1
                if rounds % 2:
                    index = rnd.randrange(0, 24)
                    victim.env = dict(env, FAIL_TEST_INDEX=str(index))
                    victim.start("--db_backend", "goleveldb")
                    try:
                        status = victim.proc.wait(timeout=30)
                    except Exception:  # the index lay beyond what it ran
                        victim.kill()
                        status = None
                    # The process ends at the fail point: its line is the log's
                    # last word (how the exit then goes is the engine's).
                    hit = f"*** fail-test {index} ***" in victim.log()
                    by_fail += hit
                    fail_rounds.append((index, status, hit))
                else:
                    victim.env = env
                    victim.start("--db_backend", "goleveldb")
                    # Killed once it has replayed and committed a few heights.
                    reached = wait_for(lambda: victim.height() + 1, limit=30) - 1
                    want = reached + rnd.randrange(1, 5)
                    victim.wait_height(want, limit=30)
                    victim_top = max(victim_top, victim.height())
                    victim.kill()
                    by_kill += 1
            print(f"fail-point rounds (index, exit status, line seen): {fail_rounds}")
            c.check(done_at is not None, "the unbonding delegation, redelegation and validator matured")
            c.check(by_fail >= 3 and by_kill >= 3,
                    f"ended at fail points {by_fail} (index, status: {fail_rounds}) and by SIGKILL {by_kill} times")

            victim.env = env
            victim.start("--db_backend", "goleveldb")
            top = max(h.height() for h in homes) + 10
            c.check(all(h.wait_height(top, limit=180) for h in homes), f"all four at height {top}")
            hashes = {app_hash(h, top) for h in homes}
            c.check(len(hashes) == 1, f"one app hash at {top}: {hashes}")
            sets = [validator_set(h, top) for h in homes]
            c.check(all(s == sets[0] for s in sets), f"one validator set at {top}: {sets}")
            c.check(sets[0].get(new_cons) == 100 and old_cons not in sets[0] and len(sets[0]) == 4,
                    f"the rotated key at power 100, bob's validator gone: {sets[0]}")
            c.check(find_event(n0, "complete_unbonding", first, top) is not None, "complete_unbonding")
            c.check(find_event(n0, "complete_redelegation", first, top) is not None, "complete_redelegation")
            c.check(n0.wait_height(rotated + 2), "the rotation applied")

            def signed_by_new():
                sigs = n0.call("commit", {"height": str(top)})["result"]["signed_header"]["commit"]["signatures"]
                return any(s.get("validator_address") == new_cons for s in sigs)
            c.check(wait_for(signed_by_new, limit=30), "the victim signs with its new key")
            for h in homes:
                c.check(h.terminate(limit=60) is not None, f"{h.path} stops on SIGTERM")
        finally:
            stop_all(homes)
            show_logs(homes, c)
    return c.exit_code()


if __name__ == "__main__":
    sys.exit(main())
