#!/usr/bin/env python3
"""A failing command writes nothing to standard output: its error and the
usage of the command go to standard error, where no reader of an answer looks.

Usage: failure_output_test.py <path to Quorvaned>
"""
import os
import shutil
import subprocess
import sys
import tempfile

import harness

# Arguments, the error text, the command path whose usage follows it.
CASES = [
    (["keys", "show", "nobody", "-o", "json", "--keyring-backend", "test"],
     "nobody is not a valid name or address", "Quorvaned keys show"),
    (["genesis", "validate", "a", "b"], "accepts between 0 and 1 arg(s), received 2", "Quorvaned genesis validate"),
    (["init"], "accepts 1 arg(s), received 0", "Quorvaned init"),
    (["query", "nosuch"], 'unknown command "nosuch" for "query"', "Quorvaned query"),
]


def main():
    binary = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="qv-e2e-failout-")
    checks = harness.Checks()
    check = checks.check
    try:
        env = harness.clean_env(os.path.join(tmp, "user"))
        home = os.path.join(tmp, "node")
        for args, error, path in CASES:
            res = subprocess.run([binary, *args, "--home", home], capture_output=True, text=True, timeout=60,
                                 env=env, stdin=subprocess.DEVNULL)
            what = " ".join(args)
            check(res.returncode == 1, f"{what}: exit {res.returncode}")
            check(res.stdout == "", f"{what}: standard output {res.stdout!r}")
            check(error in res.stderr, f"{what}: no error text in {res.stderr!r}")
            check(f"Usage:\n  {path} " in res.stderr, f"{what}: no usage in {res.stderr!r}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return checks.exit_code()


if __name__ == "__main__":
    sys.exit(main())
