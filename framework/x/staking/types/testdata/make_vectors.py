#!/usr/bin/env python3
"""Staking key bytes, time texts and share arithmetic, computed here with
struct, datetime and fractions.Fraction, independently of the C++ code.
Writes vectors.txt beside this script, one vector a line:

  key <builder> <args...> <expected key hex>
  time <unix seconds> <nanoseconds> <zone offset seconds> <expected text>
  power <tokens> <operator hex> <expected key hex>
  tfs <T> <S> <D> <half-even> <truncated> <rounded up>
  sft <T> <S> <a> <shares>
  add <T> <S> <a> <issued shares> <new T> <new S>
  rds <T> <S> <D> <issued tokens> <new T> <new S>

Bytes are hex ("-" when empty); decimals (S, D, shares) are their held
integers, the value times 10^18; T and a are token integers.

Run: python3 framework/x/staking/types/testdata/make_vectors.py
"""
import datetime
import os
import random
import struct
from fractions import Fraction

E18 = 10**18
POWER_REDUCTION = 1000000


def hx(b):
    return b.hex() if b else "-"


def lp(a):
    assert len(a) <= 255
    return bytes([len(a)]) + a if a else b""


def bb(a):
    return bytes([len(a) % 256]) + a


def be64(n):
    return struct.pack(">Q", n & (2**64 - 1))


def ttext(sec, nsec):
    d = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=sec)
    return d.strftime("%Y-%m-%dT%H:%M:%S").rjust(19, "0") + ".%09d" % nsec


def tbytes(sec, nsec):
    return ttext(sec, nsec).encode()


lines = []

# ---- time texts: the same instant in another zone gives the same text ----
times = [
    (0, 0, 0),
    (1798761599, 1, 0),
    (1798761599, 1, 19800),   # +05:30
    (1798761599, 1, -28800),  # -08:00
    (-62135596800, 0, 0),     # 0001-01-01
    (253402300799, 999999999, 0),  # 9999-12-31T23:59:59.999999999
    (1700000000, 123456789, 3600),
]
for sec, nsec, off in times:
    lines.append("time %d %d %d %s" % (sec, nsec, off, ttext(sec, nsec)))

d20 = bytes(range(1, 21))
v20 = bytes(range(0x41, 0x55))
v32 = bytes(range(0x80, 0xA0))
a255 = bytes((i * 7) % 256 for i in range(255))
empty = b""

one = {
    "GetValidatorKey": 0x21,
    "GetValidatorByConsAddrKey": 0x22,
    "GetLastValidatorPowerKey": 0x11,
    "GetDelegationsKey": 0x31,
    "GetDelegationsByValPrefixKey": 0x71,
    "GetUBDsKey": 0x32,
    "GetUBDsByValIndexKey": 0x33,
    "GetREDsKey": 0x34,
    "GetREDsFromValSrcIndexKey": 0x35,
    "GetREDsToValDstIndexKey": 0x36,
    "GetValidatorConsKeyRotationKey": 0x92,
    "GetRotationLockedConsAddrIndexKey": 0x93,
}
for name, prefix in one.items():
    for a in (empty, d20, a255):
        lines.append("key %s %s %s" % (name, hx(a), hx(bytes([prefix]) + lp(a))))

for d, v in ((empty, empty), (d20, v20), (a255, v32)):
    lines.append("key GetDelegationKey %s %s %s" % (hx(d), hx(v), hx(b"\x31" + lp(d) + lp(v))))
    lines.append("key GetUBDKey %s %s %s" % (hx(d), hx(v), hx(b"\x32" + lp(d) + lp(v))))
    lines.append("key GetUBDByValIndexKey %s %s %s" % (hx(d), hx(v), hx(b"\x33" + lp(v) + lp(d))))
    lines.append("key GetREDsByDelToValDstIndexKey %s %s %s" % (hx(d), hx(v), hx(b"\x36" + lp(v) + lp(d))))

for d, s, t in ((d20, empty, v20), (d20, v20, v32), (empty, empty, empty), (a255, a255, a255), (d20, v32, empty)):
    lines.append("key GetREDKey %s %s %s %s" % (hx(d), hx(s), hx(t), hx(b"\x34" + lp(d) + bb(s) + bb(t))))
    lines.append("key GetREDByValSrcIndexKey %s %s %s %s" % (hx(d), hx(s), hx(t), hx(b"\x35" + lp(s) + bb(d) + bb(t))))
    lines.append("key GetREDByValDstIndexKey %s %s %s %s" % (hx(d), hx(s), hx(t), hx(b"\x36" + lp(t) + bb(d) + bb(s))))

for sec, nsec, off in times[:4] + times[6:]:
    for h in (0, 1, 2**63 - 1):
        text = tbytes(sec, nsec)
        lines.append("key GetValidatorQueueKey %d %d %d %d %s" % (sec, nsec, off, h,
                                                               hx(b"\x43" + be64(len(text)) + text + be64(h))))
    for a in (empty, v20):
        lines.append("key GetConsKeyRotationQueueKey %d %d %d %s %s" % (sec, nsec, off, hx(a),
                                                                      hx(b"\x91" + tbytes(sec, nsec) + lp(a))))
        lines.append("key GetConsKeyEvidenceExpiryQueueKey %d %d %d %s %s" % (sec, nsec, off, hx(a),
                                                                            hx(b"\x95" + tbytes(sec, nsec) + lp(a))))

for h in (0, 7, -1, 2**63 - 1, -(2**63)):
    lines.append("key GetConsKeyRotationApplyQueueKey %d %s %s" % (h, hx(v20), hx(b"\x94" + be64(h) + lp(v20))))
for kind in (1, 2, 3):
    lines.append("key RotationLockedConsAddrIndexValue %d %s %s" % (kind, hx(v20), hx(bytes([kind]) + lp(v20))))

# ---- the power index: tokens alone, inverted operator bytes ----
for tokens, op in ((0, v20), (999999, v20), (1000000, v20), (123456789012345, v32), (2**63 * POWER_REDUCTION - 1, d20),
                   (5 * 10**12, a255)):
    power = tokens // POWER_REDUCTION
    lines.append("power %d %s %s" % (tokens, hx(op),
                                     hx(b"\x23" + be64(power) + bytes([len(op) % 256]) + bytes(255 - c for c in op))))

# ---- share arithmetic in the held integers ----


def round_half_even(fr):
    return round(fr)  # Fraction rounds half to even


def tfs(T, S, D):
    q = D * T * 10**36 // S
    half_even = round_half_even(Fraction(q, E18))
    trunc = D * T * E18 // S
    up = -((-D * T * E18) // S)
    return half_even, trunc, up


rng = random.Random(107)
cases = [
    (1000, 1000 * E18, 1 * E18),
    (3, 2 * E18, 1 * E18),
    (1, 2 * E18, 1),      # exactly one half: rounds to even 0
    (1, 2 * E18, 3),      # one and a half: rounds to even 2
    (900, 1000 * E18, 100 * E18),
    (10**12, 10**12 * E18 + 7, 333333333333333333333),
    (7, 3 * E18, 2 * E18),
]
for _ in range(12):
    T = rng.randrange(1, 10**30)
    S = rng.randrange(1, 10**40)
    D = rng.randrange(1, S + 1)
    cases.append((T, S, D))
for T, S, D in cases:
    he, tr, up = tfs(T, S, D)
    lines.append("tfs %d %d %d %d %d %d" % (T, S, D, he, tr, up))
    remaining = S - D
    if remaining == 0:
        issued = T
    else:
        issued = he // E18
    lines.append("rds %d %d %d %d %d %d" % (T, S, D, issued, T - issued, remaining))
# the last shares take every token
for T, S in ((1000, 1000 * E18), (10**12, 10**12 * E18 + 7), (3, 2 * E18)):
    lines.append("rds %d %d %d %d %d %d" % (T, S, S, T, 0, 0))

add_cases = [
    (0, 0, 1000),
    (1000, 1000 * E18, 500),
    (900, 1000 * E18, 90),
    (10**12, 10**12 * E18 + 999999999999, 10**9 + 7),
]
for _ in range(12):
    T = rng.randrange(1, 10**30)
    S = rng.randrange(1, 10**40)
    a = rng.randrange(0, 10**25)
    add_cases.append((T, S, a))
for T, S, a in add_cases:
    if S == 0:
        issued = a * E18
    else:
        issued = S * a // T
        lines.append("sft %d %d %d %d" % (T, S, a, issued))
    lines.append("add %d %d %d %d %d %d" % (T, S, a, issued, T + a, S + issued))

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vectors.txt")
with open(out, "w") as f:
    f.write("\n".join(lines) + "\n")
