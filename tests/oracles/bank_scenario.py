#!/usr/bin/env python3
"""Golden record of the bank scenario: mint 1000stake to the "mint" module,
send 300stake from it to the address 01 02, then 100stake from there to a
new 20-byte account (twenty 0x03 bytes).

Everything is derived here from the bank's key rules and the KV gas table,
independently of the code under test: store keys and values, the gas of each
step (the bank's own store accesses in the order the keeper makes them; the
test's account keeper touches no store), the events with their bech32 texts.

Run by hand:  python3 tests/oracles/bank_scenario.py > framework/x/bank/keeper/testdata/bank_scenario.golden
"""
import hashlib

# KV gas table.
READ_FLAT, READ_PER_BYTE = 1000, 3
WRITE_FLAT, WRITE_PER_BYTE = 2000, 30
HAS, DELETE = 1000, 1000

CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l"


def bech32_polymod(values):
    gen = [0x3B6A57B2, 0x26508E6D, 0x1EA119FA, 0x3D4233DD, 0x2A1462B3]
    chk = 1
    for v in values:
        b = chk >> 25
        chk = (chk & 0x1FFFFFF) << 5 ^ v
        for i in range(5):
            chk ^= gen[i] if ((b >> i) & 1) else 0
    return chk


def bech32_encode(hrp, data8):
    acc, bits, data = 0, 0, []
    for b in data8:
        acc = (acc << 8) | b
        bits += 8
        while bits >= 5:
            bits -= 5
            data.append((acc >> bits) & 31)
    if bits:
        data.append((acc << (5 - bits)) & 31)
    expanded = [ord(c) >> 5 for c in hrp] + [0] + [ord(c) & 31 for c in hrp]
    pm = bech32_polymod(expanded + data + [0] * 6) ^ 1
    checksum = [(pm >> 5 * (5 - i)) & 31 for i in range(6)]
    return hrp + "1" + "".join(CHARSET[d] for d in data + checksum)


def text(addr):
    return bech32_encode("halvoro", addr)


def module(name):
    return hashlib.sha256(name.encode()).digest()[:20]


def balance_key(addr, denom):
    return bytes([0x02, len(addr)]) + addr + denom.encode()


def index_key(addr, denom):
    return bytes([0x03]) + denom.encode() + b"\x00" + bytes([len(addr)]) + addr


def supply_key(denom):
    return bytes([0x00]) + denom.encode()


class Bank:
    def __init__(self):
        self.store = {}
        self.gas = 0
        self.events = []

    def get(self, key):
        v = self.store.get(key)
        self.gas += READ_FLAT + READ_PER_BYTE * len(key) + (READ_PER_BYTE * len(v) if v is not None else 0)
        return v

    def set(self, key, value):
        self.gas += WRITE_FLAT + WRITE_PER_BYTE * (len(key) + len(value))
        self.store[key] = value

    def delete(self, key):
        self.gas += DELETE
        self.store.pop(key, None)

    def balance(self, addr, denom):
        v = self.get(balance_key(addr, denom))
        return int(v) if v is not None else 0

    def set_balance(self, addr, denom, amount):
        if amount == 0:
            self.delete(index_key(addr, denom))
            self.delete(balance_key(addr, denom))
        else:
            self.set(index_key(addr, denom), b"")
            self.set(balance_key(addr, denom), str(amount).encode())

    def sub(self, addr, denom, amount):
        # The account read for the locks is the account keeper's.
        bal = self.balance(addr, denom)
        assert bal >= amount
        self.set_balance(addr, denom, bal - amount)
        self.events.append(("coin_spent", [("spender", text(addr)), ("amount", f"{amount}{denom}")]))

    def add(self, addr, denom, amount):
        bal = self.balance(addr, denom)
        self.set_balance(addr, denom, bal + amount)
        self.events.append(("coin_received", [("receiver", text(addr)), ("amount", f"{amount}{denom}")]))

    def send(self, frm, to, denom, amount):
        self.sub(frm, denom, amount)
        self.add(to, denom, amount)
        # The recipient's account check is the account keeper's.
        amt = f"{amount}{denom}"
        self.events.append(("transfer", [("recipient", text(to)), ("sender", text(frm)), ("amount", amt)]))
        self.events.append(("message", [("sender", text(frm))]))

    def mint(self, addr, denom, amount):
        self.add(addr, denom, amount)
        v = self.get(supply_key(denom))
        total = (int(v) if v is not None else 0) + amount
        self.set(supply_key(denom), str(total).encode())
        self.events.append(("coinbase", [("minter", text(addr)), ("amount", f"{amount}{denom}")]))


def main():
    bank = Bank()
    mint = module("mint")
    a = bytes([0x01, 0x02])
    fresh = bytes([0x03] * 20)
    steps = [
        ("mint 1000stake to mint", lambda: bank.mint(mint, "stake", 1000)),
        ("send 300stake from mint to 0102", lambda: bank.send(mint, a, "stake", 300)),
        ("send 100stake from 0102 to 0303..03", lambda: bank.send(a, fresh, "stake", 100)),
    ]
    for name, run in steps:
        bank.gas, bank.events = 0, []
        run()
        print(f"step {name}")
        print(f"gas {bank.gas}")
        for typ, attrs in bank.events:
            print("event " + typ + "".join(f" {k}={v}" for k, v in attrs))
        for k in sorted(bank.store):
            print(f"store {k.hex()} {bank.store[k].hex()}")


if __name__ == "__main__":
    main()
