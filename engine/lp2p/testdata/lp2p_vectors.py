#!/usr/bin/env python3
"""Peer IDs of fixed keys for keys_test.cc, from python3-cryptography's keys
and a base58 written from the alphabet (the Bitcoin one).

Run: python3 engine/lp2p/testdata/lp2p_vectors.py
"""
import hashlib

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def b58(b):
    n = int.from_bytes(b, "big")
    out = ""
    while n:
        n, r = divmod(n, 58)
        out = ALPHABET[r] + out
    return "1" * (len(b) - len(b.lstrip(b"\0"))) + out


def pubkey_record(typ, data):
    return bytes([0x08, typ, 0x12, len(data)]) + data


def peer_id(record):
    return b58(bytes([0x00, len(record)]) + record)


raw = serialization.Encoding.Raw, serialization.PublicFormat.Raw
ed = Ed25519PrivateKey.from_private_bytes(bytes(range(1, 33))).public_key().public_bytes(*raw)
print("ed25519 record", pubkey_record(1, ed).hex())
print("ed25519 peer id", peer_id(pubkey_record(1, ed)))

# secp256k1: the secret is SHA-256 of "lp2p-secp" (the engine's
# GenPrivKeySecp256k1 rule is not used: the secret is given as raw bytes).
secret = hashlib.sha256(b"lp2p-secp").digest()
k = ec.derive_private_key(int.from_bytes(secret, "big"), ec.SECP256K1())
comp = k.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.CompressedPoint)
print("secp256k1 secret", secret.hex())
print("secp256k1 peer id", peer_id(pubkey_record(2, comp)))
for text in [b"", b"\0\0\x01", b"Hello World!", bytes(range(1, 33))]:
    print("base58", text.hex(), b58(text))
