"""Pieces shared by the functional tests that drive the real Quorvaned binary."""
import os


def clean_env(user_home):
    """The process environment without any QUORVANE* variable, with HOME at user_home,
    so that nothing the test runs can reach the developer's own homes."""
    env = {k: v for k, v in os.environ.items() if not k.upper().startswith("QUORVANE")}
    env["HOME"] = user_home
    return env


class Checks:
    """Collects failed expectations, so that one run reports all of them."""

    def __init__(self):
        self.failures = []

    def check(self, cond, what):
        if not cond:
            self.failures.append(what)

    def exit_code(self):
        for f in self.failures:
            print("FAIL:", f)
        print("ok" if not self.failures else f"{len(self.failures)} failed")
        return 1 if self.failures else 0


def without_system_stores(env, empty_dir):
    """env with no session bus and no password store, so that the "os"
    keyring backend ends on its encrypted files."""
    out = {k: v for k, v in env.items() if k not in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "XDG_RUNTIME_DIR")}
    out["PASSWORD_STORE_DIR"] = empty_dir
    return out
