#!/usr/bin/env python3
"""Bare Quorvaned prints the root help with the top-level commands in order.

Usage: root_help_test.py <path to Quorvaned>
"""
import os
import shutil
import subprocess
import sys
import tempfile

# The top-level commands, in the help's order.
EXPECTED = ["init", "in-place-testnet", "multi-node", "debug", "config", "prune", "snapshots", "start", "zarv",
            "export", "version", "rollback", "status", "genesis", "query", "tx", "keys"]


def main():
    binary = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="qv-e2e-help-")
    failures = []
    try:
        env = {k: v for k, v in os.environ.items() if not k.upper().startswith("QUORVANE")}
        env["HOME"] = tmp
        res = subprocess.run([binary], capture_output=True, text=True, timeout=60, env=env)
        if res.returncode != 0:
            failures.append(f"exit {res.returncode}: {res.stderr}")
        lines = res.stdout.splitlines()
        if not lines or lines[0] != "quorvane node":
            failures.append(f"first line {lines[:1]}")
        try:
            start = lines.index("Available Commands:") + 1
        except ValueError:
            start = None
            failures.append(f"no command listing: {res.stdout!r}")
        if start is not None:
            names = []
            for line in lines[start:]:
                if not line.strip():
                    break
                names.append(line.split()[0])
            listed = [n for n in names if n not in ("help", "completion")]
            if listed != EXPECTED:
                failures.append(f"commands {names}")
        made = os.listdir(tmp)
        if made not in ([], [".Quorvane"]):
            failures.append(f"written outside the home: {made}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    print("ok" if not failures else "failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
