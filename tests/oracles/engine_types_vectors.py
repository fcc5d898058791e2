#!/usr/bin/env python3
"""Consensus byte vectors for engine/types tests, computed with hashlib and a
few lines of protobuf wire code, independently of the C++ encoders.

Run: python3 tests/oracles/engine_types_vectors.py
"""
import hashlib
import struct


def uvarint(v):
    v &= (1 << 64) - 1
    out = b""
    while v >= 0x80:
        out += bytes([(v & 0x7F) | 0x80])
        v >>= 7
    return out + bytes([v])


def key(field, wire):
    return uvarint(field << 3 | wire)


def f_varint(field, v):
    return b"" if v == 0 else key(field, 0) + uvarint(v)


def f_bytes(field, b, always=False):
    if not b and not always:
        return b""
    return key(field, 2) + uvarint(len(b)) + b


def f_sfixed64(field, v):
    return b"" if v == 0 else key(field, 1) + struct.pack("<q", v)


def timestamp(sec, nanos):
    return f_varint(1, sec) + f_varint(2, nanos)


def delimited(b):
    return uvarint(len(b)) + b


def leaf(b):
    return hashlib.sha256(b"\x00" + b).digest()


def inner(l, r):
    return hashlib.sha256(b"\x01" + l + r).digest()


def split(n):
    k = 1
    while k * 2 < n:
        k *= 2
    return k


def root(items):
    if not items:
        return hashlib.sha256(b"").digest()
    if len(items) == 1:
        return leaf(items[0])
    k = split(len(items))
    return inner(root(items[:k]), root(items[k:]))


def canonical_block_id(h, total, psh):
    return f_bytes(1, h) + f_bytes(2, f_varint(1, total) + f_bytes(2, psh), always=True)


def canonical_vote(typ, height, rnd, bid, ts, chain):
    return (f_varint(1, typ) + f_sfixed64(2, height) + f_sfixed64(3, rnd) +
            (f_bytes(4, bid, always=True) if bid is not None else b"") +
            f_bytes(5, ts, always=True) + f_bytes(6, chain.encode()))


def canonical_proposal(height, rnd, pol, bid, ts, chain):
    return (f_varint(1, 32) + f_sfixed64(2, height) + f_sfixed64(3, rnd) + f_varint(4, pol) +
            (f_bytes(5, bid, always=True) if bid is not None else b"") +
            f_bytes(6, ts, always=True) + f_bytes(7, chain.encode()))


def commit_sig(flag, addr, ts, sig):
    return f_varint(1, flag) + f_bytes(2, addr) + f_bytes(3, ts, always=True) + f_bytes(4, sig)


ZERO_TIME = timestamp(-62135596800, 0)
T = timestamp(1700000000, 123456789)


def show(name, b):
    print(f"{name} = {b.hex().upper()}")


# Sign bytes.
show("prevote_nil", delimited(canonical_vote(1, 1, 0, None, b"", "abc")))
bid = canonical_block_id(b"\x11" * 32, 1, b"\x22" * 32)
show("precommit_block", delimited(canonical_vote(2, 5, 3, bid, T, "test-chain")))
show("vote_round_minus1", delimited(canonical_vote(1, 1, -1, None, b"", "abc")))
show("proposal_pol_minus1", delimited(canonical_proposal(7, 2, -1, None, T, "abc")))
show("proposal_pol_zero", delimited(canonical_proposal(7, 2, 0, None, T, "abc")))
show("empty_hash_block_id", delimited(canonical_vote(1, 1, 0, canonical_block_id(b"", 3, b""), b"", "abc")))
show("long_chain_vote", delimited(canonical_vote(1, 1, 0, None, b"", "c" * 120)))
ext = b"ext-bytes"
show("vote_extension", delimited(f_bytes(1, ext) + f_sfixed64(2, 5) + f_sfixed64(3, 3) + f_bytes(4, b"test-chain")))

# Commit signatures and the commit hash.
absent = commit_sig(1, b"", ZERO_TIME, b"")
show("absent_commit_sig", absent)
signed = commit_sig(2, b"\xAA" * 20, T, b"\xBB" * 64)
nil_sig = commit_sig(3, b"\xCC" * 20, T, b"\xDD" * 64)
show("commit_hash", root([absent, signed, nil_sig]))

# Headers.
def consensus(block, app):
    return f_varint(1, block) + f_varint(2, app)


def wrap_bytes(b):
    return f_bytes(1, b)


def wrap_int(v):
    return f_varint(1, v)


def block_id_msg(h, total, psh):
    return f_bytes(1, h) + f_bytes(2, f_varint(1, total) + f_bytes(2, psh), always=True)


full = [
    consensus(11, 1),
    wrap_bytes(b"test-chain"),
    wrap_int(3),
    T,
    block_id_msg(b"\x01" * 32, 2, b"\x02" * 32),
    wrap_bytes(b"\x03" * 32),
    wrap_bytes(b"\x04" * 32),
    wrap_bytes(b"\x05" * 32),
    wrap_bytes(b"\x06" * 32),
    wrap_bytes(b"\x07" * 32),
    wrap_bytes(b"\x08" * 20),
    wrap_bytes(b"\x09" * 32),
    wrap_bytes(b"\x0A" * 32),
    wrap_bytes(b"\x0B" * 20),
]
show("header_full", root(full))
empties = [consensus(11, 0), b"", b"", ZERO_TIME, block_id_msg(b"", 0, b""), b"", b"",
           wrap_bytes(b"\x05" * 32), b"", b"", b"", b"", b"", b""]
show("header_empties_leaf4", empties[4])
show("header_empties", root(empties))

# Consensus parameters.
hp = f_varint(1, 55600190) + f_varint(2, -1)
show("hashed_params", hp)
show("params_hash", hashlib.sha256(hp).digest())
