#!/usr/bin/python3
"""Fixed vectors of the AutoCLI flag tests, made independently of the code
under test: bech32 addresses (BIP 173 reference algorithm) of fixed bytes,
the address of an ed25519 public key (the first 20 bytes of its SHA-256),
and the scaled integers of decimals. Run: python3 gen_vectors.py"""
import base64
import hashlib
from decimal import Decimal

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


def hrp_expand(hrp):
    return [ord(x) >> 5 for x in hrp] + [0] + [ord(x) & 31 for x in hrp]


def convertbits(data, frombits, tobits):
    acc, bits, ret, maxv = 0, 0, [], (1 << tobits) - 1
    for value in data:
        acc = (acc << frombits) | value
        bits += frombits
        while bits >= tobits:
            bits -= tobits
            ret.append((acc >> bits) & maxv)
    if bits:
        ret.append((acc << (tobits - bits)) & maxv)
    return ret


def bech32(hrp, data):
    d = convertbits(data, 8, 5)
    values = hrp_expand(hrp) + d
    pm = polymod(values + [0] * 6) ^ 1
    checksum = [(pm >> 5 * (5 - i)) & 31 for i in range(6)]
    return hrp + "1" + "".join(CHARSET[x] for x in d + checksum)


print("account of 20 x 0x01:", bech32("halvoro", bytes([1] * 20)))
print("validator of 20 x 0x01:", bech32("halvorovaloper", bytes([1] * 20)))
print("account of 20 x 0x02:", bech32("halvoro", bytes([2] * 20)))
ed = bytes(range(32))
print("ed25519 key (bytes 0..31) base64:", base64.b64encode(ed).decode())
print("consensus address of that key:", bech32("halvorovalcons", hashlib.sha256(ed).digest()[:20]))
for text in ["1.5", "0.000000000000000001", "12", "-0.5"]:
    print("scaled", text, int(Decimal(text) * 10**18))
h = hashlib.sha256(ed).digest()[:20]
print("account of that key:", bech32("halvoro", h))
print("operator of that key:", bech32("halvorovaloper", h))
# The governance module account: the first 20 bytes of the SHA-256 of its
# name.
print("gov module account:", bech32("halvoro", hashlib.sha256(b"gov").digest()[:20]))
