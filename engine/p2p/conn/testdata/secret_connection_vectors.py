#!/usr/bin/env python3
"""Vectors of the secret connection's handshake for fixed keys, from Python's
`cryptography` (X25519, ChaCha20-Poly1305, Ed25519), HKDF-SHA256 built on
hmac, and the independent Merlin of engine/crypto/merlin/testdata.

    python3 engine/p2p/conn/testdata/secret_connection_vectors.py

prints the values that secret_connection_test.cc holds.
"""
import hashlib
import hmac
import os
import sys

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../../crypto/merlin/testdata"))
from merlin_oracle import Transcript  # noqa: E402

TRANSCRIPT = b"zarvik/p2p/secret-connection/transcript/v1.0"
LOWER = b"zarvik/p2p/ephkey/lower/v1"
UPPER = b"zarvik/p2p/ephkey/upper/v1"
DH = b"x25519-ss"
CHALLENGE = b"zarvik/p2p/authmac/v1"
INFO = b"zarvik/p2p/secret-connection/hkdf/recv-send-key/v1"
assert [len(x) for x in (TRANSCRIPT, LOWER, UPPER, DH, CHALLENGE, INFO)] == [44, 26, 26, 9, 21, 50]


def raw(pub):
    return pub.public_bytes(Encoding.Raw, PublicFormat.Raw)


def hkdf_sha256(ikm, info, n):
    prk = hmac.new(b"\x00" * 32, ikm, hashlib.sha256).digest()
    out, t, i = b"", b"", 1
    while len(out) < n:
        t = hmac.new(prk, t + info + bytes([i]), hashlib.sha256).digest()
        out += t
        i += 1
    return out[:n]


def varint(n):
    out = bytearray()
    while n >= 0x80:
        out.append(n & 0x7F | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def nonce(counter):
    return b"\x00" * 4 + counter.to_bytes(8, "little")


eph_a_priv = bytes(range(1, 33))
eph_b_priv = bytes(range(33, 65))
ed_a_seed = b"\xa1" * 32
ed_b_seed = b"\xb2" * 32

eph_a_pub = raw(X25519PrivateKey.from_private_bytes(eph_a_priv).public_key())
eph_b_pub = raw(X25519PrivateKey.from_private_bytes(eph_b_priv).public_key())
ed_a = Ed25519PrivateKey.from_private_bytes(ed_a_seed)
ed_a_pub = raw(ed_a.public_key())
ed_b_pub = raw(Ed25519PrivateKey.from_private_bytes(ed_b_seed).public_key())

lo, hi = sorted([eph_a_pub, eph_b_pub])
a_least = eph_a_pub == lo
dh = X25519PrivateKey.from_private_bytes(eph_a_priv).exchange(X25519PublicKey.from_public_bytes(eph_b_pub))
t = Transcript(TRANSCRIPT)
t.append_message(LOWER, lo)
t.append_message(UPPER, hi)
t.append_message(DH, dh)
challenge = t.challenge_bytes(CHALLENGE, 32)
okm = hkdf_sha256(dh, INFO, 96)
a_recv, a_send = (okm[:32], okm[32:64]) if a_least else (okm[32:64], okm[:32])

sig = ed_a.sign(challenge)
pub_key_msg = b"\x0a\x20" + ed_a_pub                      # PublicKey{ed25519}
auth = b"\x0a" + varint(len(pub_key_msg)) + pub_key_msg + b"\x12\x40" + sig
delimited = varint(len(auth)) + auth
frame = len(delimited).to_bytes(4, "little") + delimited + b"\x00" * (1028 - 4 - len(delimited))
sealed = ChaCha20Poly1305(a_send).encrypt(nonce(0), frame, None)
assert len(sealed) == 1044

print("eph A priv       ", eph_a_priv.hex().upper())
print("eph B priv       ", eph_b_priv.hex().upper())
print("ed A pub         ", ed_a_pub.hex().upper())
print("ed B pub         ", ed_b_pub.hex().upper())
print("exchange A       ", ("220A20" + eph_a_pub.hex()).upper())
print("exchange B       ", ("220A20" + eph_b_pub.hex()).upper())
print("A is least       ", a_least)
print("dh               ", dh.hex().upper())
print("challenge        ", challenge.hex().upper())
print("A recv key       ", a_recv.hex().upper())
print("A send key       ", a_send.hex().upper())
print("A auth frame sha256", hashlib.sha256(sealed).hexdigest().upper())
print("A auth frame head", sealed[:48].hex().upper())
print("A auth frame tag ", sealed[-16:].hex().upper())
