#!/usr/bin/env python3
"""scripts/localnet.sh over a built Quorvaned (LOCALNET_BIN: no setup and no
build), every port free on 127.0.0.1: it prints heights up to 3, a bank
transfer from its funded key with `tx bank send ... --yes` is committed and
the new balance is read with `query bank balances`, and SIGTERM to the script stops the node
in order.

Usage: localnet_test.py <path to Quorvaned> <path to scripts/localnet.sh>
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

from enginenode import free_port
from harness import Checks, clean_env


def main():
    binary, script = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    c = Checks()
    with tempfile.TemporaryDirectory() as d:
        env = clean_env(d)
        home = os.path.join(d, "localnet")
        api = free_port()
        env.update({"LOCALNET_HOME": home, "LOCALNET_BIN": binary, "LOCALNET_RPC_PORT": str(free_port()),
                    "LOCALNET_P2P_PORT": str(free_port()), "LOCALNET_GRPC_PORT": str(free_port()),
                    "LOCALNET_API_PORT": str(api)})
        proc = subprocess.Popen(["bash", script], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                env=env, start_new_session=True)
        try:
            seen = []
            deadline = time.monotonic() + 180
            while time.monotonic() < deadline:
                line = proc.stdout.readline()
                if not line:
                    break
                seen.append(line.strip())
                if line.strip() == "height 3":
                    break
            c.check("height 3" in seen, f"heights printed: {seen}")
            c.check(seen[:1] and seen[0].startswith(f'home {home}: key "validator"'), f"first line: {seen[:1]}")

            def run(*args):
                return subprocess.run([binary, *args, "--home", home, "--keyring-backend", "test"],
                                      capture_output=True, text=True, timeout=120, env=env)

            to = run("keys", "add", "receiver")
            c.check(to.returncode == 0, f"keys add receiver: {to.stderr[-300:]}")
            addr = run("keys", "show", "receiver", "-a").stdout.strip()
            sent = run("tx", "bank", "send", "validator", addr, "250stake", "--yes")
            c.check(sent.returncode == 0 and '"code":0' in sent.stdout, f"tx bank send: {sent.stdout} {sent.stderr}")
            # The client settings the script wrote point the query at the node.
            amount, answer, deadline = None, None, time.monotonic() + 120
            while time.monotonic() < deadline and amount != "250":
                answer = run("query", "bank", "balances", addr, "--output", "json")
                if answer.returncode == 0:
                    balances = json.loads(answer.stdout)["balances"]
                    amount = next((b["amount"] for b in balances if b["denom"] == "stake"), None)
                time.sleep(0.3)
            c.check(amount == "250", f"the receiver's balance: {amount} ({answer and answer.stderr[-300:]})")
            proc.send_signal(signal.SIGTERM)
            try:
                status = proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                status = None
            c.check(status == 0, f"SIGTERM: the script exits {status}")
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
            if c.failures and os.path.exists(os.path.join(home, "node.log")):
                with open(os.path.join(home, "node.log"), errors="replace") as f:
                    print(f.read()[-4000:])
    return c.exit_code()


if __name__ == "__main__":
    sys.exit(main())
