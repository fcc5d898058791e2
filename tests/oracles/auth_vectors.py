#!/usr/bin/env python3
"""Independent vectors for the accounts module: module addresses, account
numbers, store keys and bech32 texts, from hashlib and a BIP-173 encoder
written here. Run by hand: python3 tests/oracles/auth_vectors.py > tests/oracles/auth_vectors.txt
"""
import hashlib
import struct

CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l"


def polymod(values):
    gen = [0x3B6A57B2, 0x26508E6D, 0x1EA119FA, 0x3D4233DD, 0x2A1462B3]
    chk = 1
    for v in values:
        b = chk >> 25
        chk = ((chk & 0x1FFFFFF) << 5) ^ v
        for i in range(5):
            chk ^= gen[i] if ((b >> i) & 1) else 0
    return chk


def hrp_expand(hrp):
    return [ord(x) >> 5 for x in hrp] + [0] + [ord(x) & 31 for x in hrp]


def to5(data):
    acc, bits, out = 0, 0, []
    for b in data:
        acc = (acc << 8) | b
        bits += 8
        while bits >= 5:
            bits -= 5
            out.append((acc >> bits) & 31)
    if bits:
        out.append((acc << (5 - bits)) & 31)
    return out


def bech32(hrp, data):
    d = to5(data)
    pm = polymod(hrp_expand(hrp) + d + [0] * 6) ^ 1
    chk = [(pm >> 5 * (5 - i)) & 31 for i in range(6)]
    return hrp + "1" + "".join(CHARSET[x] for x in d + chk)


def generate_id(height, app_hash, tx_index, addr, name=b""):
    h = hashlib.sha256(struct.pack(">q", height) + app_hash + struct.pack(">q", tx_index) + addr + name).digest()
    return struct.unpack(">Q", h[:8])[0] | (1 << 63)


fee = hashlib.sha256(b"fee_collector").digest()[:20]
print("fee_collector_address", fee.hex().upper())
print("fee_collector_bech32", bech32("halvoro", fee))
print("fee_collector_number_genesis", generate_id(0, b"", -1, fee, b"fee_collector"))

addr = bytes(range(1, 21))
app_hash = bytes(range(0xA0, 0xC0))
print("base_account_bech32", bech32("halvoro", addr))
print("base_account_number_h5_i2", generate_id(5, app_hash, 2, addr))
print("base_account_number_h5_i3", generate_id(5, app_hash, 3, addr))

print("empty_bytes_bech32", bech32("halvoro", b""))
print("valoper_bech32", bech32("halvorovaloper", addr))
print("bytes255_bech32", bech32("halvoro", bytes([7]) * 255))
print("bytes256_bech32", bech32("halvoro", bytes([7]) * 256))
print("bytes32_bech32", bech32("halvoro", bytes(range(32))))

print("account_key", (b"\x01" + addr).hex())
print("number_key", (b"accountNumber" + struct.pack(">Q", 9557459484173603344)).hex())
for ns in (1700000000123456789, -1):
    flipped = struct.pack(">Q", (ns & 0xFFFFFFFFFFFFFFFF) ^ (1 << 63))
    print("nonce_key_%d" % ns, (b"\x5a" + flipped + addr).hex())
