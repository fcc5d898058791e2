"""Runs Quorvaned homes made by `init` for the functional tests: their
validators made by `genesis gentx` and `collect-gentxs` (one home's own, or
those of a network of homes sharing one genesis), every listener on
127.0.0.1 with a free port, `start` and its stop."""
import base64
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import time

from enginenode import Home, free_port, set_toml


def rest_balance(api, address, want, limit=60):
    """Polls the REST bank balance of `address` in stake until it is `want`
    or `limit` seconds pass: (amount or None, response head, body)."""
    rest = f"http://127.0.0.1:{api}/halvoro/bank/v1beta1/balances/{address}/by_denom?denom=stake"
    deadline, amount, head, body = time.monotonic() + limit, None, "", ""
    while time.monotonic() < deadline:
        out = subprocess.run(["curl", "-s", "-i", rest], capture_output=True, text=True, timeout=60)
        head, _, body = out.stdout.partition("\n\n")  # text mode reads CRLF as LF
        try:
            amount = json.loads(body)["balance"]["amount"]
        except (ValueError, KeyError, TypeError):
            amount = None
        if amount == want:
            break
        time.sleep(0.2)
    return amount, head, body


KEYS = ["--keyring-backend", "test"]


def node_id(home):
    """The node ID: hex of the first 20 bytes of SHA-256 of the node key's
    ed25519 public key (the last 32 bytes of the stored key)."""
    with open(os.path.join(home.path, "config", "node_key.json")) as f:
        raw = base64.b64decode(json.load(f)["priv_key"]["value"])
    return hashlib.sha256(raw[32:]).digest()[:20].hex()


class QuorvanedHome(Home):
    """One Quorvaned home; `start_args` go after `start --home H`."""

    def __init__(self, binary, path, **kw):
        super().__init__(binary, path, **kw)
        self.grpc = free_port()
        self.api = free_port()
        self.env = None

    @property
    def app_config(self):
        return os.path.join(self.path, "config", "app.toml")

    def cli(self, *args, check=True, timeout=120, stdin=None):
        """`Quorvaned ARGS --home H`; a failure raises when `check` is set."""
        r = subprocess.run([self.binary, *args, "--home", self.path], capture_output=True, text=True,
                           timeout=timeout, env=self.env, input=stdin, stdin=None if stdin else subprocess.DEVNULL)
        if check and r.returncode != 0:
            raise RuntimeError(f"{' '.join(args[:3])}: status {r.returncode}: {r.stderr[-1500:]}")
        return r

    def init(self, chain_id="test-chain", moniker="node0", env=None, stake="10000000stake", validator=True):
        """`init` and the ports; unless `validator` is false, this home's own
        validator too, the chain's only one: key "validator" of the test
        keyring funded with `stake` in the genesis and bonding all of it by
        a gentx that collect-gentxs puts there (10000000stake: power 10)."""
        self.env = env
        self.cli("init", moniker, "--chain-id", chain_id)
        self.set_ports()
        if validator:
            self.cli("keys", "add", "validator", *KEYS)
            self.cli("genesis", "add-genesis-account", "validator", stake, *KEYS)
            self.gentx(stake)
            self.cli("genesis", "collect-gentxs")

    def set_ports(self):
        """Every listener of config.toml and app.toml on this home's ports."""
        self.set_listeners()
        if not self.pprof:  # init writes localhost:6060, shared by every home
            set_toml(self.config, "rpc", "pprof_laddr", '""')
        a = self.app_config
        set_toml(a, "grpc", "address", json.dumps(f"127.0.0.1:{self.grpc}"))
        set_toml(a, "api", "address", json.dumps(f"tcp://127.0.0.1:{self.api}"))

    def gentx(self, stake, key="validator", *flags):
        """`genesis gentx` of `key` bonding `stake`, its memo this home's
        P2P address: the path of the file written."""
        r = self.cli("genesis", "gentx", key, stake, "--ip", "127.0.0.1", "--p2p-port", str(self.p2p), *KEYS, *flags)
        m = re.search(r'Genesis transaction written to "([^"]+)"', r.stderr)
        if not m:
            raise RuntimeError(f"gentx wrote no file: {r.stderr[-500:]}")
        return m.group(1)

    def address(self, key="validator", bech="acc"):
        return self.cli("keys", "show", key, "-a", "--bech", bech, *KEYS).stdout.strip()

    def genesis_path(self):
        return os.path.join(self.path, "config", "genesis.json")

    def genesis(self):
        with open(self.genesis_path()) as f:
            return json.load(f)

    def write_genesis(self, doc):
        with open(self.genesis_path(), "w") as f:
            json.dump(doc, f, indent=2)

    def set_gas_prices(self, prices):
        set_toml(self.app_config, "", "minimum-gas-prices", json.dumps(prices))

    def start(self, *start_args):
        self.runs += 1
        self.log_path = os.path.join(self.path, f"node-{self.runs}.log")
        out = open(self.log_path, "w")
        self.proc = subprocess.Popen([self.binary, "start", "--home", self.path, *start_args], stdout=out,
                                     stderr=subprocess.STDOUT, env=self.env)
        out.close()

    def signal(self, sig=signal.SIGTERM):
        self.proc.send_signal(sig)

    def wait_exit(self, limit=60):
        """The exit status, or None when the process still runs after `limit` (then killed)."""
        try:
            return self.proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=30)
            return None


def gentx_network(n, binary, root, chain_id, env, stake="100000000stake", funds="1000000000stake", accounts=(),
                  edit=None, **home_kw):
    """`n` homes under `root` (node0 ...), each made by `init`, `keys add`
    (key "validator" of its test keyring), `genesis add-genesis-account`
    (`funds`) and `genesis gentx` (`stake`, 100000000stake: power 100); node0's
    `genesis collect-gentxs` gathers the gentxs and its genesis, changed by
    `edit(doc)` when given, goes to every home, which names all the others
    as persistent peers. `accounts` are (key name, coins) funded in the
    genesis too, their keys in node0's keyring."""
    homes = [QuorvanedHome(binary, os.path.join(root, f"node{i}"), **home_kw) for i in range(n)]
    first = homes[0]
    for i, h in enumerate(homes):
        h.init(chain_id=chain_id, moniker=f"node{i}", env=env, validator=False)
        h.cli("keys", "add", "validator", *KEYS)
        first.cli("genesis", "add-genesis-account", h.address(), funds, *KEYS)
    for name, coins in accounts:
        first.cli("keys", "add", name, *KEYS)
        first.cli("genesis", "add-genesis-account", name, coins, *KEYS)
    for h in homes[1:]:
        shutil.copyfile(first.genesis_path(), h.genesis_path())
    gentx_dir = os.path.join(first.path, "config", "gentx")
    for h in homes:
        path = h.gentx(stake)
        if h is not first:
            shutil.copy(path, gentx_dir)
    first.cli("genesis", "collect-gentxs")
    if edit:
        doc = first.genesis()
        edit(doc)
        first.write_genesis(doc)
    ids = [node_id(h) for h in homes]
    for i, h in enumerate(homes):
        if h is not first:
            shutil.copyfile(first.genesis_path(), h.genesis_path())
        peers = ",".join(f"{ids[j]}@127.0.0.1:{homes[j].p2p}" for j in range(n) if j != i)
        set_toml(h.config, "p2p", "persistent_peers", json.dumps(peers))
    return homes
