#!/usr/bin/env python3
"""Noise_XX_25519_ChaChaPoly_SHA256 handshake vectors for noise_test.cc, from
python3-cryptography's X25519 and ChaCha20-Poly1305 and hashlib's SHA-256,
following the Noise Protocol Framework (revision 34) step by step: the three
messages of a handshake with fixed static and ephemeral keys, an empty
prologue and the payloads below, the handshake hash, and one transport
message each way.

Run: python3 engine/lp2p/noise/testdata/noise_vectors.py
"""
import hashlib
import hmac

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305

NAME = b"Noise_XX_25519_ChaChaPoly_SHA256"


def pub(priv):
    return X25519PrivateKey.from_private_bytes(priv).public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def dh(priv, pub_bytes):
    return X25519PrivateKey.from_private_bytes(priv).exchange(X25519PublicKey.from_public_bytes(pub_bytes))


def hkdf2(ck, ikm):
    temp = hmac.new(ck, ikm, hashlib.sha256).digest()
    o1 = hmac.new(temp, b"\x01", hashlib.sha256).digest()
    o2 = hmac.new(temp, o1 + b"\x02", hashlib.sha256).digest()
    return o1, o2


class Cipher:
    def __init__(self, k=None):
        self.k, self.n = k, 0

    def enc(self, ad, p):
        if self.k is None:
            return p
        c = ChaCha20Poly1305(self.k).encrypt(b"\0" * 4 + self.n.to_bytes(8, "little"), p, ad)
        self.n += 1
        return c

    def dec(self, ad, c):
        if self.k is None:
            return c
        p = ChaCha20Poly1305(self.k).decrypt(b"\0" * 4 + self.n.to_bytes(8, "little"), c, ad)
        self.n += 1
        return p


class Side:
    def __init__(self, s, e):
        self.s, self.e = s, e
        self.h = NAME
        self.ck = NAME
        self.c = Cipher()
        self.mix_hash(b"")  # the prologue

    def mix_hash(self, d):
        self.h = hashlib.sha256(self.h + d).digest()

    def mix_key(self, ikm):
        self.ck, k = hkdf2(self.ck, ikm)
        self.c = Cipher(k)

    def enc_hash(self, p):
        c = self.c.enc(self.h, p)
        self.mix_hash(c)
        return c

    def dec_hash(self, c):
        p = self.c.dec(self.h, c)
        self.mix_hash(c)
        return p


S_I, E_I = bytes(range(1, 33)), bytes(range(33, 65))
S_R, E_R = bytes(range(65, 97)), bytes(range(97, 129))
P1, P2, P3 = b"", b"responder payload", b"initiator payload"

i, r = Side(S_I, E_I), Side(S_R, E_R)
# -> e
m1 = pub(E_I)
i.mix_hash(pub(E_I))
m1 += i.enc_hash(P1)
r.mix_hash(m1[:32])
assert r.dec_hash(m1[32:]) == P1
# <- e, ee, s, es
m2 = pub(E_R)
r.mix_hash(pub(E_R))
r.mix_key(dh(E_R, pub(E_I)))
m2 += r.enc_hash(pub(S_R))
r.mix_key(dh(S_R, pub(E_I)))
m2 += r.enc_hash(P2)
i.mix_hash(m2[:32])
i.mix_key(dh(E_I, m2[:32]))
rs = i.dec_hash(m2[32:80])
i.mix_key(dh(E_I, rs))
assert i.dec_hash(m2[80:]) == P2
# -> s, se
m3 = i.enc_hash(pub(S_I))
i.mix_key(dh(S_I, pub(E_R)))
m3 += i.enc_hash(P3)
r_rs = r.dec_hash(m3[:48])
r.mix_key(dh(E_R, r_rs))
assert r.dec_hash(m3[48:]) == P3
assert i.h == r.h
k1, k2 = hkdf2(i.ck, b"")
t_ir = Cipher(k1).enc(b"", b"hello")
t_ri = Cipher(k2).enc(b"", b"world")
for name, v in [("m1", m1), ("m2", m2), ("m3", m3), ("h", i.h), ("init to resp", t_ir), ("resp to init", t_ri)]:
    print(f"{name}: {v.hex()}")
