#!/usr/bin/env python3
"""Independent vectors for the slashing store: key bytes built with struct,
bitmap chunks packed word by word, records written as hand-made protobuf
fields, and the minimum signed count rounded half to even with decimal.
Run by hand: python3 tests/oracles/slashing_vectors.py > tests/oracles/slashing_vectors.txt
Each line: kind, then words; "-" is the empty byte string.
"""
import struct
from decimal import Decimal, ROUND_HALF_EVEN, getcontext

getcontext().prec = 80


def lp(a):
    return b"" if not a else struct.pack("B", len(a)) + a


def h(b):
    return b.hex() if b else "-"


CONS = bytes(range(1, 21))      # 20-byte consensus address
LONG = bytes([0x44]) * 32       # 32-byte address
SHORT = bytes([0x07]) * 3       # 3-byte address

# builder, address, key
for name, pre in [("ValidatorSigningInfoKey", 0x01), ("ValidatorMissedBlockBitmapPrefixKey", 0x02),
                  ("AddrPubkeyRelationKey", 0x03)]:
    for a in (CONS, LONG, SHORT, b""):
        print("key", name, h(a), h(bytes([pre]) + lp(a)))
# chunk keys: address, chunk index, key
for a, c in [(CONS, 0), (CONS, 1), (CONS, 2), (CONS, 256), (LONG, 0xFFFFFFFFFFFFFFFF)]:
    print("chunkkey", h(a), c, h(b"\x02" + lp(a) + struct.pack("<Q", c)))


def chunk(positions, nbits=1024):
    words = [0] * ((nbits + 63) // 64)
    for p in positions:
        words[p // 64] |= 1 << (p % 64)
    return struct.pack(">Q", nbits) + b"".join(struct.pack(">Q", w) for w in words)


# chunk value: comma list of set positions ("-" none), value
for ps in [[], [5], [0, 63, 64, 1023], list(range(0, 1024, 7))]:
    print("chunk", ",".join(map(str, ps)) if ps else "-", h(chunk(ps)))


# ---- protobuf, by hand ----
def varint(n):
    n &= (1 << 64) - 1
    out = b""
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out += bytes([b | 0x80])
        else:
            return out + bytes([b])


def key(field, wire):
    return varint(field << 3 | wire)


def f_varint(field, n):
    return b"" if n == 0 else key(field, 0) + varint(n)


def f_bytes(field, b, always=False):
    return b"" if (not b and not always) else key(field, 2) + varint(len(b)) + b


def timestamp(sec, nanos):
    return f_varint(1, sec) + f_varint(2, nanos)


def signing_info(addr, start, offset, sec, nanos, tomb, missed):
    return (f_bytes(1, addr.encode()) + f_varint(2, start) + f_varint(3, offset)
            + f_bytes(4, timestamp(sec, nanos), True) + f_varint(5, 1 if tomb else 0) + f_varint(6, missed))


# info: address text, start, offset, seconds, nanos, tombstoned, missed, bytes
for row in [("-", 0, 0, 0, 0, False, 0),
            ("halvorovalcons1abc", 1000, 151, 1700000600, 5, True, 51),
            ("x", -1, 7, 0, 999999999, False, 1)]:
    a = "" if row[0] == "-" else row[0]
    print("info", *[str(v).lower() for v in row], h(signing_info(a, *row[1:])))


def dec_wire(d):
    return str(int(Decimal(d) * 10**18)).encode()


def params(window, minsig, jail_s, ds, dt):
    return (f_varint(1, window) + f_bytes(2, dec_wire(minsig), True)
            + f_bytes(3, f_varint(1, jail_s), True)
            + f_bytes(4, dec_wire(ds), True) + f_bytes(5, dec_wire(dt), True))


# params: window, min signed, jail seconds, double-sign, downtime, bytes
for row in [(100, "0.5", 600, "0.05", "0.01"), (0, "0", 0, "0", "0"), (15, "1", 60, "1", "0.000000000000000001")]:
    print("params", *row, h(params(*row)))

# minimum signed per window: window, fraction, minimum
for w, f in [(100, "0.5"), (15, "0.5"), (13, "0.5"), (3, "0.5"), (10, "0.55"), (10, "0.65"), (7, "0.3"), (1, "1"),
             (1000, "0.000000000000000001")]:
    print("minsigned", w, f, int((Decimal(f) * w).quantize(Decimal(1), rounding=ROUND_HALF_EVEN)))
