#!/usr/bin/env python3
"""The offline maintenance commands of Quorvaned on stopped homes: every
`debug` command against values computed here (bech32 of the chain's
prefixes, hashlib for addresses); `prune everything` after 30 heights
leaves the two latest versions (an export of an older one fails) and the
node starts again; `snapshots export`, `list`, `dump` (the archive read
back with Python's tarfile), `delete`, `load` of the archive into a second
home and `restore` there, after which `Quorvaned export` of both homes is
the same document (jq -S); a truncated archive and one with a changed byte
are refused with the store unchanged.

Usage: maintenance_cmds_test.py <path to Quorvaned>
"""
import base64
import hashlib
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile

from harness import Checks, clean_env
from node_checks import end
from node_queries_test import bech32
from quorvaned_node import QuorvanedHome

KEYS = ["--keyring-backend", "test"]
CHAIN = "e2e-maintenance"


def lodex_prefix(name):
    h = hashlib.sha256(name.encode()).digest()
    while h[0] == 0:
        h = h[1:]
    return h[3:7]


def sorted_json(text):
    return subprocess.run(["jq", "-S", "."], input=text, capture_output=True, text=True, timeout=60).stdout


def main():
    binary = os.path.abspath(sys.argv[1])
    c = Checks()
    with tempfile.TemporaryDirectory() as d:
        env = clean_env(d)
        home = QuorvanedHome(binary, os.path.join(d, "a"))
        home.init(chain_id=CHAIN, env=env)

        def run(*args, at=None, stdin=None):
            return subprocess.run([binary, *args, "--home", at or home.path], capture_output=True, text=True,
                                  timeout=300, env=env, input=stdin)

        c.check(run("keys", "add", "alice", *KEYS).returncode == 0, "keys add alice")
        alice = run("keys", "show", "alice", "-a", *KEYS).stdout.strip()
        c.check(run("genesis", "add-genesis-account", "alice", "1000000000stake", *KEYS).returncode == 0,
                "add-genesis-account")
        home.set_gas_prices("0stake")
        try:
            # ---- debug ----
            with open(os.path.join(home.path, "config", "priv_validator_key.json")) as f:
                val_b64 = json.load(f)["pub_key"]["value"]
            val = base64.b64decode(val_b64)
            legacy = lodex_prefix("olvenar/PubKeyEd25519") + bytes([32]) + val
            r = run("debug", "pubkey", json.dumps({"@type": "/halvoro.crypto.ed25519.PubKey", "key": val_b64}))
            c.check(r.returncode == 0 and r.stdout == f"Address: {hashlib.sha256(val).digest()[:20].hex().upper()}\n"
                    f"PubKey Hex: {val.hex()}\n", f"debug pubkey: {r.stdout!r} {r.stderr[-300:]}")
            want = (f"Hex: {val.hex().upper()}\nParsed key as ed25519\n"
                    f"Address: {hashlib.sha256(val).digest()[:20].hex().upper()}\n"
                    f"JSON (base64): {json.dumps({'type': 'olvenar/PubKeyEd25519', 'value': val_b64}, separators=(',', ':'))}\n"
                    f"Bech32 Acc: {bech32('halvoropub', legacy)}\n"
                    f"Bech32 Validator Operator: {bech32('halvorovaloperpub', legacy)}\n"
                    f"Bech32 Validator Consensus: {bech32('halvorovalconspub', legacy)}\n")
            for form in (val.hex(), val_b64, bech32("halvorovalconspub", legacy)):
                r = run("debug", "pubkey-raw", form)
                c.check(r.returncode == 0 and r.stdout == want, f"debug pubkey-raw {form}: {r.stdout!r} {r.stderr[-300:]}")
            r = run("debug", "pubkey-raw", val.hex(), "-t", "secp256k1")
            c.check(r.returncode == 1 and f"pubkey '{val.hex()}' invalid; expected hex, base64, or bech32 of correct size"
                    in r.stderr, f"pubkey-raw as secp256k1: {r.stderr[-300:]}")
            r = run("keys", "show", "alice", "-p", *KEYS)
            alice_pub = base64.b64decode(json.loads(r.stdout)["key"]) if r.returncode == 0 else b""
            alice_bytes = hashlib.new("ripemd160", hashlib.sha256(alice_pub).digest()).digest()
            c.check(bech32("halvoro", alice_bytes) == alice, "alice's address from her key")
            forms = (f"Address: [{' '.join(str(b) for b in alice_bytes)}]\nAddress (hex): {alice_bytes.hex().upper()}\n"
                     f"Bech32 Acc: {alice}\nBech32 Val: {bech32('halvorovaloper', alice_bytes)}\n"
                     f"Bech32 Con: {bech32('halvorovalcons', alice_bytes)}\n")
            for form in (alice, alice_bytes.hex(), bech32("halvorovaloper", alice_bytes),
                         bech32("halvorovalcons", alice_bytes)):
                r = run("debug", "addr", form)
                c.check(r.returncode == 0 and r.stdout == forms, f"debug addr {form}: {r.stdout!r} {r.stderr[-300:]}")
            r = run("debug", "addr", "nothing")
            c.check(r.returncode == 1 and "expected hex or bech32. Got errors: hex: " in r.stderr and
                    ", bech32 con: " in r.stderr, f"debug addr nothing: {r.stderr[-300:]}")
            r = run("debug", "raw-bytes", "[72 101 108 108 111]")
            c.check(r.returncode == 0 and r.stdout == b"Hello".hex().upper() + "\n", f"raw-bytes: {r.stdout!r}")
            r = run("debug", "raw-bytes", "[10 21 13 255]")
            c.check(r.returncode == 1 and 'parsing "255": value out of range' in r.stderr, f"raw-bytes 255: {r.stderr}")
            r = run("debug", "prefixes")
            c.check(r.stdout == "Bech32 Acc: halvoro\nBech32 Val: halvorovaloper\nBech32 Con: halvorovalcons\n",
                    f"prefixes: {r.stdout!r}")
            r = run("debug", "codec", "list-interfaces")
            c.check(r.returncode == 0 and "halvoro.crypto.PubKey" in r.stdout.split("\n"), f"list-interfaces: {r.stdout[:300]}")
            r = run("debug", "codec", "list-implementations", "halvoro.crypto.PubKey")
            c.check(r.returncode == 0 and "/halvoro.crypto.ed25519.PubKey" in r.stdout.split("\n"),
                    f"list-implementations: {r.stdout[:300]}")

            # ---- prune ----
            home.start()
            c.check(home.wait_height(30, limit=300), "height 30")
            c.check(home.terminate(limit=60) is not None, "the node stops")
            r = run("prune", "everything")
            m = re.search(r"pruning heights up to (\d+)\n", r.stdout)
            c.check(r.returncode == 0 and m and "strategy: 1, keep-recent: 2, interval: 10" in r.stdout and
                    "successfully pruned the application root multi stores" in r.stdout,
                    f"prune everything: {r.stdout[-500:]} {r.stderr[-300:]}")
            pruned = int(m.group(1)) if m else 0
            c.check(pruned >= 28, f"pruned up to {pruned}")
            r = run("export", "--height", str(pruned))
            c.check(r.returncode != 0, f"export of a pruned height: {r.stdout[-200:]} {r.stderr[-200:]}")
            r = run("export", "--height", str(pruned + 1))
            c.check(r.returncode == 0, f"export of a kept height: {r.stderr[-300:]}")
            home.start()
            c.check(home.wait_height(pruned + 5, limit=120), "the node goes on after the pruning")
            c.check(home.terminate(limit=60) is not None, "the node stops again")

            # ---- snapshots ----
            r = run("snapshots", "export")
            m = re.search(r"Snapshot created at height (\d+), format 3, chunks (\d+)\n", r.stdout)
            c.check(r.returncode == 0 and m is not None, f"snapshots export: {r.stdout[-300:]} {r.stderr[-300:]}")
            height, chunks = (int(m.group(1)), int(m.group(2))) if m else (0, 0)
            c.check(f"Exporting snapshot for height {height}\n" in r.stdout, "the export names its height")
            r = run("snapshots", "list")
            c.check(r.stdout == f"height: {height} format: 3 chunks: {chunks}\n", f"snapshots list: {r.stdout!r}")
            archive = os.path.join(d, "snap.tar.gz")
            r = run("snapshots", "dump", str(height), "3", "-o", archive)
            c.check(r.returncode == 0 and os.path.exists(archive), f"snapshots dump: {r.stderr[-300:]}")
            with open(archive, "rb") as f:
                data = f.read()
            c.check(data[:10] == b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\xff", f"gzip header {data[:10].hex()}")
            with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as t:
                members = t.getmembers()
                c.check([m.name for m in members] == ["_snapshot"] + [str(i) for i in range(chunks)],
                        f"archive entries {[m.name for m in members]}")
                c.check(all(m.isreg() and m.mode == 0o644 and m.uid == 0 and m.gid == 0 and m.mtime == 0 and
                            m.uname == "" and m.gname == "" for m in members), "archive entry fields")
                for i in range(chunks):
                    path = os.path.join(home.path, "data", "snapshots", str(height), "3", str(i))
                    with open(path, "rb") as f:
                        c.check(t.extractfile(str(i)).read() == f.read(), f"chunk {i} as stored")
            r = run("snapshots", "delete", str(height), "3")
            c.check(r.returncode == 0 and run("snapshots", "list").stdout == "", f"snapshots delete: {r.stderr[-300:]}")

            second = os.path.join(d, "b")
            subprocess.run([binary, "init", "node1", "--home", second, "--chain-id", CHAIN], check=True,
                           capture_output=True, timeout=120, env=env)
            shutil.copy(home.genesis_path(), os.path.join(second, "config", "genesis.json"))
            r = run("snapshots", "load", archive, at=second)
            c.check(r.returncode == 0, f"snapshots load: {r.stdout[-300:]} {r.stderr[-300:]}")
            c.check(run("snapshots", "list", at=second).stdout == f"height: {height} format: 3 chunks: {chunks}\n",
                    "the second home lists the loaded snapshot")
            r = run("snapshots", "restore", str(height), "3", at=second)
            c.check(r.returncode == 0, f"snapshots restore: {r.stdout[-300:]} {r.stderr[-300:]}")
            docs = [os.path.join(d, "first.json"), os.path.join(d, "second.json")]
            first_doc = run("export", "--height", str(height), "--output-document", docs[0])
            second_doc = run("export", "--output-document", docs[1], at=second)
            texts = []
            for p in docs:
                with open(p) if os.path.exists(p) else io.StringIO("{}") as f:
                    texts.append(f.read())
            same = (first_doc.returncode == 0 and second_doc.returncode == 0 and
                    sorted_json(texts[0]) == sorted_json(texts[1]))
            differ = []
            if first_doc.returncode == 0 and second_doc.returncode == 0 and not same:
                a, b = json.loads(texts[0]), json.loads(texts[1])
                differ = [k for k in sorted(set(a) | set(b)) if a.get(k) != b.get(k)]
                differ += [f"app_state.{k}" for k in sorted(set(a.get("app_state", {})) | set(b.get("app_state", {})))
                           if a.get("app_state", {}).get(k) != b.get("app_state", {}).get(k)]
            c.check(same and json.loads(texts[0]).get("app_state"),
                    f"the homes export the same state: {differ} {first_doc.stderr[-300:]} {second_doc.stderr[-300:]}")

            third = os.path.join(d, "c")
            os.makedirs(os.path.join(third, "data"))
            broken = os.path.join(d, "broken.tar.gz")
            changed = bytearray(data)
            changed[len(changed) // 2] ^= 0x01
            for what, content in (("truncated", data[: len(data) * 2 // 3]), ("a changed byte", bytes(changed))):
                with open(broken, "wb") as f:
                    f.write(content)
                r = run("snapshots", "load", broken, at=third)
                left = [p for p in os.popen(f"find {third}/data/snapshots -type f -not -path '*metadata*'").read().split()]
                c.check(r.returncode == 1 and run("snapshots", "list", at=third).stdout == "" and not left,
                        f"load of an archive {what}: {r.returncode} {r.stderr[-300:]} {left}")
        finally:
            end(home, c)
    return c.exit_code()


if __name__ == "__main__":
    sys.exit(main())
