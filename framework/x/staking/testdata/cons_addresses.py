#!/usr/bin/env python3
# Consensus addresses of the ed25519 test keys of 32 equal bytes, as the
# decimal byte lists the genesis checks print: SHA-256 of the key, first 20.
import hashlib
for c in "b":
    addr = hashlib.sha256((c * 32).encode()).digest()[:20]
    print(c, "[" + " ".join(str(x) for x in addr) + "]")
