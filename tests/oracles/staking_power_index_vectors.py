#!/usr/bin/env python3
"""Power-index keys of fixed validator records, written with struct and a
byte-wise XOR, and the order a descending walk over them yields.

key = 0x23 | power as signed 64-bit big-endian | len(operator) & 0xFF |
      every operator byte XOR 0xFF, with power = tokens // 10**6.
"""
import struct

REDUCTION = 10**6

# (name, operator address bytes, tokens)
RECORDS = [
    ("a20_p3", bytes([0x11]) * 20, 3 * REDUCTION),
    ("b20_p3", bytes([0x22]) * 20, 3 * REDUCTION + 999999),  # same power as a20_p3
    ("c32_p3", bytes([0x05]) * 32, 3 * REDUCTION),            # same power, longer address
    ("d20_p0", bytes([0x01]) * 20, 999999),                   # below one unit: power 0
    ("e20_p0", bytes([0x00]) * 20, 0),
    ("f20_big", bytes(range(20)), 9223372036854775807 * REDUCTION),
    ("g1_p7", bytes([0xAB]), 7 * REDUCTION),
    ("h20_p1", bytes.fromhex("00ff10ee20dd30cc40bb50aa60997088807790aa"), 1234567),
]


def power_key(op, tokens):
    power = tokens // REDUCTION
    return b"\x23" + struct.pack(">q", power) + bytes([len(op) & 0xFF]) + bytes(b ^ 0xFF for b in op)


def main():
    keys = {}
    for name, op, tokens in RECORDS:
        keys[name] = power_key(op, tokens)
        print(f"{name} {op.hex()} {tokens} {keys[name].hex()}")
    walk = sorted(keys, key=lambda n: keys[n], reverse=True)
    print("walk " + " ".join(walk))


if __name__ == "__main__":
    main()
