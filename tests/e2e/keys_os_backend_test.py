#!/usr/bin/env python3
"""The "os" keyring backend of the real Quorvaned: on a session bus of its own
(dbus-run-session) with gnome-keyring-daemon unlocked by a test password, keys
are Secret Service items that secret-tool finds; without a bus the same
command keeps them in the passphrase-encrypted files of the home.

Usage: keys_os_backend_test.py <path to Quorvaned>
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import harness

APP = "Quorvaned"


def inner(binary, home, report):
    """Runs inside dbus-run-session; writes its failed checks to `report`."""
    checks = harness.Checks()
    check = checks.check
    env = dict(os.environ)
    daemon = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets", "--daemonize"],
                            input="testpass", capture_output=True, text=True, timeout=60, env=env)
    check(daemon.returncode == 0, f"gnome-keyring-daemon: {daemon.returncode} {daemon.stderr!r}")

    def run(*args, stdin=""):
        return subprocess.run([binary, "keys", *args, "--home", home, "--keyring-backend", "os"], input=stdin,
                              capture_output=True, text=True, timeout=60, env=env)

    added = run("add", "alice", "--output", "json")
    check(added.returncode == 0, f"add: {added.returncode} {added.stderr!r}")
    address = json.loads(added.stdout or "{}").get("address", "")
    found = subprocess.run(["secret-tool", "lookup", "service", APP, "key", "alice.info"], capture_output=True,
                           text=True, timeout=60, env=env)
    entry = json.loads(found.stdout or "{}")
    check(found.returncode == 0 and entry.get("Key") == "alice.info" and entry.get("Data"),
          f"secret-tool lookup: {found.returncode} {found.stdout!r}")
    check(not os.path.exists(os.path.join(home, "keyhash")), "the file store was used")
    shown = run("show", "alice", "-a")
    check(shown.returncode == 0 and shown.stdout.strip() == address and address, f"show: {shown.stdout!r} {shown.stderr!r}")
    deleted = run("delete", "alice", "-y")
    check(deleted.returncode == 0 and "Key deleted forever (uh oh!)" in deleted.stderr, f"delete: {deleted.stderr!r}")
    gone = subprocess.run(["secret-tool", "lookup", "service", APP, "key", "alice.info"], capture_output=True,
                          text=True, timeout=60, env=env)
    check(gone.returncode != 0 and not gone.stdout, f"after delete: {gone.returncode} {gone.stdout!r}")
    again = run("show", "alice")
    check(again.returncode == 1, f"show after delete: {again.returncode}")
    with open(report, "w") as f:
        f.write("\n".join(checks.failures))


def main():
    if sys.argv[1] == "--inner":
        inner(*sys.argv[2:5])
        return 0
    binary = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="qv-e2e-keys-os-")
    checks = harness.Checks()
    check = checks.check
    try:
        user = os.path.join(tmp, "user")
        runtime = os.path.join(tmp, "run")
        for d in (user, runtime):
            os.makedirs(d, mode=0o700)
        env = harness.clean_env(user)
        env.update({"XDG_DATA_HOME": os.path.join(user, "data"), "XDG_CONFIG_HOME": os.path.join(user, "config"),
                    "XDG_RUNTIME_DIR": runtime, "PASSWORD_STORE_DIR": os.path.join(tmp, "no-pass")})
        env.pop("DISPLAY", None)
        report = os.path.join(tmp, "inner-report")
        session = subprocess.run(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), "--inner",
                                  binary, os.path.join(tmp, "node"), report],
                                 capture_output=True, text=True, timeout=300, env=env)
        check(session.returncode == 0, f"dbus-run-session: {session.returncode} {session.stderr!r}")
        inner_failures = open(report).read() if os.path.exists(report) else "no report"
        check(inner_failures == "", f"on the session bus: {inner_failures}")

        # No bus: the same command keeps the key in the home's encrypted files.
        home = os.path.join(tmp, "bare")
        bare = harness.without_system_stores(env, os.path.join(tmp, "no-pass"))
        added = subprocess.run([binary, "keys", "add", "bob", "--home", home, "--keyring-backend", "os"],
                               input="os file pass\nos file pass\n", capture_output=True, text=True, timeout=60,
                               env=bare)
        check(added.returncode == 0, f"add without a bus: {added.returncode} {added.stderr!r}")
        check(os.path.exists(os.path.join(home, "bob.info")) and os.path.exists(os.path.join(home, "keyhash")),
              f"file store entries: {os.listdir(home) if os.path.isdir(home) else None}")
        shown = subprocess.run([binary, "keys", "show", "bob", "-a", "--home", home, "--keyring-backend", "os"],
                               input="os file pass\n", capture_output=True, text=True, timeout=60, env=bare)
        check(shown.returncode == 0 and shown.stdout.startswith("halvoro1"), f"show without a bus: {shown.stderr!r}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return checks.exit_code()


if __name__ == "__main__":
    sys.exit(main())
