"""A generic gRPC tool's view of the node's server reflection: one raw
stream-stream call (no generated reflection module), requests encoded and
answers decoded by hand. Lists the services, then asks for the file of each
symbol given; prints one line per answer:
  services <name> <name> ...
  files <file name> <file name> ...
  error <code> <text>
"""
import sys

import grpc
from google.protobuf import descriptor_pb2


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def field(num, data):
    return varint((num << 3) | 2) + varint(len(data)) + data


def fields(buf):
    i = 0
    while i < len(buf):
        key, i = read_varint(buf, i)
        num, wire = key >> 3, key & 7
        if wire == 0:
            val, i = read_varint(buf, i)
        elif wire == 2:
            n, i = read_varint(buf, i)
            val, i = buf[i:i + n], i + n
        else:
            raise ValueError("wire type %d" % wire)
        yield num, val


def read_varint(buf, i):
    shift = result = 0
    while True:
        b = buf[i]
        i += 1
        result |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return result, i


def main():
    target = sys.argv[1]
    requests = [field(7, b"")] + [field(4, s.encode()) for s in sys.argv[2:]]
    with grpc.insecure_channel(target) as ch:
        call = ch.stream_stream("/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo")
        answers = list(call(iter(requests), timeout=60))
    for a in answers:
        for num, val in fields(a):
            if num == 6:
                names = []
                for _, svc in fields(val):
                    names += [v.decode() for n, v in fields(svc) if n == 1]
                print(" ".join(["services"] + names))
            elif num == 4:
                names = []
                for _, fd in fields(val):
                    f = descriptor_pb2.FileDescriptorProto()
                    f.ParseFromString(fd)
                    names.append(f.name)
                print(" ".join(["files"] + names))
            elif num == 7:
                d = dict(fields(val))
                print("error %d %s" % (d.get(1, 0), d.get(2, b"").decode()))


if __name__ == "__main__":
    main()
