#!/usr/bin/env python3
"""Vectors for the ante chain's "signature" events: padded standard base64
of signature bytes, and of a MultiSignature aggregate encoded by hand
(field 1, wire type 2: tag 0x0a, length, bytes; one entry per signature).
Run by hand; the output is pasted into framework/x/auth/ante/sigverify_test.cc."""
import base64


def multisignature(sigs):
    out = b""
    for s in sigs:
        assert len(s) < 128
        out += b"\x0a" + bytes([len(s)]) + s
    return out


single = bytes(range(64))
a = bytes([1, 2, 3])
b = bytes([0xFE, 0xFF])
print("single     ", base64.b64encode(single).decode())
print("member a   ", base64.b64encode(a).decode())
print("member b   ", base64.b64encode(b).decode())
agg = multisignature([a, b])
print("aggregate  ", agg.hex(), base64.b64encode(agg).decode())


# Simulated signature size estimate: the legacy binary form of a standard
# signature record (field 1 the key as an interface value: 4-byte type
# prefix, length, key; field 2 the 64 zero bytes), plus 6.
def uvarint_len(n):
    return len(bytes([0])) if n < 128 else 2


def field(payload_len):
    return 1 + uvarint_len(payload_len) + payload_len


secp_key = 4 + uvarint_len(33) + 33                      # bare interface value
std_sig_secp = field(secp_key) + field(64)
print("stdsig secp256k1 bytes", std_sig_secp, "gas", (std_sig_secp + 6) * 10)
member = field(secp_key)                                   # field 2 "pubkeys" entry
multisig_key = 4 + 2 + 3 * member                          # prefix, threshold field (08 02), members
std_sig_multi = field(multisig_key) + field(64)
print("stdsig 2-of-3 bytes", std_sig_multi, "gas x7", (std_sig_multi + 6) * 7 * 10)
