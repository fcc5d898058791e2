#!/usr/bin/env python3
"""Reads a config.toml with Python's own TOML reader (tomllib) and compares
every value with a model given as JSON: the same tables, keys, types and
values, nothing missing and nothing more.

    config_toml_oracle.py FILE.toml MODEL.json

Prints "ok" and exits 0 when they agree; otherwise prints one line per
difference and exits 1.
"""
import json
import sys
import tomllib


def compare(got, want, path, diffs):
    if isinstance(want, dict):
        if not isinstance(got, dict):
            diffs.append(f"{path or '<top>'}: a {type(got).__name__}, the model has a table")
            return
        for key in sorted(set(got) | set(want)):
            where = f"{path}.{key}" if path else key
            if key not in got:
                diffs.append(f"{where}: missing from the file")
            elif key not in want:
                diffs.append(f"{where}: in the file, not in the model")
            else:
                compare(got[key], want[key], where, diffs)
    elif isinstance(want, list):
        if not isinstance(got, list) or len(got) != len(want):
            diffs.append(f"{path}: {got!r} is not the model's {want!r}")
            return
        for i, (g, w) in enumerate(zip(got, want)):
            compare(g, w, f"{path}[{i}]", diffs)
    elif type(got) is not type(want) or got != want:
        diffs.append(f"{path}: {got!r} is not the model's {want!r}")


def main():
    with open(sys.argv[1], "rb") as f:
        data = tomllib.load(f)
    with open(sys.argv[2], encoding="utf-8") as f:
        model = json.load(f)
    diffs = []
    compare(data, model, "", diffs)
    print("\n".join(diffs) if diffs else "ok")
    sys.exit(1 if diffs else 0)


if __name__ == "__main__":
    main()
