#!/usr/bin/env python3
"""Lodex binary and JSON of one duplicate-vote evidence value, with hashlib,
base64 and datetime alone.

A record is its fields numbered from 1, a zero or empty field left out;
signed integers are the varint of their 64-bit two's complement; an instant
is {1 seconds, 2 nanos} from the Unix epoch. A registered value starts with
the 4-byte prefix of its name.

Run by hand; the printed values are pasted into the evidence tests.
"""
import base64
import datetime
import hashlib


def prefix(name):
    h = hashlib.sha256(name.encode()).digest()
    i = 0
    while h[i] == 0:
        i += 1
    i += 3
    while h[i] == 0:
        i += 1
    return h[i:i + 4]


def uvarint(n):
    n &= (1 << 64) - 1
    out = bytearray()
    while n >= 0x80:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def varint_field(num, v):
    return b"" if v == 0 else uvarint(num << 3) + uvarint(v)


def bytes_field(num, b):
    return b"" if len(b) == 0 else uvarint(num << 3 | 2) + uvarint(len(b)) + b


def instant(dt):
    epoch = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
    delta = dt - epoch
    secs = delta.days * 86400 + delta.seconds
    nanos = delta.microseconds * 1000
    return varint_field(1, secs) + varint_field(2, nanos)


def rfc3339(dt, nanos=0):
    s = dt.strftime("%Y-%m-%dT%H:%M:%S")
    if nanos:
        s += "." + f"{nanos:09d}".rstrip("0")
    return s + "Z"


UTC = datetime.timezone.utc
HASH_A = bytes(range(32))
HASH_B = bytes(range(32, 64))
PARTS_A = bytes([0xAA] * 32)
PARTS_B = bytes([0xBB] * 32)
ADDR = bytes([0x11] * 20)
T_VOTE = datetime.datetime(2019, 1, 1, 0, 0, 1, 500000, tzinfo=UTC)
T_EV = datetime.datetime(2019, 1, 1, tzinfo=UTC)


def vote(block_hash, parts_hash, sig):
    # type 2 (precommit), height 10, round 1, validator index 3
    part_set = varint_field(1, 1) + bytes_field(2, parts_hash)
    block_id = bytes_field(1, block_hash) + bytes_field(2, part_set)
    return (varint_field(1, 2) + varint_field(2, 10) + varint_field(3, 1) + bytes_field(4, block_id)
            + bytes_field(5, instant(T_VOTE)) + bytes_field(6, ADDR) + varint_field(7, 3) + bytes_field(8, sig))


def vote_json(block_hash, parts_hash, sig):
    return ('{"type":2,"height":"10","round":1,"block_id":{"hash":"%s","parts":{"total":1,"hash":"%s"}},'
            '"timestamp":"%s","validator_address":"%s","validator_index":3,"signature":"%s",'
            '"extension":null,"extension_signature":null}') % (
                block_hash.hex().upper(), parts_hash.hex().upper(), rfc3339(T_VOTE, 500000000), ADDR.hex().upper(),
                base64.b64encode(sig).decode())


sig_a, sig_b = bytes([1] * 64), bytes([2] * 64)
body = (bytes_field(1, vote(HASH_A, PARTS_A, sig_a)) + bytes_field(2, vote(HASH_B, PARTS_B, sig_b))
        + varint_field(3, 30) + varint_field(4, 10) + bytes_field(5, instant(T_EV)))
print("prefix", prefix("olvenar/DuplicateVoteEvidence").hex().upper())
print("binary", (prefix("olvenar/DuplicateVoteEvidence") + body).hex().upper())
print("json", '{"type":"olvenar/DuplicateVoteEvidence","value":{"vote_a":%s,"vote_b":%s,'
      '"TotalVotingPower":"30","ValidatorPower":"10","Timestamp":"%s"}}' % (
          vote_json(HASH_A, PARTS_A, sig_a), vote_json(HASH_B, PARTS_B, sig_b), rfc3339(T_EV)))
