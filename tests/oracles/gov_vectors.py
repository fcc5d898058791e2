#!/usr/bin/env python3
"""Governance records: protobuf bytes written with a few lines of wire code
and the legacy (Lodex) JSON of every governance message, each field written
by hand, independently of the generated C++ encoders.

Run: python3 tests/oracles/gov_vectors.py
Output: tests/oracles/gov_vectors.txt (name, a tab, the value per line;
bytes as hex, JSON as text).
"""
import json
import os

# ---- bech32 (BIP-173) ----
CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l"


def polymod(values):
    gen = [0x3B6A57B2, 0x26508E6D, 0x1EA119FA, 0x3D4233DD, 0x2A1462B3]
    chk = 1
    for v in values:
        b = chk >> 25
        chk = (chk & 0x1FFFFFF) << 5 ^ v
        for i in range(5):
            chk ^= gen[i] if ((b >> i) & 1) else 0
    return chk


def bech32(hrp, data):
    acc, bits, five = 0, 0, []
    for b in data:
        acc = (acc << 8) | b
        bits += 8
        while bits >= 5:
            bits -= 5
            five.append((acc >> bits) & 31)
    if bits:
        five.append((acc << (5 - bits)) & 31)
    expand = [ord(c) >> 5 for c in hrp] + [0] + [ord(c) & 31 for c in hrp]
    pm = polymod(expand + five + [0] * 6) ^ 1
    check = [(pm >> 5 * (5 - i)) & 31 for i in range(6)]
    return hrp + "1" + "".join(CHARSET[d] for d in five + check)


ADDR = bech32("halvoro", bytes([1] * 20))
ADDR2 = bech32("halvoro", bytes([2] * 20))


# ---- protobuf wire ----
def uvarint(v):
    out = b""
    while v >= 0x80:
        out += bytes([(v & 0x7F) | 0x80])
        v >>= 7
    return out + bytes([v])


def f_varint(field, v):
    return b"" if v == 0 else uvarint(field << 3) + uvarint(v)


def f_bytes(field, b):
    if isinstance(b, str):
        b = b.encode()
    return b"" if not b else uvarint(field << 3 | 2) + uvarint(len(b)) + b


def f_msg(field, b):
    return uvarint(field << 3 | 2) + uvarint(len(b)) + b


def coin(denom, amount):
    return f_bytes(1, denom) + f_bytes(2, amount)


def any_(url, value):
    return f_bytes(1, url) + f_bytes(2, value)


def timestamp(sec, nanos=0):
    return f_varint(1, sec) + f_varint(2, nanos)


# A vote and a deposit, the two messages of the stored proposal.
vote_msg = f_varint(1, 7) + f_bytes(2, ADDR) + f_varint(3, 1)
deposit_msg = f_varint(1, 7) + f_bytes(2, ADDR2) + f_msg(3, coin("stake", "10"))
tally_zero = f_bytes(1, "0") + f_bytes(2, "0") + f_bytes(3, "0") + f_bytes(4, "0")
proposal = (
    f_varint(1, 7)
    + f_msg(2, any_("/halvoro.gov.v1.MsgVote", vote_msg))
    + f_msg(2, any_("/halvoro.gov.v1.MsgDeposit", deposit_msg))
    + f_varint(3, 1)
    + f_msg(4, tally_zero)
    + f_msg(5, timestamp(1700000000))
    + f_msg(6, timestamp(1700172800, 5))
    + f_bytes(10, "meta")
    + f_bytes(11, "Title")
    + f_bytes(12, "Summary")
    + f_bytes(13, ADDR)
    + f_varint(14, 1)
)

# A weighted vote: field 3 is never written.
half = "0.500000000000000000"
vote = (
    f_varint(1, 3)
    + f_bytes(2, ADDR)
    + f_msg(4, f_varint(1, 1) + f_bytes(2, half))
    + f_msg(4, f_varint(1, 3) + f_bytes(2, half))
    + f_bytes(5, "why")
)

text_proposal = f_bytes(1, "Title") + f_bytes(2, "Desc")
exec_legacy = f_msg(1, any_("/halvoro.gov.v1beta1.TextProposal", text_proposal)) + f_bytes(2, ADDR)


# ---- legacy JSON: sorted keys, no spaces, 64-bit integers as strings ----
def doc(name, value):
    return json.dumps({"type": name, "value": value}, sort_keys=True, separators=(",", ":"))


def c(denom, amount):
    return {"amount": amount, "denom": denom}


ONE = "1.000000000000000000"
v1_vote = {"option": 1, "proposal_id": "7", "voter": ADDR}
text = {"type": "halvor-sdk/TextProposal", "value": {"description": "Desc", "title": "Title"}}
default_params = {
    "burn_vote_veto": True,
    "expedited_min_deposit": [c("stake", "50000000")],
    "expedited_threshold": "0.667000000000000000",
    "expedited_voting_period": "86400000000000",
    "max_deposit_period": "172800000000000",
    "min_deposit": [c("stake", "10000000")],
    "min_deposit_ratio": "0.010000000000000000",
    "min_initial_deposit_ratio": "0.000000000000000000",
    "proposal_cancel_ratio": "0.500000000000000000",
    "quorum": "0.334000000000000000",
    "threshold": "0.500000000000000000",
    "veto_threshold": "0.334000000000000000",
    "voting_period": "172800000000000",
}
lodex = {
    "json_v1_vote": doc("halvor-sdk/v1/MsgVote", v1_vote),
    # proposal_id is always written, even when 0.
    "json_v1_vote_zero_id": doc("halvor-sdk/v1/MsgVote", {"option": 3, "proposal_id": "0", "voter": ADDR}),
    "json_v1_vote_weighted": doc(
        "halvor-sdk/v1/MsgVoteWeighted",
        {"metadata": "m", "options": [{"option": 1, "weight": ONE}], "proposal_id": "7", "voter": ADDR},
    ),
    "json_v1_deposit": doc(
        "halvor-sdk/v1/MsgDeposit", {"amount": [c("stake", "10")], "depositor": ADDR2, "proposal_id": "7"}
    ),
    # The initial deposit is written even when empty.
    "json_v1_submit_proposal": doc(
        "halvor-sdk/v1/MsgSubmitProposal",
        {
            "initial_deposit": [],
            "messages": [{"type": "halvor-sdk/v1/MsgVote", "value": v1_vote}],
            "proposer": ADDR,
            "summary": "Summary",
            "title": "Title",
        },
    ),
    "json_v1_exec_legacy_content": doc(
        "halvor-sdk/v1/MsgExecLegacyContent", {"authority": ADDR, "content": text}
    ),
    "json_v1_update_params": doc(
        "halvor-sdk/x/gov/v1/MsgUpdateParams", {"authority": ADDR, "params": default_params}
    ),
    "json_v1beta1_submit_proposal": doc(
        "halvor-sdk/MsgSubmitProposal",
        {"content": text, "initial_deposit": [c("stake", "5")], "proposer": ADDR},
    ),
    "json_v1beta1_vote": doc("halvor-sdk/MsgVote", {"option": 1, "proposal_id": "7", "voter": ADDR}),
    "json_v1beta1_vote_weighted": doc(
        "halvor-sdk/MsgVoteWeighted",
        {"options": [{"option": 1, "weight": ONE}], "proposal_id": "7", "voter": ADDR},
    ),
    "json_v1beta1_deposit": doc(
        "halvor-sdk/MsgDeposit", {"amount": [c("stake", "5")], "depositor": ADDR2, "proposal_id": "7"}
    ),
}

lines = [
    ("addr", ADDR),
    ("addr2", ADDR2),
    ("proposal_two_msgs", proposal.hex()),
    ("vote_without_field3", vote.hex()),
    ("exec_legacy_content", exec_legacy.hex()),
]
lines += sorted(lodex.items())

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gov_vectors.txt")
with open(out, "w") as f:
    for k, v in lines:
        f.write(f"{k}\t{v}\n")
