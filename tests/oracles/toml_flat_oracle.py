#!/usr/bin/env python3
"""Reads a TOML file with Python's own TOML reader (tomllib) and prints every
value under its key path, as JSON: {"entries": [[[part, ...], value], ...]}.
Tables are walked into; an array whose elements are all tables is walked
into by index; any other array is one value with its nested arrays
flattened into one list of scalars. Dates and times are their ISO text.

    toml_flat_oracle.py FILE.toml
"""
import datetime
import json
import sys
import tomllib


def scalar(v):
    if isinstance(v, (datetime.date, datetime.time)):
        return v.isoformat()
    if isinstance(v, float):
        return repr(v)
    return v


def items(v, out):
    for x in v:
        if isinstance(x, list):
            items(x, out)
        else:
            out.append(scalar(x))
    return out


def walk(v, path, out):
    if isinstance(v, dict):
        for k, m in v.items():
            walk(m, path + [k], out)
    elif isinstance(v, list) and v and all(isinstance(x, dict) for x in v):
        for i, m in enumerate(v):
            walk(m, path + [str(i)], out)
    elif isinstance(v, list):
        out.append([path, {"list": items(v, [])}])
    else:
        out.append([path, scalar(v)])


def main():
    with open(sys.argv[1], "rb") as f:
        data = tomllib.load(f)
    out = []
    walk(data, [], out)
    print(json.dumps({"entries": out}))


if __name__ == "__main__":
    main()
