#!/usr/bin/env python3
"""Expected draws of the staking simulation's genesis and parameter
proposals, from the documented draw order and the independent model of the
seeded source (simrand.py). Run: python3 staking_sim_oracle.py > staking_sim_oracle.txt

Each line is "<case>: <value>"; the C++ tests recompute every case."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "types", "simulation", "testdata"))
from simrand import Rand, rand_string, rand_timestamp, random_amount  # noqa: E402

ONE = 10 ** 18


def dec(scaled):
    return "%d.%018d" % (scaled // ONE, scaled % ONE)


def line(name, values):
    print("%s: %s" % (name, " ".join(str(v) for v in values)))


def genesis(seed, bonded, overrides):
    r = Rand(seed)
    out = []
    out.append(overrides.get("unbonding_time", (r.intn(518340) + 60) * 10 ** 9))
    out.append(overrides.get("max_validators") or (r.intn(250) + 1))
    out.append(overrides.get("historical_entries") or r.intn(10001))
    for _ in range(bonded):
        max_rate = (r.intn(99) + 1) * ONE // 100
        rate = random_amount(r, max_rate)
        change = random_amount(r, max_rate)
        out += [dec(max_rate), dec(rate), dec(change)]
    out.append(r.uint64())  # where the source stands afterwards
    return out


def main():
    line("genesis seed=42 bonded=3", genesis(42, 3, {}))
    line("genesis seed=42 bonded=3 max_validators=3", genesis(42, 3, {"max_validators": 3}))
    line("genesis seed=7 bonded=0", genesis(7, 0, {}))

    r = Rand(9)
    denom = rand_string(r, 10)
    hist = r.intn(1000)
    entries = r.intn(999) + 1
    vals = r.intn(999) + 1
    unbond = rand_timestamp(r) * 10 ** 9
    min_rate = dec(random_amount(r, ONE))
    line("update params seed=9", [denom, hist, entries, vals, unbond, min_rate])

    r = Rand(9)
    hist = r.intn(1000)
    entries = 1 + r.intn(999)
    vals = 1 + r.intn(999)
    unbond = rand_timestamp(r) * 10 ** 9
    line("update params factory seed=9", [hist, entries, vals, unbond])


if __name__ == "__main__":
    main()
