#!/usr/bin/env python3
"""Epochs and consensus parameters on a running one-validator node: a
genesis whose "epochs" section adds "tick" of two seconds (edited with jq);
the current epoch of tick rising, the five epochs over REST with their
start times, EventEpochStart in the RPC block_results with a quoted
epoch_number; the consensus parameters by the query command and over REST
equal to the genesis ones; after kill -9 and a restart, tick's start numbers
over every height distinct and consecutive, the parameters unchanged.

Usage: epochs_consensus_test.py <path to Quorvaned>
"""
import calendar
import json
import os
import subprocess
import sys
import tempfile
import time

from harness import Checks, clean_env
from node_checks import curl, end, jq
from enginenode import set_toml
from quorvaned_node import QuorvanedHome

START = "halvoro.epochs.v1beta1.EventEpochStart"


def wait_for(fn, limit=90):
    """fn() until it returns a true value or `limit` seconds pass."""
    deadline, v = time.monotonic() + limit, None
    while time.monotonic() < deadline:
        v = fn()
        if v:
            return v
        time.sleep(0.2)
    return v


def rest(home, path):
    code, body = curl(f"http://127.0.0.1:{home.api}{path}")
    return code, body


def start_events(home, upto):
    """(height, epoch_number text, epoch_start_time text) of every
    EventEpochStart over heights 1..upto."""
    out = []
    for h in range(1, upto + 1):
        res = home.call("block_results", {"height": str(h)})["result"]
        for e in res.get("finalize_block_events") or []:
            if e.get("type") != START:
                continue
            attrs = {a["key"]: a["value"] for a in e.get("attributes", [])}
            out.append((h, attrs.get("epoch_number"), attrs.get("epoch_start_time")))
    return out


def tick_numbers(events, genesis_seconds):
    """Tick's epoch numbers: block 1 starts all five epochs at epoch 1; a
    later start is tick's when it begins two seconds per epoch after
    genesis (the minute's begin sixty per epoch after it)."""
    out = [1] if sum(1 for (h, _, _) in events if h == 1) == 5 else []
    for h, n, t in events:
        if h > 1 and int(json.loads(t)) == genesis_seconds + 2 * (int(json.loads(n)) - 1):
            out.append(int(json.loads(n)))
    return out


def unix_seconds(rfc3339):
    """Whole seconds of an RFC 3339 UTC text, rounded toward the past."""
    return calendar.timegm(time.strptime(rfc3339[:19], "%Y-%m-%dT%H:%M:%S"))


def seconds(d):
    """A duration to seconds: nanoseconds text (the engine's JSON),
    protobuf's "<s>s", or hours, minutes and seconds ("48h0m0s")."""
    d = str(d)
    if d.isdigit():
        return int(d) / 1e9
    total, number = 0.0, ""
    for ch in d:
        if ch.isdigit() or ch == ".":
            number += ch
        else:
            total += float(number) * {"h": 3600, "m": 60, "s": 1}[ch]
            number = ""
    return total


def params_view(p):
    """The parameters in one form, whichever JSON wrote them (defaults that
    protobuf JSON leaves out read as zero)."""
    b, ev, v = p.get("block", {}), p.get("evidence", {}), p.get("validator", {})
    return {
        "max_bytes": int(b.get("max_bytes", 0)), "max_gas": int(b.get("max_gas", 0)),
        "age_blocks": int(ev.get("max_age_num_blocks", 0)), "age": seconds(ev.get("max_age_duration", "0s")),
        "ev_bytes": int(ev.get("max_bytes", 0)), "keys": v.get("pub_key_types", []),
        "app": int(p.get("version", {}).get("app", 0)),
        "ve": int(p.get("aci", {}).get("vote_extensions_enable_height", 0)),
        "authority": p.get("authority", {}).get("authority", ""),
    }


def main():
    binary = os.path.abspath(sys.argv[1])
    c = Checks()
    with tempfile.TemporaryDirectory() as d:
        env = clean_env(d)
        home = QuorvanedHome(binary, os.path.join(d, "node"))
        node = f"tcp://127.0.0.1:{home.rpc[0]}"

        def cli(*args):
            return subprocess.run([binary, *args, "--node", node, "--home", home.path], capture_output=True,
                                  text=True, timeout=120, env=env)

        def current_tick():
            r = cli("query", "epochs", "current-epoch", "tick", "-o", "json")
            try:
                return int(json.loads(r.stdout)["current_epoch"])
            except (ValueError, KeyError, TypeError):
                return 0

        try:
            home.init(chain_id="e2e-epochs", env=env)
            home.set_gas_prices("0stake")
            set_toml(home.app_config, "api", "enable", "true")
            with open(home.genesis_path()) as f:
                text = f.read()
            edited = jq('.app_state.epochs.epochs += [{"identifier":"tick","start_time":"0001-01-01T00:00:00Z",'
                        '"duration":"2s","current_epoch_start_time":"0001-01-01T00:00:00Z"}]', text)
            with open(home.genesis_path(), "w") as f:
                f.write(edited)
            genesis = json.loads(edited)
            c.check(genesis.get("app_state", {}).get("consensus") is None, "no consensus section in app_state")
            genesis_params = params_view(genesis["consensus"]["params"])

            home.start()
            c.check(home.wait_height(2), "height 2")
            c.check(wait_for(lambda: current_tick() >= 3) is True, f"tick reaches epoch 3: {current_tick()}")

            code, body = rest(home, "/halvoro/epochs/v1beta1/epochs")
            ids = jq("[.epochs[].identifier] | join(\",\")", body) if code == 200 else ""
            c.check(ids == "day,hour,minute,tick,week", f"five epochs: {code} {body[:300]}")
            starts = set(jq("[.epochs[].start_time] | unique | join(\",\")", body).split(",")) if code == 200 else set()
            first = home.call("block", {"height": "1"})["result"]["block"]["header"]["time"]
            c.check(len(starts) == 1 and next(iter(starts))[:19] == genesis["genesis_time"][:19],
                    f"every epoch starts at genesis ({genesis['genesis_time']}, block 1 at {first}): {starts}")

            r = cli("query", "consensus", "params", "-o", "json")
            shown = json.loads(r.stdout) if r.returncode == 0 else {}
            c.check(params_view(shown.get("params", {})) == genesis_params,
                    f"query consensus params: {r.stdout[:400]} {r.stderr[-300:]}")
            code, body = rest(home, "/halvoro/consensus/v1/params")
            c.check(code == 200 and params_view(json.loads(body).get("params", {})) == genesis_params,
                    f"REST params: {code} {body[:400]}")

            g = unix_seconds(genesis["genesis_time"])
            h1 = home.height()
            before = start_events(home, h1)
            c.check(all(n and n.startswith('"') and n.endswith('"') for (_, n, _) in before) and len(before) >= 7,
                    f"EventEpochStart with quoted numbers: {before}")
            ticks = tick_numbers(before, g)
            c.check(len(ticks) >= 3, f"tick's starts before the kill: {before}")

            home.kill()
            home.start()
            c.check(home.wait_height(h1 + 1), f"height {h1 + 1} after the restart")
            c.check(wait_for(lambda: current_tick() >= max(ticks + [0]) + 2) is True,
                    f"tick goes on after the restart: {current_tick()}")
            after = tick_numbers(start_events(home, home.height()), g)
            c.check(sorted(after) == list(range(1, len(after) + 1)) and len(after) > len(ticks),
                    f"tick's numbers distinct and consecutive across the restart: {after}")
            code, body = rest(home, "/halvoro/consensus/v1/params")
            c.check(code == 200 and params_view(json.loads(body).get("params", {})) == genesis_params,
                    f"REST params after the restart: {code} {body[:400]}")
        finally:
            end(home, c)
    return c.exit_code()


if __name__ == "__main__":
    sys.exit(main())
