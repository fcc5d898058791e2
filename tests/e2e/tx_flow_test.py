#!/usr/bin/env python3
"""The transaction road of the real `Quorvaned` against one running
validator: `tx bank send --gas auto --gas-adjustment 1.5 --yes` committed
with the simulated gas times 1.5 as its gas wanted (the engine RPC `tx`
method, read with curl and jq); `--dry-run` with an address and with a key
name; `--generate-only --gas auto`; the confirmation answered by piped "n",
piped "y" and closed input; a fee from `--gas-prices`; `--aux` data whose
signature python3-cryptography verifies over the sign document written
here; `--offline` without `--sequence`.

Usage: tx_flow_test.py <path to Quorvaned>
"""
import base64
import json
import os
import re
import subprocess
import sys
import tempfile

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature

from enginenode import free_port
from grpc_reflect import varint
from harness import Checks, clean_env
from node_checks import committed as tx_committed, end, jq
from quorvaned_node import QuorvanedHome

KEYS = ["--keyring-backend", "test"]
CHAIN = "e2e-tx-flow"
START = 1000000000


def fb(num, data):
    """A length-delimited protobuf field, left out when empty."""
    return b"" if not data else bytes([num << 3 | 2]) + varint(len(data)) + data


def fv(num, v):
    return b"" if not v else varint(num << 3) + varint(v)


def direct_aux_doc(doc):
    """SignDocDirectAux from its JSON form: body bytes, public key (a
    secp256k1 key as Any), chain id, account number, sequence."""
    key = doc["public_key"]
    pub_any = fb(1, key["@type"].encode()) + fb(2, fb(1, base64.b64decode(key["key"])))
    return (fb(1, base64.b64decode(doc["body_bytes"])) + fb(2, pub_any) + fb(3, doc["chain_id"].encode()) +
            fv(4, int(doc.get("account_number", "0"))) + fv(5, int(doc.get("sequence", "0"))))


def verifies(pub, doc, sig):
    key = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256K1(), pub)
    der = encode_dss_signature(int.from_bytes(sig[:32], "big"), int.from_bytes(sig[32:], "big"))
    try:
        key.verify(der, doc, ec.ECDSA(hashes.SHA256()))
        return True
    except InvalidSignature:
        return False


def estimate(stderr):
    m = re.search(r"^gas estimate: (\d+)$", stderr, re.M)
    return int(m.group(1)) if m else None


def main():
    binary = os.path.abspath(sys.argv[1])
    c = Checks()
    with tempfile.TemporaryDirectory() as d:
        env = clean_env(d)
        home = QuorvanedHome(binary, os.path.join(d, "node"))
        home.init(chain_id=CHAIN, env=env)

        def run(*args, stdin=subprocess.DEVNULL, text_in=None):
            return subprocess.run([binary, *args, "--home", home.path], capture_output=True, text=True, timeout=120,
                                  env=env, stdin=stdin if text_in is None else None, input=text_in)

        for name in ("alice", "bob"):
            c.check(run("keys", "add", name, *KEYS).returncode == 0, f"keys add {name}")
        alice = run("keys", "show", "alice", "-a", *KEYS).stdout.strip()
        bob = run("keys", "show", "bob", "-a", *KEYS).stdout.strip()
        c.check(run("genesis", "add-genesis-account", "alice", f"{START}stake", *KEYS).returncode == 0,
                "add-genesis-account")
        home.set_gas_prices("0stake")

        # ---- offline without a sequence: refused before the node or a file is touched ----
        dead = f"tcp://127.0.0.1:{free_port()}"

        def snapshot():
            out = {}
            for root, _, files in os.walk(home.path):
                for f in files:
                    p = os.path.join(root, f)
                    out[p] = os.stat(p).st_mtime_ns
            return out

        before = snapshot()
        off = run("tx", "bank", "send", "alice", bob, "1stake", "--offline", "--account-number", "0", "--chain-id",
                  CHAIN, "--node", dead, "--yes", *KEYS)
        c.check(off.returncode == 1 and off.stdout == "" and
                "account-number and sequence must be set in offline mode" in off.stderr,
                f"offline without --sequence: {off.returncode} {off.stdout[-200:]!r} {off.stderr[-300:]!r}")
        c.check(snapshot() == before, "offline refusal changed no file of the home")

        home.start()
        node = f"tcp://127.0.0.1:{home.rpc[0]}"
        base = f"http://127.0.0.1:{home.rpc[0]}"
        tx = ["--chain-id", CHAIN, "--node", node, "--output", "json", *KEYS]
        try:
            c.check(home.wait_height(3), "height 3")

            def balance(addr):
                q = run("query", "bank", "balances", addr, "--node", node, "-o", "json")
                got = jq('.balances[] | select(.denom == "stake") | .amount', q.stdout) if q.returncode == 0 else ""
                return int(got) if got else 0

            def committed(out, limit=120):
                return tx_committed(base, out, limit)

            # ---- --generate-only --gas auto: the account queried, the send simulated ----
            gen = run("tx", "bank", "send", "alice", bob, "100stake", "--generate-only", "--gas", "auto",
                      "--gas-adjustment", "1", *tx)
            used = estimate(gen.stderr)
            c.check(gen.returncode == 0 and used is not None and used > 0,
                    f"generate-only with auto gas: {gen.returncode} {gen.stderr[-300:]!r}")
            printed = json.loads(gen.stdout) if gen.returncode == 0 else {}
            c.check(printed.get("auth_info", {}).get("fee", {}).get("gas_limit") == str(used) and
                    printed.get("signatures") == [],
                    f"the printed transaction carries the estimate: {gen.stdout[-300:]!r}")

            # ---- --gas auto --gas-adjustment 1.5 --yes ----
            start_balance = balance(alice)
            sent = run("tx", "bank", "send", "alice", bob, "100stake", "--gas", "auto", "--gas-adjustment", "1.5",
                       "--yes", *tx)
            want = int(used * 1.5)
            c.check(sent.returncode == 0 and estimate(sent.stderr) == want,
                    f"auto gas send: {sent.returncode} {sent.stderr[-300:]!r} (want estimate {want})")
            got = committed(sent.stdout)
            c.check(got is not None and jq(".result.tx_result.code", got) == "0" and
                    jq(".result.tx_result.gas_wanted", got) == str(want),
                    f"committed with gas_wanted {want}: {got and got[-400:]}")
            c.check(balance(bob) == 100, "bob received 100")

            # ---- --dry-run: the address, not a key name ----
            dry = run("tx", "bank", "send", alice, bob, "1stake", "--dry-run", *tx)
            c.check(dry.returncode == 0 and dry.stdout == "" and estimate(dry.stderr) is not None and
                    dry.stderr.strip().splitlines()[-1].startswith("gas estimate: "),
                    f"dry run: {dry.returncode} {dry.stdout[-200:]!r} {dry.stderr[-300:]!r}")
            named = run("tx", "bank", "send", "alice", bob, "1stake", "--dry-run", *tx)
            c.check(named.returncode == 1 and named.stdout == "" and
                    "a valid bech32 address must be provided in simulation mode" in named.stderr,
                    f"dry run with a key name: {named.returncode} {named.stderr[-300:]!r}")

            # ---- the confirmation ----
            held = balance(alice)
            no = run("tx", "bank", "send", "alice", bob, "7stake", *tx, text_in="n\n")
            c.check(no.returncode == 0 and no.stderr.endswith("canceled transaction\n") and
                    jq(".body.messages[0].amount[0].amount", no.stdout) == "7",
                    f"piped n: {no.returncode} {no.stdout[-200:]!r} {no.stderr[-300:]!r}")
            closed = run("tx", "bank", "send", "alice", bob, "7stake", *tx)
            c.check(closed.returncode == 1 and "error: EOF\ncanceled transaction\n" in closed.stderr,
                    f"closed input: {closed.returncode} {closed.stderr[-300:]!r}")
            c.check(home.wait_height(home.height() + 2) and balance(alice) == held and balance(bob) == 100,
                    "nothing was broadcast for n or closed input")
            yes = run("tx", "bank", "send", "alice", bob, "7stake", *tx, text_in="y\n")
            last = yes.stdout.strip().splitlines()[-1] if yes.stdout.strip() else ""
            got = committed(last)
            c.check(yes.returncode == 0 and got is not None and jq(".result.tx_result.code", got) == "0",
                    f"piped y: {yes.returncode} {yes.stdout[-300:]!r} {yes.stderr[-300:]!r}")
            c.check(balance(bob) == 107, "bob received 7 more")

            # ---- a fee from the gas prices ----
            held = balance(alice)
            paid = run("tx", "bank", "send", "alice", bob, "3stake", "--gas-prices", "0.025stake", "--gas", "200001",
                       "--yes", *tx)
            got = committed(paid.stdout)
            c.check(paid.returncode == 0 and got is not None and jq(".result.tx_result.code", got) == "0",
                    f"gas-prices send: {paid.returncode} {paid.stderr[-300:]!r}")
            c.check(balance(alice) == held - 3 - 5001, f"5001stake charged: {held} -> {balance(alice)}")

            # ---- auxiliary signer data ----
            aux = run("tx", "bank", "send", "alice", bob, "1stake", "--aux", "--sign-mode", "direct-aux", *tx)
            data = json.loads(aux.stdout) if aux.returncode == 0 else {}
            doc = data.get("sign_doc", {})
            ok = aux.returncode == 0 and data.get("mode") == "SIGN_MODE_DIRECT_AUX" and data.get("address") == alice
            c.check(ok, f"aux data: {aux.returncode} {aux.stdout[-300:]!r} {aux.stderr[-300:]!r}")
            if ok:
                pub = base64.b64decode(doc["public_key"]["key"])
                c.check(doc["chain_id"] == CHAIN and doc.get("sequence") == "3",
                        f"the chain's account data: {doc}")
                c.check(verifies(pub, direct_aux_doc(doc), base64.b64decode(data["sig"])),
                        "the aux signature verifies over the sign document")
            c.check(home.proc.poll() is None, "the node still runs")
        except (KeyError, TypeError, IndexError, ValueError, AttributeError, subprocess.CalledProcessError) as e:
            c.check(False, f"an answer without the expected fields: {e!r}")
        finally:
            end(home, c)
    return c.exit_code()


if __name__ == "__main__":
    sys.exit(main())
