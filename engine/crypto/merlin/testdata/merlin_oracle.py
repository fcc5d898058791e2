#!/usr/bin/env python3
"""An independent Merlin transcript (over STROBE-128 over Keccak-f[1600]).

The permutation is checked first: SHA3-256 rebuilt on it must agree with
hashlib on several inputs. Then the transcript's vectors are printed; the
values in merlin_test.cc come from this script.

    python3 engine/crypto/merlin/testdata/merlin_oracle.py
"""
import hashlib

_RC = [
    0x0000000000000001, 0x0000000000008082, 0x800000000000808A, 0x8000000080008000,
    0x000000000000808B, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008A, 0x0000000000000088, 0x0000000080008009, 0x000000008000000A,
    0x000000008000808B, 0x800000000000008B, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800A, 0x800000008000000A,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
]
_ROT = [[0, 36, 3, 41, 18], [1, 44, 10, 45, 2], [62, 6, 43, 15, 61],
        [28, 55, 25, 21, 56], [27, 20, 39, 8, 14]]
_M = (1 << 64) - 1


def _rol(v, n):
    return ((v << n) | (v >> (64 - n))) & _M if n else v


def keccak_f1600(state: bytearray) -> None:
    """Permutes 200 bytes in place (lanes little-endian, lane (x, y) at 8*(x+5y))."""
    a = [[int.from_bytes(state[8 * (x + 5 * y):8 * (x + 5 * y) + 8], "little") for y in range(5)]
         for x in range(5)]
    for rc in _RC:
        c = [a[x][0] ^ a[x][1] ^ a[x][2] ^ a[x][3] ^ a[x][4] for x in range(5)]
        d = [c[(x - 1) % 5] ^ _rol(c[(x + 1) % 5], 1) for x in range(5)]
        a = [[a[x][y] ^ d[x] for y in range(5)] for x in range(5)]
        b = [[0] * 5 for _ in range(5)]
        for x in range(5):
            for y in range(5):
                b[y][(2 * x + 3 * y) % 5] = _rol(a[x][y], _ROT[x][y])
        a = [[b[x][y] ^ ((~b[(x + 1) % 5][y]) & b[(x + 2) % 5][y]) for y in range(5)] for x in range(5)]
        a[0][0] ^= rc
    for x in range(5):
        for y in range(5):
            state[8 * (x + 5 * y):8 * (x + 5 * y) + 8] = a[x][y].to_bytes(8, "little")


def sha3_256(msg: bytes) -> bytes:
    rate = 136
    padded = bytearray(msg) + b"\x06" + b"\x00" * ((rate - (len(msg) + 1) % rate) % rate)
    padded[-1] |= 0x80
    st = bytearray(200)
    for off in range(0, len(padded), rate):
        for i in range(rate):
            st[i] ^= padded[off + i]
        keccak_f1600(st)
    return bytes(st[:32])


def check_permutation():
    for msg in [b"", b"abc", b"a" * 135, b"a" * 136, b"a" * 137, bytes(range(256)) * 3]:
        assert sha3_256(msg) == hashlib.sha3_256(msg).digest(), msg


R = 166
FLAG_I, FLAG_A, FLAG_C, FLAG_T, FLAG_M, FLAG_K = 1, 2, 4, 8, 16, 32


class Strobe128:
    """The subset of STROBE-128 that Merlin uses: meta-AD, AD, PRF."""

    def __init__(self, protocol_label: bytes):
        self.st = bytearray(200)
        self.st[0:6] = bytes([1, R + 2, 1, 0, 1, 96])
        self.st[6:18] = b"STROBEv1.0.2"
        keccak_f1600(self.st)
        self.pos = 0
        self.pos_begin = 0
        self.cur_flags = 0
        self.meta_ad(protocol_label, False)

    def _run_f(self):
        self.st[self.pos] ^= self.pos_begin
        self.st[self.pos + 1] ^= 0x04
        self.st[R + 1] ^= 0x80
        keccak_f1600(self.st)
        self.pos = 0
        self.pos_begin = 0

    def _absorb(self, data):
        for b in data:
            self.st[self.pos] ^= b
            self.pos += 1
            if self.pos == R:
                self._run_f()

    def _squeeze(self, n):
        out = bytearray()
        for _ in range(n):
            out.append(self.st[self.pos])
            self.st[self.pos] = 0
            self.pos += 1
            if self.pos == R:
                self._run_f()
        return bytes(out)

    def _begin_op(self, flags, more):
        if more:
            assert self.cur_flags == flags
            return
        old_begin = self.pos_begin
        self.pos_begin = self.pos + 1
        self.cur_flags = flags
        self._absorb(bytes([old_begin, flags]))
        if flags & (FLAG_C | FLAG_K) and self.pos != 0:
            self._run_f()

    def meta_ad(self, data, more):
        self._begin_op(FLAG_M | FLAG_A, more)
        self._absorb(data)

    def ad(self, data, more):
        self._begin_op(FLAG_A, more)
        self._absorb(data)

    def prf(self, n, more):
        self._begin_op(FLAG_I | FLAG_A | FLAG_C, more)
        return self._squeeze(n)


class Transcript:
    def __init__(self, label: bytes):
        self.s = Strobe128(b"Merlin v1.0")
        self.append_message(b"dom-sep", label)

    def append_message(self, label: bytes, message: bytes):
        self.s.meta_ad(label, False)
        self.s.meta_ad(len(message).to_bytes(4, "little"), True)
        self.s.ad(message, False)

    def challenge_bytes(self, label: bytes, n: int) -> bytes:
        self.s.meta_ad(label, False)
        self.s.meta_ad(n.to_bytes(4, "little"), True)
        return self.s.prf(n, False)


check_permutation()

if __name__ == "__main__":
    t = Transcript(b"test protocol")
    t.append_message(b"some label", b"some data")
    c = t.challenge_bytes(b"challenge", 32)
    print("merlin vector", c.hex().upper())
    assert c.hex().upper().startswith("D5A21972") and c.hex().upper().endswith("EFCF0615")

    # Longer runs: messages and outputs that cross the 166-byte rate, and
    # several challenges in a row (each changes the state).
    t = Transcript(b"cross the rate")
    t.append_message(b"long", bytes(range(256)) * 2)
    print("long challenge 200", t.challenge_bytes(b"first", 200).hex().upper())
    t.append_message(b"empty", b"")
    print("after empty 32", t.challenge_bytes(b"second", 32).hex().upper())
    print("zero-length", t.challenge_bytes(b"none", 0).hex().upper())
    print("then 16", t.challenge_bytes(b"third", 16).hex().upper())
    # Keccak-f[1600] of the zero state (the permutation the transcript uses).
    st = bytearray(200)
    keccak_f1600(st)
    print("f(0) first 32", st[:32].hex().upper())
