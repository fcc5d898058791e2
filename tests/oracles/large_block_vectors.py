#!/usr/bin/env python3
"""Hashes of a large block (5,003 transactions of 1,000 to 1,096 bytes, about
5 MB): its data hash, its header hash and the part-set hash of its protobuf
bytes cut into 64 KiB parts, computed with hashlib and a few lines of
protobuf wire code, independently of the C++ encoders. Large enough that the
engine hashes it on several threads.

Run: python3 tests/oracles/large_block_vectors.py
"""
import hashlib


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


def timestamp(sec, nanos):
    return f_varint(1, sec) + f_varint(2, nanos)


def sha(b):
    return hashlib.sha256(b).digest()


def split(n):
    k = 1
    while k * 2 < n:
        k *= 2
    return k


def root(leaves):
    """Merkle root over leaf hashes already computed."""
    if not leaves:
        return sha(b"")
    if len(leaves) == 1:
        return leaves[0]
    k = split(len(leaves))
    return sha(b"\x01" + root(leaves[:k]) + root(leaves[k:]))


def root_of(items):
    return root([sha(b"\x00" + it) for it in items])


def block_id_msg(h, total, psh):
    return f_bytes(1, h) + f_bytes(2, f_varint(1, total) + f_bytes(2, psh), always=True)


def tx(i):
    size = 1000 + i % 97
    return str(10000000 + i).encode() + bytes([i % 251]) * (size - 8)


txs = [tx(i) for i in range(5003)]
data_hash = root_of([sha(t) for t in txs])

last_bid = block_id_msg(b"h" * 32, 1, b"p" * 32)
sigs = [f_varint(1, 2) + f_bytes(2, bytes([ord("a") + i]) * 20) + f_bytes(3, timestamp(1700000000, i), always=True) +
        f_bytes(4, b"s" * 64) for i in range(4)]
commit = f_varint(1, 9) + f_bytes(3, last_bid, always=True) + b"".join(f_bytes(4, s, always=True) for s in sigs)
last_commit_hash = root_of(sigs)
evidence_hash = sha(b"")

version = f_varint(1, 11)
T = timestamp(1700000000, 0)
fields = [
    (1, version), (2, b"oracle-chain"), (3, 10), (4, T), (5, last_bid), (6, last_commit_hash), (7, data_hash),
    (8, b"v" * 32), (9, b"v" * 32), (10, b"k" * 32), (11, b"a" * 32), (12, b"r" * 32), (13, evidence_hash),
    (14, b"a" * 20),
]
# The header hash: the merkle root over each field as its own record; the
# header bytes: the same fields in one message.
hash_items = []
header = b""
for num, v in fields:
    if num == 3:
        hash_items.append(f_varint(1, v))
        header += f_varint(3, v)
    elif num in (1, 4, 5):
        hash_items.append(v)
        header += f_bytes(num, v, always=True)
    else:
        hash_items.append(f_bytes(1, v))
        header += f_bytes(num, v)
block_hash = root_of(hash_items)

data = b"".join(f_bytes(1, t, always=True) for t in txs)
block = f_bytes(1, header, always=True) + f_bytes(2, data, always=True) + f_bytes(3, b"", always=True) + \
    f_bytes(4, commit, always=True)
parts = [block[i:i + 65536] for i in range(0, len(block), 65536)]

print(f"data_hash = {data_hash.hex().upper()}")
print(f"block_hash = {block_hash.hex().upper()}")
print(f"block_bytes = {len(block)}")
print(f"part_total = {len(parts)}")
print(f"part_set_hash = {root_of(parts).hex().upper()}")
