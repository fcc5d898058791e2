#!/usr/bin/env python3
"""State files of the file signer after fixed signing requests, made with
python3-cryptography's ed25519 and a few lines of protobuf wire code,
independently of the C++ encoders. Prints C++ constants for file_test.cc.

Run: python3 engine/privval/testdata/file_pv_vectors.py

The key is the ed25519 key of seed 01 02 .. 20; the chain id "test-chain";
the block hash 32 bytes of 0x11, its part set 1 part with hash 32 bytes of
0x22; timestamps 1700000000 s + 500 ns (the "later" vote: + 7 s).
"""
import base64
import json
import struct

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey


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


def f_sfixed64(field, v):
    return b"" if v == 0 else key(field, 1) + struct.pack("<q", v)


def delimited(b):
    return uvarint(len(b)) + b


CHAIN = "test-chain"
BLOCK = f_bytes(1, b"\x11" * 32) + f_bytes(2, f_varint(1, 1) + f_bytes(2, b"\x22" * 32), always=True)


def ts(sec, nanos=500):
    return f_varint(1, sec) + f_varint(2, nanos)


def vote(typ, height, rnd, block, sec):
    return delimited(f_varint(1, typ) + f_sfixed64(2, height) + f_sfixed64(3, rnd) +
                     (f_bytes(4, BLOCK, always=True) if block else b"") +
                     f_bytes(5, ts(sec), always=True) + f_bytes(6, CHAIN.encode()))


def proposal(height, rnd, pol, sec):
    return delimited(f_varint(1, 32) + f_sfixed64(2, height) + f_sfixed64(3, rnd) + f_varint(4, pol) +
                     f_bytes(5, BLOCK, always=True) + f_bytes(6, ts(sec), always=True) +
                     f_bytes(7, CHAIN.encode()))


def extension(ext, height, rnd):
    return delimited(f_bytes(1, ext) + f_sfixed64(2, height) + f_sfixed64(3, rnd) + f_bytes(4, CHAIN.encode()))


priv = Ed25519PrivateKey.from_private_bytes(bytes(range(1, 33)))


def state(height, rnd, step, sign_bytes):
    sig = priv.sign(sign_bytes)
    # The layout of json.dumps(indent=2) is the file's: two spaces, one
    # member a line, no final line break.
    return json.dumps({"height": str(height), "round": rnd, "step": step,
                       "signature": base64.b64encode(sig).decode(),
                       "signbytes": sign_bytes.hex().upper()}, indent=2), sig


def emit(name, text):
    print(f'constexpr char {name}[] = R"({text})";')


T = 1700000000
cases = [
    ("kStateAfterProposal", 1, 0, 1, proposal(1, 0, -1, T)),
    ("kStateAfterPrevote", 1, 0, 2, vote(1, 1, 0, True, T)),
    ("kStateAfterPrecommit", 1, 0, 3, vote(2, 1, 0, True, T)),
    ("kStateAfterNilPrecommit", 2, 3, 3, vote(2, 2, 3, False, T)),
]
for name, h, r, s, sb in cases:
    text, sig = state(h, r, s, sb)
    emit(name, text)
ext_sig = priv.sign(extension(b"ext", 1, 0))
print(f'constexpr char kPrecommitExtSigB64[] = "{base64.b64encode(ext_sig).decode()}";')
# A precommit at height 7 round 2 for the block, the signed record the
# loading tests start from.
text, _ = state(7, 2, 3, vote(2, 7, 2, True, T))
emit("kSignedStateFile", text)
