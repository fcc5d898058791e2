#!/usr/bin/python3
"""Integer texts around the one-pass decimal reader's limits, with the value
each must read as (two 64-bit limbs, low first, and the sign) or the failure
it must give, computed with Python's own integers.

Output lines: text<TAB>status<TAB>limb0<TAB>limb1<TAB>neg, status one of ok,
syntax, wide (too wide for two limbs). An empty text is written as "<empty>".
"""
import re

texts = [
    "0", "-0", "+0", "7", "-7", "+7",
    "9" * 19, "1" + "0" * 18, "1" + "0" * 19, "9" * 20,
    str(2**64 - 1), str(2**64), "-" + str(2**64),
    "1" + "0" * 37, "9" * 38, "-" + "9" * 38, "1" + "0" * 38, "9" * 39,
    str(2**128 - 1), str(2**128),
    "00", "010", "-010", "0" + "9" * 20, "0x1f", "0b101", "0o17",
    "1_000", "1__0", "_1", "1_", "", "-", "+", "--1", "1a", "12 ", " 12",
    "1" * 18 + "a", "9" * 37 + ".", "+-1",
]


def parse(t):
    """The integer input syntax: sign, base prefix, single underscores."""
    m = re.fullmatch(r"([+-]?)(0[xX]|0[bB]|0[oO]|0(?=.)|)(.*)", t, re.S)
    sign, prefix, body = m.groups()
    base = {"": 10}.get(prefix.lower(), None)
    if base is None:
        base = {"0x": 16, "0b": 2, "0o": 8, "0": 8}[prefix.lower()]
    digits = "0123456789abcdefghijklmnopqrstuvwxyz"[:base]
    if t in ("0", "-0", "+0"):
        return "ok", 0, False
    if not body:
        return "syntax", 0, False
    # Separators only between digits, or between the prefix and a digit.
    lead = "_?" if prefix else ""
    pat = lead + "[%s]+(_[%s]+)*" % (re.escape(digits + digits.upper()), re.escape(digits + digits.upper()))
    if not re.fullmatch(pat, body):
        return "syntax", 0, False
    v = int(body.replace("_", ""), base)
    if v >= 2**128:
        return "wide", 0, False
    return "ok", v, sign == "-" and v != 0


for t in texts:
    st, v, neg = parse(t)
    print("%s\t%s\t%d\t%d\t%d" % (t if t else "<empty>", st, v & (2**64 - 1), v >> 64, int(neg)))
