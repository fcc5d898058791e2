#!/usr/bin/env python3
"""Independent vectors for validator sets, proposer hashes, tx sizes and
results hashes (hand-rolled protobuf and RFC 6962 merkle over hashlib)."""
import hashlib

def varint(n):
    out = b""
    n &= (1 << 64) - 1
    while n >= 0x80:
        out += bytes([(n & 0x7F) | 0x80]); n >>= 7
    return out + bytes([n])

def field(num, wt, payload):
    return varint((num << 3) | wt) + payload

def ld(num, b):
    return field(num, 2, varint(len(b)) + b)

def merkle(items):
    if not items:
        return hashlib.sha256(b"").digest()
    if len(items) == 1:
        return hashlib.sha256(b"\x00" + items[0]).digest()
    k = 1
    while k * 2 < len(items):
        k *= 2
    return hashlib.sha256(b"\x01" + merkle(items[:k]) + merkle(items[k:])).digest()

def simple_validator(pub, power):
    pk = ld(1, pub)  # PublicKey{ed25519}
    out = ld(1, pk)
    if power:
        out += field(2, 0, varint(power))
    return out

# Validator-set hash: three ed25519 keys 0x01.., 0x02.., 0x03.. with powers 10, 5, 1 (set order).
vals = [(bytes([1]) * 32, 10), (bytes([2]) * 32, 5), (bytes([3]) * 32, 1)]
print("valset_hash", merkle([simple_validator(p, w) for p, w in vals]).hex())
print("simple_validator_1", simple_validator(*vals[0]).hex())
for pub, _ in vals:
    print("address", pub[:1].hex(), hashlib.sha256(pub).digest()[:20].hex().upper())
print("pph_-1", hashlib.sha256(bytes([1])).hexdigest())
print("pph_1", hashlib.sha256(bytes([2])).hexdigest())

def exec_tx_result(code=0, data=b"", log="", info="", gw=0, gu=0, codespace=""):
    out = b""
    if code: out += field(1, 0, varint(code))
    if data: out += ld(2, data)
    if log: out += ld(3, log.encode())
    if info: out += ld(4, info.encode())
    if gw: out += field(5, 0, varint(gw))
    if gu: out += field(6, 0, varint(gu))
    if codespace: out += ld(8, codespace.encode())
    return out

res = [exec_tx_result(code=1, data=b"\xab", gw=100, gu=50), exec_tx_result()]
print("results_hash", merkle(res).hex())
# Large codes and gas, negative gas (ten-byte varints), empty and one-byte data.
res5 = [exec_tx_result(code=300, data=b"x" * 200, gw=-1, gu=1 << 40), exec_tx_result(),
        exec_tx_result(code=1, gw=5), exec_tx_result(data=b"\x00", gu=-7), exec_tx_result(code=4294967295)]
print("results_hash_5", merkle(res5).hex())
txs = [b"a" * 127, b"b" * 128]
print("tx_sizes", sum(len(ld(1, t)) for t in txs))
print("txs_hash", merkle([hashlib.sha256(t).digest() for t in [b"tx1", b"tx2", b"tx3"]]).hex())

# ---- engine JSON forms (json module, base64, hashlib) ----
import base64, json

def b64(b):
    return base64.b64encode(b).decode()

def compact(obj):
    return json.dumps(obj, separators=(",", ":"))

def val_json(pub, power, prio):
    return {"address": hashlib.sha256(pub).digest()[:20].hex().upper(),
            "pub_key": {"type": "olvenar/PubKeyEd25519", "value": b64(pub)},
            "voting_power": str(power), "proposer_priority": str(prio)}

v1 = val_json(bytes([1]) * 32, 10, -5)
v2 = val_json(bytes([2]) * 32, 5, 5)
print("validator_json", compact(v1))
print("valset_json", compact({"validators": [v1, v2], "proposer": v2}))

bid = {"hash": "11" * 32, "parts": {"total": 1, "hash": "22" * 32}}
ts = "2023-11-14T22:13:20.123456789Z"
print("vote_json", compact({"type": 2, "height": "7", "round": 1, "block_id": bid, "timestamp": ts,
                            "validator_address": "AA" * 20, "validator_index": 3,
                            "signature": b64(b"\xbb" * 64), "extension": b64(b"ext"),
                            "extension_signature": b64(b"\xcc" * 64)}))
print("proposal_json", compact({"Type": 32, "height": "7", "round": 1, "pol_round": -1, "block_id": bid,
                                "timestamp": ts, "signature": b64(b"\xbb" * 64)}))

# Proof of tx2 in [tx1, tx2, tx3]: the sibling leaf, then the right subtree.
items = [hashlib.sha256(t).digest() for t in [b"tx1", b"tx2", b"tx3"]]
leaf = lambda it: hashlib.sha256(b"\x00" + it).digest()
print("txproof_json", compact({"root_hash": merkle(items).hex().upper(), "data": b64(b"tx2"),
                               "proof": {"total": "3", "index": "1", "leaf_hash": b64(leaf(items[1])),
                                         "aunts": [b64(leaf(items[0])), b64(leaf(items[2]))]}}))
