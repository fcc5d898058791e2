#!/usr/bin/env python3
"""Vectors for the debug command tests, made without the code under test:
BIP-173 bech32 (written out here), SHA-256 and RIPEMD-160 (hashlib), the
legacy key encoding (the SHA-256 name prefix, a length byte, the key).
Run: python3 make_vectors.py > vectors.txt"""
import base64
import hashlib
import json

CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l"


def polymod(values):
    gen = [0x3B6A57B2, 0x26508E6D, 0x1EA119FA, 0x3D4233DD, 0x2A1462B3]
    chk = 1
    for v in values:
        b = chk >> 25
        chk = (chk & 0x1FFFFFF) << 5 ^ v
        for i in range(5):
            chk ^= gen[i] if ((b >> i) & 1) else 0
    return chk


def bech32(hrp, data):
    acc, bits, d = 0, 0, []
    for value in data:
        acc = (acc << 8) | value
        bits += 8
        while bits >= 5:
            bits -= 5
            d.append((acc >> bits) & 31)
    if bits:
        d.append((acc << (5 - bits)) & 31)
    exp = [ord(x) >> 5 for x in hrp] + [0] + [ord(x) & 31 for x in hrp]
    pm = polymod(exp + d + [0] * 6) ^ 1
    return hrp + "1" + "".join(CHARSET[x] for x in d + [(pm >> 5 * (5 - i)) & 31 for i in range(6)])


def name_prefix(name):
    h = hashlib.sha256(name.encode()).digest()
    while h[0] == 0:
        h = h[1:]
    return h[3:7]


def legacy(name, key):
    return name_prefix(name) + bytes([len(key)]) + key


def show(tag, name, key, address):
    print(tag + "_address", address.hex().upper())
    print(tag + "_json", json.dumps({"type": name, "value": base64.b64encode(key).decode()}, separators=(",", ":")))
    for hrp in ("halvoropub", "halvorovaloperpub", "halvorovalconspub"):
        print(tag + "_" + hrp, bech32(hrp, legacy(name, key)))


def main():
    ed = bytes.fromhex("8FCA9D6D1F80947FD5E9A05309259746F5F72541121766D5F921339DD061174A")
    print("ed_hex", ed.hex().upper())
    print("ed_b64", base64.b64encode(ed).decode())
    show("ed", "olvenar/PubKeyEd25519", ed, hashlib.sha256(ed).digest()[:20])
    secp = bytes.fromhex("02" + "8FCA9D6D1F80947FD5E9A05309259746F5F72541121766D5F921339DD061174A")
    print("secp_hex", secp.hex().upper())
    show("secp", "olvenar/PubKeySecp256k1", secp, hashlib.new("ripemd160", hashlib.sha256(secp).digest()).digest())
    addr = bytes(range(20))
    print("addr_list", "[" + " ".join(str(b) for b in addr) + "]")
    for hrp in ("halvoro", "halvorovaloper", "halvorovalcons"):
        print("addr_" + hrp, bech32(hrp, addr))


if __name__ == "__main__":
    main()
