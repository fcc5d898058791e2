# Binds a UDP socket on 127.0.0.1 with an ephemeral port, prints "port N",
# then prints every line of every datagram it receives, one a line.
import socket
import sys

s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
print("port", s.getsockname()[1], flush=True)
while True:
    data, _ = s.recvfrom(65536)
    for line in data.decode().split("\n"):
        if line:
            print(line, flush=True)
