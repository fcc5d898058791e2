#!/usr/bin/env python3
"""Byte vectors for the event indexers, written from the encoding rules
alone, independently of the C++ code:

  int <x> <hex>            ordered code of the signed 64-bit integer x: y = x
                           (x >= 0) or -x - 1; L = smallest 1..10 with
                           y < 2^(7L-1); L one bits, a zero bit, y in 7L-1
                           bits, big-endian; every bit flipped for x < 0
  str <hex in> <hex out>   ordered code of a text: 00 -> 00 FF, FF -> FF 00,
                           then 00 01
  tuple <name> <hex>       ordered-code tuples the block indexer keys with
  varint <x> <hex>         zig-zag varint of x (the block indexer's values)
  txresult <name> <tx hex> <sha256 hex> <record hex>
                           a TxResult record written by hand in the protobuf
                           wire format (TxResult: 1 height varint, 2 index
                           varint, 3 tx bytes, 4 result; ExecTxResult: 1 code,
                           7 events; Event: 1 type, 2 attributes; attribute:
                           1 key, 2 value, 3 index), and SHA-256 of the tx

Run: python3 tests/oracles/indexer_vectors.py > engine/state/indexer/testdata/indexer_vectors.txt
"""
import hashlib


def oc_int(x):
    neg = x < 0
    y = -x - 1 if neg else x
    n = 1
    while n < 10 and y >= 1 << (7 * n - 1):
        n += 1
    bits = 8 * n
    word = y
    for i in range(n):
        word |= 1 << (bits - 1 - i)
    out = word.to_bytes(n, "big")
    if neg:
        out = bytes(b ^ 0xFF for b in out)
    return out


def oc_str(s):
    out = bytearray()
    for b in s:
        out.append(b)
        if b == 0x00:
            out.append(0xFF)
        elif b == 0xFF:
            out.append(0x00)
    return bytes(out) + b"\x00\x01"


def oc_tuple(*items):
    return b"".join(oc_str(i) if isinstance(i, bytes) else oc_int(i) for i in items)


def varint(x):
    ux = (x << 1) & (2**64 - 1)
    if x < 0:
        ux ^= 2**64 - 1
    out = bytearray()
    while ux >= 0x80:
        out.append((ux & 0x7F) | 0x80)
        ux >>= 7
    out.append(ux)
    return bytes(out)


def pb_varint(v):
    out = bytearray()
    while True:
        b = v & 0x7F
        v >>= 7
        if v:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def pb_field(num, wire, payload):
    key = pb_varint(num << 3 | wire)
    if wire == 0:
        return key + pb_varint(payload)
    return key + pb_varint(len(payload)) + payload


def attribute(key, value, index):
    out = b""
    if key:
        out += pb_field(1, 2, key)
    if value:
        out += pb_field(2, 2, value)
    if index:
        out += pb_field(3, 0, 1)
    return out


def event(type_, attrs):
    out = pb_field(1, 2, type_) if type_ else b""
    for a in attrs:
        out += pb_field(2, 2, attribute(*a))
    return out


def tx_result(height, index, tx, code, events):
    result = b""
    if code:
        result += pb_field(1, 0, code)
    for e in events:
        result += pb_field(7, 2, event(*e))
    out = b""
    if height:
        out += pb_field(1, 0, height)
    if index:
        out += pb_field(2, 0, index)
    if tx:
        out += pb_field(3, 2, tx)
    out += pb_field(4, 2, result)  # always written
    return out


def main():
    ints = [0, 1, -1, 2, -2, 63, -63, 64, -64, 65, 200, 8191, 8192, -8192, -8193, 65535, 65536, 65537,
            131073, 1048575, 1048576, 2**27 - 1, 2**27, 2**34, 2**41, 2**48, 2**55 - 1, 2**55, 2**62 - 1,
            2**62, 2**63 - 1, -(2**62), -(2**62) - 1, -(2**63)]
    for x in ints:
        print(f"int {x} {oc_int(x).hex().upper()}")
    texts = [b"", b"a", b"block.height", b"\x00", b"\xff", b"a\x00b\xffc", b"\x00\x01", b"\xff\x00",
             "héllo/ 7".encode()]
    for t in texts:
        print(f"str {t.hex().upper() or '-'} {oc_str(t).hex().upper()}")
    print(f"tuple height_7 {oc_tuple(b'block.height', 7).hex().upper()}")
    print(f"tuple event_mint_amount_5_h7_s3 {oc_tuple(b'mint.amount', b'5', 7, 3).hex().upper()}")
    print(f"tuple event_a_b_h2_s65537 {oc_tuple(b'a.b', b'v', 2, 65537).hex().upper()}")
    print(f"tuple legacy_kind {oc_tuple(b'a.b', b'v', 2, b'begin_block').hex().upper()}")
    print(f"tuple legacy_kind_seq {oc_tuple(b'a.b', b'v', 2, b'end_block', 9).hex().upper()}")
    for x in [0, 1, -1, 63, -64, 64, 7, 300, 2**31, 2**63 - 1, -(2**63)]:
        print(f"varint {x} {varint(x).hex().upper()}")
    tx = b"tx-a"
    rec = tx_result(5, 1, tx, 0, [(b"transfer", [(b"recipient", b"a", True), (b"amount", b"100", False)]),
                                  (b"", [(b"x", b"y", True)])])
    print(f"txresult sample {tx.hex().upper()} {hashlib.sha256(tx).hexdigest().upper()} {rec.hex().upper()}")


if __name__ == "__main__":
    main()
