#!/usr/bin/env python3
"""The keys group of the real Quorvaned over the "test" backend in a
temporary home: every way of adding a key, show, list, export and import,
rename, delete, parse, migrate of a committed legacy keyring, and the device
message of --ledger. Every question is answered through piped input.

Usage: keys_cmds_test.py <path to Quorvaned> <committed legacy keyring dir>
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import harness

ABANDON = " ".join(["abandon"] * 11 + ["about"])
LEGAL = "legal winner thank year wave sausage worth useful legal winner thank yellow"
# kAbandon's key at m/44'/118'/0'/0/0 (independent Python BIP-32 and bech32).
ADDR = "halvoro19rl4cm2hmr8afy4kldpxz3fka4jguq0axndf06"
ADDR_HEX = "28FF5C6D57D8CFD492B6FB42614536ED648E01FD"
VALOPER = "halvorovaloper19rl4cm2hmr8afy4kldpxz3fka4jguq0a9lapk8"
PUB_B64 = "Ak9OKtmcNNYLm6YoPJQxqEGK+GcyEpYfl6d7Y3f80Fti"


def main():
    binary, legacy = sys.argv[1], sys.argv[2]
    root = tempfile.mkdtemp(prefix="qv-e2e-keys-")
    home = os.path.join(root, "home")
    env = harness.clean_env(os.path.join(root, "user"))
    t = harness.Checks()

    def keys(*args, stdin="", home_dir=home):
        return subprocess.run([binary, "keys", *args, "--home", home_dir, "--keyring-backend", "test"], input=stdin,
                              capture_output=True, text=True, timeout=120, env=env)

    def ok(r, what):
        t.check(r.returncode == 0, f"{what}: exit {r.returncode}: {r.stderr}")
        return r

    try:
        m = ok(keys("mnemonic"), "mnemonic")
        t.check(len(m.stdout.split()) == 24 and m.stdout.endswith("\n"), f"mnemonic: {m.stdout!r}")

        gen = ok(keys("add", "gen", "-o", "json"), "add gen")
        t.check(len(json.loads(gen.stdout)["mnemonic"].split()) == 24, f"add gen json: {gen.stdout}")
        # Offline keys first: alice takes their address below.
        pj = ok(keys("add", "pj", "--pubkey", json.dumps({"@type": "/halvoro.crypto.secp256k1.PubKey", "key": PUB_B64}),
                     "-o", "json"), "add --pubkey")
        t.check('"type":"offline"' in pj.stdout, f"pubkey: {pj.stdout}")
        ok(keys("delete", "pj", "-y"), "delete pj")
        pb = ok(keys("add", "p64", "--pubkey-base64", PUB_B64, "-o", "json"), "add --pubkey-base64")
        t.check(ADDR in pb.stdout, f"pubkey-base64: {pb.stdout}")
        ok(keys("delete", "p64", stdin="y\n"), "delete p64")
        rec = ok(keys("add", "alice", "--recover", stdin=ABANDON + "\n"), "add --recover")
        t.check(f"address: {ADDR}" in rec.stdout and "abandon" not in rec.stdout + rec.stderr, f"recover: {rec.stdout}")
        src = os.path.join(root, "mnemonic.txt")
        with open(src, "w") as f:
            f.write(LEGAL)
        ok(keys("add", "bob", "--recover", "--source", src), "add --source")
        ok(keys("add", "carol"), "add carol")
        ms = ok(keys("add", "ms", "--multisig", "alice,bob,carol", "--multisig-threshold", "2", "-o", "json"), "multisig")
        t.check(json.loads(ms.stdout)["type"] == "multi", f"multisig: {ms.stdout}")
        ok(keys("add", "ghost", "--dry-run"), "dry-run")
        t.check(keys("show", "ghost").returncode != 0, "dry run stored a key")

        t.check(ok(keys("show", "alice", "-a"), "show -a").stdout == ADDR + "\n", "show -a")
        by_addr = ok(keys("show", ADDR, "-o", "json"), "show by address")
        t.check(json.loads(by_addr.stdout)["name"] == "alice", f"show by address: {by_addr.stdout}")
        two = ok(keys("show", "alice", "bob", "--multisig-threshold", "2", "-o", "json"), "show two")
        t.check(json.loads(two.stdout)["name"] == "" and json.loads(two.stdout)["type"] == "multi", two.stdout)
        t.check(ok(keys("show", "alice", "-a", "--bech", "val"), "--bech val").stdout == VALOPER + "\n", "--bech val")
        qr = ok(keys("show", "alice", "-a", "--qrcode"), "--qrcode")
        t.check(qr.stdout.endswith("\n" + ADDR + "\n") and "\u2588" in qr.stdout, f"qrcode: {qr.stdout[-80:]!r}")

        names = ok(keys("list", "-n"), "list -n").stdout.split()
        t.check(names == sorted(["alice", "bob", "carol", "gen", "ms"]), f"list -n: {names}")
        listed = json.loads(ok(keys("list", "-o", "json"), "list json").stdout)
        t.check([k["name"] for k in listed] == names, f"list json: {listed}")

        armor = ok(keys("export", "alice", stdin="exportpass\n"), "export")
        t.check(armor.stdout.startswith("-----BEGIN ") and armor.stdout.rstrip().endswith("-----"), armor.stdout)
        keyfile = os.path.join(root, "alice.armor")
        with open(keyfile, "w") as f:
            f.write(armor.stdout)
        other = os.path.join(root, "other")
        ok(keys("import", "alice2", keyfile, stdin="exportpass\n", home_dir=other), "import")
        t.check(keys("show", "alice2", "-a", home_dir=other).stdout == ADDR + "\n", "import gives the key")
        hexkey = ok(keys("export", "alice", "--unsafe", "--unarmored-hex", "-y"), "export hex").stdout
        t.check(len(hexkey) == 65 and hexkey == hexkey.lower(), f"hex export {hexkey!r}")
        other2 = os.path.join(root, "other2")
        ok(keys("import-hex", "h", stdin=hexkey, home_dir=other2), "import-hex")
        t.check(keys("show", "h", "-a", home_dir=other2).stdout == ADDR + "\n", "import-hex gives the key")

        ren = ok(keys("rename", "carol", "dora", "-y"), "rename")
        t.check("Key was successfully renamed from carol to dora" in ren.stderr, ren.stderr)
        dl = ok(keys("delete", "dora", stdin="y\n"), "delete")
        t.check("Key deleted forever (uh oh!)" in dl.stderr and keys("show", "dora").returncode != 0, dl.stderr)

        p1 = ok(keys("parse", ADDR), "parse bech32")
        t.check(p1.stdout == f"bytes: {ADDR_HEX}\nhuman: halvoro\n\n", f"parse: {p1.stdout!r}")
        p2 = json.loads(ok(keys("parse", ADDR_HEX, "-o", "json"), "parse hex").stdout)
        t.check(p2["formats"][0] == ADDR and p2["formats"][2] == VALOPER and len(p2["formats"]) == 6, p2)

        lk = ok(keys("list-key-types"), "list-key-types")
        t.check(lk.stdout == 'Supported key types/algos:\n"secp256k1,ml_dsa_65"\n', lk.stdout)

        led = keys("add", "dev", "--ledger")
        t.check(led.returncode != 0 and "failed to generate ledger key" in led.stderr,
                f"ledger: {led.returncode} {led.stderr}")

        old = os.path.join(root, "legacy")
        shutil.copytree(legacy, old)
        mig = ok(keys("migrate", home_dir=old), "migrate")
        t.check(mig.stdout == "Keys migration has been successfully executed.\n", mig.stdout)
        migrated = json.loads(ok(keys("list", "-o", "json", home_dir=old), "list migrated").stdout)
        t.check(sorted((k["name"], k["type"]) for k in migrated) ==
                [("alice", "local"), ("bob", "ledger"), ("carol", "offline"), ("dave", "multi")], migrated)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return t.exit_code()


if __name__ == "__main__":
    sys.exit(main())
