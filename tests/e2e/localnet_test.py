#!/usr/bin/env python3
"""scripts/localnet.sh over a built Quorvaned (LOCALNET_BIN: no setup and no
build), every port free on 127.0.0.1: it prints the binary's path, then
heights up to 3, a bank transfer from its funded key with `tx bank send ...
--yes` is committed and the new balance is read with `query bank balances`,
and SIGTERM to the script stops the node in order. A second run goes on from
the same home and keeps the first run's log as node.log.1.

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
        def start():
            return subprocess.Popen(["bash", script], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                    env=env, start_new_session=True)

        def lines_until(proc, done):
            seen = []
            deadline = time.monotonic() + 180
            while time.monotonic() < deadline:
                line = proc.stdout.readline()
                if not line:
                    break
                seen.append(line.strip())
                if done(line.strip()):
                    break
            return seen

        def stop(proc, what):
            proc.send_signal(signal.SIGTERM)
            try:
                status = proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                status = None
            c.check(status == 0, f"SIGTERM ({what}): the script exits {status}")

        proc = start()
        try:
            seen = lines_until(proc, lambda line: line == "height 3")
            c.check("height 3" in seen, f"heights printed: {seen}")
            c.check(seen[:1] == [f"Quorvaned: {binary}"], f"first line: {seen[:1]}")
            c.check(len(seen) > 1 and seen[1].startswith(f'home {home}: key "validator"'), f"second line: {seen[1:2]}")

            def run(*args):
                return subprocess.run([binary, *args, "--home", home, "--keyring-backend", "test"],
                                      capture_output=True, text=True, timeout=120, env=env)

            to = run("keys", "add", "receiver")
            c.check(to.returncode == 0, f"keys add receiver: {to.stderr[-300:]}")
            addr = run("keys", "show", "receiver", "-a").stdout.strip()
            sent = run("tx", "bank", "send", "validator", addr, "250stake", "--yes", "--output", "json")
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
            stop(proc, "first run")
            log = os.path.join(home, "node.log")
            with open(log, errors="replace") as f:
                first_log = f.read()

            # The second run: the same home, a new height, and the first
            # run's log kept beside the new one.
            proc = start()
            seen = lines_until(proc, lambda line: line.startswith("height "))
            c.check(seen[:1] == [f"Quorvaned: {binary}"], f"second run, first line: {seen[:1]}")
            c.check(not any(line.startswith("home ") for line in seen), f"second run made a new home: {seen}")
            heights = [int(line.split()[1]) for line in seen if line.startswith("height ")]
            c.check(heights and heights[0] > 3, f"second run's heights: {seen}")
            stop(proc, "second run")
            kept = open(log + ".1", errors="replace").read() if os.path.exists(log + ".1") else None
            c.check(kept == first_log, "node.log.1 is not the first run's log")
            with open(log, errors="replace") as f:
                c.check(f.read() != first_log, "node.log still holds the first run's log")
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
