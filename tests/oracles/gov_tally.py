#!/usr/bin/env python3
"""Independent figures for governance tallies: voting power from bonded
validators and delegations, and the quorum, veto and threshold rules, in
decimal with 18 fraction digits (products and quotients rounded half to
even, sums exact).
Run by hand: python3 tests/oracles/gov_tally.py > tests/oracles/gov_tally.txt
Each line: name, a tab, then words separated by blanks.
  calc/<scenario>   V B yes abstain no no_with_veto
  tally/<scenario>  passes burns yes_count abstain_count no_count no_with_veto_count
"""
from decimal import Decimal, getcontext, ROUND_HALF_EVEN, ROUND_DOWN

getcontext().prec = 100
Q = Decimal(1).scaleb(-18)
YES, ABSTAIN, NO, VETO = 1, 2, 3, 4
NAMES = {"YES": YES, "ABSTAIN": ABSTAIN, "NO": NO, "NO_WITH_VETO": VETO}


def r18(d):
    return d.quantize(Q, rounding=ROUND_HALF_EVEN)


def mul(a, b):
    return r18(a * b)


def quo(a, b):
    return r18(a / b)


def text(d):
    return format(r18(d), "f")


def options(s):
    out = []
    for piece in s.split(","):
        o, w = piece.split("=")
        out.append((NAMES[o], Decimal(w)))
    return out


def calculate(validators, delegations, votes, max_validators=100):
    """validators: name -> (tokens, shares, bonded); delegations: (del, val, shares);
    votes: voter -> options text. Voters walk in key order: address length,
    then bytes; every address here is 20 bytes of its character."""
    bonded = sorted(((n, v) for n, v in validators.items() if v[2]), key=lambda nv: (-nv[1][0], nv[0]))
    table = {}
    for n, (tokens, shares, _) in bonded[:max_validators]:
        table[n] = {"tokens": Decimal(tokens), "shares": Decimal(shares), "ded": Decimal(0), "vote": None}
    total_bonded = sum(int(t["tokens"]) for t in table.values())
    results = {YES: Decimal(0), ABSTAIN: Decimal(0), NO: Decimal(0), VETO: Decimal(0)}
    voted = Decimal(0)
    for voter in sorted(votes):
        opts = options(votes[voter])
        if voter in table:
            table[voter]["vote"] = opts
        for d, v, sh in delegations:
            if d != voter or v not in table:
                continue
            val = table[v]
            sh = Decimal(sh)
            val["ded"] += sh
            p = quo(sh * val["tokens"], val["shares"])
            for o, w in opts:
                results[o] += mul(p, w)
            voted += p
    for n, val in table.items():
        if val["vote"] is None:
            continue
        p = quo((val["shares"] - val["ded"]) * val["tokens"], val["shares"])
        for o, w in val["vote"]:
            results[o] += mul(p, w)
        voted += p
    return voted, total_bonded, results


DEFAULTS = {"quorum": "0.334", "threshold": "0.5", "expedited_threshold": "0.667", "veto": "0.334",
            "burn_quorum": False, "burn_veto": True}


def tally(V, B, R, expedited=False, **over):
    p = dict(DEFAULTS, **over)
    counts = [int(R[o].to_integral_value(rounding=ROUND_DOWN)) for o in (YES, ABSTAIN, NO, VETO)]
    if B == 0:
        return False, False, counts
    V = Decimal(V)
    if quo(V, Decimal(B)) < Decimal(p["quorum"]):
        return False, p["burn_quorum"], counts
    if V - R[ABSTAIN] == 0:
        return False, False, counts
    if quo(R[VETO], V) > Decimal(p["veto"]):
        return False, p["burn_veto"], counts
    th = Decimal(p["expedited_threshold"] if expedited else p["threshold"])
    return quo(R[YES], V - R[ABSTAIN]) > th, False, counts


def emit_calc(name, V, B, R):
    print("calc/%s\t%s %d %s %s %s %s" % (name, text(V), B, text(R[YES]), text(R[ABSTAIN]), text(R[NO]), text(R[VETO])))


def emit_tally(name, out):
    passes, burns, counts = out
    print("tally/%s\t%d %d %s" % (name, passes, burns, " ".join(str(c) for c in counts)))


BASE_VALS = {"A": (1000, 1000, True), "B": (600, 700, True), "C": (300, 300, False)}
BASE_DELS = [("x", "A", 100), ("x", "B", 100), ("y", "B", 50), ("z", "C", 30)]
CALC = [
    ("none", {}, 100),
    ("validator_yes_delegator_no", {"A": "YES=1", "x": "NO=1"}, 100),
    ("weighted", {"y": "YES=0.6,NO=0.4"}, 100),
    ("delegator_only", {"x": "YES=1"}, 100),
    ("unbonded_only", {"z": "YES=1"}, 100),
    ("beyond_max", {"A": "NO=1", "B": "YES=1", "y": "YES=1"}, 1),
]
for name, votes, mx in CALC:
    V, B, R = calculate(BASE_VALS, BASE_DELS, votes, mx)
    emit_calc(name, V, B, R)
    emit_tally(name, tally(V, B, R))


def R(yes=0, abstain=0, no=0, veto=0):
    return {YES: Decimal(yes), ABSTAIN: Decimal(abstain), NO: Decimal(no), VETO: Decimal(veto)}


RULES = [
    ("no_power", 100, 0, R(yes=100), False, {}),
    ("quorum_equal", 334, 1000, R(yes=334), False, {}),
    ("quorum_below", 333, 1000, R(yes=333), False, {}),
    ("quorum_below_burn", 333, 1000, R(yes=333), False, {"burn_quorum": True}),
    ("all_abstain", 500, 1000, R(abstain=500), False, {}),
    ("veto_equal", 1000, 1000, R(yes=666, veto=334), False, {}),
    ("veto_over", 1000, 1000, R(yes=665, veto=335), False, {}),
    ("yes_equal", 1000, 1000, R(yes=500, no=500), False, {}),
    ("expedited_six_tenths", 1000, 1000, R(yes=600, no=400), True, {}),
    ("regular_six_tenths", 1000, 1000, R(yes=600, no=400), False, {}),
    ("truncated", Decimal("20.9"), 30, R(yes="10.9", no=10), False, {}),
    ("abstain_left_out", 1000, 1000, R(yes=250, abstain=600, no=150), False, {}),
]
for name, V, B, res, exp, over in RULES:
    emit_tally(name, tally(V, B, res, exp, **over))

FLOW_VALS = {"V": (1000, 1000, True), "W": (500, 400, True)}
FLOW_DELS = [("m", "V", 200), ("n", "W", 100)]
for name, votes in [("flow_pass", {"V": "YES=1", "W": "YES=1", "m": "YES=1", "n": "NO=1"}),
                    ("flow_veto", {"V": "NO_WITH_VETO=1", "W": "YES=1"})]:
    V, B, res = calculate(FLOW_VALS, FLOW_DELS, votes)
    emit_calc(name, V, B, res)
    emit_tally(name, tally(V, B, res))
