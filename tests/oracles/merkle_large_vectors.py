#!/usr/bin/env python3
"""Merkle roots of lists large enough to be hashed on several threads, for
list lengths on both sides of the powers of two, computed with hashlib.

Item i of a list of n items: L = 2^20 // n + 1 bytes of the buffer
B[k] = k * 7 % 256, from offset i * 7919 % 4096.

Run: python3 tests/oracles/merkle_large_vectors.py
"""
import hashlib

B = bytes(k * 7 % 256 for k in range((1 << 20) + 8192))


def split(n):
    k = 1
    while k * 2 < n:
        k *= 2
    return k


def root(items):
    if len(items) == 1:
        return hashlib.sha256(b"\x00" + items[0]).digest()
    k = split(len(items))
    return hashlib.sha256(b"\x01" + root(items[:k]) + root(items[k:])).digest()


for n in [2, 3, 7, 16, 17, 33, 63, 64, 65, 100, 1000, 1025, 4097]:
    size = (1 << 20) // n + 1
    items = [B[i * 7919 % 4096:i * 7919 % 4096 + size] for i in range(n)]
    print(f'{{{n}, "{root(items).hex().upper()}"}},')
