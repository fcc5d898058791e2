#!/usr/bin/env python3
"""Independent balances of staking query answers: shares x tokens / delegator
shares, the quotient rounded half to even at 18 fractional digits and then
truncated to an integer, in 60-digit decimal arithmetic.
Run by hand: python3 tests/oracles/staking_query_vectors.py > tests/oracles/staking_query_vectors.txt
Each line: shares tokens delegator_shares balance
"""
from decimal import Decimal, getcontext, ROUND_HALF_EVEN, ROUND_DOWN

getcontext().prec = 60
Q18 = Decimal(1).scaleb(-18)

CASES = [
    ("1", "10", "3"),
    ("5.999999999999999999", "1", "2"),
    ("3", "10", "3"),
    ("0.000000000000000001", "1", "2"),
    ("2.5", "7", "3"),
    ("123456789.123456789012345678", "987654321987", "123456789123.456789"),
    ("1000000", "999999", "1000000"),
]

for shares, tokens, del_shares in CASES:
    q = (Decimal(shares) * Decimal(tokens) / Decimal(del_shares)).quantize(Q18, rounding=ROUND_HALF_EVEN)
    print(shares, tokens, del_shares, q.to_integral_value(rounding=ROUND_DOWN))
