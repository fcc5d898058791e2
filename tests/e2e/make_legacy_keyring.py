#!/usr/bin/env python3
"""Writes a "test"-backend keyring of legacy Lodex entries (alice local, bob
ledger, carol offline, dave multi, from tests/oracles/keyring_vectors.py)
with their address entries, each sealed as the file store seals entries: a
JWE of PBES2-HS256+A128KW and A256GCM (python3-cryptography) under the test
backend's passphrase.

Usage: make_legacy_keyring.py <output dir>  (the files go into <dir>/keyring-test)
"""
import base64
import json
import os
import subprocess
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
from cryptography.hazmat.primitives.keywrap import aes_key_wrap

PASS = b"jxqp"
ALG = "PBES2-HS256+A128KW"


def b64url(b):
    return base64.urlsafe_b64encode(b).rstrip(b"=").decode()


def seal(key, data):
    entry = json.dumps({"Key": key, "Data": base64.b64encode(data).decode(), "Label": "", "Description": "",
                        "KeychainNotTrustApplication": False, "KeychainNotSynchronizable": False},
                       separators=(",", ":")).encode()
    p2s, p2c = os.urandom(16), 8192
    header = json.dumps({"alg": ALG, "created": "2026-12-28T00:00:00Z", "enc": "A256GCM", "p2c": p2c,
                         "p2s": b64url(p2s)}, separators=(",", ":")).encode()
    kek = PBKDF2HMAC(hashes.SHA256(), 16, ALG.encode() + b"\x00" + p2s, p2c).derive(PASS)
    cek, iv = os.urandom(32), os.urandom(12)
    aad = b64url(header).encode()
    sealed = AESGCM(cek).encrypt(iv, entry, aad)
    return ".".join([b64url(header), b64url(aes_key_wrap(kek, cek)), b64url(iv), b64url(sealed[:-16]),
                     b64url(sealed[-16:])])


def main():
    out = os.path.join(sys.argv[1], "keyring-test")
    os.makedirs(out, exist_ok=True)
    oracle = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "oracles", "keyring_vectors.py")
    for line in subprocess.run([sys.executable, oracle], check=True, capture_output=True, text=True).stdout.splitlines():
        parts = line.split()
        if parts[0] != "legacy" or parts[3] == "-":
            continue
        name, data, addr = parts[1], bytes.fromhex(parts[2]), parts[3]
        for key, value in ((name + ".info", data), (addr + ".address", (name + ".info").encode())):
            with open(os.path.join(out, key), "w") as f:
                f.write(seal(key, value))


if __name__ == "__main__":
    main()
