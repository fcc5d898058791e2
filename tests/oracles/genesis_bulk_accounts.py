#!/usr/bin/env python3
"""Expected genesis file after a bulk add of three accounts.

Reads framework/x/genutil/testdata/accounts_start.json, adds accounts whose
addresses are 20 bytes of 0x03, 0x01 and 0x02 (in that input order), with
balances "5uvarn,10stake", "7stake" and "1stake", as base accounts, and
writes framework/x/genutil/testdata/accounts_bulk.golden.json in the
written form: two-space indent, no trailing newline, <>& escaped.
Run by hand from the worktree root.
"""
import json

CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l"


def polymod(values):
    gen = [0x3B6A57B2, 0x26508E6D, 0x1EA119FA, 0x3D4233DD, 0x2A1462B3]
    chk = 1
    for v in values:
        b = chk >> 25
        chk = ((chk & 0x1FFFFFF) << 5) ^ v
        for i in range(5):
            chk ^= gen[i] if ((b >> i) & 1) else 0
    return chk


def bech32(hrp, data8):
    acc, bits, data = 0, 0, []
    for b in data8:
        acc = (acc << 8) | b
        bits += 8
        while bits >= 5:
            bits -= 5
            data.append((acc >> bits) & 31)
    if bits:
        data.append((acc << (5 - bits)) & 31)
    values = [ord(c) >> 5 for c in hrp] + [0] + [ord(c) & 31 for c in hrp] + data
    pm = polymod(values + [0] * 6) ^ 1
    return hrp + "1" + "".join(CHARSET[c] for c in data + [(pm >> 5 * (5 - i)) & 31 for i in range(6)])


def coins(pairs):  # sorted by denomination
    return [{"denom": d, "amount": str(a)} for d, a in sorted(pairs)]


records = [(3, {"uvarn": 5, "stake": 10}), (1, {"stake": 7}), (2, {"stake": 1})]

with open("framework/x/genutil/testdata/accounts_start.json") as f:
    doc = json.load(f)
state = doc["app_state"]
# The codec's JSON leaves an unset key out (no "pub_key": null).
# Account numbers are all 0; renumbering gives the later ones 1, 2 in order
# of appearance, then the list is sorted by number.
state["auth"]["accounts"] = [
    {
        "@type": "/halvoro.auth.v1beta1.BaseAccount",
        "address": bech32("halvoro", bytes([b] * 20)),
        "account_number": str(i),
        "sequence": "0",
    }
    for i, (b, _) in enumerate(records)
]
# Balances sorted by address bytes.
state["bank"]["balances"] = [
    {"address": bech32("halvoro", bytes([b] * 20)), "coins": coins(c.items())}
    for b, c in sorted(records, key=lambda r: r[0])
]
total = {}
for _, c in records:
    for d, a in c.items():
        total[d] = total.get(d, 0) + a
state["bank"]["supply"] = coins(total.items())
doc["app_state"] = {k: state[k] for k in sorted(state)}

text = json.dumps(doc, indent=2, separators=(",", ": "))
text = text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")
with open("framework/x/genutil/testdata/accounts_bulk.golden.json", "w") as f:
    f.write(text)
