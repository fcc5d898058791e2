"""Runs Quorvaned homes made by `init` for the functional tests: the home's
own validator written into the staking section's "validators" list (until
staking lands), every listener on 127.0.0.1 with a free port, `start` and
its stop."""
import json
import os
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

    def init(self, chain_id="test-chain", moniker="node0", env=None, validators=None):
        """`init`, then the genesis validators (this home's own key when
        none are given) and the ports."""
        self.env = env
        subprocess.run([self.binary, "init", moniker, "--home", self.path, "--chain-id", chain_id], check=True,
                       capture_output=True, timeout=120, env=env)
        self.set_validators(validators or [self.validator()])
        self.set_listeners()
        if not self.pprof:  # init writes localhost:6060, shared by every home
            set_toml(self.config, "rpc", "pprof_laddr", '""')
        a = self.app_config
        set_toml(a, "grpc", "address", json.dumps(f"127.0.0.1:{self.grpc}"))
        set_toml(a, "api", "address", json.dumps(f"tcp://127.0.0.1:{self.api}"))

    def validator(self, power=10):
        with open(os.path.join(self.path, "config", "priv_validator_key.json")) as f:
            key = json.load(f)
        return {"pub_key": {"ed25519": key["pub_key"]["value"]}, "power": str(power)}

    def genesis_path(self):
        return os.path.join(self.path, "config", "genesis.json")

    def set_validators(self, validators):
        with open(self.genesis_path()) as f:
            g = json.load(f)
        g["app_state"]["staking"]["validators"] = validators
        with open(self.genesis_path(), "w") as f:
            json.dump(g, f, indent=2)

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
