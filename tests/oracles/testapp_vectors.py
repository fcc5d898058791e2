#!/usr/bin/env python3
"""App hashes of the engine's test application (engine/aci/testapp): SHA-256
over the pairs in key order, each as uvarint(len(key)) key uvarint(len(value))
value, computed with hashlib.

Run: python3 tests/oracles/testapp_vectors.py
Output: tests/oracles/testapp_vectors.txt (name and hex per line).
"""
import hashlib
import os


def uvarint(v):
    out = b""
    while v >= 0x80:
        out += bytes([(v & 0x7F) | 0x80])
        v >>= 7
    return out + bytes([v])


def app_hash(state):
    body = b""
    for k in sorted(state):
        body += uvarint(len(k)) + k + uvarint(len(state[k])) + state[k]
    return hashlib.sha256(body).hexdigest()


vectors = [
    ("Empty", app_hash({})),
    # Block 1: "a=1", "b=2", "bad", "a=3" (a later pair wins).
    ("AfterBlock1", app_hash({b"a": b"3", b"b": b"2"})),
    # Block 2: "c=x=y" (the value is everything after the first '=').
    ("AfterBlock2", app_hash({b"a": b"3", b"b": b"2", b"c": b"x=y"})),
    # A key of 200 bytes: its length takes two varint bytes.
    ("LongKey", app_hash({b"k" * 200: b""})),
]

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "testapp_vectors.txt")
with open(out, "w") as f:
    for name, value in vectors:
        f.write(f"{name} {value}\n")
print(open(out).read(), end="")
