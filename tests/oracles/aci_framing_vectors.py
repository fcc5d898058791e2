#!/usr/bin/env python3
"""Bytes of the application-interface envelopes and frames, and the JSON
forms of the records RPC clients see, written with a few lines of wire code
and Python's json and base64 modules, independently of the C++ encoders.

Run: python3 tests/oracles/aci_framing_vectors.py
Output: tests/oracles/aci_framing_vectors.txt (name and value per line).
"""
import base64
import json
import os


def uvarint(v):
    out = b""
    while v >= 0x80:
        out += bytes([(v & 0x7F) | 0x80])
        v >>= 7
    return out + bytes([v])


def key(field, wire):
    return uvarint(field << 3 | wire)


def f_varint(field, v):
    return key(field, 0) + uvarint(v)


def f_bytes(field, b):
    if isinstance(b, str):
        b = b.encode()
    return key(field, 2) + uvarint(len(b)) + b


def frame(body):
    return uvarint(len(body)) + body


vectors = []


def add(name, b):
    vectors.append((name, b.hex()))


# Envelopes: Request.flush = 2, Request.commit = 11, Response.commit = 12.
add("RequestFlush", f_bytes(2, b""))
add("FramedRequestFlush", frame(f_bytes(2, b"")))
add("RequestCommit", f_bytes(11, b""))
add("ResponseCommit5", f_bytes(12, f_varint(3, 5)))
add("RequestEchoHi", f_bytes(1, f_bytes(1, "hi")))
add("RequestCheckTxAB", f_bytes(8, f_bytes(1, "a=b")))
add("ResponseExceptionBoom", f_bytes(1, f_bytes(1, "boom")))
# Field 4 of Request is reserved: read as an unknown varint field.
add("RequestReserved4", f_varint(4, 1))
# ResponseApplySnapshotChunk.refetch_chunks (2) = [1, 300], packed and not.
add("RefetchPacked", f_bytes(2, uvarint(1) + uvarint(300)))
add("RefetchUnpacked", f_varint(2, 1) + f_varint(2, 300))
# Length prefixes.
add("Prefix2147483647", uvarint(2147483647))
add("Prefix2147483648", uvarint(2147483648))
# A FinalizeBlock request (Request.finalize_block = 20) with two transactions
# and height 7, framed.
add("FramedRequestFinalizeBlock", frame(f_bytes(20, f_bytes(1, "a=1") + f_bytes(1, "b=2") + f_varint(5, 7))))


def js(obj):
    return json.dumps(obj, separators=(",", ":"))


b64 = lambda b: base64.b64encode(b).decode()
json_vectors = [
    ("JSONResponseCommitEmpty", js({"retainHeight": "0"})),
    ("JSONEventAttributeEmpty", js({"key": "", "value": "", "index": False})),
    ("JSONExecTxResultCode5", js({"code": 5, "data": "", "log": "", "info": "", "gas_wanted": "0",
                                  "gas_used": "0", "events": [], "codespace": ""})),
    ("JSONResponseQueryEmpty", js({"code": 0, "log": "", "info": "", "index": "0", "key": "", "value": "",
                                   "proofOps": None, "height": "0", "codespace": ""})),
    ("JSONResponseQueryFull", js({"code": 3, "log": "l", "info": "i", "index": "-1", "key": b64(b"k"),
                                  "value": b64(b"\xff\x00"), "proofOps": {"ops": [{"type": "t", "key": b64(b"k"),
                                                                                  "data": b64(b"d")}]},
                                  "height": "9", "codespace": "sdk"})),
    ("JSONResponseCheckTxFull", js({"code": 1, "data": b64(b"\x01\x02"), "log": "bad", "info": "",
                                    "gas_wanted": "-5", "gas_used": "9223372036854775807",
                                    "events": [{"type": "t", "attributes": [{"key": "k", "value": "v",
                                                                             "index": True}]}],
                                    "codespace": "c"})),
]

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "aci_framing_vectors.txt")
with open(out, "w") as f:
    for name, value in vectors + json_vectors:
        f.write(f"{name} {value}\n")
print(open(out).read(), end="")
