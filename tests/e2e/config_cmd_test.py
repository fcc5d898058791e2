#!/usr/bin/env python3
"""Drives the real Quorvaned config group on a home of its own.

Usage: config_cmd_test.py <path to Quorvaned>
"""
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import tomllib

from harness import Checks, clean_env


def main():
    binary = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="qv-e2e-config-")
    c = Checks()
    try:
        user = os.path.join(tmp, "user")
        os.makedirs(user)
        home = os.path.join(tmp, "node")
        cfg = os.path.join(home, "config")
        app = os.path.join(cfg, "app.toml")
        env = clean_env(user)

        def run(*args):
            return subprocess.run([binary, *args, "--home", home], capture_output=True, text=True, timeout=60,
                                  env=env, stdin=subprocess.DEVNULL)

        def read(path):
            with open(path) as f:
                return f.read()

        init = run("init", "node0")
        c.check(init.returncode == 0, f"init: {init.stderr}")

        got = run("config", "get", "app", "minimum-gas-prices")
        c.check(got.returncode == 0 and got.stdout == '""\n', f"get: {got.returncode} {got.stdout!r} {got.stderr!r}")

        before = read(app)
        comments = [line for line in before.splitlines() if line.startswith("#")]
        res = run("config", "set", "app", "telemetry.enabled", "true")
        c.check(res.returncode == 0, f"set telemetry.enabled: {res.stderr}")
        doc = tomllib.loads(read(app))
        c.check(doc["telemetry"]["enabled"] is True, f"telemetry.enabled {doc['telemetry'].get('enabled')!r}")
        c.check([line for line in read(app).splitlines() if line.startswith("#")] == comments, "comments changed")
        c.check(stat.S_IMODE(os.stat(app).st_mode) == 0o600, f"app.toml mode {oct(os.stat(app).st_mode)}")

        res = run("config", "set", "app", "minimum-gas-prices", "1stake")
        c.check(res.returncode == 0, f"set minimum-gas-prices: {res.stderr}")
        c.check(tomllib.loads(read(app))["minimum-gas-prices"] == "1stake", "minimum-gas-prices not the string 1stake")
        got = run("config", "get", "app", "minimum-gas-prices")
        c.check(got.stdout == '"1stake"\n', f"get after set: {got.stdout!r}")

        engine = read(os.path.join(cfg, "config.toml"))
        res = run("config", "set", "config", "moniker", "x")
        c.check(res.returncode != 0, f"set config: exit {res.returncode}")
        c.check("zarvik config is not supported" in res.stderr, f"set config: {res.stderr!r}")
        c.check(res.stdout == "", f"set config wrote {res.stdout!r} to stdout")
        c.check(read(os.path.join(cfg, "config.toml")) == engine, "config.toml changed by a refused set")

        kept = read(app)
        res = run("config", "migrate", "v0.50", "--stdout")
        c.check(res.returncode == 0, f"migrate --stdout: {res.stderr}")
        c.check("[streaming.aci]" in res.stdout and "minimum-gas-prices = \"1stake\"" in res.stdout,
                f"migrate --stdout printed {res.stdout[:200]!r}")
        tomllib.loads(res.stdout)
        c.check(read(app) == kept, "migrate --stdout changed app.toml")

        res = run("config", "migrate", "v0.51")
        c.check(res.returncode != 0, "migrate v0.51 succeeded")
        c.check('unknown version "v0.51", supported versions are: ["v0.45" "v0.46" "v0.47" "v0.50" "v0.53"]'
                in res.stderr, f"migrate v0.51: {res.stderr!r}")

        res = run("config", "diff", "v0.53", "--client")
        c.check(res.returncode == 0, f"diff --client: {res.stderr}")
        c.check(res.stdout.startswith("The following config values are different from the defaults:\n"),
                f"diff --client: {res.stdout!r}")
        c.check("\n+M keyring-backend=\"os\"\n" in res.stdout, f"diff --client: {res.stdout!r}")

        res = run("config", "view", "app", "--output-format", "json")
        c.check(res.returncode == 0, f"view: {res.stderr}")
        try:
            viewed = json.loads(res.stdout)
            c.check(viewed == tomllib.loads(read(app)), "view json is not the file")
            c.check(res.stdout.startswith('{\n  "api": {\n    "address": '), f"view layout {res.stdout[:40]!r}")
        except ValueError:
            c.check(False, f"view is not JSON: {res.stdout[:200]!r}")

        res = run("config", "home")
        c.check(res.returncode == 0 and res.stdout == home + "\n", f"home: {res.stdout!r} {res.stderr!r}")

        c.check(os.listdir(user) == [], f"written in the user's home: {os.listdir(user)}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return c.exit_code()


if __name__ == "__main__":
    sys.exit(main())
