#!/usr/bin/env python3
"""Independent vectors for the fee-distribution store: key bytes built with
struct, record values written as hand-made protobuf fields, and reward
ratios divided with decimal at 18 digits, truncated.
Run by hand: python3 tests/oracles/distribution_vectors.py > tests/oracles/distribution_vectors.txt
Each line: kind, then words; "-" is the empty byte string.
"""
import struct
from decimal import Decimal, getcontext, ROUND_DOWN

getcontext().prec = 80


def lp(a):
    return b"" if not a else struct.pack("B", len(a)) + a


def le64(n):
    return struct.pack("<Q", n)


def be64(n):
    return struct.pack(">Q", n)


def h(b):
    return b.hex() if b else "-"


VAL = bytes(range(1, 21))          # 20-byte operator address
DEL = bytes(range(0xA0, 0xA0 + 20))  # 20-byte delegator address
LONG = bytes([0x33]) * 32          # 32-byte address
EMPTY = b""

# builder name, arguments, key
for name, pre in [("GetValidatorOutstandingRewardsKey", 0x02), ("GetDelegatorWithdrawAddrKey", 0x03),
                  ("GetValidatorHistoricalRewardsPrefix", 0x05), ("GetValidatorCurrentRewardsKey", 0x06),
                  ("GetValidatorAccumulatedCommissionKey", 0x07), ("GetValidatorSlashEventPrefix", 0x08)]:
    for a in (VAL, LONG, EMPTY):
        print("key1", name, h(a), h(bytes([pre]) + lp(a)))
for v, d in [(VAL, DEL), (LONG, VAL), (VAL, EMPTY)]:
    print("key2", "GetDelegatorStartingInfoKey", h(v), h(d), h(b"\x04" + lp(v) + lp(d)))
for v, p in [(VAL, 1), (VAL, 256), (LONG, 0xFFFFFFFFFFFFFFFF), (VAL, 0)]:
    print("keyn", "GetValidatorHistoricalRewardsKey", h(v), p, h(b"\x05" + lp(v) + le64(p)))
for v, height in [(VAL, 10), (LONG, 0x0102030405060708)]:
    print("keyn", "GetValidatorSlashEventKeyPrefix", h(v), height, h(b"\x08" + lp(v) + be64(height)))
for v, height, p in [(VAL, 10, 3), (LONG, 7, 0xFFFFFFFFFFFFFFFF)]:
    print("keyhp", "GetValidatorSlashEventKey", h(v), height, p, h(b"\x08" + lp(v) + be64(height) + be64(p)))


# ---- protobuf values, fields written by hand ----
def varint(n):
    out = b""
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out += bytes([b | 0x80])
        else:
            return out + bytes([b])


def fld_bytes(no, b):
    return varint(no << 3 | 2) + varint(len(b)) + b


def fld_varint(no, n):
    return b"" if n == 0 else varint(no << 3) + varint(n)


def dec_wire(text):
    # LegacyDec on the wire: the integer scaled by 10^18, decimal text.
    return str(int((Decimal(text) * (10 ** 18)).to_integral_value()))


def dec_coin(denom, amount):
    return fld_bytes(1, denom.encode()) + fld_bytes(2, dec_wire(amount).encode())


def coins(no, pairs):
    return b"".join(fld_bytes(no, dec_coin(d, a)) for d, a in pairs)


print("value", "ValidatorHistoricalRewards", h(coins(1, [("atom", "1.5"), ("stake", "0.000000000000000001")]) + fld_varint(2, 2)))
print("value", "ValidatorCurrentRewards", h(coins(1, [("stake", "10.5")]) + fld_varint(2, 7)))
print("value", "ValidatorSlashEvent", h(fld_varint(1, 3) + fld_bytes(2, dec_wire("0.05").encode())))
print("value", "DelegatorStartingInfo", h(fld_varint(1, 4) + fld_bytes(2, dec_wire("100").encode()) + fld_varint(3, 12)))
print("value", "FeePool", h(coins(1, [("stake", "5")])))
print("value", "Params", h(fld_bytes(1, dec_wire("0.02").encode()) + fld_bytes(2, b"0") + fld_bytes(3, b"0") + fld_varint(4, 1)))
print("value", "BytesValue", h(fld_bytes(1, bytes([0xCC]) * 20)))

# ---- reward ratios: amount / tokens, truncated to 18 decimals ----
q = Decimal(1).scaleb(-18)
for amount, tokens in [("10.5", 3), ("2", 3), ("1", 7), ("0.000000000000000001", 1000), ("123456.789", 1000)]:
    r = (Decimal(amount) / Decimal(tokens)).quantize(q, rounding=ROUND_DOWN)
    print("ratio", amount, tokens, format(r, "f"))

# ---- fee allocation: multiplier truncated once, each fraction and each
# product truncated, commission by the half-even product ----
def trunc(x):
    return x.quantize(q, rounding=ROUND_DOWN)


def half_even(x):
    from decimal import ROUND_HALF_EVEN
    return x.quantize(q, rounding=ROUND_HALF_EVEN)


def fmt18(x):
    return format(x.quantize(q), "f")


# case, fees "amount:denom;...", tax, powers, rate; then per validator
# "reward denom=amount|..." and "commission", and the pool's growth.
for case, fees, tax, powers, rate in [("quarter", "100:stake", "0.02", [1, 3], "0.1"),
                                      ("thirds", "100:stake", "0.02", [1, 2], "0.1"),
                                      ("fulltax", "100:stake", "1", [1, 3], "0.1"),
                                      ("zeropower", "100:stake", "0.02", [0, 4], "0.1"),
                                      ("tinydenom", "1:atom;100000000:stake", "0.02", [1, 999999999999999999], "0.1")]:
    total = sum(powers)
    fee = [(d, Decimal(a)) for a, d in (p.split(":") for p in fees.split(";"))]
    mult = [(d, trunc(a * (1 - Decimal(tax)))) for d, a in fee]
    mult = [(d, a) for d, a in mult if a != 0]
    remaining = dict(fee)
    cols = []
    for pw in powers:
        frac = trunc(Decimal(pw) / Decimal(total))
        reward = [(d, trunc(a * frac)) for d, a in mult]
        reward = [(d, a) for d, a in reward if a != 0]
        comm = [(d, half_even(a * Decimal(rate))) for d, a in reward]
        comm = [(d, a) for d, a in comm if a != 0]
        for d, a in reward:
            remaining[d] -= a
        txt = lambda cs: "|".join(f"{d}={fmt18(a)}" for d, a in cs) or "-"
        cols.append(txt(reward) + "/" + txt(comm))
    pool = "|".join(f"{d}={fmt18(a)}" for d, a in sorted(remaining.items()) if a != 0) or "-"
    print("alloc", case, fees, tax, ",".join(map(str, powers)), rate, ";".join(cols), pool)

# ---- delegation rewards: (end ratio - start ratio) * stake, truncated; a
# slash cuts the stake by (1 - fraction), truncated ----
for r0, r1, stake in [("0.5", "0.8", "100"), ("0", "0.333333333333333333", "7")]:
    print("between", r0, r1, stake, fmt18(trunc((Decimal(r1) - Decimal(r0)) * Decimal(stake))))
# ratios at the start, at the slash's period and at the end; stake, fraction
for r0, r1, r2, stake, frac in [("0", "0.1", "0.3", "100", "0.1"), ("0", "0.25", "0.5", "33", "0.333333333333333333")]:
    first = trunc((Decimal(r1) - Decimal(r0)) * Decimal(stake))
    cut = trunc(Decimal(stake) * (1 - Decimal(frac)))
    second = trunc((Decimal(r2) - Decimal(r1)) * cut)
    print("slashed", r0, r1, r2, stake, frac, fmt18(first + second), fmt18(cut))

# ---- whole coins paid and the remainder kept ----
for amount in ["10.7", "0.5", "2.75", "3.2", "0.4", "10.25"]:
    a = Decimal(amount)
    whole = a.to_integral_value(rounding=ROUND_DOWN)
    print("split", amount, int(whole), fmt18(a - whole))
