#!/usr/bin/python3
# Writes feegrant_keys.txt: the store keys of the fee-allowance collections
# for fixed addresses and times, built by hand from the layout
#   grant: 0x00 | len(grantee) | grantee | len(granter) | granter
#   queue: 0x01 | UTC time "YYYY-MM-DDTHH:MM:SS.nnnnnnnnn" | len | grantee | len | granter
import datetime, os

def lp(b):
    return bytes([len(b)]) + b

def timekey(unix, nanos):
    t = datetime.datetime.fromtimestamp(unix, datetime.timezone.utc)
    return (t.strftime("%Y-%m-%dT%H:%M:%S") + ".%09d" % nanos).encode()

granter = bytes([0x01] * 20)
grantee = bytes([0x02] * 20)
rows = [
    ("grant", b"\x00" + lp(grantee) + lp(granter)),
    ("queue", b"\x01" + timekey(1700000000, 5) + lp(grantee) + lp(granter)),
    ("queue_value", b"\x01"),
]
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "feegrant_keys.txt")
with open(out, "w") as f:
    for name, b in rows:
        f.write("%s %s\n" % (name, b.hex()))
