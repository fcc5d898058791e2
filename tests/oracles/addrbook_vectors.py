#!/usr/bin/env python3
"""Independent bucket placements for the address book's tests.

Links Debian's libhighwayhash (static archive, rebuilt as a shared object in a
temporary folder) through ctypes, and writes the group keys and the new- and
old-bucket formulas anew. Prints one C++ table row per case:
  {addr_ip, src_ip, group(addr), newBucket, oldBucket}
"""
import ctypes
import ipaddress
import os
import struct
import subprocess
import tempfile

BOOK_KEY = b"0123456789abcdef01234567"
HASH_KEY = bytes(range(32))
ID = "a" * 40
PORT = 26656

CASES = [
    ("1.2.3.4", "5.6.7.8"),
    ("10.20.30.40", "10.20.99.1"),
    ("127.0.0.1", "192.168.1.1"),
    ("2a01:4f8:1:2::3", "1.2.3.4"),
    ("2001:470:1f0b::1", "2a01:4f8::1"),
    ("2002:102:304::1", "9.9.9.9"),
    ("2001:0:4136:e378:8000:63bf:3fff:fdd2", "8.8.8.8"),
    ("fd87:d87e:eb43:1234::1", "8.8.4.4"),
    ("64:ff9b::102:304", "2a01:4f8::1"),
    ("::ffff:0:102:304", "1.1.1.1"),
]


def lib():
    d = tempfile.mkdtemp()
    so = os.path.join(d, "libhh.so")
    subprocess.check_call(["g++", "-shared", "-o", so, "-Wl,--whole-archive",
                           "/usr/lib/x86_64-linux-gnu/libhighwayhash.a", "-Wl,--no-whole-archive"])
    l = ctypes.CDLL(so)
    l.HighwayHash64.restype = ctypes.c_uint64
    l.HighwayHash64.argtypes = [ctypes.POINTER(ctypes.c_uint64), ctypes.c_char_p, ctypes.c_uint64]
    return l


L = lib()
KEY = (ctypes.c_uint64 * 4)(*struct.unpack("<4Q", HASH_KEY))


def h(b):
    v = L.HighwayHash64(KEY, b, len(b))
    return int.from_bytes(struct.pack("<Q", v), "big")  # output bytes read big-endian


def v4_16(b):
    return "%d.%d.0.0" % (b[0], b[1])


def in_net(ip, net):
    return ipaddress.ip_address(ip) in ipaddress.ip_network(net)


def group(text):
    ip = ipaddress.ip_address(text)
    if ip.version == 4:
        return v4_16(ip.packed)
    b = ip.packed
    if b[:12] == b"\0" * 10 + b"\xff\xff":
        return v4_16(b[12:])
    if in_net(ip, "::ffff:0:0:0/96") or in_net(ip, "64:ff9b::/96"):
        return v4_16(b[12:])
    if in_net(ip, "2002::/16"):
        return v4_16(b[2:6])
    if in_net(ip, "2001::/32"):
        return v4_16(bytes(x ^ 0xFF for x in b[12:]))
    if in_net(ip, "fd87:d87e:eb43::/48"):
        return "tor:%d" % (b[6] & 0x0F)
    bits = 36 if in_net(ip, "2001:470::/32") else 32
    n = ipaddress.ip_network("%s/%d" % (text, bits), strict=False)
    return n.network_address.compressed


def addr_text(ip):
    a = ipaddress.ip_address(ip)
    host = ip if a.version == 4 else "[%s]" % a.compressed
    return "%s@%s:%d" % (ID, host, PORT)


for a, s in CASES:
    ga, gs = group(a).encode(), group(s).encode()
    x = h(BOOK_KEY + ga + gs) % 32
    nb = h(BOOK_KEY + gs + struct.pack(">Q", x)) % 256
    y = h(BOOK_KEY + addr_text(a).encode()) % 4
    ob = h(BOOK_KEY + ga + struct.pack(">Q", y)) % 64
    print('      {"%s", "%s", "%s", %d, %d},' % (a, s, group(a), nb, ob))
