#!/usr/bin/env python3
"""Expected random genesis parameters, genesis account kinds and parameter
update messages of the accounts module's simulation, computed from their
documented draws with the independent model of the seeded source.
Run: python3 auth_sim_oracle.py > auth_sim_oracle.txt"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "types", "simulation", "testdata"))
from simrand import Rand  # noqa: E402

KEYS = ["max_memo_characters", "tx_sig_limit", "tx_size_cost_per_byte",
        "sig_verify_cost_ed25519", "sig_verify_cost_secp256k1", "sig_verify_cost_mldsa65"]
GEN = {
    "max_memo_characters": lambda r: 100 + r.intn(100),
    "tx_sig_limit": lambda r: 5 + r.intn(7),
    "tx_size_cost_per_byte": lambda r: 5 + r.intn(10),
    "sig_verify_cost_ed25519": lambda r: 500 + r.intn(500),
    "sig_verify_cost_secp256k1": lambda r: 500 + r.intn(500),
    "sig_verify_cost_mldsa65": lambda r: 500 + r.intn(500),
}


def params(r, overrides):
    out = []
    for k in KEYS:
        out.append(overrides[k] if k in overrides else GEN[k](r))
    return out


def accounts(r, n, num_bonded, stake, start, denom="stake"):
    out = []
    for i in range(n):
        if i <= num_bonded:
            out.append("base")
            continue
        if r.intn(100) >= 50:
            out.append("base")
            continue
        if stake <= 0:
            out.append("base")
            continue
        amount = r.int63n(stake)
        if amount == 0:
            out.append("base")
            continue
        if r.intn(100) < 50:
            end = start + 1 + r.intn(2591999)
        else:
            end = start + 1 + r.intn(43199)
        if r.intn(100) < 50:
            out.append("continuous:%d%s:%d:%d" % (amount, denom, start, end))
        else:
            out.append("delayed:%d%s:%d" % (amount, denom, end))
    return out


def line(name, values):
    print("%s: %s" % (name, " ".join(str(v) for v in values)))


def main():
    start = 1700000000
    for seed in (101, 202):
        r = Rand(seed)
        line("params seed=%d" % seed, params(r, {}))
        line("accounts seed=%d n=12 bonded=3 stake=1000000" % seed, accounts(r, 12, 3, 1000000, start))
    # An override of the second parameter: one draw fewer, later draws shift.
    r = Rand(101)
    line("params seed=101 tx_sig_limit=9", params(r, {"tx_sig_limit": 9}))
    line("accounts seed=101 tx_sig_limit=9 n=12 bonded=3 stake=1000000", accounts(r, 12, 3, 1000000, start))
    # A stake that cannot be drawn from: base accounts only.
    r = Rand(101)
    params(r, {})
    line("accounts seed=101 n=12 bonded=3 stake=0", accounts(r, 12, 3, 0, start))
    line("after seed=101 stake=0 intn 1000", [r.intn(1000)])
    # Stake 1: every vesting amount is 0.
    r = Rand(101)
    params(r, {})
    line("accounts seed=101 n=12 bonded=3 stake=1", accounts(r, 12, 3, 1, start))
    line("after seed=101 stake=1 intn 1000", [r.intn(1000)])
    # The parameter-update message: five fields of 1 + Intn(999).
    r = Rand(303)
    line("update params seed=303", [1 + r.intn(999) for _ in range(5)])


if __name__ == "__main__":
    main()
