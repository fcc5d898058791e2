"""The engine's side of a node home for the functional tests: ports,
config.toml edits, start, stop and RPC calls."""
import fcntl
import json
import os
import random
import re
import signal
import socket
import subprocess
import tempfile
import time
import urllib.request


# Lock files of the ports this process handed out, kept open while it runs.
_held_ports = []


def _ephemeral_low():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 0


def free_port():
    """A port on 127.0.0.1 that nothing holds, for a node to bind later.

    Taken below the ephemeral range, so that no outgoing connection (another
    node's dial, in this test or one beside it) gets it as its own port in
    the meantime, and locked for this process's life, so that no other test
    process picks it too."""
    low = _ephemeral_low()
    if low > 21000:
        lock_dir = os.path.join(tempfile.gettempdir(), "qv-e2e-ports")
        os.makedirs(lock_dir, exist_ok=True)
        for _ in range(500):
            port = random.randrange(20000, low)
            lock = open(os.path.join(lock_dir, str(port)), "w")
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                with socket.socket() as s:
                    s.bind(("127.0.0.1", port))
            except OSError:
                lock.close()
                continue
            _held_ports.append(lock)
            return port
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def set_toml(path, section, key, literal):
    """Sets key = literal (a TOML literal) in [section] of the file."""
    with open(path) as f:
        lines = f.read().split("\n")
    current, done = "", False
    for i, line in enumerate(lines):
        m = re.match(r"^\[+([^\]]+)\]+\s*$", line)
        if m:
            current = m.group(1)
            continue
        if current == section and re.match(rf"^{re.escape(key)}\s*=", line):
            lines[i] = f"{key} = {literal}"
            done = True
            break
    if not done:
        raise KeyError(f"[{section}] {key} not in {path}")
    with open(path, "w") as f:
        f.write("\n".join(lines))


class Home:
    """One node home with its own ports on 127.0.0.1."""

    def __init__(self, binary, path, rpc_ports=1, metrics=False, pprof=False):
        self.binary, self.path = binary, path
        self.rpc = [free_port() for _ in range(rpc_ports)]
        self.p2p = free_port()
        self.metrics = free_port() if metrics else None
        self.pprof = free_port() if pprof else None
        self.proc, self.log_path, self.runs = None, None, 0

    @property
    def config(self):
        return os.path.join(self.path, "config", "config.toml")

    def set_listeners(self):
        """config.toml's listeners on this home's ports, peers on one machine,
        quick blocks."""
        c = self.config
        set_toml(c, "rpc", "laddr", json.dumps(", ".join(f"tcp://127.0.0.1:{p}" for p in self.rpc)))
        set_toml(c, "p2p", "laddr", json.dumps(f"tcp://127.0.0.1:{self.p2p}"))
        set_toml(c, "p2p", "allow_duplicate_ip", "true")
        set_toml(c, "p2p", "addr_book_strict", "false")
        set_toml(c, "consensus", "timeout_commit", '"200ms"')
        if self.metrics:
            set_toml(c, "instrumentation", "prometheus", "true")
            set_toml(c, "instrumentation", "prometheus_listen_addr", json.dumps(f"127.0.0.1:{self.metrics}"))
        if self.pprof:
            set_toml(c, "rpc", "pprof_laddr", json.dumps(f"127.0.0.1:{self.pprof}"))

    def node_id(self):
        """The node ID as the node logs it at start ("P2P Node ID")."""
        for line in self.log().splitlines():
            m = re.search(r"P2P Node ID\s.*\bID=([0-9a-f]{40})", line)
            if m:
                return m.group(1)
        return None

    def start(self):
        self.runs += 1
        self.log_path = os.path.join(self.path, f"node-{self.runs}.log")
        out = open(self.log_path, "w")
        self.proc = subprocess.Popen([self.binary, "start", "--home", self.path], stdout=out,
                                     stderr=subprocess.STDOUT)
        out.close()

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def call(self, method, params=None, port=None, timeout=30):
        body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params or {}}).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{port or self.rpc[0]}/", data=body,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return json.loads(r.read())

    def height(self):
        try:
            return int(self.call("status", timeout=5)["result"]["sync_info"]["latest_block_height"])
        except Exception:  # not serving yet
            return -1

    def wait_height(self, h, limit=120):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"node exited with {self.proc.returncode}:\n{self.log()[-4000:]}")
            if self.height() >= h:
                return True
            time.sleep(0.2)
        return False

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(timeout=30)

    def terminate(self, limit=5):
        """SIGTERM; the seconds the process took to exit (None past `limit`)."""
        start = time.monotonic()
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=limit)
            return time.monotonic() - start
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=30)
            return None
