#!/usr/bin/env python3
"""The modes of `Quorvaned start` on a home made by `init`: the check of
app.toml before any database, a taken gRPC port, the CPU profile, a second
SIGINT during the shutdown grace, the gRPC-only mode and the standalone ACI
server over gRPC. Every listener is on 127.0.0.1 with a free port.

Usage: start_modes_test.py <path to Quorvaned>
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import grpc

from harness import Checks, clean_env
from quorvaned_node import QuorvanedHome, free_port


def wait_for(cond, limit=120):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if cond():
            return True
        time.sleep(0.1)
    return cond()


def unary(port, method, request=b""):
    """A gRPC call with raw request bytes; the raw answer."""
    with grpc.insecure_channel(f"127.0.0.1:{port}") as ch:
        call = ch.unary_unary(method, request_serializer=lambda b: b, response_deserializer=lambda b: b)
        return call(request, timeout=30)


def listening(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def main():
    binary = os.path.abspath(sys.argv[1])
    tmp = tempfile.mkdtemp(prefix="qv-e2e-start-")
    c = Checks()
    env = clean_env(tmp)
    home = QuorvanedHome(binary, os.path.join(tmp, "home"))
    try:
        home.init(chain_id="start-modes", env=env)
        app_db = os.path.join(home.path, "data", "application.db")

        # app.toml as init leaves it: no minimum gas prices. Refused before
        # the application database exists.
        home.start()
        status = home.wait_exit()
        c.check(status == 1, f"empty minimum-gas-prices: exit {status}")
        c.check("failed to get and validate config: set min gas price in app.toml or flag or env variable"
                in home.log(), f"empty minimum-gas-prices: {home.log()[-800:]}")
        c.check(not os.path.exists(app_db), "a database was opened before the configuration check")
        home.set_gas_prices("0stake")

        # A gRPC port already taken: the task fails, the node stops in
        # order and the command exits 1 with that error, without a signal.
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            home.start("--grpc.address", f"127.0.0.1:{taken.getsockname()[1]}")
            status = home.wait_exit(limit=120)
        log = home.log()
        c.check(status == 1, f"taken gRPC port: exit {status}")
        c.check("failed to listen on address" in log, f"taken gRPC port: {log[-800:]}")
        c.check("Address already in use" in log, f"taken gRPC port without its reason: {log[-800:]}")
        c.check("Closing application.db" in log, "taken gRPC port: the application was not closed")

        # The CPU profile around a run, and a second SIGINT inside the
        # shutdown grace that does not cut it short.
        profile = os.path.join(tmp, "cpu.prof")
        home.start("--cpu-profile", profile, "--shutdown-grace", "2s")
        c.check(home.wait_height(2), "profiled run: no height 2")
        home.signal(signal.SIGINT)
        c.check(wait_for(lambda: "graceful shutdown start" in home.log()), "no grace period")
        home.signal(signal.SIGINT)
        status = home.wait_exit()
        log = home.log()
        c.check(status == 0, f"profiled run: exit {status}: {log[-800:]}")
        c.check("graceful shutdown complete" in log, "the second SIGINT cut the grace short")
        c.check("stopping CPU profiler" in log, "the profile was not stopped")
        # pprof runs nm, objdump and addr2line on every library the profile
        # maps: about a minute for the sanitizer build's shared libraries on
        # an idle machine, over five under a full test run.
        pprof = subprocess.run(["google-pprof", "--text", binary, profile], capture_output=True, text=True,
                               timeout=700)
        c.check(pprof.returncode == 0 and "Total:" in pprof.stdout,
                f"google-pprof --text: {pprof.returncode} {pprof.stderr[-400:]}")

        # gRPC only: queries are answered and no engine runs.
        home.start("--grpc-only")
        c.check(wait_for(lambda: listening(home.grpc) or home.proc.poll() is not None), "grpc-only: no gRPC server")
        try:
            unary(home.grpc, "/halvoro.bank.v1beta1.Query/Params")
        except grpc.RpcError as e:
            c.check(False, f"grpc-only: bank params: {e}")
        c.check(not listening(home.rpc[0]), "grpc-only: the engine's RPC listens")
        c.check("starting node in gRPC only mode; Zarvik is disabled" in home.log(), "grpc-only: no log line")
        home.signal(signal.SIGTERM)
        status = home.wait_exit()
        c.check(status == 0, f"grpc-only: exit {status}")

        # The application alone, serving ACI over gRPC to an engine elsewhere.
        aci = free_port()
        home.start("--with-zarv=false", "--transport", "grpc", "--address", f"tcp://127.0.0.1:{aci}")
        c.check(wait_for(lambda: listening(aci) or home.proc.poll() is not None), "standalone: no ACI server")
        try:
            unary(aci, "/olvenar.aci.ACI/Info")
        except grpc.RpcError as e:
            c.check(False, f"standalone: ACI Info: {e}")
        c.check("starting ACI without Zarvik" in home.log(), "standalone: no log line")
        home.signal(signal.SIGTERM)
        status = home.wait_exit()
        log = home.log()
        c.check(status == 0, f"standalone: exit {status}: {log[-800:]}")
        c.check("stopping the ACI server..." in log, "standalone: the ACI server was not stopped")
    finally:
        if home.proc and home.proc.poll() is None:
            home.proc.kill()
        shutil.rmtree(tmp, ignore_errors=True)
    return c.exit_code()


if __name__ == "__main__":
    sys.exit(main())
