#!/usr/bin/env python3
"""Independent vectors for the engine's state store and block store records
(hand-written protobuf over hashlib): the State record at heights 0 and 5,
the validator and parameter records of a first save, the offline-state-sync
varints, the block store's base/height record, the last FinalizeBlock
response record and an earlier-form (legacy) response record."""
import hashlib

def varint(n):
    n &= (1 << 64) - 1
    out = b""
    while n >= 0x80:
        out += bytes([(n & 0x7F) | 0x80]); n >>= 7
    return out + bytes([n])

def key(num, wt):
    return varint((num << 3) | wt)

def vi(num, v):  # varint field, omitted when zero
    return b"" if v == 0 else key(num, 0) + varint(v)

def ld(num, b):  # length-delimited field, always written
    return key(num, 2) + varint(len(b)) + b

def ld_opt(num, b):  # bytes/string field, omitted when empty
    return b"" if not b else ld(num, b)

def zigzag(v):
    return varint(((v << 1) ^ (v >> 63)) & ((1 << 64) - 1))

pub = bytes([1]) * 32
addr = hashlib.sha256(pub).digest()[:20]

def validator(power, prio=0):
    return ld(1, addr) + ld(2, ld(1, pub)) + vi(3, power) + vi(4, prio)

valset = ld(1, validator(10)) + ld(2, validator(10))

def timestamp(sec, nanos):
    return vi(1, sec) + vi(2, nanos)

params = (ld(1, vi(1, 22020096) + vi(2, -1)) +
          ld(2, vi(1, 100000) + ld(2, vi(1, 172800)) + vi(3, 1048576)) +
          ld(3, ld(1, b"ed25519")) +
          ld(4, b"") + ld(5, b"") + ld(6, b""))

version = ld(1, vi(1, 11)) + ld_opt(2, b"0.39.0")

def state(height, last_vals):
    out = ld(1, version)
    out += ld_opt(2, b"test-chain")
    out += vi(3, height)
    out += ld(4, ld(2, b""))                      # zero BlockID: part_set_header always
    out += ld(5, timestamp(1700000000, 5))
    out += ld(6, valset)                          # next_validators
    out += ld(7, valset)                          # validators
    if height > 0:
        out += ld(8, last_vals)
    out += vi(9, 1)
    out += ld(10, params)
    out += vi(11, 1)
    out += ld_opt(12, b"")
    out += ld_opt(13, b"apphash")
    out += vi(14, 1)
    return out

print("state_h0", state(0, None).hex())
print("state_h5", state(5, valset).hex())
print("validators_key_150", b"validatorsKey:150".hex(), len(b"validatorsKey:150"))
print("vals_info_1_full", (ld(1, valset) + vi(2, 1)).hex())
print("vals_info_2_pointer", vi(2, 1).hex())
print("params_info_1_full", (ld(1, params) + vi(2, 1)).hex())
print("params_info_pointer", (ld(1, b"") + vi(2, 1)).hex())
for v in (0, 1, -1, 150, (1 << 63) - 1, -(1 << 63)):
    print("zigzag", v, zigzag(v).hex())
print("block_store_state_1_5", (vi(1, 1) + vi(2, 5)).hex())
resp = ld_opt(5, b"h")
print("last_response_11", (vi(2, 11) + ld(3, resp)).hex())

def attr(k, v):
    return ld_opt(1, k) + ld_opt(2, v)

def event(t, attrs):
    return ld_opt(1, t) + b"".join(ld(2, a) for a in attrs)

exec_tx = vi(1, 1) + ld_opt(2, b"\xab")
begin = ld(1, event(b"b1", [attr(b"k", b"v")])) + ld(1, event(b"b2", []))
end = ld(3, event(b"e1", []))
legacy = ld(1, exec_tx) + ld(2, end) + ld(3, begin)
print("legacy_response", legacy.hex())
