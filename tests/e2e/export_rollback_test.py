#!/usr/bin/env python3
"""export, rollback and the zarv resets of Quorvaned on a home made by
`init` and run by `start`, stopped past height 12: the exported document
(compact on standard output, indented with mode 0600 in a file) passes
`genesis validate` and starts a second chain; rollback prints the height
below the last and the app hash the restarted node computes again for the
last block; --hard goes once more; a multistore that pruned the target
version makes rollback fail with both stores unchanged (the node still
starts where it was); then unsafe-reset-all and reset-state.

Usage: export_rollback_test.py <path to Quorvaned> [--rollback-and-resets]

With --rollback-and-resets only the rollback of a stopped home and the
resets are checked (the engine commands' own functional test).
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from harness import Checks, clean_env
from node_checks import end
from quorvaned_node import QuorvanedHome


def last_app_hash(home, height):
    return home.call("block", {"height": str(height)})["result"]["block"]["header"]["app_hash"]


def stop(home, c, what):
    c.check(home.terminate(limit=60) is not None, f"{what}: the node stops")


def sign_state(home):
    with open(os.path.join(home.path, "data", "priv_validator_state.json")) as f:
        return json.load(f)


def key_address(home):
    with open(os.path.join(home.path, "config", "priv_validator_key.json")) as f:
        return json.load(f)["address"]


def main():
    binary = os.path.abspath(sys.argv[1])
    everything = sys.argv[2:] != ["--rollback-and-resets"]
    c = Checks()
    with tempfile.TemporaryDirectory() as d:
        env = clean_env(d)

        def run(home, *args):
            return subprocess.run([binary, *args, "--home", home.path], capture_output=True, text=True, timeout=120,
                                  env=env)

        a = QuorvanedHome(binary, os.path.join(d, "a"))
        b = QuorvanedHome(binary, os.path.join(d, "b"))
        p = QuorvanedHome(binary, os.path.join(d, "pruned"))
        homes = [a, b, p]
        try:
            a.init(chain_id="e2e-export", env=env)
            a.set_gas_prices("0stake")
            a.start()
            c.check(a.wait_height(12), "a: height 12")
            stop(a, c, "a")

            # The exported document: compact, without a final line break.
            r = run(a, "export")
            c.check(r.returncode == 0 and "\n" not in r.stdout, f"export: {r.returncode} {r.stderr[-300:]}")
            doc = json.loads(r.stdout)
            with open(a.genesis_path()) as f:
                original = json.load(f)
            last = doc["initial_height"] - 1
            c.check(last >= 12, f"the exported height follows the last block: {doc['initial_height']}")
            c.check(doc["chain_id"] == "e2e-export" and doc["genesis_time"] == original["genesis_time"],
                    "the chain id and genesis time are the genesis file's")
            c.check(set(doc["consensus"]["params"]) >= {"block", "evidence", "validator"},
                    f"the parameter sections: {doc['consensus']['params']}")
            if everything:
                out_doc = os.path.join(d, "exported.json")
                r = run(a, "export", "--output-document", out_doc)
                c.check(r.returncode == 0 and r.stdout == "", f"export to a file: {r.stdout!r} {r.stderr[-300:]}")
                c.check(oct(os.stat(out_doc).st_mode & 0o777) == "0o600", "the exported file has mode 0600")
                with open(out_doc) as f:
                    text = f.read()
                c.check(text.startswith('{\n  "app_name": ') and json.loads(text) == doc, "the file: the same, indented")
                r = subprocess.run([binary, "genesis", "validate", out_doc, "--home", a.path], capture_output=True,
                                   text=True, timeout=120, env=env)
                c.check(r.returncode == 0, f"genesis validate: {r.stdout[-300:]} {r.stderr[-300:]}")

                # A second chain from the exported state, whose validator is
                # the first's: its key signs there.
                b.init(chain_id="e2e-export", env=env, validator=False)
                b.set_gas_prices("0stake")
                with open(b.genesis_path(), "w") as f:
                    f.write(text)
                key = os.path.join("config", "priv_validator_key.json")
                shutil.copyfile(os.path.join(a.path, key), os.path.join(b.path, key))
                b.start()
                c.check(b.wait_height(doc["initial_height"] + 2), "the exported state starts a second chain")
                stop(b, c, "b")

            # rollback: the engine and the application back by one height.
            r = run(a, "rollback")
            # The last output, after the application's closing lines.
            m = re.search(r"Rolled back state to height (\d+) and hash ([0-9A-F]*)\Z", r.stdout)
            c.check(r.returncode == 0 and m is not None and int(m.group(1)) == last - 1,
                    f"rollback: {r.stdout!r} {r.stderr[-300:]}")
            a.start()
            c.check(a.wait_height(last + 1), "the restarted node executes the last block again and goes on")
            c.check(m is not None and last_app_hash(a, last) == m.group(2), "the printed hash is the last block's")
            infos = re.findall(r"ACI Handshake App Info.*?height=(\d+)", a.log())
            c.check(infos and int(infos[0]) == last - 1, f"the application restarted one height below: {infos}")
            stop(a, c, "a after the rollback")
            r = run(a, "rollback", "--hard")
            c.check(r.returncode == 0 and re.search(r"Rolled back state to height \d+ and hash [0-9A-F]+\Z", r.stdout),
                    f"rollback --hard: {r.stdout!r} {r.stderr[-300:]}")

            # A home that never ran has no engine stores.
            missing = QuorvanedHome(binary, os.path.join(d, "never-started"))
            missing.init(chain_id="e2e-none", env=env)
            r = run(missing, "rollback")
            c.check(r.returncode == 1 and "failed to rollback Zarvik state: no blockstore found in " in r.stderr,
                    f"rollback without stores: {r.stdout[-300:]!r} {r.stderr[-300:]!r}")

            if everything:
                # Pruning keeps two versions below each tenth height: going down
                # one height at a time, the multistore soon lacks the target.
                p.init(chain_id="e2e-pruned", env=env)
                p.set_gas_prices("0stake")
                p.start("--pruning", "everything")
                c.check(p.wait_height(12), "pruned: height 12")
                stop(p, c, "pruned")
                failed = None
                for _ in range(40):
                    r = run(p, "rollback", "--hard")
                    if r.returncode != 0:
                        failed = r
                        break
                c.check(failed is not None and "failed to rollback to version: " in failed.stderr,
                        f"a rollback the multistore cannot follow fails: {failed and failed.stderr[-300:]}")
                before = json.loads(run(p, "export").stdout)["initial_height"]
                r = run(p, "rollback", "--hard")
                c.check(r.returncode != 0, "it fails again: nothing moved")
                c.check(json.loads(run(p, "export").stdout)["initial_height"] == before, "the application stayed")
                # The validator signed the removed heights already and signs no
                # new block; the handshake shows both stores where they were
                # (an engine below the application would end the start).
                p.start("--pruning", "everything")
                c.check(p.wait_height(before - 1), "the engine stayed too: the node starts where it was")
                infos = re.findall(r"ACI Handshake App Info.*?height=(\d+)", p.log())
                c.check(infos and int(infos[0]) == before - 1, f"the application at its height: {infos}")
                c.check(p.proc.poll() is None, "the node runs")
                stop(p, c, "pruned after the refusal")

            # The resets, over the home the node commands use.
            address = key_address(a)
            c.check(sign_state(a)["height"] != "0", "the validator has signed")
            r = run(a, "zarv", "unsafe-reset-all")
            c.check(r.returncode == 0, f"unsafe-reset-all: {r.stdout[-300:]} {r.stderr[-300:]}")
            c.check(key_address(a) == address, "the key is kept")
            st = sign_state(a)
            c.check((st["height"], st["round"], st["step"]) == ("0", 0, 0), f"the sign state is 0/0/0: {st}")
            data = os.path.join(a.path, "data")
            for gone in ("blockstore.db", "application.db"):
                c.check(not os.path.exists(os.path.join(data, gone)), f"{gone} is gone")
            c.check(oct(os.stat(data).st_mode & 0o777) == "0o700", "data is 0700")
            os.makedirs(os.path.join(data, "state.db"))
            before_state = open(os.path.join(data, "priv_validator_state.json")).read()
            r = run(a, "zarv", "reset-state")
            c.check(r.returncode == 0 and "Removed all state.db" in r.stdout + r.stderr,
                    f"reset-state: {r.stdout[-300:]} {r.stderr[-300:]}")
            c.check(not os.path.exists(os.path.join(data, "state.db")), "state.db is gone")
            c.check(open(os.path.join(data, "priv_validator_state.json")).read() == before_state,
                    "reset-state leaves priv_validator_state.json")
        finally:
            for h in homes:
                if h.log_path:
                    end(h, c)
    return c.exit_code()


if __name__ == "__main__":
    sys.exit(main())
