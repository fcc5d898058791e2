#!/usr/bin/env python3
"""Vesting amounts to the unit with Python's fractions, following the
fixed-point rules: s = round_half_even(floor(x * 10^36 / y) / 10^18) as an
18-digit scaled integer, vested = round_half_even(a * s / 10^18).
Run by hand: python3 tests/oracles/vesting_vectors.py
"""
from fractions import Fraction


def rhe(q: Fraction) -> int:
    f = q.numerator // q.denominator
    r = q - f
    if r > Fraction(1, 2) or (r == Fraction(1, 2) and f % 2 == 1):
        f += 1
    return f


def vested(a, start, end, t):
    if t <= start:
        return 0
    if t >= end:
        return a
    x, y = t - start, end - start
    q = (x * 10**36) // y
    s = rhe(Fraction(q, 10**18))
    return rhe(Fraction(a * s, 10**18))


for t in range(4):
    print("continuous 100 [0,3] t=%d vested=%d" % (t, vested(100, 0, 3, t)))
for a in (1, 3, 5):
    print("tie %d at one half vested=%d" % (a, vested(a, 0, 2, 1)))
print("s(1/3)=%d s(2/3)=%d" % (rhe(Fraction((1 * 10**36) // 3, 10**18)), rhe(Fraction((2 * 10**36) // 3, 10**18))))
# Three denominations mid-schedule, as the benchmark uses them.
for a in (1000003, 7777777777, 123456789012345678901234567890):
    print("bench %d over [1000,5000] t=2345 vested=%d" % (a, vested(a, 1000, 5000, 2345)))
