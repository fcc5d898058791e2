#!/usr/bin/python3
"""Keyring records and legacy Lodex key entries written independently of the
C++ code: protobuf and Lodex bytes laid out by hand, secp256k1 public keys
from python3-cryptography, digests from hashlib.

Run: /usr/bin/python3 tests/oracles/keyring_vectors.py
Output: lines pasted into framework/crypto/keyring/keyring_ops_test.cc:
  the stored form of a multi and an offline record, and a keyring of the
  four legacy kinds (entry key, data hex) with its address entries.
"""
import hashlib
import os
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from armor_vectors import lodex_prefix as prefix  # noqa: E402


def uvarint(n):
    out = bytearray()
    while n >= 0x80:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def ld(num, payload):
    return uvarint(num << 3 | 2) + uvarint(len(payload)) + payload


def vi(num, v):
    return b"" if v == 0 else uvarint(num << 3) + uvarint(v)


def secret(n):
    return bytes([n]) * 32


def pub(sec):
    k = ec.derive_private_key(int.from_bytes(sec, "big"), ec.SECP256K1())
    return k.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.CompressedPoint)


def address(pk):
    return hashlib.new("ripemd160", hashlib.sha256(pk).digest()).digest()


def any_(url, value):
    return ld(1, url.encode()) + ld(2, value)


def pb_secp_pub(pk):
    return any_("/halvoro.crypto.secp256k1.PubKey", ld(1, pk))


def pb_multisig(threshold, pks):
    return any_("/halvoro.crypto.multisig.LegacyLodexPubKey",
                vi(1, threshold) + b"".join(ld(2, pb_secp_pub(p)) for p in pks))


# Lodex: a bytes-form key behind an interface is its name prefix and the
# bytes with their length; a record is its fields, zero values left out.
def lx_pub(pk):
    return prefix("olvenar/PubKeySecp256k1") + uvarint(len(pk)) + pk


def lx_priv(sk):
    return prefix("olvenar/PrivKeySecp256k1") + uvarint(len(sk)) + sk


def lx_multisig(threshold, pks):
    return prefix("olvenar/PubKeyMultisigThreshold") + vi(1, threshold) + b"".join(ld(2, lx_pub(p)) for p in pks)


def lx_entry(name, fields):
    body = prefix(name) + fields
    return uvarint(len(body)) + body


def main():
    a, b, c = pub(secret(1)), pub(secret(2)), pub(secret(3))
    multi = ld(1, b"m") + ld(2, pb_multisig(2, [a, b, c])) + b"\x2a\x00"
    print("multi_record", multi.hex())
    offline = ld(1, b"o") + ld(2, pb_secp_pub(a)) + b"\x32\x00"
    print("offline_record", offline.hex())

    entries = []
    local = ld(1, b"alice") + ld(2, lx_pub(a)) + ld(3, lx_priv(secret(1))) + ld(4, b"secp256k1")
    entries.append(("alice", lx_entry("crypto/keys/localInfo", local), address(a)))
    path = vi(1, 44) + vi(2, 118) + vi(3, 2) + vi(4, 1) + vi(5, 7)
    ledger = ld(1, b"bob") + ld(2, lx_pub(b)) + ld(3, path) + ld(4, b"secp256k1")
    entries.append(("bob", lx_entry("crypto/keys/ledgerInfo", ledger), address(b)))
    offline = ld(1, b"carol") + ld(2, lx_pub(c)) + ld(3, b"secp256k1")
    entries.append(("carol", lx_entry("crypto/keys/offlineInfo", offline), address(c)))
    msig = lx_multisig(2, [a, b, c])
    members = b"".join(ld(4, ld(1, lx_pub(p)) + vi(2, 1)) for p in [a, b, c])
    multi_info = ld(1, b"dave") + ld(2, msig) + vi(3, 2) + members
    entries.append(("dave", lx_entry("crypto/keys/multiInfo", multi_info), hashlib.sha256(msig).digest()[:20]))
    # A local entry without its private key cannot be converted.
    nokey = ld(1, b"erin") + ld(2, lx_pub(a)) + ld(4, b"secp256k1")
    entries.append(("erin", lx_entry("crypto/keys/localInfo", nokey), None))
    for name, data, addr in entries:
        print("legacy", name, data.hex(), addr.hex() if addr else "-")


if __name__ == "__main__":
    main()
