#!/usr/bin/env python3
"""Kills a signing process at random moments and checks the double-sign rule
across every restart.

The child (the test signer's sign-loop) signs prevotes and precommits
through the file signer of one home, printing each signature once SignVote
has returned. The parent SIGKILLs it 50 times at random moments (the seed is
printed; QV_KILL9_SEED replays one) and starts it again, each time asking it
first for a vote for another block at the last height, round and step it
printed. No height, round and step may ever have two signatures, and every
such request must be refused.

Usage: privval_kill9_test.py <path to qv_privval_testsigner>
"""
import os
import random
import select
import signal
import subprocess
import sys
import tempfile
import time

KILLS = 50


def read_lines(proc, delay, start_tag):
    """Reads the child's lines until `delay` seconds have passed since it
    printed a line beginning with `start_tag` (or it ended); returns (lines,
    ended)."""
    out, buf, ready = [], b"", False
    until = 0.0
    fd = proc.stdout.fileno()
    while True:
        now = time.monotonic()
        if ready and now >= until:
            return out, False
        timeout = max(0.0, until - now) if ready else 30.0
        r, _, _ = select.select([fd], [], [], timeout)
        if not r:
            if not ready:
                raise RuntimeError("the child printed nothing within 30 s")
            continue
        chunk = os.read(fd, 65536)
        if not chunk:
            return out + ([buf.decode()] if buf else []), True
        buf += chunk
        *lines, buf = buf.split(b"\n")
        for line in lines:
            text = line.decode()
            out.append(text)
            if not ready and text.startswith(start_tag):
                ready = True
                until = time.monotonic() + delay


def drain(proc):
    rest = proc.stdout.read().decode()
    proc.wait()
    return [l for l in rest.split("\n") if l]


def main():
    binary = sys.argv[1]
    seed = int(os.environ.get("QV_KILL9_SEED", random.SystemRandom().randrange(1 << 32)))
    print(f"seed {seed} (QV_KILL9_SEED={seed} replays it)", flush=True)
    rng = random.Random(seed)
    home = tempfile.mkdtemp(prefix="qv-e2e-kill9-")
    failures = []
    signatures = {}  # (h, r, step) -> set of signatures
    last = None      # the last printed (h, r, step)
    probes = 0
    asked = 0  # runs started with a probe, and the final one

    def record(lines, run):
        nonlocal last, probes
        for line in lines:
            parts = line.split(" ")
            if parts[0] == "PROBE":
                probes += 1
                if parts[1] != "REFUSED":
                    failures.append(f"run {run}: signed another vote at the last printed step: {line}")
                continue
            if parts[0] != "SIG":
                continue
            hrs = (int(parts[1]), int(parts[2]), int(parts[3]))
            signatures.setdefault(hrs, set()).add(parts[4])
            last = hrs

    for run in range(KILLS):
        args = [binary, "sign-loop", home]
        if last is not None:
            args += [str(v) for v in last]
            asked += 1
        proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # The moment is counted from the probe's answer, so that every run
        # asks at the last printed step before it can be killed.
        delay = rng.uniform(0.0, 0.12)
        lines, ended = read_lines(proc, delay, "PROBE" if last is not None else "READY")
        if not ended:
            proc.send_signal(signal.SIGKILL)
        lines += drain(proc)
        if ended or proc.returncode != -signal.SIGKILL:
            failures.append(f"run {run}: the child ended by itself ({proc.returncode}): {proc.stderr.read().decode()}")
        proc.stderr.close()
        record(lines, run)

    # The last word: a fresh start refuses another vote at the last step.
    if last is not None:
        asked += 1
        done = subprocess.run([binary, "probe", home, *[str(v) for v in last]], capture_output=True, text=True,
                              timeout=60)
        record([l for l in done.stdout.split("\n") if l], "final")
        if "PROBE REFUSED" not in done.stdout:
            failures.append(f"final probe: {done.stdout!r} {done.stderr!r}")

    for hrs, sigs in sorted(signatures.items()):
        if len(sigs) > 1:
            failures.append(f"{hrs} signed {len(sigs)} times")
    if len(signatures) < KILLS // 5:
        failures.append(f"only {len(signatures)} steps signed in {KILLS} runs")
    if probes != asked or asked < KILLS // 2:
        failures.append(f"{probes} probes answered of {asked} asked")

    for f in failures:
        print("FAIL:", f)
    print(f"{len(signatures)} steps signed, {probes} probes refused" if not failures else f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
