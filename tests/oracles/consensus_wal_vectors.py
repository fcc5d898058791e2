#!/usr/bin/env python3
"""Independent vectors for the consensus messages and write-ahead-log records:
protobuf written by hand, CRC-32C computed one bit at a time, hashes from
hashlib. Run by hand; the printed hex is pasted into msgs_test.cc and
wal_test.cc."""
import hashlib
import struct


def crc32c(data):
    """CRC-32C, reflected polynomial 0x82F63B78, one bit at a time."""
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x82F63B78 if crc & 1 else crc >> 1
    return crc ^ 0xFFFFFFFF


def varint(n):
    n &= (1 << 64) - 1  # negative int32/int64 are sign-extended to 64 bits
    out = b""
    while n >= 0x80:
        out += bytes([(n & 0x7F) | 0x80])
        n >>= 7
    return out + bytes([n])


def vfield(num, n):
    """A varint field; proto3 leaves zero out."""
    return b"" if n == 0 else varint(num << 3) + varint(n)


def ld(num, payload):
    """A length-delimited field (always written, even when empty)."""
    return varint((num << 3) | 2) + varint(len(payload)) + payload


def bfield(num, b):
    return b"" if not b else ld(num, b)


def timestamp(sec, nanos):
    return vfield(1, sec) + vfield(2, nanos)


def part_set_header(total, h):
    return vfield(1, total) + bfield(2, h)


def block_id(h, total, ph):
    return bfield(1, h) + ld(2, part_set_header(total, ph))


def bit_array(bits, elems):
    packed = b"".join(varint(e) for e in elems)
    return vfield(1, bits) + (ld(2, packed) if elems else b"")


HASH = b"\xaa" * 32
PARTS = b"\xcc" * 32
BID = block_id(HASH, 3, PARTS)


def vote():
    # A prevote of validator 3 at 12/1 for BID, signed with 64 bytes 0x22.
    return (vfield(1, 1) + vfield(2, 12) + vfield(3, 1) + ld(4, BID) + ld(5, timestamp(1700000000, 123))
            + bfield(6, b"\x11" * 20) + vfield(7, 3) + bfield(8, b"\x22" * 64))


def proposal():
    return (vfield(1, 32) + vfield(2, 5) + vfield(3, 2) + vfield(4, -1) + ld(5, BID)
            + ld(6, timestamp(1700000000, 0)) + bfield(7, b"\x33" * 64))


def part():
    data = b"hello"
    leaf = hashlib.sha256(b"\x00" + data).digest()
    proof = vfield(1, 1) + vfield(2, 0) + bfield(3, leaf)
    return vfield(1, 0) + bfield(2, data) + ld(3, proof)


inner = {
    "new_round_step": (1, vfield(1, 5) + vfield(2, 2) + vfield(3, 3) + vfield(4, 7) + vfield(5, -1)),
    "new_valid_block": (2, vfield(1, 5) + vfield(2, 2) + ld(3, part_set_header(3, PARTS))
                        + ld(4, bit_array(3, [0b101])) + vfield(5, 1)),
    "proposal": (3, ld(1, proposal())),
    "proposal_pol": (4, vfield(1, 5) + vfield(2, 1) + ld(3, bit_array(4, [0b1010]))),
    "block_part": (5, vfield(1, 5) + vfield(2, 2) + ld(3, part())),
    "vote": (6, ld(1, vote())),
    "has_vote": (7, vfield(1, 5) + vfield(2, 2) + vfield(3, 2) + vfield(4, 7)),
    "vote_set_maj23": (8, vfield(1, 5) + vfield(2, 2) + vfield(3, 1) + ld(4, BID)),
    "vote_set_bits": (9, vfield(1, 5) + vfield(2, 2) + vfield(3, 2) + ld(4, BID) + ld(5, bit_array(3, [0b011]))),
}

def main():
    print("crc32c_123456789", "%08X" % crc32c(b"123456789"))
    print("crc32c_empty", "%08X" % crc32c(b""))
    print("crc32c_32_zeros", "%08X" % crc32c(b"\x00" * 32))
    print("crc32c_0_to_99", "%08X" % crc32c(bytes(range(100))))

    for name, (num, body) in inner.items():
        print("envelope", name, ld(num, body).hex())


    def record(payload):
        return struct.pack(">II", crc32c(payload), len(payload)) + payload


    # EndHeight{1} at 2023-11-14T22:13:20.5Z.
    end_height = ld(4, vfield(1, 1))
    timed = ld(1, timestamp(1700000000, 500000000)) + ld(2, end_height)
    print("record_end_height_1", record(timed).hex())

    # The node's own vote (empty peer ID) at 2023-11-14T22:13:21Z.
    msg_info = ld(1, ld(6, ld(1, vote())))
    timed = ld(1, timestamp(1700000001, 0)) + ld(2, ld(2, msg_info))
    print("record_vote_msg_info", record(timed).hex())

    # A timeout of 1.5 s at 7/2 RoundStepPrevoteWait (5), peer message from "peer-1" beside it.
    timeout = ld(1, vfield(1, 1) + vfield(2, 500000000)) + vfield(2, 7) + vfield(3, 2) + vfield(4, 5)
    timed = ld(1, timestamp(1700000002, 0)) + ld(2, ld(3, timeout))
    print("record_timeout", record(timed).hex())

    # The end-height record with the first payload byte flipped (0x0a -> 0x0b):
    # the stored and the recomputed checksum, in decimal.
    timed = ld(1, timestamp(1700000000, 500000000)) + ld(2, end_height)
    flipped = bytes([timed[0] ^ 1]) + timed[1:]
    print("flipped_checksums", crc32c(timed), crc32c(flipped))


if __name__ == "__main__":
    main()
