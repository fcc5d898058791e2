#!/usr/bin/env python3
"""Runs the real Quorvaned binary's version command and checks its outputs.

Usage: version_test.py <path to Quorvaned>
"""
import json
import os
import subprocess
import sys
import tempfile

# Every run gets a home of its own: the program writes its configuration
# files there, never into the user's.
_HOME = tempfile.mkdtemp(prefix="qv-e2e-version-")
_ENV = {k: v for k, v in os.environ.items() if not k.upper().startswith("QUORVANE")}
_ENV["HOME"] = _HOME


def run(binary, *args):
    return subprocess.run([binary, *args], capture_output=True, text=True, timeout=30, env=_ENV)


def main():
    binary = sys.argv[1]
    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)

    short = run(binary, "version")
    check(short.returncode == 0, f"version exit {short.returncode}: {short.stderr}")
    check(short.stdout.endswith("\n") and short.stdout.count("\n") == 1, f"version: one line, got {short.stdout!r}")

    long_json = run(binary, "version", "--long", "-o", "json")
    check(long_json.returncode == 0, f"--long -o json exit {long_json.returncode}")
    try:
        info = json.loads(long_json.stdout)
        keys = list(info.keys())
        check(keys[:5] == ["name", "server_name", "version", "commit", "build_tags"], f"json key order {keys}")
        for key in ("build_deps", "halvoro_sdk_version"):
            check(key in info, f"json lacks {key}")
        check(info["name"] == "Quorvaned", f"name {info['name']!r}")
        check(info["version"] == short.stdout.strip(), "json version differs from short form")
        check(isinstance(info["build_deps"], list) and all("@" in d for d in info["build_deps"]),
              f"build_deps {info['build_deps']!r}")
        check("extra_info" not in info, "extra_info present though empty")
    except (json.JSONDecodeError, IndexError) as e:
        failures.append(f"json output does not parse: {e}: {long_json.stdout!r}")

    long_yaml = run(binary, "version", "--long")
    check(long_yaml.returncode == 0, f"--long exit {long_yaml.returncode}")
    top = [line.split(":", 1)[0] for line in long_yaml.stdout.splitlines() if line and not line.startswith(("-", " "))]
    for key in ("build_deps", "build_tags", "commit", "halvoro_sdk_version", "name", "server_name", "version"):
        check(key in top, f"yaml lacks {key}: {top}")
    check(top == sorted(top, key=lambda k: [(c.isalpha(), c) for c in k]), f"yaml keys not sorted: {top}")
    check(run(binary, "version", "--long", "-o", "TEXT").stdout == long_yaml.stdout, "-o TEXT differs from default")
    check(run(binary, "version", "--long", "-o", "JSON").stdout == long_json.stdout, "-o JSON differs from -o json")

    extra = run(binary, "version", "extra")
    check(extra.returncode == 1, f"version extra exit {extra.returncode}")
    check('unknown command "extra" for "Quorvaned version"' in extra.stderr, f"stderr {extra.stderr!r}")

    unknown = run(binary, "nosuch")
    check(unknown.returncode == 1, f"unknown command exit {unknown.returncode}")
    check('unknown command "nosuch" for "Quorvaned"' in unknown.stderr, f"stderr {unknown.stderr!r}")

    # Output that cannot be written fails the run: a full device, a closed
    # standard output.
    for args in (["version"], ["version", "--long", "-o", "json"]):
        with open("/dev/full", "w") as full:
            res = subprocess.run([binary, *args], stdout=full, stderr=subprocess.PIPE, text=True, timeout=30,
                                 env=_ENV)
        check(res.returncode == 1, f"{args} > /dev/full exit {res.returncode}")
        check("write error on standard output: No space left on device" in res.stderr,
              f"{args} > /dev/full stderr {res.stderr!r}")
    closed = subprocess.run(["sh", "-c", '"$0" version >&-', binary], stderr=subprocess.PIPE, text=True,
                            timeout=30, env=_ENV)
    check(closed.returncode == 1, f"version with stdout closed exit {closed.returncode}")
    check("write error on standard output: Bad file descriptor" in closed.stderr,
          f"version with stdout closed stderr {closed.stderr!r}")

    check(os.path.isfile(os.path.join(_HOME, ".Quorvane", "config", "client.toml")), "no client.toml in the home")
    if failures:
        for f in failures:
            print("FAIL:", f)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    try:
        status = main()
    finally:
        import shutil
        shutil.rmtree(_HOME, ignore_errors=True)
    sys.exit(status)
