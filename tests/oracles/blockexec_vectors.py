#!/usr/bin/env python3
"""Results hashes of block execution: the deterministic part of each
transaction result (code, data, gas wanted, gas used) in hand-rolled
protobuf, under the RFC 6962 merkle tree over hashlib. Negative gas is a
ten-byte two's-complement varint."""
import hashlib

def varint(n):
    out = b""
    n &= (1 << 64) - 1
    while n >= 0x80:
        out += bytes([(n & 0x7F) | 0x80]); n >>= 7
    return out + bytes([n])

def field(num, wt, payload):
    return varint((num << 3) | wt) + payload

def ld(num, b):
    return field(num, 2, varint(len(b)) + b)

def merkle(items):
    if not items:
        return hashlib.sha256(b"").digest()
    if len(items) == 1:
        return hashlib.sha256(b"\x00" + items[0]).digest()
    k = 1
    while k * 2 < len(items):
        k *= 2
    return hashlib.sha256(b"\x01" + merkle(items[:k]) + merkle(items[k:])).digest()

def result(code=0, data=b"", gw=0, gu=0):
    out = b""
    if code: out += field(1, 0, varint(code))
    if data: out += ld(2, data)
    if gw: out += field(5, 0, varint(gw))
    if gu: out += field(6, 0, varint(gu))
    return out

res = [result(code=300, data=b"x" * 200, gw=-1, gu=1 << 40), result(), result(code=1, gw=5),
       result(data=b"\x00", gu=-7), result(code=4294967295)]
print("results_hash_5", merkle(res).hex())
