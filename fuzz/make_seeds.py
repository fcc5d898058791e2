#!/usr/bin/env python3
"""Writes the hand-made seed inputs of fuzz/corpus/<target>/.

Seeds are a few valid inputs of each decoder and a few near misses (one
field off). Regression inputs of fixed crashes live beside them under names
starting with "regression-" and are never rewritten by this script.

    python3 fuzz/make_seeds.py
"""
import base64
import hashlib
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# ---- protobuf wire form ----------------------------------------------------

def uvarint(n):
    n &= (1 << 64) - 1
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def zigzag(i):
    return uvarint((i << 1) ^ (i >> 63))


def f_varint(field, v):
    return uvarint(field << 3) + uvarint(v)


def f_bytes(field, b):
    if isinstance(b, str):
        b = b.encode()
    return uvarint((field << 3) | 2) + uvarint(len(b)) + b


def sha(b):
    return hashlib.sha256(b).digest()


# ---- bech32 (BIP-173) -------------------------------------------------------

CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l"


def polymod(values):
    gen = [0x3B6A57B2, 0x26508E6D, 0x1EA119FA, 0x3D4233DD, 0x2A1462B3]
    chk = 1
    for v in values:
        b = chk >> 25
        chk = ((chk & 0x1FFFFFF) << 5) ^ v
        for i in range(5):
            chk ^= gen[i] if ((b >> i) & 1) else 0
    return chk


def hrp_expand(hrp):
    return [ord(c) >> 5 for c in hrp] + [0] + [ord(c) & 31 for c in hrp]


def bech32_encode(hrp, data5):
    values = hrp_expand(hrp) + data5
    pm = polymod(values + [0] * 6) ^ 1
    checksum = [(pm >> 5 * (5 - i)) & 31 for i in range(6)]
    return hrp + "1" + "".join(CHARSET[d] for d in data5 + checksum)


def to5(data):
    acc, bits, out = 0, 0, []
    for b in data:
        acc = (acc << 8) | b
        bits += 8
        while bits >= 5:
            bits -= 5
            out.append((acc >> bits) & 31)
    if bits:
        out.append((acc << (5 - bits)) & 31)
    return out


def address(hrp, raw):
    return bech32_encode(hrp, to5(raw))


# ---- targets ----------------------------------------------------------------

def json_string():
    for i, s in enumerate([b'"hello"', b'  "a\\u00e9\\ud83d\\ude00\\n"  ', b"null", b'"\\ud800 lone"',
                           b'"unterminated', b'"bad \\x escape"', b"123", b'"<&>\\u2028"', b'"\xff\xfe"',
                           b'"a" "b"']):
        put("json_string", "seed-%02d" % i, s)


def int_():
    for i, s in enumerate(["123", "-0x1f", "0b1010", "0o17", "1_000_000", "0777", str(2 ** 256 - 1),
                           str(2 ** 256), "-" + str(2 ** 256 - 1), '"123"', '"-0x_ff"', "--1", "1__0",
                           "_1", "0x", "+42", "", '"1" ', "null"]):
        put("int", "seed-%02d" % i, s)


def legacy_dec():
    for i, s in enumerate(["1.5", "-0.000000000000000001", "123456789.123456789012345678", "1.", ".5",
                           "1.1234567890123456789", '"1.5"', "100000000000000000000", "1500000000000000000",
                           str(2 ** 256 * 10 ** 18 - 1), str(2 ** 256 * 10 ** 18), "-", "1.5e3", "0x10",
                           '"-0.500000000000000000"', ""]):
        put("legacy_dec", "seed-%02d" % i, s)


def coins():
    for i, s in enumerate(["1.5stake,2atom", " 10uatom ", "1stake,2stake", "0.0001ibc/27394FB092D2ECCD561"
                           "23C74F36E4C1F926001CEADA9CA97EA622B25F41E5EB2", "1.5 stake", "-1stake", "1e5stake",
                           "", "   ", "2atom,1.5stake", "0stake,1atom", "1.0000000000000000001stake",
                           "1,stake", "10a", "5" + "x" * 130]):
        put("coins", "seed-%02d" % i, s)


def coin_proto():
    put("coin_proto", "seed-coin", b"\x00" + f_bytes(1, "stake") + f_bytes(2, "100"))
    put("coin_proto", "seed-coin-neg", b"\x00" + f_bytes(1, "stake") + f_bytes(2, "-5"))
    put("coin_proto", "seed-coin-bad", b"\x00" + f_bytes(1, "stake") + f_bytes(2, "abc"))
    put("coin_proto", "seed-coin-noamount", b"\x00" + f_bytes(1, "stake"))
    put("coin_proto", "seed-dec", b"\x01" + f_bytes(1, "stake") + f_bytes(2, "1500000000000000000"))
    put("coin_proto", "seed-dec-big", b"\x01" + f_bytes(1, "atom") + f_bytes(2, str(2 ** 320)))
    put("coin_proto", "seed-dec-hex", b"\x01" + f_bytes(2, "0x10"))


def bech32():
    raw = bytes(range(20))
    for i, s in enumerate(["A12UEL5L", "a12uel5l", "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
                           "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w",
                           "?1ezyfcl", "pzry9x0s0muk", "A1G7SGD8", "x1b4n0q5v", "li1dgmt3", "1qzzfhee",
                           "a12UEL5L", address("halvoro", raw), address("halvoro", raw)[:-1] + "q",
                           address("halvoro", bytes(200))]):
        put("bech32", "seed-%02d" % i, s)
    put("bech32", "seed-widths", b"\x58\x01" + bytes(range(40)))


def address_():
    raw20 = bytes(range(1, 21))
    raw32 = sha(b"module")
    for i, s in enumerate([address("halvoro", raw20), address("halvorovaloper", raw20),
                           address("halvorovalcons", raw32), address("HALVORO", raw20).upper(),
                           address("halvoro", b""), address("halvoro", bytes(256)), address("other", raw20),
                           " " + address("halvoro", raw20), "0123ABCDef", "0123abc", "",
                           "halvoro|" + address("halvoro", raw20), "halvorovaloper|" + address("halvoro", raw20),
                           "pre|fix"]):
        put("address", "seed-%02d" % i, s)


def leaf_op(hash_, prehash_value, length, prefix, prehash_key=0):
    out = f_varint(1, hash_)
    if prehash_key:
        out += f_varint(2, prehash_key)
    out += f_varint(3, prehash_value) + f_varint(4, length) + f_bytes(5, prefix)
    return out


def inner_op(prefix, suffix):
    out = f_varint(1, 1) + f_bytes(2, prefix)
    if suffix:
        out += f_bytes(3, suffix)
    return out


def existence(key, value, leaf, path):
    out = f_bytes(1, key) + f_bytes(2, value) + f_bytes(3, leaf)
    for p in path:
        out += f_bytes(4, p)
    return out


def ics23_proof():
    # OlvenarSpec: leaf 0x00 || len key || key || len H(value) || H(value);
    # inner 0x01 || left || right.
    def o_leaf(k, v):
        return sha(b"\x00" + uvarint(len(k)) + k + uvarint(32) + sha(v))

    la, lb = o_leaf(b"a", b"1"), o_leaf(b"c", b"3")
    o_leafop = leaf_op(1, 1, 1, b"\x00")
    exist_a = existence(b"a", b"1", o_leafop, [inner_op(b"\x01", lb)])
    exist_c = existence(b"c", b"3", o_leafop, [inner_op(b"\x01" + la, b"")])
    put("ics23_proof", "seed-olvenar-exist", f_bytes(1, exist_a))
    put("ics23_proof", "seed-olvenar-exist-right", f_bytes(1, exist_c))
    put("ics23_proof", "seed-olvenar-nonexist", f_bytes(2, f_bytes(1, b"b") + f_bytes(2, exist_a) + f_bytes(3, exist_c)))
    put("ics23_proof", "seed-olvenar-nonexist-left-edge", f_bytes(2, f_bytes(1, b"0") + f_bytes(3, exist_a)))
    put("ics23_proof", "seed-batch", f_bytes(3, f_bytes(1, f_bytes(1, exist_a)) + f_bytes(1, f_bytes(1, exist_c))
                                             + f_bytes(1, b"")))
    comp_a = f_bytes(1, b"a") + f_bytes(2, b"1") + f_bytes(3, o_leafop) + f_varint(4, 0)
    comp_bad = f_bytes(1, b"c") + f_bytes(2, b"3") + f_bytes(3, o_leafop) + f_varint(4, 7)
    put("ics23_proof", "seed-compressed", f_bytes(4, f_bytes(1, f_bytes(1, comp_a)) + f_bytes(1, f_bytes(1, comp_bad))
                                                  + f_bytes(2, inner_op(b"\x01", lb))))

    # VarnelSpec: leaf prefix height 0, size 1, version; inner prefix
    # height, size, version, then 0x20 before each 32-byte child.
    version = 3
    v_leafop = leaf_op(1, 1, 1, zigzag(0) + zigzag(1) + zigzag(version))

    def v_leaf(k, v):
        return sha(zigzag(0) + zigzag(1) + zigzag(version) + uvarint(len(k)) + k + uvarint(32) + sha(v))

    va, vb = v_leaf(b"k1", b"v1"), v_leaf(b"k2", b"v2")
    vprefix = zigzag(1) + zigzag(2) + zigzag(version) + b"\x20"
    vexist = existence(b"k1", b"v1", v_leafop, [inner_op(vprefix, b"\x20" + vb)])
    vexist2 = existence(b"k2", b"v2", v_leafop, [inner_op(vprefix + va + b"\x20", b"")])
    put("ics23_proof", "seed-varnel-exist", f_bytes(1, vexist))
    put("ics23_proof", "seed-varnel-nonexist", f_bytes(2, f_bytes(1, b"k15") + f_bytes(2, vexist) + f_bytes(3, vexist2)))
    # near misses: unknown hash operation, no leaf, an empty inner op
    put("ics23_proof", "seed-unknown-hash", f_bytes(1, existence(b"a", b"1", leaf_op(42, 1, 1, b"\x00"), [])))
    put("ics23_proof", "seed-no-leaf", f_bytes(1, f_bytes(1, b"a") + f_bytes(2, b"1")))
    put("ics23_proof", "seed-empty-inner", f_bytes(1, existence(b"a", b"1", o_leafop, [b""])))
    put("ics23_proof", "seed-length-ops", f_bytes(1, existence(b"a", b"1", leaf_op(2, 3, 8, b"\x00", 9), [])))
    put("ics23_proof", "seed-empty", b"")


def commit_info():
    def store(name, h, v=5):
        return f_bytes(1, name) + f_bytes(2, f_varint(1, v) + f_bytes(2, h))

    ts = f_varint(1, 1700000000) + f_varint(2, 5)
    put("commit_info", "seed-two-stores", f_varint(1, 5) + f_bytes(2, store("bank", sha(b"b")))
        + f_bytes(2, store("acc", sha(b"a"))) + f_bytes(3, ts))
    put("commit_info", "seed-duplicate-name", f_varint(1, 5) + f_bytes(2, store("bank", sha(b"1")))
        + f_bytes(2, store("bank", sha(b"2"))) + f_bytes(3, ts))
    put("commit_info", "seed-one-store", f_varint(1, 1) + f_bytes(2, store("x", b"")) + f_bytes(3, b""))
    put("commit_info", "seed-empty", b"")
    put("commit_info", "seed-bad-time", f_varint(1, 1) + f_bytes(3, f_varint(1, 2 ** 62)))
    put("commit_info", "seed-negative-nanos", f_varint(1, 1) + f_bytes(3, f_varint(1, 0) + f_varint(2, -1)))
    put("commit_info", "seed-empty-name", f_bytes(2, store("", sha(b"z"))))


def varnel_node():
    nk = struct.pack(">qI", 7, 1)
    leaf = zigzag(0) + zigzag(1) + uvarint(3) + b"key" + uvarint(5) + b"value"
    put("varnel_node", "seed-leaf", b"\x00" + nk + leaf)
    inner = (zigzag(1) + zigzag(2) + uvarint(3) + b"key" + uvarint(32) + sha(b"h") + zigzag(0)
             + zigzag(7) + zigzag(2) + zigzag(6) + zigzag(9))
    put("varnel_node", "seed-inner", b"\x00" + nk + inner)
    inner_legacy = (zigzag(1) + zigzag(2) + uvarint(3) + b"key" + uvarint(32) + sha(b"h") + zigzag(3)
                    + uvarint(32) + sha(b"l") + uvarint(32) + sha(b"r"))
    put("varnel_node", "seed-inner-legacy-children", b"\x00" + nk + inner_legacy)
    put("varnel_node", "seed-bad-mode", b"\x00" + nk + zigzag(1) + zigzag(2) + uvarint(1) + b"k" + uvarint(0)
        + zigzag(9))
    put("varnel_node", "seed-short-key", b"\x00" + nk[:5])
    put("varnel_node", "seed-height-range", b"\x00" + nk + zigzag(300))
    put("varnel_node", "seed-truncated", b"\x00" + nk + leaf[:-2])
    legacy_leaf = zigzag(0) + zigzag(1) + zigzag(4) + uvarint(1) + b"k" + uvarint(1) + b"v"
    put("varnel_node", "seed-legacy-leaf", b"\x01" + sha(b"x") + legacy_leaf)
    legacy_inner = (zigzag(2) + zigzag(3) + zigzag(4) + uvarint(1) + b"k" + uvarint(32) + sha(b"l")
                    + uvarint(32) + sha(b"r"))
    put("varnel_node", "seed-legacy-inner", b"\x01" + sha(b"y") + legacy_inner)


def varnel_fastnode():
    put("varnel_fastnode", "seed-ok", b"key|" + zigzag(12) + uvarint(5) + b"value")
    put("varnel_fastnode", "seed-empty-value", b"k|" + zigzag(1) + uvarint(0))
    put("varnel_fastnode", "seed-truncated", b"k|" + zigzag(1) + uvarint(9) + b"abc")
    put("varnel_fastnode", "seed-overlong", b"k|" + b"\xff" * 11)


def varnel_encoding():
    put("varnel_encoding", "seed-small", uvarint(5) + b"hello")
    put("varnel_encoding", "seed-max", b"\xff" * 9 + b"\x01")
    put("varnel_encoding", "seed-overlong", b"\xff" * 10 + b"\x01")
    put("varnel_encoding", "seed-truncated", b"\x80\x80")
    put("varnel_encoding", "seed-huge-length", uvarint(2 ** 63) + b"abc")
    put("varnel_encoding", "seed-negative", zigzag(-(2 ** 63)))


def merkle_proof():
    items = [b"a", b"b", b"c"]

    def leaf(x):
        return sha(b"\x00" + x)

    def inner(l, r):
        return sha(b"\x01" + l + r)

    # 3 items: split 2 | 1; proof of item 0: aunts leaf(b), leaf(c)
    p0 = f_varint(1, 3) + f_varint(2, 0) + f_bytes(3, leaf(items[0])) + f_bytes(4, leaf(items[1])) + f_bytes(4, leaf(items[2]))
    put("merkle_proof", "seed-item0", b"a|" + p0)
    p2 = f_varint(1, 3) + f_varint(2, 2) + f_bytes(3, leaf(items[2])) + f_bytes(4, inner(leaf(items[0]), leaf(items[1])))
    put("merkle_proof", "seed-item2", b"c|" + p2)
    put("merkle_proof", "seed-single", b"x|" + f_varint(1, 1) + f_bytes(3, leaf(b"x")))
    put("merkle_proof", "seed-bad-index", b"a|" + f_varint(1, 3) + f_varint(2, 5) + f_bytes(3, leaf(b"a")))
    put("merkle_proof", "seed-negative", b"a|" + f_varint(1, -1) + f_varint(2, -2) + f_bytes(3, leaf(b"a")))
    put("merkle_proof", "seed-huge-total", b"a|" + f_varint(1, 2 ** 63 - 1) + f_varint(2, 2 ** 62)
        + f_bytes(3, leaf(b"a")) + f_bytes(4, leaf(b"b")))


def json_value():
    for i, s in enumerate(['{"a":1,"b":[true,false,null],"c":{"d":"e"}}', "[1, 2.5e-3, -0, \"x\"]", '  "s"  ',
                           '{"a":1,"a":2}', "[" * 300 + "]" * 300, '{"a":}', "[1,]", "01", "1e", '"\\ud800"',
                           "nul", '{"k":"v"} x', "-", "1E+400"]):
        put("json_value", "seed-%02d" % i, s)


def aci_logs():
    for i, s in enumerate(['[{"msg_index":0,"log":"","events":[{"type":"transfer","attributes":[{"key":"amount",'
                           '"value":"1stake"}]}]}]', "null", "[]", '[{"msg_index":1}]', '[{"msg_index":-1}]',
                           '[{"msg_index":4294967296}]', '[{"events":[{"type":1}]}]', '[{"log":"a\\nb"}]',
                           '{"msg_index":0}', '[{"msg_index":0,"events":[{"type":"t","attributes":[null]}]}]']):
        put("aci_logs", "seed-%02d" % i, s)


def any_(url, value):
    return f_bytes(1, url) + f_bytes(2, value)


def send_():
    coin = f_bytes(1, "stake") + f_bytes(2, "1")
    return f_bytes(1, "from") + f_bytes(2, "to") + f_bytes(3, coin)


def unknown_fields():
    send = send_()
    body = f_bytes(1, any_("/testpb.MsgSend", send)) + f_bytes(2, "memo") + f_varint(3, 7)
    put("unknown_fields", "seed-body", body)
    put("unknown_fields", "seed-noncritical", body + f_varint(1025, 1))
    put("unknown_fields", "seed-critical", body + f_varint(2048, 1))
    put("unknown_fields", "seed-inner-unknown", f_bytes(1, any_("/testpb.MsgSend", send + f_varint(4, 1))))
    put("unknown_fields", "seed-any-extra", f_bytes(1, any_("/testpb.MsgSend", send) + f_varint(3, 1)))
    put("unknown_fields", "seed-groups", uvarint((1025 << 3) | 3) * 3 + uvarint((1025 << 3) | 4) * 3)
    nested = f_bytes(2, "x")
    for _ in range(10):
        nested = f_bytes(1, nested)
    put("unknown_fields", "seed-recursive", f_bytes(1, any_("/testpb.Recursive", nested)))
    put("unknown_fields", "seed-mismatch", f_bytes(1, any_("/testpb.MsgSend", f_varint(1, 1))))


def length_prefixed():
    send = send_()
    put("length_prefixed", "seed-send", uvarint(len(send)) + send)
    put("length_prefixed", "seed-empty", b"")
    put("length_prefixed", "seed-zero", b"\x00")
    put("length_prefixed", "seed-short", b"\x05abc")
    put("length_prefixed", "seed-overflow", b"\xff" * 11)


def engine_json():
    put("engine_json", "full", '{"i64":"-5","u64":"18446744073709551615","i32":5,"u16":7,"b":true,"f":1.5,'
        '"text":"<a>","t":"2024-03-05T06:07:08.5Z","bytes":"AQID","opt_bytes":"","addr":"/wAAAAAAAAAAAAAAAAAAAAAAAAA=",'
        '"list":["1","2"],"opt_list":[{"h":"3","s":"x"}],"pair":[1,-1],"m":{"a":{"h":"1"}},"ref":{"h":"3"},"opt":"4",'
        '"slot":{"type":"olvenar/KeyA","value":{"bytes":"AQIDBA=="}},"slots":[null],"hex":"0AFF","omit":"1"}')
    put("engine_json", "empty", "{}")
    put("engine_json", "bad-int", '{"i64":5}')
    put("engine_json", "bad-time", '{"t":"2024-03-05T08:07:08+02:00"}')
    put("engine_json", "bad-slot", '{"slot":{"type":"olvenar/Nope","value":{}}}')


def delimited():
    key = b"\x0a\x03kkk"
    put("delimited", "two-frames", uvarint(len(key)) + key + uvarint(0))
    put("delimited", "long", uvarint(300) + b"\x0a" + uvarint(297) + b"k" * 297)
    put("delimited", "overflow", b"\xff" * 10 + b"\x01")
    put("delimited", "truncated", uvarint(20) + b"\x0a\x12ab")


def secret_conn():
    # Mode byte, then the peer's bytes (see fuzz/secret_conn_fuzz.cc).
    def frame(chunk_len, data=b""):
        return (struct.pack("<I", chunk_len) + data).ljust(1028, b"\0")

    key = b"\x22\x0a\x20" + bytes(range(32))
    put("secret_conn", "raw-exchange", b"\x00" + key + b"\x5a" * 1044)
    put("secret_conn", "raw-prefix", b"\x00" + uvarint(1048576) + b"x" * 100)
    put("secret_conn", "raw-short-key", b"\x00\x21\x0a\x1f" + bytes(range(31)))
    put("secret_conn", "sealed-bad-auth", b"\x01" + frame(12, uvarint(10) + b"\x12\x08" + b"s" * 8))
    put("secret_conn", "sealed-frames", b"\x07" + frame(5, b"hello") + frame(0) + frame(1025))


def p2p_packet():
    # The peer's packets, each after its varint length (fuzz/p2p_packet_fuzz.cc).
    def msg(ch, eof, data):
        body = f_bytes(3, f_varint(1, ch) + (f_varint(2, 1) if eof else b"") + f_bytes(3, data))
        return uvarint(len(body)) + body
    put("p2p_packet", "ping-pong", b"\x02\x0a\x00\x02\x12\x00")
    put("p2p_packet", "message", msg(0x20, True, b"abc"))
    put("p2p_packet", "pieces", msg(0x20, False, b"x" * 1024) + msg(0x20, True, b"y"))
    put("p2p_packet", "over-capacity", msg(0x80, False, b"a") + msg(0x80, True, b"b"))
    put("p2p_packet", "unknown-channel", msg(256, True, b"a"))
    put("p2p_packet", "long-prefix", uvarint(1048576) + b"\x1a")


def part_proto():
    def proof(total, index, leaf_hash, aunts=()):
        return (f_varint(1, total) + f_varint(2, index) + f_bytes(3, leaf_hash) +
                b"".join(f_bytes(4, a) for a in aunts))

    def part(index, data, pr):
        return f_varint(1, index) + f_bytes(2, data) + b"\x1a" + uvarint(len(pr)) + pr

    leaf = lambda b: sha(b"\x00" + b)
    put("part_proto", "seed-single", part(0, b"hello", proof(1, 0, leaf(b"hello"))))
    a, b = b"\x61" * 65536, b"tail"
    put("part_proto", "seed-first-of-two", part(0, a, proof(2, 0, leaf(a), [leaf(b)])))
    put("part_proto", "seed-last-of-two", part(1, b, proof(2, 1, leaf(b), [leaf(a)])))
    put("part_proto", "seed-index-mismatch", part(3, b"x", proof(4, 2, leaf(b"x"), [leaf(b"y"), leaf(b"z")])))
    put("part_proto", "seed-short-leaf", part(0, b"x", proof(1, 0, b"short")))


def commit_proto():
    def ts(sec, nanos=0):
        return f_varint(1, sec) + f_varint(2, nanos)

    def msg(field, body):
        return bytes([field << 3 | 2]) + uvarint(len(body)) + body

    def sig(flag, addr, t, signature, ext=b"", ext_sig=b""):
        return f_varint(1, flag) + f_bytes(2, addr) + msg(3, t) + f_bytes(4, signature) + f_bytes(5, ext) + f_bytes(6, ext_sig)

    block_id = f_bytes(1, b"\x11" * 32) + msg(2, f_varint(1, 1) + f_bytes(2, b"\x22" * 32))
    absent = sig(1, b"", ts(-62135596800), b"")
    signed = sig(2, b"\xaa" * 20, ts(1700000000, 5), b"\xbb" * 64)
    nil_vote = sig(3, b"\xcc" * 20, ts(1700000001), b"\xdd" * 64)
    commit = f_varint(1, 5) + f_varint(2, 1) + msg(3, block_id) + msg(4, absent) + msg(4, signed) + msg(4, nil_vote)
    put("commit_proto", "seed-commit", b"\x00" + commit)
    put("commit_proto", "seed-commit-far-time", b"\x00" + f_varint(1, 5) + msg(3, block_id) +
        msg(4, sig(2, b"\xaa" * 20, ts(253402300800), b"\xbb" * 64)))
    ext = sig(2, b"\xaa" * 20, ts(1700000000), b"\xbb" * 64, b"ext", b"\xee" * 64)
    put("commit_proto", "seed-extended", b"\x01" + f_varint(1, 5) + msg(3, block_id) + msg(4, absent) + msg(4, ext))
    put("commit_proto", "seed-height-zero", b"\x00" + msg(3, b""))

def tx_decode():
    # First byte: 0 binary decoder, 1 JSON decoder.
    a1 = "halvoro1qyqszqgpqyqszqgpqyqszqgpqyqszqgpgqp2an"
    a2 = "halvoro1qgpqyqszqgpqyqszqgpqyqszqgpqyqszey80k9"
    coin = f_bytes(1, "stake") + f_bytes(2, "10")
    send = f_bytes(1, a1) + f_bytes(2, a2) + f_bytes(3, coin)
    body = f_bytes(1, any_("/testpb.MsgSend", send)) + f_bytes(2, "memo")
    key = f_bytes(1, bytes([2]) + bytes(range(1, 33)))
    mode = f_bytes(1, f_varint(1, 1))
    signer = f_bytes(1, any_("/halvoro.crypto.secp256k1.PubKey", key)) + f_bytes(2, mode) + f_varint(3, 3)
    fee = f_bytes(1, f_bytes(1, "stake") + f_bytes(2, "150")) + f_varint(2, 200000)
    auth = f_bytes(1, signer) + f_bytes(2, fee)
    raw = f_bytes(1, body) + f_bytes(2, auth) + f_bytes(3, bytes(64))
    put("tx_decode", "seed-send", b"\x00" + raw)
    put("tx_decode", "seed-empty", b"\x00")
    put("tx_decode", "seed-order", b"\x00\x12\x00\x0a\x00")
    put("tx_decode", "seed-repeat", b"\x00\x0a\x00\x0a\x00")
    put("tx_decode", "seed-noncritical", b"\x00\x0a\x03\x88\x40\x01")
    put("tx_decode", "seed-json", b"\x01" + (
        '{"body":{"messages":[{"@type":"/testpb.MsgSend","from_address":"%s","to_address":"%s",'
        '"amount":[{"denom":"stake","amount":"10"}]}],"memo":"m"},'
        '"auth_info":{"fee":{"amount":[],"gas_limit":"5"}},"signatures":[]}' % (a1, a2)).encode())


def ante_chain():
    # First byte: bits 0-1 the mode (check, re-check, simulate, finalize),
    # bit 2 signature checks off, bit 4 height 0; the rest a transaction.
    a1 = "halvoro1qyqszqgpqyqszqgpqyqszqgpqyqszqgpgqp2an"
    coin = f_bytes(1, "stake") + f_bytes(2, "10")
    send = f_bytes(1, a1) + f_bytes(2, a1) + f_bytes(3, coin)
    body = f_bytes(1, any_("/testpb.MsgSend", send)) + f_bytes(2, "memo")
    key = f_bytes(1, bytes.fromhex("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"))
    mode = f_bytes(1, f_varint(1, 1))
    signer = f_bytes(1, any_("/halvoro.crypto.secp256k1.PubKey", key)) + f_bytes(2, mode)
    fee = f_bytes(1, f_bytes(1, "stake") + f_bytes(2, "5000")) + f_varint(2, 200000)
    auth = f_bytes(1, signer) + f_bytes(2, fee)
    raw = f_bytes(1, body) + f_bytes(2, auth) + f_bytes(3, bytes(64))
    for sel in (0, 1, 2, 3, 4, 0x10):
        put("ante_chain", "seed-send-%02x" % sel, bytes([sel]) + raw)
    unordered = f_bytes(1, any_("/testpb.MsgSend", send)) + f_varint(4, 1) + f_bytes(5, f_varint(1, 1700000100))
    put("ante_chain", "seed-unordered", b"\x03" + f_bytes(1, unordered) + f_bytes(2, auth) + f_bytes(3, bytes(64)))
    put("ante_chain", "seed-no-signer", b"\x00" + f_bytes(1, body) + f_bytes(2, f_bytes(2, fee)))
    put("ante_chain", "seed-empty", b"\x02")


def signature_json():
    # Signature files: descriptors with a key, nested multisignatures, and
    # near misses with an entry that has no data at some depth.
    key = '{"@type":"/halvoro.crypto.secp256k1.PubKey","key":"Ay/3sWvDfbfhS1Ivpw6ML3eBZCuOIWRaSidrIwN2AAJx"}'
    single = '{"single":{"mode":"SIGN_MODE_DIRECT","signature":"YWI="}}'
    legacy = '{"single":{"mode":"SIGN_MODE_LEGACY_LODEX_JSON","signature":"c2ln"}}'
    bits = '"bitarray":{"extra_bits_stored":3,"elems":"oA=="}'
    inner = '{"multi":{%s,"signatures":[%s,%s]}}' % (bits, single, legacy)
    outer = '{"multi":{%s,"signatures":[%s,%s]}}' % (bits, single, inner)
    def file(*entries):
        return '{"signatures":[%s]}' % ",".join(entries)
    put("signature_json", "seed-single", file('{"public_key":%s,"data":%s,"sequence":"4"}' % (key, single)))
    put("signature_json", "seed-multi", file('{"data":%s,"sequence":"1"}' % inner))
    put("signature_json", "seed-nested", file('{"data":%s}' % outer, '{"data":%s}' % single))
    put("signature_json", "seed-nested-empty",
        file('{"data":{"multi":{"signatures":[%s,{"multi":{"signatures":[{}]}}]}}}' % single))
    put("signature_json", "seed-empty-entry", file('{"data":{}}'))
    put("signature_json", "seed-none", "{}")


def vote_proto():
    def msg(field, body):
        return bytes([field << 3 | 2]) + uvarint(len(body)) + body

    block_id = f_bytes(1, b"\x11" * 32) + msg(2, f_varint(1, 1) + f_bytes(2, b"\x22" * 32))
    t = f_varint(1, 1700000000) + f_varint(2, 7)
    vote = (f_varint(1, 2) + f_varint(2, 3) + f_varint(3, 1) + msg(4, block_id) + msg(5, t) +
            f_bytes(6, b"\xaa" * 20) + f_varint(7, 1) + f_bytes(8, b"\xbb" * 64) + f_bytes(9, b"ext") +
            f_bytes(10, b"\xcc" * 64))
    put("vote_proto", "seed-precommit", b"\x00" + vote)
    put("vote_proto", "seed-nil-prevote", b"\x00" + f_varint(1, 1) + f_varint(2, 3) + msg(4, b"") + msg(5, t) +
        f_bytes(6, b"\xaa" * 20) + f_bytes(8, b"\xbb" * 64))
    put("vote_proto", "seed-far-time", b"\x00" + f_varint(1, 2) + f_varint(2, 3) + msg(5, f_varint(1, 253402300800)))
    proposal = (f_varint(1, 32) + f_varint(2, 3) + f_varint(3, 1) + f_varint(4, -1) + msg(5, block_id) + msg(6, t) +
                f_bytes(7, b"\xdd" * 64))
    put("vote_proto", "seed-proposal", b"\x01" + proposal)


def _consensus_parts():
    def msg(field, body):
        return bytes([field << 3 | 2]) + uvarint(len(body)) + body

    block_id = f_bytes(1, b"\xaa" * 32) + msg(2, f_varint(1, 3) + f_bytes(2, b"\xcc" * 32))
    t = f_varint(1, 1700000000) + f_varint(2, 123)
    vote = (f_varint(1, 1) + f_varint(2, 12) + f_varint(3, 1) + msg(4, block_id) + msg(5, t) +
            f_bytes(6, b"\x11" * 20) + f_varint(7, 3) + f_bytes(8, b"\x22" * 64))
    bits = lambda n, w: f_varint(1, n) + msg(2, uvarint(w))
    leaf = sha(b"\x00hello")
    envelopes = {
        "vote": msg(6, msg(1, vote)),
        "new-round-step": msg(1, f_varint(1, 5) + f_varint(2, 2) + f_varint(3, 3) + f_varint(5, -1)),
        "new-valid-block": msg(2, f_varint(1, 5) + msg(3, f_varint(1, 3) + f_bytes(2, b"\xcc" * 32)) +
                               msg(4, bits(3, 5)) + f_varint(5, 1)),
        "block-part": msg(5, f_varint(1, 5) + msg(3, f_bytes(2, b"hello") + msg(3, f_varint(1, 1) + f_bytes(3, leaf)))),
        "vote-set-bits": msg(9, f_varint(1, 5) + f_varint(3, 2) + msg(4, block_id) + msg(5, bits(3, 3))),
        "has-vote": msg(7, f_varint(1, 5) + f_varint(2, 2) + f_varint(3, 2) + f_varint(4, 7)),
        "step-300": msg(1, f_varint(1, 5) + f_varint(3, 300)),
    }
    return msg, envelopes


def consensus_msg():
    _, envelopes = _consensus_parts()
    for name, e in envelopes.items():
        put("consensus_msg", "seed-" + name, e)


def mempool_msg():
    # olvenar.mempool.Message{txs: Txs{txs: ...}}: field 1 of each, bytes.
    def msg(txs):
        body = b"".join(b"\x0a" + uvarint(len(t)) + t for t in txs)
        return b"\x0a" + uvarint(len(body)) + body
    put("mempool_msg", "seed-one", msg([b"a=1"]))
    put("mempool_msg", "seed-batch", msg([b"k%d=v" % i for i in range(5)]))
    put("mempool_msg", "seed-invalid-tx", msg([b"novalue", b"b=2"]))
    put("mempool_msg", "seed-empty-entry", msg([b""]))
    put("mempool_msg", "seed-no-txs", b"\x0a\x00")


def wal_decode():
    # The bit-at-a-time CRC-32C of the oracle script.
    sys.path.insert(0, os.path.join(HERE, "..", "tests", "oracles"))
    from consensus_wal_vectors import crc32c
    msg, envelopes = _consensus_parts()

    def record(wal_message, sec):
        payload = msg(1, f_varint(1, sec)) + msg(2, wal_message)
        return struct.pack(">II", crc32c(payload), len(payload)) + payload

    end_height = record(msg(4, f_varint(1, 1)), 1700000000)
    vote = record(msg(2, msg(1, envelopes["vote"])), 1700000001)
    timeout = record(msg(3, msg(1, f_varint(1, 1)) + f_varint(2, 7) + f_varint(3, 2) + f_varint(4, 5)), 1700000002)
    # A first byte 0: the file as it is.
    put("wal_decode", "seed-records", b"\x00" + end_height + vote + timeout)
    put("wal_decode", "seed-torn-tail", b"\x00" + end_height + vote[:20])
    bad = bytearray(vote)
    bad[12] ^= 1
    put("wal_decode", "seed-bad-checksum", b"\x00" + end_height + bytes(bad) + timeout)
    put("wal_decode", "seed-too-long", b"\x00" + end_height + b"\x00\x00\x00\x00\x00\x10\x00\x19")
    # A first byte 1: payloads, the target adds the checksums.
    payload = lambda r: r[8:]
    framed = b"\x01"
    for r in (end_height, vote, timeout):
        framed += bytes([len(payload(r))]) + payload(r)
    put("wal_decode", "seed-framed", framed)


def verify_commit():
    def msg(field, body):
        return bytes([field << 3 | 2]) + uvarint(len(body)) + body

    def sig(flag, addr, signature):
        return f_varint(1, flag) + f_bytes(2, addr) + msg(3, f_varint(1, 1700000000)) + f_bytes(4, signature)

    # The fuzz target's validators: keys of 32 bytes 0x01.. to 0x04.., powers
    # 1 to 4, in set order by power.
    addrs = [sha(bytes([i]) * 32)[:20] for i in (4, 3, 2, 1)]
    block_id = f_bytes(1, b"\x11" * 32) + msg(2, f_varint(1, 1) + f_bytes(2, b"\x22" * 32))
    head = f_varint(1, 5) + f_varint(2, 0) + msg(3, block_id)
    flags = [2, 2, 3, 1]
    slots = b"".join(msg(4, sig(f, a, b"\xbb" * 64) if f != 1 else f_varint(1, 1)) for f, a in zip(flags, addrs))
    put("verify_commit", "seed-full", head + slots)
    odd = b"".join(msg(4, sig(f, a, b"\xbb" * 64)) for f, a in zip([2, 9, 2, 0], addrs))
    put("verify_commit", "seed-unknown-flags", head + odd)
    dbl = b"".join(msg(4, sig(2, addrs[0], b"\xbb" * 64)) for _ in range(4))
    put("verify_commit", "seed-double-vote", head + dbl)


def genesis_json():
    key = '{"type":"olvenar/PubKeyEd25519","value":"11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="}'
    val = '{"address":"%s","pub_key":' + key + ',"power":"%s","name":"v0"}'
    put("genesis_json", "full", '{"genesis_time":"2024-01-02T03:04:05.5Z","chain_id":"test-chain",'
        '"initial_height":"1","validators":[' + val % ("21FE31DFA154A261626BF854046FD2271B7BED4B", "10") + '],'
        '"app_hash":"DEADBEEF","app_state":{"a":[1,2],"b":"x"}}')
    put("genesis_json", "least", '{"chain_id":"c"}')
    put("genesis_json", "no-address", '{"chain_id":"c","validators":[' + val % ("", "-5") + ']}')
    put("genesis_json", "bad-height", '{"chain_id":"c","initial_height":1}')
    put("genesis_json", "bad-power", '{"chain_id":"c","validators":[' + val % ("", "0") + ']}')
    put("genesis_json", "no-key", '{"chain_id":"c","validators":[{"power":"1"}]}')
    put("genesis_json", "params", '{"chain_id":"c","consensus_params":{"block":{"max_bytes":"0"}}}')



def _block_parts():
    def msg(field, body):
        return bytes([field << 3 | 2]) + uvarint(len(body)) + body

    def ts(sec, nanos=0):
        return f_varint(1, sec) + f_varint(2, nanos)

    block_id = f_bytes(1, b"\x11" * 32) + msg(2, f_varint(1, 1) + f_bytes(2, b"\x22" * 32))
    header = (msg(1, f_varint(1, 11)) + f_bytes(2, "test-chain") + f_varint(3, 5) + msg(4, ts(1700000000, 9)) +
              msg(5, block_id) + f_bytes(8, b"\x05" * 32) + f_bytes(9, b"\x06" * 32) + f_bytes(10, b"\x07" * 32) +
              f_bytes(11, b"\x08" * 32) + f_bytes(12, b"\x09" * 32) + f_bytes(14, b"\x0b" * 20))
    sig = f_varint(1, 2) + f_bytes(2, b"\xaa" * 20) + msg(3, ts(1700000000, 5)) + f_bytes(4, b"\xbb" * 64)
    commit = f_varint(1, 4) + msg(3, block_id) + msg(4, sig)
    vote_a = (f_varint(1, 2) + f_varint(2, 3) + f_varint(3, 1) + msg(4, block_id) + msg(5, ts(1700000000, 500)) +
              f_bytes(6, b"\x0b" * 20) + f_bytes(8, b"\x5a" * 64))
    other_id = f_bytes(1, b"\x33" * 32) + msg(2, f_varint(1, 1) + f_bytes(2, b"\x44" * 32))
    vote_b = (f_varint(1, 2) + f_varint(2, 3) + f_varint(3, 1) + msg(4, other_id) + msg(5, ts(1700000001, 500)) +
              f_bytes(6, b"\x0b" * 20) + f_bytes(8, b"\x5a" * 64))
    dve = msg(1, vote_a) + msg(2, vote_b) + f_varint(3, 10) + f_varint(4, 3) + msg(5, ts(1700000100))
    key = b"\x07" * 32
    val = f_bytes(1, sha(key)[:20]) + msg(2, f_bytes(1, key)) + f_varint(3, 4)
    vals = msg(1, val) + msg(2, val)
    light_block = msg(1, msg(1, header) + msg(2, f_varint(1, 5) + msg(3, block_id) + msg(4, sig))) + msg(2, vals)
    lca = msg(1, light_block) + f_varint(2, 4) + msg(3, val) + f_varint(4, 4) + msg(5, ts(1700000100))
    return msg, header, commit, dve, lca, light_block, block_id


def block_proto():
    # First byte: 0 a block, 1 a block meta.
    msg, header, commit, dve, lca, _, block_id = _block_parts()
    data = f_bytes(1, b"tx1") + f_bytes(1, b"tx2") + f_bytes(1, b"")
    evidence = msg(1, msg(1, dve)) + msg(1, msg(2, lca))
    put("block_proto", "seed-block", b"\x00" + msg(1, header) + msg(2, data) + msg(3, b"") + msg(4, commit))
    put("block_proto", "seed-block-evidence", b"\x00" + msg(1, header) + msg(2, data) + msg(3, evidence) +
        msg(4, commit))
    put("block_proto", "seed-block-no-commit", b"\x00" + msg(1, header) + msg(2, b"") + msg(3, b""))
    put("block_proto", "seed-meta", b"\x01" + msg(1, block_id) + f_varint(2, 1234) + msg(3, header) +
        f_varint(4, 2))


def evidence_proto():
    # First byte: 0 an evidence record, 1 a light block.
    msg, header, _, dve, lca, light_block, _ = _block_parts()
    put("evidence_proto", "seed-duplicate-vote", b"\x00" + msg(1, dve))
    put("evidence_proto", "seed-light-client-attack", b"\x00" + msg(2, lca))
    put("evidence_proto", "seed-attack-empty-block", b"\x00" + msg(2, msg(1, b"") + f_varint(2, 1)))
    put("evidence_proto", "seed-neither", b"\x00")
    put("evidence_proto", "seed-light-block", b"\x01" + light_block)
    put("evidence_proto", "seed-signed-header-only", b"\x01" + msg(1, msg(1, header)))

def evidence_list():
    # A peer's message on the evidence channel: repeated field 1 of Evidence.
    msg, _, _, dve, lca, _, _ = _block_parts()
    put("evidence_list", "seed-one-duplicate-vote", msg(1, msg(1, dve)))
    put("evidence_list", "seed-both-kinds", msg(1, msg(1, dve)) + msg(1, msg(2, lca)))
    put("evidence_list", "seed-empty-item", msg(1, b""))
    put("evidence_list", "seed-empty", b"")


def query():
    # A query text, then after a newline an event value to match it with.
    seeds = {
        "seed-eq-string": "ov.event = 'NewBlock'\nNewBlock",
        "seed-height": "tx.height >= 5 AND transfer.sender EXISTS\n6",
        "seed-decimal": "x.y = 0.1\n0.10",
        "seed-big-int": "a.b > 18446744073709551616\n18446744073709551617",
        "seed-prefix-number": "transfer.amount > 50\n100stake",
        "seed-date": "d.d >= DATE 2020-01-01\n2020-01-01",
        "seed-time": "t.t < TIME 2020-01-01T00:00:00Z\n2019-12-31T23:00:00-02:00",
        "seed-contains": "a.b CONTAINS ''\nx",
        "seed-type-tag": "ov EXISTS\n",
        "seed-unicode": "\u540d.\u5024 = 'x'\u3000AND \u0663x EXISTS\nx",
        "seed-keyword-tag": "DATE= 'x' AND and EXISTS\nx",
        "seed-bad-or": "a = 'x' OR b = 'y'\n",
        "seed-bad-unclosed": "a = 'x' 'tail\n",
        "seed-bad-year": "d > DATE 1899-12-31\n",
        "seed-bad-number": "a = 1.5.2\n1.5",
    }
    for name, text in seeds.items():
        put("query", name, text)


def tx_search():
    # A query text, searched over the fuzz target's fixed index.
    seeds = {
        "seed-height-eq": "tx.height = 5",
        "seed-height-range": "tx.height > 3 AND tx.height <= 8",
        "seed-block-range": "block.height > 3 AND block.height <= 6",
        "seed-hash": "tx.hash = '" + hashlib.sha256(b"tx-5-1").hexdigest().upper() + "'",
        "seed-hash-exists": "tx.hash EXISTS",
        "seed-eq-height": "tx.height = 5 AND transfer.recipient = 'a'",
        "seed-range-attr": "transfer.amount > 100 AND tx.height < 10",
        "seed-contains": "message.sender CONTAINS '/'",
        "seed-exists-both": "tx.height EXISTS AND transfer.recipient = 'a'",
        "seed-block-attr": "block.height >= 5 AND mint.amount > 10",
        "seed-big": "burn.amount >= 99999999999999999999999.5",
        "seed-time": "mint.amount > TIME 2020-01-01T00:00:00Z AND block.height < DATE 2020-01-01",
        "seed-mixed": "tx.height = 5 AND tx.height > 3 AND tx.height = 7 AND transfer.amount = 150",
    }
    for name, text in seeds.items():
        put("tx_search", name, text)


def engine_types_json():
    # The first byte picks the record: 0 vote, 1 proposal, 2 validator,
    # 3 validator set, 4 evidence list, 5 light block, 6 commit.
    bid = ('{"hash":"1111111111111111111111111111111111111111111111111111111111111111",'
           '"parts":{"total":1,"hash":"2222222222222222222222222222222222222222222222222222222222222222"}}')
    sig = "u" * 86 + "w=="
    vote = ('{"type":2,"height":"7","round":1,"block_id":' + bid + ',"timestamp":"2023-11-14T22:13:20Z",'
            '"validator_address":"0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B","validator_index":0,'
            '"signature":"' + sig + '","extension":null,"extension_signature":null}')
    prop = ('{"Type":32,"height":"7","round":1,"pol_round":-1,"block_id":' + bid +
            ',"timestamp":"2023-11-14T22:13:20Z","signature":"' + sig + '"}')
    val = ('{"address":"72CD6E8422C407FB6D098690F1130B7DED7EC2F7","pub_key":{"type":"olvenar/PubKeyEd25519",'
           '"value":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE="},"voting_power":"10","proposer_priority":"-5"}')
    put("engine_types_json", "seed-vote", b"\x00" + vote.encode())
    put("engine_types_json", "seed-proposal", b"\x01" + prop.encode())
    put("engine_types_json", "seed-validator", b"\x02" + val.encode())
    put("engine_types_json", "seed-set", b"\x03" + ('{"validators":[' + val + '],"proposer":' + val + '}').encode())
    put("engine_types_json", "seed-empty-set", b"\x03" + b'{"validators":null,"proposer":null}')
    dve = ('{"type":"olvenar/DuplicateVoteEvidence","value":{"vote_a":' + vote + ',"vote_b":' + vote +
           ',"TotalVotingPower":"10","ValidatorPower":"10","Timestamp":"2023-11-14T22:13:20Z"}}')
    put("engine_types_json", "seed-evidence", b"\x04" + ('{"list":[' + dve + ']}').encode())
    put("engine_types_json", "seed-light-block", b"\x05" + b'{"signed_header":null,"validator_set":null}')
    put("engine_types_json", "seed-commit", b"\x06" + ('{"height":"7","round":1,"block_id":' + bid +
        ',"signatures":[{"block_id_flag":2,"validator_address":"0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B0B",'
        '"timestamp":"2023-11-14T22:13:20Z","signature":"' + sig + '"}]}').encode())


def engine_state():
    # The state records of tests/oracles/engine_store_vectors.py (heights 0
    # and 5), and each cut in half.
    import subprocess
    import sys
    script = os.path.join(HERE, "..", "tests", "oracles", "engine_store_vectors.py")
    out = subprocess.run([sys.executable, script], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        name, *values = line.split()
        if name in ("state_h0", "state_h5"):
            data = bytes.fromhex(values[0])
            put("engine_state", name, data)
            put("engine_state", name + "_cut", data[: len(data) // 2])


# ---- LevelDB log files (MANIFEST, write-ahead log) ---------------------------

def crc32c(b):
    c = 0xFFFFFFFF
    for byte in b:
        c ^= byte
        for _ in range(8):
            c = (c >> 1) ^ 0x82F63B78 if c & 1 else c >> 1
    return c ^ 0xFFFFFFFF


def log_record(rtype, payload):
    c = crc32c(bytes([rtype]) + payload)
    masked = (((c >> 15) | (c << 17)) + 0xA282EAD8) & 0xFFFFFFFF
    return struct.pack("<IHB", masked, len(payload), rtype) + payload


def lp(b):
    return uvarint(len(b)) + b


def leveldb_log():
    ikey = lambda k, seq: k + struct.pack("<Q", (seq << 8) | 1)
    first = (uvarint(1) + lp(b"leveldb.BytewiseComparator") + uvarint(2) + uvarint(3) + uvarint(3) + uvarint(4)
             + uvarint(4) + uvarint(0))
    second = (uvarint(7) + uvarint(0) + uvarint(5) + uvarint(1000) + lp(ikey(b"a", 1)) + lp(ikey(b"z", 9))
              + uvarint(6) + uvarint(2) + uvarint(5) + uvarint(2) + uvarint(6) + uvarint(3) + uvarint(7)
              + uvarint(4) + uvarint(10))
    manifest = log_record(1, first) + log_record(1, second)
    put("leveldb_log", "seed-manifest", manifest)
    batch = struct.pack("<QI", 1, 1) + b"\x01" + lp(b"k") + lp(b"v")
    put("leveldb_log", "seed-wal", log_record(1, batch))
    put("leveldb_log", "seed-fragments",
        log_record(2, batch[:5]) + log_record(3, batch[5:9]) + log_record(4, batch[9:]))
    bad = bytearray(manifest)
    bad[0] ^= 1
    put("leveldb_log", "seed-bad-checksum", bytes(bad))
    put("leveldb_log", "seed-truncated", manifest[: len(manifest) - 5])
    put("leveldb_log", "seed-unknown-field", log_record(1, uvarint(8) + uvarint(1)))
    put("leveldb_log", "seed-zero-header", bytes(7) + log_record(1, batch))


def aci_framing():
    # Request envelopes, each framed by its length.
    def frame(body):
        return uvarint(len(body)) + body

    def field(n, body):
        return uvarint(n << 3 | 2) + uvarint(len(body)) + body

    flush = frame(field(2, b""))
    echo = frame(field(1, field(1, b"hello")))
    check = frame(field(8, field(1, b"a=1") + b"\x10\x01"))
    finalize = frame(field(20, field(1, b"k=v") + field(1, b"") + b"\x28\x07"))
    prepare = frame(field(16, b"\x08\x07" + field(2, b"abc") + field(2, b"defg")))
    commit = frame(field(11, b""))
    put("aci_framing", "seed-flush", flush)
    put("aci_framing", "seed-echo-flush", echo + flush)
    put("aci_framing", "seed-block", check + finalize + commit + flush)
    put("aci_framing", "seed-prepare", prepare + flush)
    put("aci_framing", "seed-no-alternative", frame(b"") + flush)
    put("aci_framing", "seed-huge-prefix", uvarint(2147483647) + b"\x12\x00" * 5)
    put("aci_framing", "seed-past-limit", uvarint(2147483648) + b"\x12\x00")
    put("aci_framing", "seed-truncated", flush + uvarint(20) + b"\x42\x12ab")


def finalize_block():
    # The fixture application's accounts: 16 bytes 0x11 and the index.
    def account(i):
        return address("halvoro", b"\x11" * 16 + struct.pack(">I", i))

    def tx(msgs, gas=0, memo=""):
        body = b"".join(f_bytes(1, any_(url, m)) for url, m in msgs) + (f_bytes(2, memo) if memo else b"")
        fee = f_varint(2, gas) if gas else b""
        auth = f_bytes(2, fee) if fee else b""
        return f_bytes(1, body) + (f_bytes(2, auth) if auth else b"")

    def send(frm, to, amount):
        coin = f_bytes(1, "stake") + f_bytes(2, str(amount))
        return ("/testpb.MsgSend", f_bytes(1, account(frm)) + f_bytes(2, account(to)) + f_bytes(3, coin))

    def dog(name):
        return ("/testpb.MsgCreateDog", f_bytes(1, f_bytes(1, "small") + f_bytes(2, name)) + f_bytes(2, account(1)))

    def block(*txs):
        out = b""
        for t in txs:
            assert len(t) < 256
            out += bytes([len(t)]) + t
        return out

    put("finalize_block", "seed-empty", b"")
    put("finalize_block", "seed-sends", block(tx([send(1, 2, 30)]), tx([send(2, 3, 5)]), tx([send(3, 1, 1)])))
    put("finalize_block", "seed-short-of-funds", block(tx([send(1, 2, 5000)]), tx([send(2, 1, 1)])))
    put("finalize_block", "seed-dogs", block(tx([dog("rex")]), tx([dog("rex"), dog("fail")]), tx([dog("max")], memo="refuse")))
    put("finalize_block", "seed-aborts", block(tx([dog("panic")]), tx([dog("gas")], gas=50000), tx([dog("rex")], gas=100)))
    put("finalize_block", "seed-garbage", block(b"\x0a\x02\xff\xff", b"", tx([]), b"\xff" * 10) + b"\x20tail")


def vesting_msg():
    # First byte: bits 0-1 the message (create, permanently locked, periodic),
    # bits 2-7 the block time in steps of 1000 s; the rest the message.
    a1 = "halvoro1qyqszqgpqyqszqgpqyqszqgpqyqszqgpgqp2an"
    a2 = "halvoro1qgpqyqszqgpqyqszqgpqyqszqgpqyqszey80k9"
    a3 = "halvoro1qvpsxqcrqvpsxqcrqvpsxqcrqvpsxqcrc5xwuy"
    stake = f_bytes(1, "stake") + f_bytes(2, "10")
    atom = f_bytes(1, "uatom") + f_bytes(2, "5")
    coins = f_bytes(3, atom) + f_bytes(3, stake)
    put("vesting_msg", "seed-continuous", b"\x00" + f_bytes(1, a1) + f_bytes(2, a3) + coins + f_varint(4, 1700005000))
    put("vesting_msg", "seed-delayed-past", b"\x08" + f_bytes(1, a1) + f_bytes(2, a3) + coins + f_varint(4, 5) + f_varint(5, 1))
    put("vesting_msg", "seed-existing", b"\x00" + f_bytes(1, a1) + f_bytes(2, a2) + coins + f_varint(4, 1700005000))
    put("vesting_msg", "seed-locked", b"\x01" + f_bytes(1, a1) + f_bytes(2, a3) + f_bytes(3, stake))
    period = f_varint(1, 100) + f_bytes(2, stake)
    put("vesting_msg", "seed-periodic", b"\x02" + f_bytes(1, a1) + f_bytes(2, a3) + f_varint(3, 1700000000) +
        f_bytes(4, period) + f_bytes(4, f_varint(1, 50) + f_bytes(2, atom)))
    put("vesting_msg", "seed-periodic-empty", b"\x02" + f_bytes(1, a1) + f_bytes(2, a3) + f_varint(3, 1))
    put("vesting_msg", "seed-garbage", b"\x03\xff\xff\x0a")


def keyring_store_entry():
    entry = (b'{"Key":"a.info","Data":"AAEC","Label":"","Description":"",'
             b'"KeychainNotTrustApplication":false,"KeychainNotSynchronizable":false}')
    put("keyring_store_entry", "file-json", b"\x00" + entry)
    put("keyring_store_entry", "file-jwe", b"\x00eyJhbGciOiJQQkVTMi1IUzI1NitBMTI4S1cifQ.AA.AA.AA.AA")
    put("keyring_store_entry", "keyhash", b"\x01$2a$04$abcdefghijklmnopqrstuubyCG3zY1GIXMyxfivm.ClDiInHzxjiq")
    put("keyring_store_entry", "keyhash-torn", b"\x01$2a$10$abc")
    put("keyring_store_entry", "pass-answer", b"\x02" + entry + b"\n")


def keyring_record():
    pub = f_bytes(1, b"/halvoro.crypto.secp256k1.PubKey") + f_bytes(2, f_bytes(1, bytes([2]) + bytes(range(32))))
    put("keyring_record", "multi", f_bytes(1, b"m") + f_bytes(2, pub) + bytes([0x2A, 0x00]))
    put("keyring_record", "offline", f_bytes(1, b"o") + f_bytes(2, pub) + bytes([0x32, 0x00]))
    priv = f_bytes(1, b"/halvoro.crypto.secp256k1.PrivKey") + f_bytes(2, f_bytes(1, bytes([7]) * 32))
    put("keyring_record", "local", f_bytes(1, b"l") + f_bytes(2, pub) + f_bytes(3, f_bytes(1, priv)))
    path = f_varint(1, 44) + f_varint(2, 118) + f_varint(4, 1) + f_varint(5, 3)
    put("keyring_record", "ledger", f_bytes(1, b"d") + f_bytes(2, pub) + f_bytes(4, f_bytes(1, path)))


def privval_msg():
    # Frames a signer sends: a ping response, a refusal, a public key, and a
    # frame announcing one byte more than the limit.
    def frame(body):
        return uvarint(len(body)) + body
    def field(n, body):
        return uvarint(n << 3 | 2) + uvarint(len(body)) + body
    put("privval_msg", "ping-response", frame(field(8, b"")))
    put("privval_msg", "vote-refusal", frame(field(4, field(1, b"") + field(2, b"\x08\x01" + field(2, b"no")))))
    put("privval_msg", "pub-key", frame(field(2, field(1, field(1, bytes(32))))))
    put("privval_msg", "over-limit", uvarint(1056219) + b"\x00" * 8)


def noise_handshake():
    # An initiator's first message (a 2-byte length and a 32-byte key),
    # then a third message too short to hold a key.
    put("noise_handshake", "first-message", b"\x00\x20" + bytes(range(32)))
    put("noise_handshake", "short-third", b"\x00\x20" + bytes(range(32)) + b"\x00\x10" + bytes(16))


def key_files():
    # The ed25519 key of seed 01..20: the seed, then its public key.
    seed = bytes(range(1, 33))
    pub = bytes.fromhex("79b5562e8fe654f94078b112e8a98ba7901f853ae695bed7e0e3910bad049664")
    priv = base64.b64encode(seed + pub).decode()
    put("key_files", "node-key", '{"priv_key":{"type":"olvenar/PrivKeyEd25519","value":"%s"}}' % priv)
    put("key_files", "pv-key",
        '{\n  "address": "%s",\n  "pub_key": {\n    "type": "olvenar/PubKeyEd25519",\n    "value": "%s"\n  },\n'
        '  "priv_key": {\n    "type": "olvenar/PrivKeyEd25519",\n    "value": "%s"\n  }\n}'
        % (sha(pub)[:20].hex().upper(), base64.b64encode(pub).decode(), priv))
    put("key_files", "state-empty", '{\n  "height": "0",\n  "round": 0,\n  "step": 0\n}')
    put("key_files", "state-signed", '{"height":"7","round":2,"step":3,"signature":"3q2+7w==","signbytes":"0102AB"}')
    put("key_files", "zero-public-half",
        '{"priv_key":{"type":"olvenar/PrivKeyEd25519","value":"%s"}}' % base64.b64encode(seed + bytes(32)).decode())
    put("key_files", "height-number", '{"height":7,"round":0,"step":0}')


def node_info():
    pv = f_varint(1, 8) + f_varint(2, 11) + f_varint(3, 1)
    other = f_bytes(1, "on") + f_bytes(2, "tcp://0.0.0.0:26657")
    info = (f_bytes(1, pv) + f_bytes(2, "deadbeef" * 5) + f_bytes(3, "tcp://0.0.0.0:26656") +
            f_bytes(4, "test-chain") + f_bytes(5, "0.38.0") + f_bytes(6, bytes([0x40, 0x20, 0x30])) +
            f_bytes(7, "node0") + f_bytes(8, other))
    put("node_info", "valid", info)
    put("node_info", "framed", uvarint(len(info)) + info)
    put("node_info", "empty-parts", f_bytes(1, b"") + f_bytes(8, b""))
    put("node_info", "duplicate-channels", info + f_bytes(6, bytes([0x30, 0x30])))
    put("node_info", "host-name", info + f_bytes(3, "seed.example:26656"))
    put("node_info", "over-limit", uvarint(10241) + b"\x0a\x00")


def net_address():
    node = "deadbeef" * 5
    put("net_address", "ipv4", "tcp://%s@1.2.3.4:26656" % node)
    put("net_address", "ipv6", "%s@[2001:db8::1]:1" % node)
    put("net_address", "name", "%s@seed.ok:26656" % node)
    put("net_address", "no-id", "1.2.3.4:26656")
    put("net_address", "proto", f_bytes(1, node) + f_bytes(2, "::ffff:10.0.0.1") + f_varint(3, 65535))
    put("net_address", "proto-port", f_bytes(2, "2002::1") + f_varint(3, 65536))


def grpc_methods():
    """One byte choosing the router's method (in registration order: the
    transaction service from 29, the node service from 38), then its request."""
    def call(index, request=b""):
        return bytes([index]) + request

    prefix = hashlib.sha256(b"halvoro-sdk/StdTx").digest()
    while prefix[0] == 0:
        prefix = prefix[1:]
    prefix = prefix[3:]
    while prefix[0] == 0:
        prefix = prefix[1:]
    std_tx = prefix[:4] + f_bytes(2, f_varint(2, 5)) + f_bytes(4, "hi")
    put("grpc_methods", "interfaces", call(1, f_bytes(1, "halvoro.crypto.PubKey")))
    put("grpc_methods", "account-info", call(11, f_bytes(1, "halvoro1qypqxpq9qcrsszg2pvxq6rs0zqg3yyc5lzv7xu")))
    put("grpc_methods", "balance", call(12, f_bytes(1, "halvoro1qypqxpq9qcrsszg2pvxq6rs0zqg3yyc5lzv7xu") +
                                       f_bytes(2, "stake")))
    put("grpc_methods", "simulate", call(29, f_bytes(2, f_bytes(1, f_bytes(2, "memo")))))
    put("grpc_methods", "get-tx", call(30, f_bytes(1, "AB12")))
    put("grpc_methods", "txs-event", call(32, f_bytes(6, "tx.height=1") + f_varint(3, 2) + f_varint(5, 3)))
    put("grpc_methods", "block-with-txs", call(33, f_varint(1, 1)))
    put("grpc_methods", "block-with-txs-reverse", call(33, f_varint(1, 1) + f_bytes(2, f_varint(2, 1) + f_varint(5, 1))))
    put("grpc_methods", "decode", call(34, f_bytes(1, f_bytes(1, f_bytes(2, "memo")) + f_bytes(3, b"sig"))))
    put("grpc_methods", "encode", call(35, f_bytes(1, f_bytes(1, f_bytes(2, "memo")))))
    put("grpc_methods", "encode-lodex", call(36, f_bytes(1, '{"type":"halvoro-sdk/StdTx","value":{"msg":[],'
                                                          '"fee":{"amount":[],"gas":"5"},"signatures":[],'
                                                          '"memo":"hi","timeout_height":"0"}}')))
    put("grpc_methods", "decode-lodex", call(37, f_bytes(1, std_tx)))
    put("grpc_methods", "node-config", call(38))



def gov_types():
    # Parameters as bytes, both genesis sections as JSON, and packed
    # contents (the first byte splits the type URL from the value).
    params = (f_bytes(1, f_bytes(1, b"stake") + f_bytes(2, b"10000000"))
              + f_bytes(2, f_varint(1, 172800)) + f_bytes(3, f_varint(1, 172800))
              + f_bytes(4, b"0.334000000000000000") + f_bytes(5, b"0.500000000000000000")
              + f_bytes(6, b"0.334000000000000000") + f_bytes(7, b"0.000000000000000000")
              + f_bytes(8, b"0.500000000000000000") + f_bytes(10, f_varint(1, 86400))
              + f_bytes(11, b"0.667000000000000000")
              + f_bytes(12, f_bytes(1, b"stake") + f_bytes(2, b"50000000")))
    put("gov_types", "params", params)
    put("gov_types", "genesis", '{"starting_proposal_id":"1","proposals":[{"id":"1","messages":[]}],'
        '"deposits":[{"proposal_id":"1","depositor":"a","amount":[]}],"params":{"quorum":"0.5"}}')
    put("gov_types", "legacy-genesis", '{"starting_proposal_id":"1","proposals":[{"proposal_id":"1",'
        '"content":{"@type":"/halvoro.gov.v1beta1.TextProposal","title":"t","description":"d"}}]}')
    text = f_bytes(1, b"Title") + f_bytes(2, b"Description")
    put("gov_types", "text-proposal", bytes([1]) + text)
    url = b"/halvoro.gov.v1beta1.TextProposal"
    put("gov_types", "content-url", bytes([len(url) + 1]) + url + text)


def gov_msgs():
    # The first byte picks the message: 0 SubmitProposal, 1 ExecLegacyContent,
    # 2 Vote, 3 VoteWeighted, 4 Deposit, 5 UpdateParams, 6 CancelProposal,
    # then the legacy 7 SubmitProposal, 8 Vote, 9 VoteWeighted, 10 Deposit.
    # Proposal 1 is in its voting period, 2 in its deposit period; 'p' and
    # 'd' hold 1000stake.
    acc = lambda c: address("halvoro", c.encode() * 20)
    gov = "halvoro10d07y265gmmuvt4z0w9aw880jnsr700jq3n3xu"
    coin = lambda amount, denom="stake": f_bytes(1, denom) + f_bytes(2, amount)
    text = lambda title, desc: any_("/halvoro.gov.v1beta1.TextProposal", f_bytes(1, title) + f_bytes(2, desc))
    exec_ = lambda authority: f_bytes(1, text("t", "d")) + f_bytes(2, authority)
    send = (f_bytes(1, "/halvoro.bank.v1beta1.MsgSend") +
            f_bytes(2, f_bytes(1, gov) + f_bytes(2, acc("r")) + f_bytes(3, coin("1"))))
    submit = lambda msgs, md, title="title", summary="summary": (
        b"".join(f_bytes(1, m) for m in msgs) + f_bytes(2, coin("100")) + f_bytes(3, acc("p")) +
        f_bytes(4, md) + f_bytes(5, title) + f_bytes(6, summary))
    put("gov_msgs", "submit-send", b"\x00" + submit([send], ""))
    put("gov_msgs", "submit-legacy-content", b"\x00" + submit([any_("/halvoro.gov.v1.MsgExecLegacyContent", exec_(gov))], ""))
    put("gov_msgs", "submit-metadata-json", b"\x00" + submit([], '{"title":"title","summary":"summary","authors":["a"]}'))
    put("gov_msgs", "submit-metadata-mismatch", b"\x00" + submit([], '{"TITLE":"other"}'))
    put("gov_msgs", "submit-metadata-deep", b"\x00" + submit([], "[" * 300))
    put("gov_msgs", "submit-unknown-any", b"\x00" + submit([f_bytes(1, "/x.Y")], ""))
    put("gov_msgs", "exec-gov", b"\x01" + exec_(gov))
    put("gov_msgs", "exec-other", b"\x01" + exec_(acc("p")))
    put("gov_msgs", "vote-yes", b"\x02" + f_varint(1, 1) + f_bytes(2, acc("v")) + f_varint(3, 1))
    put("gov_msgs", "vote-unnamed", b"\x02" + f_varint(1, 1) + f_bytes(2, acc("v")) + f_varint(3, 7))
    wo = lambda o, w: f_bytes(3, f_varint(1, o) + f_bytes(2, w))
    put("gov_msgs", "weighted-split", b"\x03" + f_varint(1, 1) + f_bytes(2, acc("v")) + wo(1, "0.5") + wo(3, "0.5"))
    put("gov_msgs", "weighted-short", b"\x03" + f_varint(1, 1) + f_bytes(2, acc("v")) + wo(1, "0.3"))
    put("gov_msgs", "deposit", b"\x04" + f_varint(1, 2) + f_bytes(2, acc("d")) + f_bytes(3, coin("100")))
    put("gov_msgs", "deposit-foreign", b"\x04" + f_varint(1, 2) + f_bytes(2, acc("d")) + f_bytes(3, coin("1", "zzz")))
    put("gov_msgs", "update-params", b"\x05" + f_bytes(1, gov) + f_bytes(2, f_bytes(4, "0.5")))
    put("gov_msgs", "cancel", b"\x06" + f_varint(1, 2) + f_bytes(2, acc("p")))
    put("gov_msgs", "legacy-submit", b"\x07" + f_bytes(1, text("Legacy", "body")) + f_bytes(2, coin("100")) +
        f_bytes(3, acc("p")))
    put("gov_msgs", "legacy-vote", b"\x08" + f_varint(1, 1) + f_bytes(2, acc("v")) + f_varint(3, 3))
    put("gov_msgs", "legacy-weighted", b"\x09" + f_varint(1, 1) + f_bytes(2, acc("v")) +
        wo(1, "600000000000000000") + wo(4, "400000000000000000"))
    put("gov_msgs", "legacy-deposit", b"\x0a" + f_varint(1, 1) + f_bytes(2, acc("d")) + f_bytes(3, coin("5")))


def gov_genesis():
    # A GenesisState: starting id 1, 2 ids below it, the module account
    # holding nothing.
    acc = lambda c: address("halvoro", c.encode() * 20)
    ts = lambda secs: f_varint(1, secs)
    params = (f_bytes(1, f_bytes(1, "stake") + f_bytes(2, "100")) + f_bytes(2, f_varint(1, 172800)) +
              f_bytes(3, f_varint(1, 172800)) + f_bytes(4, "0.334000000000000000") +
              f_bytes(5, "0.500000000000000000") + f_bytes(6, "0.334000000000000000"))
    proposal = lambda pid, status: (f_varint(1, pid) + f_varint(3, status) + f_bytes(6, ts(5000)) +
                                    f_bytes(9, ts(9000)) + f_bytes(11, "t") + f_bytes(12, "s"))
    vote = f_varint(1, 1) + f_bytes(2, acc("v")) + f_bytes(3, f_varint(1, 1) + f_bytes(2, "1.000000000000000000"))
    put("gov_genesis", "empty", f_varint(1, 1) + f_bytes(8, params))
    put("gov_genesis", "proposals", f_varint(1, 3) + f_bytes(4, proposal(1, 1)) + f_bytes(4, proposal(2, 2)) +
        f_bytes(3, vote) + f_bytes(8, params) + f_bytes(9, "c"))
    put("gov_genesis", "id-not-below-start", f_varint(1, 1) + f_bytes(4, proposal(1, 3)) + f_bytes(8, params))
    put("gov_genesis", "unbacked-deposit", f_varint(1, 2) + f_bytes(2, f_varint(1, 1) + f_bytes(2, acc("d")) +
        f_bytes(3, f_bytes(1, "stake") + f_bytes(2, "10"))) + f_bytes(8, params))
    put("gov_genesis", "no-end-time", f_varint(1, 2) + f_bytes(4, f_varint(1, 1) + f_varint(3, 2)) + f_bytes(8, params))


def aci_query_answer():
    """One byte (bit 7: an application error of code bits 0-5; bit 6: the
    account reply instead of the balance), eight bytes of height
    (little-endian), a log length byte, the log, then the value."""
    def answer(head, height, log, value):
        if isinstance(log, str):
            log = log.encode()
        return bytes([head]) + struct.pack("<q", height) + bytes([len(log)]) + log + value

    coin = f_bytes(1, f_bytes(1, "stake") + f_bytes(2, "42"))
    put("aci_query_answer", "balance", answer(0x00, 7, "", coin))
    put("aci_query_answer", "balance-latest", answer(0x00, 0, "", coin))
    put("aci_query_answer", "empty-balance", answer(0x00, 12, "", b""))
    put("aci_query_answer", "bad-utf8-denom", answer(0x00, 3, "", f_bytes(1, f_bytes(1, b"\xff\xfe"))))
    put("aci_query_answer", "truncated", answer(0x00, 3, "", coin[:-2]))
    put("aci_query_answer", "negative-height", answer(0x00, -1, "", coin))
    put("aci_query_answer", "account", answer(0x40, 5, "", f_bytes(1, f_bytes(1, "/halvoro.auth.v1beta1.BaseAccount") +
                                                                  f_bytes(2, f_bytes(1, "addr")))))
    put("aci_query_answer", "not-found", answer(0x80 | 22, 9, "account addr not found", b""))
    put("aci_query_answer", "invalid", answer(0x80 | 18, 9, "invalid address", b""))
    put("aci_query_answer", "unauthorized", answer(0x80 | 4, 9, "unauthorized", coin))
    put("aci_query_answer", "other-code", answer(0x80 | 5, 9, "insufficient funds", b""))
    put("aci_query_answer", "short", b"\x00\x01\x02")


def staking_query():
    # The first byte picks the method, the rest is its request.
    for method in range(14):
        put("staking_query", "method-%02d-empty" % method, bytes([method]))
    status = b"BOND_STATUS_BONDED"
    put("staking_query", "validators-bonded", bytes([0, 0x0A, len(status)]) + status)
    put("staking_query", "validators-page-key", bytes([0, 0x12, 4, 0x0A, 2]) + b"\x21\x14")


def staking_cli_json():
    # First byte even: a create-validator file; odd: the rotate-cons-pub-key
    # argument.
    key = '{"@type":"/halvoro.crypto.ed25519.PubKey","key":"%s"}' % base64.b64encode(b"\x07" * 32).decode()
    fields = [("pubkey", key), ("amount", '"1000000stake"'), ("moniker", '"myvalidator"'),
              ("identity", '"id"'), ("website", '"web"'), ("security", '"sec"'), ("details", '"det"'),
              ("commission-rate", '"0.1"'), ("commission-max-rate", '"0.2"'),
              ("commission-max-change-rate", '"0.01"'), ("min-self-delegation", '"1"')]
    def obj(items):
        return "{" + ",".join('"%s":%s' % kv for kv in items) + "}"
    put("staking_cli_json", "file-full", b"\x00" + obj(fields).encode())
    put("staking_cli_json", "file-upper-keys", b"\x00" + obj([(k.upper(), v) for k, v in fields]).encode())
    put("staking_cli_json", "file-no-moniker", b"\x00" + obj(fields[:2] + fields[3:]).encode())
    put("staking_cli_json", "file-number-rate", b"\x00" + obj(fields[:7] + [("commission-rate", "0.1")] + fields[8:]).encode())
    put("staking_cli_json", "file-deep", b"\x00" + b"[" * 300 + b"]" * 300)
    put("staking_cli_json", "rotate-key", b"\x01" + key.encode())
    put("staking_cli_json", "rotate-bad-type", b"\x01" + b'{"@type":"/halvoro.crypto.nope","key":"AA=="}')
    put("staking_cli_json", "rotate-short-key", b"\x01" + b'{"@type":"/halvoro.crypto.ed25519.PubKey","key":"AA=="}')


def slashing_bitmap():
    # Byte 0: half the chunk's length; bytes 1-2: the window index; then
    # the stored chunk and the stored parameter record.
    def chunk(positions, nbits=1024):
        words = [0] * ((nbits + 63) // 64)
        for p in positions:
            words[p // 64] |= 1 << (p % 64)
        return struct.pack(">Q", nbits) + b"".join(struct.pack(">Q", w) for w in words)

    def dec(text):
        return text.encode()
    params = (f_varint(1, 100) + f_bytes(2, dec("500000000000000000")) + f_bytes(3, f_varint(1, 600)) +
              f_bytes(4, dec("50000000000000000")) + f_bytes(5, dec("10000000000000000")))

    def seed(name, c, index, p):
        put("slashing_bitmap", name, bytes([len(c) // 2]) + struct.pack(">H", index) + c + p)
    seed("default", chunk([5]), 5, params)
    seed("empty-chunk", chunk([]), 1029, params)
    seed("short-chunk", chunk([0, 63])[:40], 3, params)
    seed("small-count", chunk([1, 2], 65)[:24], 1, b"")
    seed("bad-params", chunk(range(0, 1024, 3)), 700, b"\x08\x00\x12\x03abc")


def staking_msg_server():
    # The first byte picks the message (tx.proto's order), the rest is its
    # protobuf form; 'a', 'b' and 'c' are validators, 'd' a delegator.
    acc = lambda c: address("halvoro", c.encode() * 20)
    val = lambda c: address("halvorovaloper", c.encode() * 20)
    coin = lambda amount, denom="stake": f_bytes(1, denom) + f_bytes(2, amount)
    key = lambda c: f_bytes(1, "/halvoro.crypto.ed25519.PubKey") + f_bytes(2, f_bytes(1, c.encode() * 32))
    scaled = lambda n: str(n * 10 ** 16)  # hundredths as a scaled decimal
    rates = f_bytes(1, scaled(10)) + f_bytes(2, scaled(20)) + f_bytes(3, scaled(1))
    desc = f_bytes(1, "ve")
    put("staking_msg_server", "create", b"\x00" + f_bytes(1, desc) + f_bytes(2, rates) + f_bytes(3, "1") +
        f_bytes(5, val("e")) + f_bytes(6, key("e")) + f_bytes(7, coin("1000000")))
    put("staking_msg_server", "create-existing", b"\x00" + f_bytes(1, desc) + f_bytes(2, rates) + f_bytes(3, "1") +
        f_bytes(5, val("a")) + f_bytes(6, key("n")) + f_bytes(7, coin("1000000")))
    keep = b"".join(f_bytes(n, "[do-not-modify]") for n in range(1, 6))
    put("staking_msg_server", "edit", b"\x01" + f_bytes(1, keep) + f_bytes(2, val("a")) + f_bytes(4, "2"))
    put("staking_msg_server", "delegate", b"\x02" + f_bytes(1, acc("d")) + f_bytes(2, val("a")) +
        f_bytes(3, coin("1000000")))
    put("staking_msg_server", "delegate-too-much", b"\x02" + f_bytes(1, acc("d")) + f_bytes(2, val("b")) +
        f_bytes(3, coin("99000000")))
    put("staking_msg_server", "redelegate", b"\x03" + f_bytes(1, acc("d")) + f_bytes(2, val("a")) +
        f_bytes(3, val("b")) + f_bytes(4, coin("1000000")))
    put("staking_msg_server", "undelegate", b"\x04" + f_bytes(1, acc("d")) + f_bytes(2, val("a")) +
        f_bytes(3, coin("1000000")))
    put("staking_msg_server", "cancel", b"\x05" + f_bytes(1, acc("d")) + f_bytes(2, val("a")) +
        f_bytes(3, coin("500000")) + f_varint(4, 10))
    put("staking_msg_server", "params-bad-authority", b"\x06" + f_bytes(1, acc("q")))
    put("staking_msg_server", "rotate", b"\x07" + f_bytes(1, val("a")) + f_bytes(2, key("n")))
    put("staking_msg_server", "rotate-bad-any", b"\x07" + f_bytes(1, val("a")) +
        f_bytes(2, f_bytes(1, "/halvoro.staking.v1beta1.MsgDelegate")))
    # A consensus key of the wrong size (here none) is refused, never thrown.
    short = f_bytes(1, "/halvoro.crypto.ed25519.PubKey") + f_bytes(2, b"")
    put("staking_msg_server", "rotate-short-key", b"\x07" + f_bytes(1, val("a")) + f_bytes(2, short))
    put("staking_msg_server", "create-short-key", b"\x00" + f_bytes(1, desc) + f_bytes(2, rates) + f_bytes(3, "1") +
        f_bytes(5, val("e")) + f_bytes(6, short) + f_bytes(7, coin("1000000")))


def authz_msgs():
    # The first byte picks MsgGrant (0), MsgExec (1) or MsgRevoke (2); 'a'
    # has granted 'b' a send limit of 50stake.
    acc = lambda c: address("halvoro", c.encode() * 20)
    coin = lambda amount: f_bytes(1, "stake") + f_bytes(2, amount)
    send = lambda frm, to, amount: (f_bytes(1, "/halvoro.bank.v1beta1.MsgSend") +
                                    f_bytes(2, f_bytes(1, acc(frm)) + f_bytes(2, acc(to)) + f_bytes(3, coin(amount))))
    generic = lambda url: f_bytes(1, "/halvoro.authz.v1beta1.GenericAuthorization") + f_bytes(2, f_bytes(1, url))
    put("authz_msgs", "grant-generic", b"\x00" + f_bytes(1, acc("a")) + f_bytes(2, acc("c")) +
        f_bytes(3, f_bytes(1, generic("/halvoro.bank.v1beta1.MsgSend"))))
    put("authz_msgs", "grant-unroutable", b"\x00" + f_bytes(1, acc("a")) + f_bytes(2, acc("c")) +
        f_bytes(3, f_bytes(1, generic("/no.such.Msg"))))
    put("authz_msgs", "grant-expired", b"\x00" + f_bytes(1, acc("a")) + f_bytes(2, acc("c")) +
        f_bytes(3, f_bytes(1, generic("/halvoro.bank.v1beta1.MsgSend")) + f_bytes(2, f_varint(1, 1))))
    put("authz_msgs", "exec", b"\x01" + f_bytes(1, acc("b")) + f_bytes(2, send("a", "c", "10")))
    put("authz_msgs", "exec-over-limit", b"\x01" + f_bytes(1, acc("b")) + f_bytes(2, send("a", "c", "10")) +
        f_bytes(2, send("a", "c", "45")))
    put("authz_msgs", "exec-bad-denom", b"\x01" + f_bytes(1, acc("b")) + f_bytes(2, (
        f_bytes(1, "/halvoro.bank.v1beta1.MsgSend") + f_bytes(2, f_bytes(1, acc("a")) + f_bytes(2, acc("c")) +
                                                            f_bytes(3, f_bytes(1, "s+ake") + f_bytes(2, "10"))))))
    put("authz_msgs", "exec-unknown-any", b"\x01" + f_bytes(1, acc("b")) + f_bytes(2, f_bytes(1, "/x.Y")))
    put("authz_msgs", "revoke", b"\x02" + f_bytes(1, acc("a")) + f_bytes(2, acc("b")) +
        f_bytes(3, "/halvoro.bank.v1beta1.MsgSend"))
    put("authz_msgs", "revoke-empty-url", b"\x02" + f_bytes(1, acc("a")) + f_bytes(2, acc("b")))


def authz_genesis():
    acc = lambda c: address("halvoro", c.encode() * 20)
    entry = lambda granter, grantee, extra="": (
        '{"granter":"%s","grantee":"%s","authorization":{"@type":"/halvoro.authz.v1beta1.GenericAuthorization",'
        '"msg":"/halvoro.bank.v1beta1.MsgSend"}%s}' % (acc(granter), acc(grantee), extra))
    put("authz_genesis", "default", '{"authorization":[]}')
    put("authz_genesis", "grants", '{"authorization":[%s,%s]}' % (
        entry("a", "b"), entry("a", "c", ',"expiration":"2030-01-01T00:00:00Z"')))
    put("authz_genesis", "expired", '{"authorization":[%s]}' % entry("a", "b", ',"expiration":"2001-01-01T00:00:00Z"'))
    put("authz_genesis", "missing-grantee", '{"authorization":[{"granter":"%s"}]}' % acc("a"))
    put("authz_genesis", "no-authorization", '{"authorization":[{"granter":"%s","grantee":"%s"}]}' % (acc("a"), acc("b")))


def staking_rotation():
    put("staking_rotation", "empty", b"")
    put("staking_rotation", "lock-value", bytes([0x0A, 20]) + b"c" * 20)
    put("staking_rotation", "short", b"\x0a")


def staking_genesis_parts():
    """The parameters member, one unbonded validator and its operator."""
    params = ('"params":{"unbonding_time":"1814400s","max_validators":100,"max_entries":7,'
              '"historical_entries":10000,"bond_denom":"stake","min_commission_rate":"0.000000000000000000",'
              '"key_rotation_fee":{"denom":"stake","amount":"1000000"}}')
    key = base64.b64encode(b"k" * 32).decode()
    op = address("halvorovaloper", b"v" * 20)
    validator = ('{"operator_address":"%s","consensus_pubkey":{"@type":"/halvoro.crypto.ed25519.PubKey",'
                 '"key":"%s"},"status":"BOND_STATUS_UNBONDED","tokens":"0",'
                 '"delegator_shares":"0.000000000000000000","description":{"moniker":"v"},'
                 '"unbonding_time":"1970-01-01T00:00:00Z","commission":{"commission_rates":'
                 '{"rate":"0.000000000000000000","max_rate":"0.000000000000000000",'
                 '"max_change_rate":"0.000000000000000000"},"update_time":"1970-01-01T00:00:00Z"},'
                 '"min_self_delegation":"1"}') % (op, key)
    return params, validator, op


def staking_genesis():
    params, validator, op = staking_genesis_parts()
    put("staking_genesis", "default", '{%s,"last_total_power":"0"}' % params)
    put("staking_genesis", "validator", '{%s,"validators":[%s]}' % (params, validator))
    put("staking_genesis", "exported", '{%s,"validators":[%s],"last_validator_powers":'
        '[{"address":"%s","power":"1"}],"exported":true}' % (params, validator, op))
    put("staking_genesis", "bad-status", '{%s,"validators":[%s]}' % (
        params, validator.replace("BOND_STATUS_UNBONDED", "BOND_STATUS_UNSPECIFIED")))


def staking_store_decoder():
    # A's key (one-byte length), A's value (two-byte length), B's key
    # (one-byte length), B's value.
    def seed(name, key_a, val_a, key_b, val_b):
        put("staking_store_decoder", name, bytes([len(key_a)]) + key_a + struct.pack(">H", len(val_a)) + val_a +
            bytes([len(key_b)]) + key_b + val_b)

    delegation = (f_bytes(1, address("halvoro", b"d" * 20).encode()) +
                  f_bytes(2, address("halvorovaloper", b"v" * 20).encode()) + f_bytes(3, b"1000000000000000000"))
    seed("total-power", b"\x12", f_bytes(1, b"100"), b"\x12", f_bytes(1, b"250"))
    seed("cons-index", b"\x22" + b"c" * 20, b"\x0a\x1b", b"\x22", b"\xff")
    seed("delegation", b"\x31k", delegation, b"\x21k", delegation)
    seed("unbonding-index-empty", b"\x33k", b"", b"\x33k", b"")
    seed("bad-prefix", b"\x36k", b"", b"\x36k", b"")
    seed("empty-key", b"", b"", b"\x21", b"")
    seed("bad-value", b"\x21k", b"\xff\xff", b"\x21k", b"")


def staking_app_genesis():
    # The staking section alone; the other sections are the defaults.
    params, validator, _ = staking_genesis_parts()
    put("staking_app_genesis", "default", '{%s}' % params)
    put("staking_app_genesis", "validator", '{%s,"validators":[%s]}' % (params, validator))
    put("staking_app_genesis", "bonded-unfunded", '{%s,"validators":[%s]}' % (
        params, validator.replace("BOND_STATUS_UNBONDED", "BOND_STATUS_BONDED").replace('"tokens":"0"', '"tokens":"5"')))
    put("staking_app_genesis", "no-params", '{}')
    put("staking_app_genesis", "not-json", '{"params":')


def staking_validator_queue():
    # One byte n, n bytes of key after the 0x43 prefix, then the value.
    def key(text, height=None):
        k = struct.pack(">Q", len(text)) + text
        return k if height is None else k + struct.pack(">q", height)

    def seed(name, k, value):
        put("staking_validator_queue", name, bytes([len(k)]) + k + value)

    def addrs(*chars):
        return b"".join(f_bytes(1, address("halvorovaloper", c * 20)) for c in chars)

    queued = b"1970-01-01T01:23:20.000000000"
    seed("due-unbonding", key(queued, 7), addrs(b"u"))
    seed("due-two", key(queued, 7), addrs(b"u", b"e"))
    seed("due-twice", key(queued, 7), addrs(b"e", b"e"))
    seed("bonded", key(queued, 7), addrs(b"b"))
    seed("missing", key(queued, 3), addrs(b"z"))
    seed("bad-address", key(queued, 3), f_bytes(1, "nonsense"))
    seed("bad-value", key(queued, 3), b"\xff")
    seed("bad-time", key(b"0000-13-45T99:99:99.999999999", 1), addrs(b"u"))
    seed("short-height", key(queued) + b"\x00\x01\x02", addrs(b"u"))
    seed("no-height", key(queued), addrs(b"u"))
    seed("long-length", struct.pack(">Q", 2 ** 63) + b"x", b"")
    put("staking_validator_queue", "empty", b"")


if __name__ == "__main__":
    unknown_fields()
    length_prefixed()
    aci_logs()
    json_string()
    int_()
    legacy_dec()
    coins()
    coin_proto()
    bech32()
    address_()
    ics23_proof()
    commit_info()
    varnel_node()
    varnel_fastnode()
    varnel_encoding()
    merkle_proof()
    json_value()
    engine_json()
    genesis_json()
    delimited()
    secret_conn()
    p2p_packet()
    part_proto()
    commit_proto()
    tx_decode()
    signature_json()
    vote_proto()
    block_proto()
    evidence_proto()
    evidence_list()
    verify_commit()
    query()
    tx_search()
    engine_types_json()
    engine_state()
    leveldb_log()
    finalize_block()
    ante_chain()
    consensus_msg()
    mempool_msg()
    wal_decode()
    aci_framing()
    vesting_msg()
    keyring_record()
    keyring_store_entry()
    key_files()
    privval_msg()
    noise_handshake()
    node_info()
    net_address()
    grpc_methods()
    aci_query_answer()
    gov_types()
    gov_msgs()
    gov_genesis()
    staking_genesis()
    staking_app_genesis()
    staking_query()
    staking_rotation()
    authz_msgs()
    authz_genesis()
    staking_validator_queue()
    staking_store_decoder()
    staking_msg_server()
    staking_cli_json()
    slashing_bitmap()
