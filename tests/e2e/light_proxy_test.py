#!/usr/bin/env python3
"""The engine's light command against a node run by `Quorvaned start` on a
home made by `init`, with two RPC addresses (the primary and a witness):
verified answers through the proxy, the stored providers on a second run,
the refusal without any primary, and the confirmation prompt.

Usage: light_proxy_test.py <Quorvaned> <engine_cmd>
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

from enginenode import free_port
from harness import Checks, clean_env
from quorvaned_node import QuorvanedHome


def curl(url):
    out = subprocess.run(["curl", "-s", "-w", "\n%{http_code}", url], capture_output=True, timeout=120, check=True)
    body, _, code = out.stdout.rpartition(b"\n")
    return int(code), body.decode(errors="replace")


def jq(expr, text):
    return subprocess.run(["jq", "-r", expr], input=text, capture_output=True, text=True, timeout=30,
                          check=True).stdout.strip()


class Proxy:
    """One run of `light` serving on its own port."""

    def __init__(self, cmd, d, args, stdin_text=None):
        self.port = free_port()
        self.log_path = os.path.join(d, f"light-{self.port}.log")
        out = open(self.log_path, "w")
        self.proc = subprocess.Popen([cmd, "light", *args, "--laddr", f"tcp://127.0.0.1:{self.port}"],
                                     stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT)
        out.close()
        if stdin_text is not None:
            self.proc.stdin.write(stdin_text.encode())
        self.proc.stdin.close()

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def wait_serving(self, limit=60):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                return False
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/health", timeout=5):
                    return True
            except OSError:
                time.sleep(0.1)
        return False

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode


def main():
    daemon, cmd = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    c = Checks()
    with tempfile.TemporaryDirectory() as d:
        node = QuorvanedHome(daemon, os.path.join(d, "node"), rpc_ports=2)
        node.init(chain_id="e2e-light", env=clean_env(d))
        node.set_gas_prices("0stake")
        node.start()
        engine_home = os.path.join(d, "zarvik")
        light_home = os.path.join(d, "light")
        common = ["--home", engine_home, "--home-dir", light_home]
        proxies = []
        try:
            c.check(node.wait_height(6), "height 6")
            primary = f"http://127.0.0.1:{node.rpc[0]}"
            witness = f"http://127.0.0.1:{node.rpc[1]}"
            hash1 = node.call("block", {"height": "1"})["result"]["block_id"]["hash"]

            p = Proxy(cmd, d, ["e2e-light", "-p", primary, "-w", witness, "--height", "1", "--hash", hash1, *common])
            proxies.append(p)
            c.check(p.wait_serving(), "the first proxy serves")
            base = f"http://127.0.0.1:{p.port}"
            code, header = curl(base + "/header?height=4")
            c.check(code == 200 and jq(".result.header.height", header) == "4", f"header 4: {header[:300]}")
            _, commit = curl(base + "/commit?height=4")
            c.check(jq(".result.signed_header.commit.height", commit) == "4", f"commit 4: {commit[:300]}")
            _, vals = curl(base + "/validators?height=4")
            c.check(jq(".result.total", vals) == "1", f"validators at 4: {vals[:300]}")
            _, block = curl(base + "/block?height=4")
            c.check(jq(".result.block.header.height", block) == "4", f"block 4: {block[:300]}")
            direct = node.call("block", {"height": "4"})["result"]["block_id"]["hash"]
            c.check(jq(".result.block_id.hash", block) == direct, "the proxy's block is the node's")
            c.check(p.stop() == 0, "the first proxy stops with 0")

            p = Proxy(cmd, d, ["e2e-light", *common])
            proxies.append(p)
            c.check(p.wait_serving(), "the second proxy (chain ID alone) serves")
            _, commit = curl(f"http://127.0.0.1:{p.port}/commit?height=5")
            c.check(jq(".result.signed_header.commit.height", commit) == "5", f"stored providers: {commit[:300]}")
            c.check(p.stop() == 0, "the second proxy stops with 0")

            # An older trusted height than the store's: the client asks
            # before rolling back, each question printed once; "yes" gets
            # the reprompt and "Y" goes on. The newest stored block then
            # differs from the options' and its removal is asked next.
            p = Proxy(cmd, d, ["e2e-light", "--height", "1", "--hash", hash1, *common], stdin_text="yes\nY\nY\n")
            proxies.append(p)
            c.check(p.wait_serving(), "the third proxy serves after the answer")
            log = p.log()
            c.check(log.count("Rollback to 1 (") == 1, f"the question is asked once: {log[-2000:]}")
            c.check(log.count("please input 'Y' or 'n' and press ENTER") == 1, "one reprompt for \"yes\"")
            c.check(log.count("Remove all the stored light blocks?") == 1, "the removal question, once")
            _, header = curl(f"http://127.0.0.1:{p.port}/header?height=3")
            c.check(jq(".result.header.height", header) == "3", f"header 3 after the rollback: {header[:300]}")
            c.check(p.stop() == 0, "the third proxy stops with 0")

            r = subprocess.run([cmd, "light", "e2e-light", "--home", engine_home, "--home-dir",
                                os.path.join(d, "empty")], capture_output=True, text=True, timeout=60)
            c.check(r.returncode == 1 and
                    "no primary address was provided nor found. Please provide a primary (using -p). Run the "
                    "command: zarvik light --help for more information" in r.stderr,
                    f"no primary: {r.returncode} {r.stderr}")
        finally:
            for p in proxies:
                p.stop()
            node.terminate()
            if c.failures:
                for p in proxies:
                    print(p.log()[-3000:])
    return c.exit_code()


if __name__ == "__main__":
    sys.exit(main())
