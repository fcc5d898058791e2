#!/usr/bin/python3
"""bcrypt hash texts of fixed salts and passphrases from Debian's python3-bcrypt
(the OpenBSD implementation), independently of libxcrypt under the C++ code.

The salt of each case is given as 16 raw bytes (hex); python3-bcrypt takes it
as the 29-byte setting, whose salt part is those bytes in bcrypt's base64.

Run: /usr/bin/python3 tests/oracles/bcrypt_vectors.py
Output: tests/oracles/bcrypt_vectors.txt (cost, salt hex, password hex, hash per line).
"""
import bcrypt

ALPHABET = b"./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"


def bc_encode(b):
    out = bytearray()
    for i in range(0, len(b), 3):
        chunk = b[i:i + 3]
        v = int.from_bytes(chunk + b"\0" * (3 - len(chunk)), "big")
        chars = [(v >> 18) & 63, (v >> 12) & 63, (v >> 6) & 63, v & 63][: len(chunk) + 1]
        out += bytes(ALPHABET[c] for c in chars)
    return bytes(out)


CASES = [
    (4, bytes(range(16)), b"U*U"),
    (4, bytes.fromhex("71d79f8218a39259a7a29aabb2dbafc3"), b""),
    (4, bytes.fromhex("71d79f8218a39259a7a29aabb2dbafc3"), b"correct horse battery staple"),
    (4, b"\xff" * 16, b"\xff\xff\xa3"),
    (4, b"\x00" * 16, b"x" * 71),
    (4, b"\x00" * 16, b"x" * 72),
    (10, bytes.fromhex("0123456789abcdeffedcba9876543210"), b"keyring passphrase"),
    (10, bytes.fromhex("0123456789abcdeffedcba9876543210"), "pässwörd".encode()),
    (12, bytes.fromhex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"), b"armor passphrase"),
]

for cost, salt, pw in CASES:
    setting = b"$2a$%02d$" % cost + bc_encode(salt)
    h = bcrypt.hashpw(pw, setting)
    print(cost, salt.hex(), pw.hex() or "-", h.decode())
