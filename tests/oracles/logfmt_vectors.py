#!/usr/bin/env python3
"""Plain-text log lines for engine/libs/log tests, written from the line rules
alone (logfmt quoting, key cleaning, the 44-column message, decimal and
upper-case hexadecimal values), independently of the C++ formatter.

Each output line is: kind, the input in hex, and in hex what the line holds
for it (or "!" and the error text), separated by tabs. Kinds: "s" a text
value, "i" a signed and "u" an unsigned integer value, "h" a byte-string
value (each as the pair "k=..."), "k" a key (as the pair "...=v"), "m" a
message (with its padding: the line then goes on with " k=v").

The inputs put each byte that matters (controls, space, quote, equals, DEL,
backslash, valid multi-byte sequences, invalid and truncated ones) at the
start, middle and end of texts of many lengths, so that every path of a
scanner that looks at 16, 8, 4 or 1 bytes at a time sees it.

Run: python3 tests/oracles/logfmt_vectors.py > engine/libs/log/testdata/logfmt_vectors.txt
"""

def utf8_len(b, i):
    """Length of the valid UTF-8 sequence at b[i], or 0 (strict: no
    overlongs, no surrogates, nothing above U+10FFFF)."""
    c = b[i]
    if c < 0x80:
        return 1
    n = 2 if 0xC2 <= c <= 0xDF else 3 if 0xE0 <= c <= 0xEF else 4 if 0xF0 <= c <= 0xF4 else 0
    if n == 0 or i + n > len(b):
        return 0
    try:
        b[i:i + n].decode("utf-8", "strict")
    except UnicodeDecodeError:
        return 0
    return n


def plain_ascii(c):
    return not (c <= 0x20 or c in (0x22, 0x3D, 0x7F))


def needs_quote(b):
    i = 0
    while i < len(b):
        if b[i] < 0x80:
            if not plain_ascii(b[i]):
                return True
            i += 1
            continue
        n = utf8_len(b, i)
        if n == 0:
            return True
        i += n
    return False


def quoted(b):
    out = b'"'
    i = 0
    while i < len(b):
        c = b[i]
        if c >= 0x80:
            n = utf8_len(b, i)
            if n == 0:
                out += b"\\ufffd"
                i += 1
            else:
                out += b[i:i + n]
                i += n
            continue
        esc = {0x22: b'\\"', 0x5C: b"\\\\", 0x0A: b"\\n", 0x0D: b"\\r", 0x09: b"\\t"}
        if c in esc:
            out += esc[c]
        elif c < 0x20 or c == 0x7F:
            out += b"\\u00" + b"%02x" % c
        else:
            out += bytes([c])
        i += 1
    return out + b'"'


def text_value(b):
    return quoted(b) if b == b"null" or needs_quote(b) else b


def clean_key(b):
    out = b""
    i = 0
    while i < len(b):
        if b[i] < 0x80:
            if plain_ascii(b[i]):
                out += bytes([b[i]])
            i += 1
            continue
        n = utf8_len(b, i)
        if n == 0:
            i += 1
        else:
            out += b[i:i + n]
            i += n
    return out


def code_points(b):
    n = i = 0
    while i < len(b):
        i += max(utf8_len(b, i), 1)
        n += 1
    return n


def padded(msg):
    return msg + b" " * max(44 - code_points(msg), 0)


SPECIALS = [b" ", b'"', b"=", b"\x7f", b"\x00", b"\x01", b"\n", b"\t", b"\\", b"!", b"~",
            "é".encode(), "€".encode(), "😀".encode(), "\u00a0".encode(), "\ufffd".encode(),
            b"\x80", b"\xff", b"\xc3", b"\xe2\x82", b"\xed\xa0\x80", b"\xc0\xaf", b"\xf4\x90\x80\x80"]
LENGTHS = [0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33]


def texts():
    seen = set()
    for n in LENGTHS:
        base = bytes(b"abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ"[:n])
        cands = [base]
        for sp in SPECIALS:
            for at in sorted({0, n // 2, max(n - 1, 0), n}):
                cands.append(base[:at] + sp + base[at + 1:] if at < n else base + sp)
        for t in cands:
            if t not in seen:
                seen.add(t)
                yield t
    for t in [b"null", b"nul", b"nulll", b"Null", b'"null"']:
        yield t


def main():
    rows = []
    for t in texts():
        rows.append(("s", t, b"k=" + text_value(t)))
        k = clean_key(t)
        rows.append(("k", t, k + b"=v" if k else None))
        if len(t) in (1, 7, 8, 9, 16, 17, 33, 34):
            rows.append(("m", t, padded(t)))
    ints = [0, 1, 9, 10, 11, 42, 99, 100, 101, 999, 1000, 9999, 10000, 65535, 1234567, 99999999, 100000000,
            2**31 - 1, 2**31, 2**32, 10**15, 10**18 - 1, 10**18, 2**63 - 1]
    for v in ints + [-x for x in ints if x] + [-2**63]:
        rows.append(("i", str(v).encode(), b"k=" + str(v).encode()))
    for v in ints + [10**19 - 1, 10**19, 2**64 - 1]:
        rows.append(("u", str(v).encode(), b"k=" + str(v).encode()))
    for n in range(0, 41):
        b = bytes((i * 37 + n) & 0xFF for i in range(n))
        rows.append(("h", b, b"k=" + b.hex().upper().encode()))
    for kind, inp, want in rows:
        w = "!invalid key" if want is None else want.hex()
        print(f"{kind}\t{inp.hex()}\t{w}")


if __name__ == "__main__":
    main()
