#!/usr/bin/env python3
"""Expected draws of the simulation's seeded source and random functions,
computed by simrand.py. Run: python3 sim_oracle.py > sim_oracle.txt

Each line is "<case>: <value>"; the C++ test recomputes every case."""

import datetime
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simrand import (Rand, coins_text, rand_positive_int, rand_string,  # noqa: E402
                     rand_subset_coins, rand_timestamp, random_amount, random_fees)

M64 = (1 << 64) - 1


def line(name, values):
    print("%s: %s" % (name, " ".join(str(v) for v in values)))


def main():
    r = Rand(1)
    line("uint64 seed=1", [r.uint64() for _ in range(4)])
    r = Rand(-1 & M64)
    line("int63 seed=-1", [r.int63() for _ in range(4)])
    r = Rand(7)
    line("intn seed=7 n=10", [r.intn(10) for _ in range(20)])
    r = Rand(7)
    line("intn seed=7 n=2^62+1", [r.intn((1 << 62) + 1) for _ in range(6)])
    r = Rand(7)
    line("perm seed=7 n=10", r.perm(10))
    r = Rand(7)
    line("perm seed=7 n=1 then intn 100", r.perm(1) + [r.intn(100)])
    r = Rand(9)
    line("intbelow seed=9 n=2^200+12345", [r.int_below((1 << 200) + 12345) for _ in range(3)])
    r = Rand(9)
    line("intbelow seed=9 n=2^64", [r.int_below(1 << 64) for _ in range(3)])
    r = Rand(9)
    line("intbelow seed=9 n=1 then intn 100", [r.int_below(1), r.intn(100)])

    r = Rand(3)
    line("string seed=3 n=0,1,15,100", ["[%s]" % rand_string(r, n) for n in (0, 1, 15, 100)])
    r = Rand(5)
    line("positiveint seed=5 max=10", [rand_positive_int(r, 10) for _ in range(30)])
    r = Rand(5)
    line("positiveint seed=5 max=1 then intn 100", [rand_positive_int(r, 1), r.intn(100)])
    r = Rand(5)
    big = 10 ** 40
    line("positiveint seed=5 max=10^40", [rand_positive_int(r, big) for _ in range(3)])
    r = Rand(11)
    line("amount seed=11 max=1000", [random_amount(r, 1000) for _ in range(30)])
    r = Rand(11)
    scaled = 2500000000000000000
    vals = []
    for _ in range(12):
        v = random_amount(r, scaled)
        vals.append("%d.%018d" % (v // 10 ** 18, v % 10 ** 18))
    line("decamount seed=11 max=2.5", vals)
    r = Rand(13)
    ts = []
    for _ in range(3):
        s = rand_timestamp(r)
        ts.append(datetime.datetime.fromtimestamp(s, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"))
    line("timestamp seed=13", ts)
    r = Rand(17)
    line("intbetween seed=17 min=-5 max=5", [-5 + r.intn(10) for _ in range(20)])
    coins = [("aaa", 1), ("bbb", 2), ("ccc", 1000), ("ddd", 10 ** 30)]
    r = Rand(19)
    line("subset seed=19 coins=1aaa,2bbb,1000ccc,10^30ddd",
         ["[%s]" % coins_text(rand_subset_coins(r, coins)) for _ in range(6)])
    r = Rand(19)
    line("subset seed=19 coins=1aaa", ["[%s]" % coins_text(rand_subset_coins(r, [("aaa", 1)])) for _ in range(3)])
    fees = [("aaa", 0), ("bbb", 5), ("ccc", 0), ("ddd", 100)]
    r = Rand(23)
    line("fees seed=23 coins=0aaa,5bbb,0ccc,100ddd", ["[%s]" % coins_text(random_fees(r, fees)) for _ in range(6)])
    r = Rand(23)
    line("fees seed=23 coins=0aaa,0bbb then intn 100",
         ["[%s]" % coins_text(random_fees(r, [("aaa", 0), ("bbb", 0)])), r.intn(100)])

    # The transition matrix of {{90, 20, 1}, {10, 50, 5}, {0, 10, 1000}}
    # (row = next state, column = current state).
    w = [[90, 20, 1], [10, 50, 5], [0, 10, 1000]]

    def next_state(r, i):
        total = sum(w[row][i] for row in range(3))
        x = r.intn(total)
        for row in range(3):
            if x < w[row][i]:
                return row
            x -= w[row][i]
        return -1

    for start in range(3):
        r = Rand(29)
        line("nextstate seed=29 from=%d" % start, [next_state(r, start) for _ in range(30)])
    r = Rand(31)
    memos = []
    for _ in range(3):
        n = r.intn(100)
        memos.append("[%s]" % rand_string(r, n))
    line("mock memo seed=31", memos)


if __name__ == "__main__":
    main()
