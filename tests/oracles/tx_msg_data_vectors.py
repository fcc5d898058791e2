#!/usr/bin/env python3
"""The Data of a transaction result: the TxMsgData record
(halvoro.base.aci.v1beta1.TxMsgData, field 2 msg_responses: repeated Any)
written with a few lines of protobuf wire code, independently of the
generated C++ encoders.

Run: python3 tests/oracles/tx_msg_data_vectors.py
Output: tests/oracles/tx_msg_data_vectors.txt (name and hex per line).
"""
import os


def uvarint(v):
    out = b""
    while v >= 0x80:
        out += bytes([(v & 0x7F) | 0x80])
        v >>= 7
    return out + bytes([v])


def f_bytes(field, b):
    if isinstance(b, str):
        b = b.encode()
    return b"" if not b else uvarint(field << 3 | 2) + uvarint(len(b)) + b


def f_msg(field, b):
    return uvarint(field << 3 | 2) + uvarint(len(b)) + b


def any_of(type_url, value):
    return f_bytes(1, type_url) + f_bytes(2, value)


def tx_msg_data(responses):
    return b"".join(f_msg(2, any_of(u, v)) for u, v in responses)


# testpb.MsgCreateDogResponse: 1 name (string).
dog_rex = f_bytes(1, "rex")
# testpb.MsgSendResponse has no fields.
VECTORS = [
    ("no_messages", tx_msg_data([])),
    ("one_dog_rex", tx_msg_data([("/testpb.MsgCreateDogResponse", dog_rex)])),
    ("dog_rex_then_send", tx_msg_data([("/testpb.MsgCreateDogResponse", dog_rex),
                                       ("/testpb.MsgSendResponse", b"")])),
]

if __name__ == "__main__":
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tx_msg_data_vectors.txt")
    with open(out, "w") as f:
        for name, b in VECTORS:
            f.write(f"{name} {b.hex()} {len(b)}\n")
    print(open(out).read(), end="")
