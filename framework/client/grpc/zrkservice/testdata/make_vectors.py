#!/usr/bin/env python3
"""Vectors for the engine-info service tests: bech32 consensus addresses and
the packed ed25519 key a validator carries (the bech32 writer is the debug
commands' oracle). Run: python3 make_vectors.py > vectors.txt"""
import hashlib
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "debug", "testdata"))
from make_vectors import bech32  # noqa: E402

proposer = bytes(range(1, 21))
print("proposer_hex", proposer.hex())
print("proposer_bech32", bech32("halvorovalcons", proposer))
pub = bytes([0x11] * 32)
print("valkey_hex", pub.hex())
addr = hashlib.sha256(pub).digest()[:20]
print("valaddr_hex", addr.hex())
print("valaddr_bech32", bech32("halvorovalcons", addr))
print("valkey_any_value", (b"\x0a\x20" + pub).hex())
