#!/usr/bin/env python3
"""Wire bytes of the application-interface records, written field by field
with a few lines of protobuf wire code, independently of the generated C++
encoders. The values are the ones the C++ test builds.

Run: python3 tests/oracles/aci_message_vectors.py
Output: tests/oracles/aci_message_vectors.txt (name and hex per line).
"""
import os


def uvarint(v):
    v &= (1 << 64) - 1
    out = b""
    while v >= 0x80:
        out += bytes([(v & 0x7F) | 0x80])
        v >>= 7
    return out + bytes([v])


def key(field, wire):
    return uvarint(field << 3 | wire)


def f_varint(field, v):
    return b"" if v == 0 else key(field, 0) + uvarint(v)


def f_bytes(field, b):
    if isinstance(b, str):
        b = b.encode()
    return b"" if not b else key(field, 2) + uvarint(len(b)) + b


def f_msg(field, b):
    # A set sub-message is written even when empty.
    return key(field, 2) + uvarint(len(b)) + b


def packed(field, values):
    body = b"".join(uvarint(v) for v in values)
    return key(field, 2) + uvarint(len(body)) + body


attr = f_bytes(1, "k") + f_bytes(2, "v") + f_varint(3, 1)
event = f_bytes(1, "transfer") + f_msg(2, attr)


def tx_result_fields():
    return (f_varint(1, 5) + f_bytes(2, "d") + f_bytes(3, "l") + f_bytes(4, "i") + f_varint(5, 7) +
            f_varint(6, 3) + f_msg(7, event) + f_bytes(8, "sdk"))


check_tx = tx_result_fields()
exec_tx = tx_result_fields()
tx_result = f_varint(1, 9) + f_varint(2, 2) + f_bytes(3, "x") + f_msg(4, f_varint(1, 1))
validator = f_bytes(1, bytes([1]) * 20) + f_varint(3, 10)
pub_key = f_bytes(1, bytes([2]) * 32)
validator_update = f_msg(1, pub_key) + f_varint(2, 5)
vote_info = f_msg(1, validator) + f_varint(3, 2)
commit_info = f_varint(1, 1) + f_msg(2, vote_info)
timestamp = f_varint(1, 100) + f_varint(2, 5)
misbehavior = f_varint(1, 1) + f_msg(2, validator) + f_varint(3, 4) + f_msg(4, timestamp) + f_varint(5, 30)
finalize_request = (f_bytes(1, "a") + f_bytes(1, "b") + f_msg(2, commit_info) + f_msg(3, misbehavior) +
                    f_bytes(4, "hash") + f_varint(5, 3) + f_msg(6, timestamp) + f_bytes(7, "nvh") +
                    f_bytes(8, "prop"))
block_params = f_varint(1, 1) + f_varint(2, -1)
finalize_response = (f_msg(1, event) + f_msg(2, exec_tx) + f_msg(3, validator_update) +
                     f_msg(4, f_msg(1, block_params)) + f_bytes(5, "apphash"))
commit = f_varint(3, 5)
snapshot = f_varint(1, 1) + f_varint(2, 2) + f_varint(3, 3) + f_bytes(4, "h") + f_bytes(5, "m")
proof_op = f_bytes(1, "t") + f_bytes(2, "k") + f_bytes(3, "d")
query = (f_varint(1, 1) + f_bytes(3, "log") + f_bytes(4, "info") + f_varint(5, -1) + f_bytes(6, "key") +
         f_bytes(7, "value") + f_msg(8, f_msg(1, proof_op)) + f_varint(9, 7) + f_bytes(10, "cs"))
ext_vote = f_msg(1, validator) + f_bytes(3, "ext") + f_bytes(4, "sig") + f_varint(5, 2)
prepare = (f_varint(1, 1000) + f_bytes(2, "a") + f_msg(3, f_varint(1, 1) + f_msg(2, ext_vote)) +
           f_msg(4, misbehavior) + f_varint(5, 3) + f_msg(6, timestamp) + f_bytes(7, "nvh") + f_bytes(8, "prop"))
apply_chunk = f_varint(1, 3) + packed(2, [1, 300]) + f_bytes(3, "peer")

vectors = [
    ("EventAttribute", attr),
    ("Event", event),
    ("ResponseCheckTx", check_tx),
    ("ExecTxResult", exec_tx),
    ("TxResult", tx_result),
    ("Validator", validator),
    ("ValidatorUpdate", validator_update),
    ("VoteInfo", vote_info),
    ("CommitInfo", commit_info),
    ("Misbehavior", misbehavior),
    ("RequestFinalizeBlock", finalize_request),
    ("ResponseFinalizeBlock", finalize_response),
    ("ResponseCommit", commit),
    ("Snapshot", snapshot),
    ("ResponseQuery", query),
    ("RequestPrepareProposal", prepare),
    ("ResponseApplySnapshotChunk", apply_chunk),
]

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "aci_message_vectors.txt")
with open(out, "w") as f:
    for name, b in vectors:
        f.write(f"{name} {b.hex()}\n")
print(open(out).read(), end="")
