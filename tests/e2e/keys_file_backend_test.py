#!/usr/bin/env python3
"""The "file" keyring backend of the real Quorvaned on a pseudo-terminal:
the passphrase is asked twice with echo off on first use, its bcrypt hash is
kept at 0600, a later command asks once, and three wrong answers fail.

Usage: keys_file_backend_test.py <path to Quorvaned>
"""
import os
import pty
import select
import shutil
import stat
import subprocess
import sys
import tempfile
import termios
import time

import harness

PASS = "file pass 1"


class Terminal:
    """A command whose standard input and error are a pseudo-terminal; its
    standard output is a pipe."""

    def __init__(self, argv, env):
        self.master, slave = pty.openpty()
        self.slave = slave
        self.proc = subprocess.Popen(argv, stdin=slave, stdout=subprocess.PIPE, stderr=slave, env=env,
                                     start_new_session=True)
        self.screen = b""

    def wait_for(self, text, limit=60):
        """Reads the terminal until `text` shows (True) or the limit passes."""
        end = time.monotonic() + limit
        while text.encode() not in self.screen:
            left = end - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:
                    return text.encode() in self.screen
                if not chunk:
                    return text.encode() in self.screen
                self.screen += chunk
        return True

    def echo_off(self):
        return not termios.tcgetattr(self.slave)[3] & termios.ECHO

    def type(self, line):
        os.write(self.master, (line + "\n").encode())

    def finish(self):
        out, _ = self.proc.communicate(timeout=60)
        # With the last slave descriptor closed, the master reads what is left
        # and then fails.
        os.close(self.slave)
        while True:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                break
            if not chunk:
                break
            self.screen += chunk
        os.close(self.master)
        return self.proc.returncode, out.decode()


def main():
    binary = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="qv-e2e-keys-file-")
    checks = harness.Checks()
    check = checks.check
    try:
        home = os.path.join(tmp, "node")
        env = harness.clean_env(os.path.join(tmp, "user"))
        base = [binary, "keys", "--home", home, "--keyring-backend", "file"]

        first = Terminal(base + ["add", "alice", "--output", "json"], env)
        check(first.wait_for("Enter keyring passphrase (attempt 1/3):"), f"first prompt: {first.screen!r}")
        check(first.echo_off(), "echo on at the first prompt")
        first.type(PASS)
        check(first.wait_for("Re-enter keyring passphrase:"), f"second prompt: {first.screen!r}")
        check(first.echo_off(), "echo on at the second prompt")
        first.type(PASS)
        rc, out = first.finish()
        check(rc == 0 and '"name":"alice"' in out, f"add: {rc} {out!r} {first.screen!r}")
        check(PASS.encode() not in first.screen, "the passphrase was echoed")
        keyhash = os.path.join(home, "keyring-file", "keyhash")
        text = open(keyhash).read() if os.path.exists(keyhash) else ""
        check(len(text) == 60 and text.startswith("$2a$10$"), f"keyhash {text!r}")
        check(os.path.exists(keyhash) and stat.S_IMODE(os.stat(keyhash).st_mode) == 0o600, "keyhash mode")
        check(os.path.exists(os.path.join(home, "keyring-file", "alice.info")), "the entry file")

        second = Terminal(base + ["show", "alice", "-a"], env)
        check(second.wait_for("Enter keyring passphrase (attempt 1/3):"), f"show prompt: {second.screen!r}")
        second.type(PASS)
        rc, out = second.finish()
        check(rc == 0 and out.startswith("halvoro1"), f"show: {rc} {out!r}")
        check(b"Re-enter" not in second.screen and b"attempt 2/3" not in second.screen, f"asked twice: {second.screen!r}")

        wrong = Terminal(base + ["show", "alice"], env)
        for attempt in (1, 2, 3):
            check(wrong.wait_for(f"Enter keyring passphrase (attempt {attempt}/3):"), f"attempt {attempt}: {wrong.screen!r}")
            wrong.type(f"not the pass {attempt}")
        rc, out = wrong.finish()
        check(rc == 1 and wrong.screen.count(b"incorrect passphrase") == 3, f"wrong: {rc} {wrong.screen!r}")
        check(b"too many failed passphrase attempts" in wrong.screen, f"wrong: {wrong.screen!r}")
        check(open(keyhash).read() == text, "the keyhash changed")

        # Off a terminal the answers are lines of the input, without prompts.
        piped = subprocess.run(base + ["list", "--output", "json"], input=PASS + "\n", capture_output=True,
                               text=True, timeout=60, env=env)
        check(piped.returncode == 0 and '"name":"alice"' in piped.stdout, f"piped: {piped.returncode} {piped.stderr!r}")
        check("Enter keyring passphrase" not in piped.stderr, f"piped prompt shown: {piped.stderr!r}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return checks.exit_code()


if __name__ == "__main__":
    sys.exit(main())
