#!/usr/bin/env python3
"""The archive of a fixed snapshot, made without the code under test.

The snapshot: height 1200, format 3, three chunks whose bytes are chunk(i)
below. Its record is written by hand in protobuf encoding (SHA-256 from
hashlib), the tar stream block by block in the POSIX ustar layout libarchive
writes (numbers in octal with a space and a NUL after them, the checksum as
six digits, a NUL and a space), records of 20 blocks; the gzip stream by the
gzip module (level 1, no name, mtime 0, so extra flags 4 and OS 255).
Python's tarfile then reads the result back and checks every field.

Run: python3 make_archive.py  (writes snapshot_1200_3.tar.gz and the chunk
files snapshot_1200_3.chunk0 .. chunk2 the test saves)"""
import gzip
import hashlib
import io
import os
import tarfile

BLOCK = 512
RECORD = 20 * BLOCK


def chunk(i):
    out = b""
    seed = hashlib.sha256(b"chunk %d" % i).digest()
    while len(out) < 3000 + 1111 * i:
        seed = hashlib.sha256(seed).digest()
        out += seed
    return out[: 3000 + 1111 * i]


def varint(n):
    out = b""
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out += bytes([b | 0x80])
        else:
            return out + bytes([b])


def field_bytes(num, data):
    return varint(num << 3 | 2) + varint(len(data)) + data


def record(height, fmt, chunks):
    whole = hashlib.sha256(b"".join(chunks)).digest()
    meta = b"".join(field_bytes(1, hashlib.sha256(c).digest()) for c in chunks)
    return (varint(1 << 3) + varint(height) + varint(2 << 3) + varint(fmt) + varint(3 << 3) + varint(len(chunks))
            + field_bytes(4, whole) + field_bytes(5, meta))


def octal(n, width):
    # width - 2 digits, a space, a NUL.
    return b"%0*o \0" % (width - 2, n)


def header(name, size):
    h = bytearray(BLOCK)
    h[0:len(name)] = name.encode()
    h[100:108] = octal(0o644, 8)
    h[108:116] = octal(0, 8)
    h[116:124] = octal(0, 8)
    h[124:136] = b"%011o " % size
    h[136:148] = b"%011o " % 0
    h[148:156] = b" " * 8
    h[156:157] = b"0"
    h[257:265] = b"ustar\x0000"
    h[329:337] = octal(0, 8)
    h[337:345] = octal(0, 8)
    h[148:156] = b"%06o\0 " % sum(h)
    return bytes(h)


def tar(entries):
    out = b""
    for name, data in entries:
        out += header(name, len(data)) + data + b"\0" * (-len(data) % BLOCK)
    out += b"\0" * (2 * BLOCK)
    return out + b"\0" * (-len(out) % RECORD)


def main():
    chunks = [chunk(i) for i in range(3)]
    rec = record(1200, 3, chunks)
    body = tar([("_snapshot", rec)] + [(str(i), c) for i, c in enumerate(chunks)])
    buf = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", compresslevel=1, fileobj=buf, mtime=0) as gz:
        gz.write(body)
    data = buf.getvalue()
    assert data[:10] == b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\xff", data[:10].hex()

    # Python's reader agrees with every field.
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as t:
        members = t.getmembers()
        assert [m.name for m in members] == ["_snapshot", "0", "1", "2"]
        for m, want in zip(members, [rec] + chunks):
            assert m.isreg() and m.mode == 0o644 and m.uid == 0 and m.gid == 0 and m.mtime == 0
            assert m.uname == "" and m.gname == "" and m.size == len(want)
            assert t.extractfile(m).read() == want
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "snapshot_1200_3.tar.gz"), "wb") as f:
        f.write(data)
    for i, c in enumerate(chunks):
        with open(os.path.join(here, "snapshot_1200_3.chunk%d" % i), "wb") as f:
            f.write(c)


if __name__ == "__main__":
    main()
