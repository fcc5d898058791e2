"""Direct-mode signatures made here, independently of the node: the sign
document written by hand and signed with the `cryptography` package."""
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature

from grpc_reflect import varint

SECP256K1_N = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141


def sign_direct(priv_hex, body_bytes, auth_info_bytes, chain_id, account_number):
    """The 64-byte low-S secp256k1 signature of the direct sign document."""
    def fb(num, data):
        return bytes([num << 3 | 2]) + varint(len(data)) + data

    doc = fb(1, body_bytes) + fb(2, auth_info_bytes) + fb(3, chain_id.encode())
    if account_number:
        doc += bytes([4 << 3]) + varint(account_number)
    key = ec.derive_private_key(int(priv_hex, 16), ec.SECP256K1())
    r, s = decode_dss_signature(key.sign(doc, ec.ECDSA(hashes.SHA256())))
    if s > SECP256K1_N // 2:
        s = SECP256K1_N - s
    return r.to_bytes(32, "big") + s.to_bytes(32, "big")
