"""A gRPC client of a running node built from the node's own server
reflection: the services it lists, their methods with their HTTP bindings,
and message classes for their requests and responses. The reflection
messages are written and read here by hand, so nothing but grpcio and
protobuf is needed."""
import grpc
from google.protobuf import descriptor_pb2, descriptor_pool, message_factory

REFLECTION = "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo"
HTTP_RULE = 72295728  # google.api.http on MethodOptions


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


def field_bytes(num, data):
    if isinstance(data, str):
        data = data.encode()
    return varint(num << 3 | 2) + varint(len(data)) + data


def fields(data):
    """The fields of a protobuf message: (number, wire type, value) in order;
    length-delimited values as bytes, varints as ints."""
    out, i = [], 0
    while i < len(data):
        key, i = read_varint(data, i)
        num, wt = key >> 3, key & 7
        if wt == 0:
            v, i = read_varint(data, i)
        elif wt == 2:
            n, i = read_varint(data, i)
            v, i = data[i:i + n], i + n
        elif wt == 1:
            v, i = data[i:i + 8], i + 8
        elif wt == 5:
            v, i = data[i:i + 4], i + 4
        else:
            raise ValueError(f"wire type {wt}")
        out.append((num, wt, v))
    return out


def read_varint(data, i):
    n, shift = 0, 0
    while True:
        b = data[i]
        i += 1
        n |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return n, i


def reflect(channel, requests, timeout=60):
    """Answers of one reflection stream, one per request (raw bytes)."""
    call = channel.stream_stream(REFLECTION, request_serializer=lambda b: b, response_deserializer=lambda b: b)
    return list(call(iter(requests), timeout=timeout))


def http_rule(options_bytes):
    """(verb, path, body) of a method's google.api.http option, or None."""
    for num, _, v in fields(options_bytes):
        if num != HTTP_RULE:
            continue
        verb = path = body = None
        for n, _, x in fields(v):
            if 2 <= n <= 6:
                verb, path = ["GET", "PUT", "POST", "DELETE", "PATCH"][n - 2], x.decode()
            elif n == 7:
                body = x.decode()
        return verb, path, body or ""
    return None


class Node:
    """The node's services, learnt through reflection on `address`."""

    def __init__(self, address):
        self.channel = grpc.insecure_channel(address)
        listed = reflect(self.channel, [field_bytes(7, "")])[0]
        self.services = []
        for num, _, v in fields(listed):
            if num == 6:
                self.services = [dict((n, x) for n, _, x in fields(s))[1].decode()
                                 for n0, _, s in fields(v) if n0 == 1]
        files = {}
        answers = reflect(self.channel, [field_bytes(4, s) for s in self.services])
        for answer in answers:
            for num, _, v in fields(answer):
                if num == 4:
                    for n, _, fd in fields(v):
                        if n == 1:
                            p = descriptor_pb2.FileDescriptorProto.FromString(fd)
                            files[p.name] = p
        self.files = files
        self.pool = descriptor_pool.DescriptorPool()
        added = set()

        def add(name):
            if name in added:
                return
            proto = files.get(name)
            if proto is None:  # a file the node does not serve: protobuf's own copy
                proto = descriptor_pb2.FileDescriptorProto()
                descriptor_pool.Default().FindFileByName(name).CopyToProto(proto)
            for dep in proto.dependency:
                add(dep)
            self.pool.Add(proto)
            added.add(name)

        for name in files:
            add(name)
        self.factory = message_factory.MessageFactory(self.pool)

    def methods(self):
        """Every method of every listed service: (full path, request type,
        response type, client streaming, server streaming, HTTP rule or None)."""
        out = []
        for f in self.files.values():
            for s in f.service:
                full = (f.package + "." if f.package else "") + s.name
                if full not in self.services:
                    continue
                for m in s.method:
                    out.append((f"/{full}/{m.name}", m.input_type.lstrip("."), m.output_type.lstrip("."),
                                m.client_streaming, m.server_streaming, http_rule(m.options.SerializeToString())))
        return out

    def message(self, full_name):
        desc = self.pool.FindMessageTypeByName(full_name)
        if hasattr(message_factory, "GetMessageClass"):
            return message_factory.GetMessageClass(desc)()
        return self.factory.GetPrototype(desc)()

    def raw(self, path, request_bytes, timeout=60):
        """(status code name, details, answer bytes or None) of one unary call."""
        call = self.channel.unary_unary(path, request_serializer=lambda b: b, response_deserializer=lambda b: b)
        try:
            return "OK", "", call(request_bytes, timeout=timeout)
        except grpc.RpcError as e:
            return e.code().name, e.details(), None

    def call(self, path, request, response_type, timeout=60):
        """(status code name, details, response message or None)."""
        code, details, answer = self.raw(path, request.SerializeToString(), timeout)
        if answer is None:
            return code, details, None
        resp = self.message(response_type)
        resp.ParseFromString(answer)
        return code, details, resp

    def close(self):
        self.channel.close()
