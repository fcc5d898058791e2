#!/usr/bin/env python3
"""The "app/simulate" answer for the engine fixture's transaction creating the
dog "rex" (fake ante handler, signer Account(1)), written independently of the
C++ encoders: the account's bech32 text and the TxMsgData bytes with the
sibling oracles' helpers, the JSON with the standard library. Gas used is the run's own count, so it stays a marker
("@GAS_USED@") that the test fills from the engine's Simulate.

Run: python3 tests/oracles/simulate_response_vectors.py
Output: tests/oracles/simulate_response_vectors.txt (one JSON line).
"""
import base64
import json
import os

# Bech32 and the TxMsgData wire code of the sibling oracles.
from bank_scenario import bech32_encode
from tx_msg_data_vectors import f_bytes, tx_msg_data


def attr(key, value):
    return {"key": key, "value": value, "index": False}


def main():
    owner = bech32_encode("halvoro", b"\x11" * 16 + (1).to_bytes(4, "big"))
    response_type = "/testpb.MsgCreateDogResponse"
    data = tx_msg_data([(response_type, f_bytes(1, "rex"))])  # MsgCreateDogResponse {name}
    answer = {
        "gas_info": {"gas_wanted": "100000", "gas_used": "@GAS_USED@"},
        "result": {
            "data": base64.b64encode(data).decode(),
            "log": "",
            "events": [
                {"type": "ante", "attributes": [attr("signer", owner)]},
                {"type": "message", "attributes": [attr("action", "/testpb.MsgCreateDog"),
                                                   attr("sender", owner), attr("msg_index", "0")]},
                {"type": "dog", "attributes": [attr("module", "dogs"), attr("name", "rex"),
                                               attr("msg_index", "0")]},
            ],
            "msg_responses": [{"@type": response_type, "name": "rex"}],
        },
    }
    text = json.dumps(answer, separators=(",", ":"), ensure_ascii=False)
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "simulate_response_vectors.txt")
    with open(out, "w") as f:
        f.write(text + "\n")
    print(text)


if __name__ == "__main__":
    main()
