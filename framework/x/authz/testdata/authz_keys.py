#!/usr/bin/env python3
"""Independent vectors of the authorisation store's keys, written to
authz_keys.txt as "name hex" lines: grant keys, the pair and granter
prefixes and queue keys for 20-byte and 255-byte addresses."""
import datetime
import os

URL = b"/halvoro.bank.v1beta1.MsgSend"


def lp(b):
    return bytes([len(b)]) + b if b else b""


def time_text(sec, nsec):
    t = datetime.datetime.fromtimestamp(sec, datetime.timezone.utc)
    return (t.strftime("%Y-%m-%dT%H:%M:%S") + ".%09d" % nsec).encode()


def main():
    out = []
    for n in (20, 255):
        granter, grantee = bytes([0x01]) * n, bytes([0x02]) * n
        out.append((f"grant{n}", b"\x01" + lp(granter) + lp(grantee) + URL))
        out.append((f"pair{n}", b"\x01" + lp(granter) + lp(grantee)))
        out.append((f"granter{n}", b"\x01" + lp(granter)))
        out.append((f"queue{n}", b"\x02" + time_text(1700000000, 5) + lp(granter) + lp(grantee)))
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "authz_keys.txt")
    with open(path, "w") as f:
        for name, b in out:
            f.write(f"{name} {b.hex()}\n")


if __name__ == "__main__":
    main()
