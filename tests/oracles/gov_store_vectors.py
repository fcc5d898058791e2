#!/usr/bin/env python3
"""Independent vectors for the governance store layout: keys and values
built with struct and plain byte strings.
Run by hand: python3 tests/oracles/gov_store_vectors.py > tests/oracles/gov_store_vectors.txt
Each line: name, a tab, the bytes in hex ("-" for none).
"""
import struct


def be64(n):
    return struct.pack(">Q", n)


def lp(a):
    return struct.pack("B", len(a)) + a


def h(b):
    return b.hex() if b else "-"


ADDR20 = bytes(range(1, 21))
ADDR32 = bytes([0x33]) * 32
T = b"2024-01-02T03:04:05.000000006"
assert len(T) == 29

rows = [
    ("deposit_5_addr20", b"\x10" + be64(5) + lp(ADDR20)),
    ("vote_5_addr32", b"\x20" + be64(5) + lp(ADDR32)),
    ("active_7_key", b"\x01" + T + be64(7)),
    ("active_7_value", be64(7)),
    ("inactive_7_key", b"\x02" + T + be64(7)),
    ("proposal_1", b"\x00" + be64(1)),
    ("proposal_2", b"\x00" + be64(2)),
    ("proposal_256", b"\x00" + be64(256)),
    ("proposal_id_key", b"\x03"),
    ("proposal_id_value_9", be64(9)),
    ("voting_period_7_key", b"\x04" + be64(7)),
    ("voting_period_value", b"\x01"),
    ("params_key", b"\x30"),
    ("constitution_key", b"\x31"),
    ("constitution_value", "Be kind.".encode()),
]
for name, b in rows:
    print(name + "\t" + h(b))
