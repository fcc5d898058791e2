#!/usr/bin/env python3
"""Lodex name prefixes and encodings, computed with hashlib alone.

Run by hand; the printed values are pasted into the Lodex tests.
"""
import hashlib


def prefix(name):
    h = hashlib.sha256(name.encode()).digest()
    i = 0
    while h[i] == 0:
        i += 1
    disamb = h[i:i + 3]
    i += 3
    while h[i] == 0:
        i += 1
    return disamb, h[i:i + 4]


def uvarint(n):
    out = bytearray()
    while n >= 0x80:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def field(num, wire, payload):
    if wire == 0:
        return uvarint(num << 3) + uvarint(payload)
    return uvarint(num << 3 | 2) + uvarint(len(payload)) + payload


for n in ["olvenar/PubKeySecp256k1", "olvenar/PubKeyEd25519", "olvenar/PubKeyMultisigThreshold",
          "halvoro-sdk/StdTx", "test/Leaf", "test/Node", "halvoro-sdk/testdata/MsgWithAny"]:
    d, p = prefix(n)
    print(f"{n}: disamb {d.hex().upper()} prefix {p.hex().upper()}")

# StdSignature{secp256k1 key 02 01..20 (33 bytes), 64 zero bytes}
key = bytes([2] + list(range(1, 33)))
_, p = prefix("olvenar/PubKeySecp256k1")
iface = p + uvarint(len(key)) + key
sig = field(1, 2, iface) + field(2, 2, bytes(64))
print("StdSignature", len(sig), sig.hex().upper())

# 2-of-3 multisig over secp256k1 keys 02 i i ... (33 bytes, i = 1, 2, 3)
members = [bytes([2] + [i] * 32) for i in (1, 2, 3)]
_, mp = prefix("olvenar/PubKeyMultisigThreshold")
body = field(1, 0, 2)
for m in members:
    body += field(2, 2, p + uvarint(33) + m)
multisig = mp + body
print("multisig", multisig.hex().upper())
print("multisig address", hashlib.sha256(multisig).digest()[:20].hex().upper())

import base64
print("key base64", base64.b64encode(key).decode())
for m in members:
    print("member base64", base64.b64encode(m).decode())
# A message {1 key: Any(secp256k1 key), 2 note: "hi"} under its name
_, tp = prefix("halvoro-sdk/testdata/MsgWithAny")
print("MsgWithAny", (tp + field(1, 2, iface) + field(2, 2, b"hi")).hex().upper())
