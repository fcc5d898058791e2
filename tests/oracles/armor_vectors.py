#!/usr/bin/python3
"""Armored keys made and opened independently of the C++ code: RFC 4880 armor
with CRC-24 written here, Argon2id from python3-argon2 (argon2-cffi),
ChaCha20-Poly1305 from python3-cryptography, the older form's XSalsa20-Poly1305
secret box from python3-nacl under a python3-bcrypt hash, SHA-256 and the
Lodex name prefix from hashlib.

Run: /usr/bin/python3 tests/oracles/armor_vectors.py
  prints the vectors pasted into framework/crypto/armor/armor_test.cc.
Run: /usr/bin/python3 tests/oracles/armor_vectors.py --open FILE PASSPHRASE
  opens a private-key armor written by the C++ code and prints the key's
  Lodex plaintext in hex (exit 1 when it cannot be opened); the armor test
  calls it.
"""
import base64
import hashlib
import sys

import bcrypt
import nacl.secret
from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305

BC_ALPHABET = b"./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"


def bc_encode(b):
    out = bytearray()
    for i in range(0, len(b), 3):
        chunk = b[i:i + 3]
        v = int.from_bytes(chunk + b"\0" * (3 - len(chunk)), "big")
        chars = [(v >> 18) & 63, (v >> 12) & 63, (v >> 6) & 63, v & 63][: len(chunk) + 1]
        out += bytes(BC_ALPHABET[c] for c in chars)
    return bytes(out)


def crc24(data):
    crc = 0xB704CE
    for c in data:
        crc ^= c << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc & 0xFFFFFF


def armor(block_type, headers, body):
    lines = ["-----BEGIN %s-----" % block_type]
    lines += ["%s: %s" % kv for kv in headers]
    lines.append("")
    b64 = base64.b64encode(body).decode()
    lines += [b64[i:i + 64] for i in range(0, len(b64), 64)]
    lines.append("=" + base64.b64encode(crc24(body).to_bytes(3, "big")).decode())
    lines.append("-----END %s-----" % block_type)
    return "\n".join(lines)


def unarmor(text):
    lines = text.split("\n")
    i = 1
    headers = {}
    while lines[i].strip():
        k, v = lines[i].split(": ", 1)
        headers[k] = v
        i += 1
    i += 1
    b64 = ""
    while not lines[i].startswith("=") and not lines[i].startswith("-----END "):
        b64 += lines[i]
        i += 1
    body = base64.b64decode(b64)
    if lines[i].startswith("="):
        assert int.from_bytes(base64.b64decode(lines[i][1:]), "big") == crc24(body), "checksum"
    return headers, body


def lodex_prefix(name):
    h = hashlib.sha256(name.encode()).digest()
    i = 0
    while h[i] == 0:
        i += 1
    i += 3
    while h[i] == 0:
        i += 1
    return h[i:i + 4]


def secp256k1_plain(key):
    # A bytes-form value behind an interface: the name prefix, then the
    # key bytes with their length.
    return lodex_prefix("olvenar/PrivKeySecp256k1") + bytes([len(key)]) + key


def argon2_key(passphrase, salt):
    return hash_secret_raw(passphrase, salt, time_cost=1, memory_cost=65536, parallelism=4, hash_len=32, type=Type.ID)


def open_armor(path, passphrase):
    headers, body = unarmor(open(path).read())
    salt = bytes.fromhex(headers["salt"])
    if headers["kdf"] == "argon2":
        plain = ChaCha20Poly1305(argon2_key(passphrase, salt)).decrypt(b"\0" * 12, body, None)
    else:
        h = bcrypt.hashpw(passphrase, b"$2a$12$" + bc_encode(salt)[:22])
        plain = nacl.secret.SecretBox(hashlib.sha256(h).digest()).decrypt(body)
    print(plain.hex())


KEY = bytes.fromhex("e8f32e723decf4051aefac8e2c93c9c5b214313817cdb01a1494b917c8436b35")
SALT = bytes.fromhex("000102030405060708090a0b0c0d0e0f")
NONCE24 = bytes(range(24))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--open":
        try:
            open_armor(sys.argv[2], sys.argv[3].encode())
        except Exception as e:  # noqa: BLE001 - any failure means "cannot open"
            print(e, file=sys.stderr)
            sys.exit(1)
        return
    plain = secp256k1_plain(KEY)
    print("plaintext", plain.hex())
    print("argon2 key", argon2_key(b"passphrase", SALT).hex())
    sealed = ChaCha20Poly1305(argon2_key(b"passphrase", SALT)).encrypt(b"\0" * 12, plain, None)
    print(armor("OLVENAR PRIVATE KEY", [("kdf", "argon2"), ("salt", SALT.hex().upper()), ("type", "secp256k1")], sealed))
    h = bcrypt.hashpw(b"passphrase", b"$2a$12$" + bc_encode(SALT)[:22])
    print("bcrypt", h.decode())
    box = nacl.secret.SecretBox(hashlib.sha256(h).digest()).encrypt(plain, NONCE24)
    print(armor("OLVENAR PRIVATE KEY", [("kdf", "bcrypt"), ("salt", SALT.hex().upper())], bytes(box)))
    # A body of three full 64-character lines and a short one.
    body = bytes(range(200))
    print(armor("OLVENAR PUBLIC KEY", [("version", "0.0.1")], body))


if __name__ == "__main__":
    main()
