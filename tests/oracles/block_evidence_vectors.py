#!/usr/bin/env python3
"""Evidence, block-data and misbehaviour-record vectors for the engine/types
block and evidence tests, computed with hashlib and a few lines of protobuf
wire code, independently of the C++ encoders.

Run: python3 tests/oracles/block_evidence_vectors.py
"""
import hashlib


def uvarint(v):
    v &= (1 << 64) - 1
    out = b""
    while v >= 0x80:
        out += bytes([(v & 0x7F) | 0x80])
        v >>= 7
    return out + bytes([v])


def zigzag(v):
    return uvarint((v << 1) ^ (v >> 63))


def key(field, wire):
    return uvarint(field << 3 | wire)


def f_varint(field, v):
    return b"" if v == 0 else key(field, 0) + uvarint(v)


def f_bytes(field, b, always=False):
    if not b and not always:
        return b""
    return key(field, 2) + uvarint(len(b)) + b


def sha(b):
    return hashlib.sha256(b).digest()


def leaf(b):
    return sha(b"\x00" + b)


def inner(l, r):
    return sha(b"\x01" + l + r)


def root(items):
    if not items:
        return sha(b"")
    if len(items) == 1:
        return leaf(items[0])
    k = 1
    while k * 2 < len(items):
        k *= 2
    return inner(root(items[:k]), root(items[k:]))


def show(name, b):
    print(f"{name} = {b.hex().upper()}")


def timestamp(sec, nanos):
    return f_varint(1, sec) + f_varint(2, nanos)


def block_id(h, total, psh):
    return f_bytes(1, h) + f_bytes(2, f_varint(1, total) + f_bytes(2, psh), always=True)


def vote(typ, height, rnd, bid, ts, addr, idx, sig):
    return (f_varint(1, typ) + f_varint(2, height) + f_varint(3, rnd) + f_bytes(4, bid, always=True) +
            f_bytes(5, ts, always=True) + f_bytes(6, addr) + f_varint(7, idx) + f_bytes(8, sig))


# Duplicate votes: two precommits of one validator at height 3, round 1.
T_A = timestamp(1700000000, 500)
T_B = timestamp(1700000001, 500)
ADDR = b"\x0B" * 20
SIG = b"\x5A" * 64
vote_a = vote(2, 3, 1, block_id(b"\x11" * 32, 1, b"\x12" * 32), T_A, ADDR, 0, SIG)
vote_b = vote(2, 3, 1, block_id(b"\x21" * 32, 1, b"\x22" * 32), T_B, ADDR, 0, SIG)
EV_TIME = timestamp(1700000100, 0)
dve = (f_bytes(1, vote_a) + f_bytes(2, vote_b) + f_varint(3, 10) + f_varint(4, 3) +
       f_bytes(5, EV_TIME, always=True))
show("dve_bytes", dve)
show("dve_hash", sha(dve))

# The zero time is written too: seconds -62135596800.
dve_zero_time = (f_bytes(1, vote_a) + f_bytes(2, vote_b) + f_varint(3, 10) + f_varint(4, 3) +
                 f_bytes(5, timestamp(-62135596800, 0), always=True))
show("dve_zero_time_hash", sha(dve_zero_time))

show("evidence_list_one", root([dve]))
show("evidence_list_empty", root([]))

# Light-client attack: 31 bytes of the conflicting header's hash (the
# header_full vector of engine_types_vectors.py), a zero byte, then the
# signed varint of the common height.
HEADER_FULL = bytes.fromhex("A75042E5B6E8AD5A4202F40A3D0F8021C4257899B508CEB09EC3B2D2AD122B99")
for h in (1, -1, 3, 300):
    show(f"lca_hash_{h}".replace("-", "m"), sha(HEADER_FULL[:31] + b"\x00" + zigzag(h)))
show("lca_hash_empty_header_2", sha(b"\x00" * 32 + zigzag(2)))

# Block data: merkle root over the transactions' SHA-256 digests.
txs = [b"tx1", b"tx2", b"tx3"]
show("data_hash_3", root([sha(t) for t in txs]))
show("data_hash_empty", root([]))


# Misbehaviour records (olvenar.aci.Misbehavior).
def misbehavior(typ, addr, power, height, ts, total):
    val = f_bytes(1, addr) + f_varint(3, power)
    return (f_varint(1, typ) + f_bytes(2, val, always=True) + f_varint(3, height) + f_bytes(4, ts, always=True) +
            f_varint(5, total))


show("misbehavior_dve", misbehavior(1, ADDR, 3, 3, EV_TIME, 10))
# An ed25519 key of 32 bytes 0x07: its address is the first 20 bytes of its
# SHA-256.
key7 = b"\x07" * 32
show("misbehavior_lca_key7", misbehavior(2, sha(key7)[:20], 4, 2, EV_TIME, 9))


# Engine JSON of the duplicate-vote evidence above, wrapped with its name:
# 64-bit integers as strings, hashes and addresses in upper-case hex, byte
# strings in base64, times in RFC 3339 UTC without trailing zeros.
import base64
import datetime
import json


def rfc3339(sec, nanos):
    t = datetime.datetime.fromtimestamp(sec, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S")
    if nanos:
        t += "." + f"{nanos:09d}".rstrip("0")
    return t + "Z"


def vote_json(h, psh, sec):
    return {"type": 2, "height": "3", "round": 1,
            "block_id": {"hash": h.hex().upper(), "parts": {"total": 1, "hash": psh.hex().upper()}},
            "timestamp": rfc3339(sec, 500), "validator_address": ADDR.hex().upper(), "validator_index": 0,
            "signature": base64.b64encode(SIG).decode(), "extension": None, "extension_signature": None}


dve_json = {"type": "olvenar/DuplicateVoteEvidence", "value": {
    "vote_a": vote_json(b"\x11" * 32, b"\x12" * 32, 1700000000),
    "vote_b": vote_json(b"\x21" * 32, b"\x22" * 32, 1700000001),
    "TotalVotingPower": "10", "ValidatorPower": "3", "Timestamp": rfc3339(1700000100, 0)}}
print("dve_json = " + json.dumps(dve_json, separators=(",", ":")))
