#!/usr/bin/env python3
"""The "pass" keyring backend of the real Quorvaned over a throwaway GnuPG key
without a passphrase in a GNUPGHOME of its own: keys added, shown and listed,
each entry a pass secret under keyring-Quorvaned/.

Usage: keys_pass_backend_test.py <path to Quorvaned>
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import harness

UID = "Keyring Test <keyring-test@quorvane.invalid>"


def main():
    binary = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="qv-e2e-keys-pass-")
    checks = harness.Checks()
    check = checks.check
    env = None
    try:
        user = os.path.join(tmp, "user")
        gnupg = os.path.join(tmp, "gnupg")
        for d in (user, gnupg):
            os.makedirs(d, mode=0o700)
        env = harness.clean_env(user)
        env.update({"GNUPGHOME": gnupg, "PASSWORD_STORE_DIR": os.path.join(tmp, "store")})

        def tool(*argv, stdin=""):
            return subprocess.run(list(argv), input=stdin, capture_output=True, text=True, timeout=120, env=env)

        made = tool("gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", "", "--quick-gen-key", UID,
                    "future-default", "default", "never")
        check(made.returncode == 0, f"gpg key: {made.stderr!r}")
        init = tool("pass", "init", "keyring-test@quorvane.invalid")
        check(init.returncode == 0, f"pass init: {init.stderr!r}")

        home = os.path.join(tmp, "node")

        def run(*args):
            return tool(binary, "keys", *args, "--home", home, "--keyring-backend", "pass")

        added = run("add", "alice", "--output", "json")
        check(added.returncode == 0, f"add: {added.returncode} {added.stderr!r}")
        address = json.loads(added.stdout or "{}").get("address", "")
        shown = run("show", "alice", "-a")
        check(shown.returncode == 0 and shown.stdout.strip() == address and address, f"show: {shown.stderr!r}")
        listed = run("list", "--list-names")
        check(listed.returncode == 0 and listed.stdout == "alice\n", f"list: {listed.stdout!r} {listed.stderr!r}")
        secret = tool("pass", "show", "keyring-Quorvaned/alice.info")
        entry = json.loads(secret.stdout or "{}")
        check(secret.returncode == 0 and entry.get("Key") == "alice.info" and entry.get("Data"),
              f"pass show: {secret.returncode} {secret.stdout!r}")
        check(not os.path.exists(os.path.join(home, "keyring-file")), "file store used")
    finally:
        if env is not None:
            subprocess.run(["gpgconf", "--kill", "all"], env=env, capture_output=True, timeout=60)
        shutil.rmtree(tmp, ignore_errors=True)
    return checks.exit_code()


if __name__ == "__main__":
    sys.exit(main())
