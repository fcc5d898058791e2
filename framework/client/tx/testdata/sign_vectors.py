#!/usr/bin/python3
"""Signature vectors of client signing and auxiliary signer data.

The sign documents are written here by hand from their published layouts
(protobuf framing of the direct and direct-aux documents, the sorted compact
JSON of the legacy Lodex document), and each signature is verified with
python3-cryptography: secp256k1 ECDSA over the SHA-256 digest of the
document. The signatures themselves are the ones the client produced
(secp256k1 signing is deterministic, RFC 6979); a signature that does not
verify over the document written here stops the script.

Writes sign_vectors.h beside this file.
Usage: /usr/bin/python3 sign_vectors.py
"""
import hashlib
import json
import os

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

PRIV = hashlib.sha256(b"txflow vector key").hexdigest()
CHAIN = "txflow-vectors-1"
ACCOUNT, SEQUENCE = 7, 3
FROM = "halvoro1qyqszqgpqyqszqgpqyqszqgpqyqszqgpgqp2an"
TO = "halvoro1qgpqyqszqgpqyqszqgpqyqszqgpqyqszey80k9"
MEMO = "vector memo"
GAS = 200001
FEE = ("stake", "5001")  # ceil(0.025 x 200001)
SEND = ("stake", "10")

# The signatures the client made, 64 bytes r || s in hex.
SIGS = {
    "direct": "72987ad532ee4c103381c5648886ca886c69ad6ae8784c496d0c218e4e6555e81ec2424423bebdc1f16d76c026b49a946b611c3073f2124a879f805fad64ed3c",
    "lodex_json": "6542cf5248ec898a28b045519ca4d7a1fd32748285d2ebe0813b68232a167368309d027c37e9336b647d8eac6ce769ee5abc752976ce767e60c30b623c6b0241",
    "aux_direct_aux": "af254e2400011ab2114c3c1722b926923af76bae5e0df8e932cdae1089e749e837361aa5ba8ddd9b933a166caa05040e78e49b9347ed25eaaea01066f95dc83c",
    "aux_lodex_json": "02235556c8314bd721573ffe1ea638c432272c762c6ae9d72a54790cd200e62b72d30e313bf6f1b00461ab10c347eee8164c7b6254be6999ad46421c700c1745",
}


def varint(v):
    out = b""
    while v >= 0x80:
        out += bytes([(v & 0x7F) | 0x80])
        v >>= 7
    return out + bytes([v])


def fb(num, data):
    """A length-delimited field; empty ones are left out, as proto3 does."""
    if isinstance(data, str):
        data = data.encode()
    return b"" if not data else bytes([num << 3 | 2]) + varint(len(data)) + data


def fv(num, v):
    return b"" if not v else varint(num << 3) + varint(v)


def coin(denom, amount):
    return fb(1, denom) + fb(2, amount)


def any_(type_url, value):
    return fb(1, type_url) + fb(2, value)


key = ec.derive_private_key(int(PRIV, 16), ec.SECP256K1())
PUB = key.public_key().public_bytes(Encoding.X962, PublicFormat.CompressedPoint)
PUB_ANY = any_("/halvoro.crypto.secp256k1.PubKey", fb(1, PUB))

MSG = any_("/halvoro.bank.v1beta1.MsgSend", fb(1, FROM) + fb(2, TO) + fb(3, coin(*SEND)))
BODY = fb(1, MSG) + fb(2, MEMO)
AUX_BODY = fb(1, MSG)


def auth_info(mode):
    signer = fb(1, PUB_ANY) + fb(2, fb(1, fv(1, mode))) + fv(3, SEQUENCE)
    fee = fb(1, coin(*FEE)) + fv(2, GAS)
    return fb(1, signer) + fb(2, fee)


def direct_doc(body, auth):
    return fb(1, body) + fb(2, auth) + fb(3, CHAIN) + fv(4, ACCOUNT)


def direct_aux_doc():
    return fb(1, AUX_BODY) + fb(2, PUB_ANY) + fb(3, CHAIN) + fv(4, ACCOUNT) + fv(5, SEQUENCE)


def lodex_doc(fee_amount, gas, memo):
    msg = {"type": "halvoro-sdk/MsgSend",
           "value": {"amount": [{"amount": SEND[1], "denom": SEND[0]}], "from_address": FROM, "to_address": TO}}
    doc = {"account_number": str(ACCOUNT), "chain_id": CHAIN,
           "fee": {"amount": fee_amount, "gas": str(gas)}, "memo": memo, "msgs": [msg],
           "sequence": str(SEQUENCE)}
    return json.dumps(doc, sort_keys=True, separators=(",", ":")).encode()


DOCS = {
    "direct": direct_doc(BODY, auth_info(1)),
    "lodex_json": lodex_doc([{"amount": FEE[1], "denom": FEE[0]}], GAS, MEMO),
    "aux_direct_aux": direct_aux_doc(),
    "aux_lodex_json": lodex_doc([], 0, ""),
}


def verify(name, doc):
    sig = bytes.fromhex(SIGS[name])
    if len(sig) != 64:
        raise SystemExit(f"{name}: no 64-byte signature given")
    der = encode_dss_signature(int.from_bytes(sig[:32], "big"), int.from_bytes(sig[32:], "big"))
    try:
        key.public_key().verify(der, doc, ec.ECDSA(hashes.SHA256()))
    except InvalidSignature:
        raise SystemExit(f"{name}: the signature does not verify over the document")


def cstr(b):
    return '"' + b.hex() + '"'


def main():
    lines = ["// Written by sign_vectors.py (python3-cryptography verified each signature",
             "// over the document built there); do not edit.",
             "#ifndef FRAMEWORK_CLIENT_TX_TESTDATA_SIGN_VECTORS_H_",
             "#define FRAMEWORK_CLIENT_TX_TESTDATA_SIGN_VECTORS_H_",
             "",
             "namespace framework::client::tx::vectors {",
             "",
             f'inline constexpr char kPrivHex[] = "{PRIV}";',
             f"inline constexpr char kPubHex[] = {cstr(PUB)};",
             f'inline constexpr char kChain[] = "{CHAIN}";',
             f"inline constexpr unsigned kAccount = {ACCOUNT};",
             f"inline constexpr unsigned kSequence = {SEQUENCE};",
             f'inline constexpr char kFrom[] = "{FROM}";',
             f'inline constexpr char kTo[] = "{TO}";',
             f'inline constexpr char kMemo[] = "{MEMO}";',
             f"inline constexpr unsigned kGas = {GAS};",
             ""]
    missing = [n for n, s in SIGS.items() if not s]
    for name, doc in DOCS.items():
        if name not in missing:
            verify(name, doc)
        camel = "".join(p.capitalize() for p in name.split("_"))
        lines.append(f"// The {name.replace('_', ' ')} sign document and its signature.")
        lines.append(f"inline constexpr char k{camel}Doc[] = {cstr(doc)};")
        lines.append(f'inline constexpr char k{camel}Sig[] = "{SIGS[name]}";')
    lines += ["", "}  // namespace framework::client::tx::vectors", "",
              "#endif  // FRAMEWORK_CLIENT_TX_TESTDATA_SIGN_VECTORS_H_", ""]
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "sign_vectors.h"), "w") as f:
        f.write("\n".join(lines))
    if missing:
        raise SystemExit(f"no signatures yet for {missing}: the header holds the documents only")


if __name__ == "__main__":
    main()
