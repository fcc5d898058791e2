#!/usr/bin/env python3
"""The generated commands of the real `Quorvaned` against one running
validator on 127.0.0.1.

Every query command of the modules (auth, bank, fee allowances, the chain's own module, the
runtime's application queries) runs with real arguments from ROWS; its
`-o json` answer must equal the same method called over gRPC
(python3-grpcio, message types from the node's server reflection) and over
REST (curl, the route of the method's HTTP binding), each brought to one
form and compared with `jq -S`. The completeness check lists the methods of
every module's services (the runtime's AppOptions answer, reflection and
the application's files) and fails for a method without `skip` that has no
row. `-o text` parses as YAML. Every transaction command is sent with
`--yes` and its effect queried; the governance proposal commands print a
proposal signed by the governance module with `--generate-only` (once the
application registers the governance types), and are refused by the node
with `--no-proposal`. A missing entry fails with the node's NotFound text
and no usage.

Usage: autocli_commands_test.py <path to Quorvaned>
"""
import base64
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import urllib.parse

import yaml
from google.protobuf import descriptor_pb2, json_format

from grpc_reflect import Node
from harness import Checks, clean_env
from node_checks import committed as tx_committed, curl, end, jq
from quorvaned_node import QuorvanedHome
from enginenode import set_toml

KEYS = ["--keyring-backend", "test"]
CHAIN = "e2e-autocli"
START = 1000000000
# The governance module account: first 20 bytes of SHA-256("gov") in bech32
# (framework/autocli/flag/testdata/gen_vectors.py).
GOV = "halvoro10d07y265gmmuvt4z0w9aw880jnsr700jq3n3xu"
# The consensus update's four sections: block, evidence, validator, aci.
CONSENSUS_PARAMS = ['{"max_bytes": "2222222", "max_gas": "-1"}',
                    '{"max_age_num_blocks": "100000", "max_age_duration": "172800s", "max_bytes": "1048576"}',
                    '{"pub_key_types": ["ed25519"]}', '{"vote_extensions_enable_height": "0"}']


def empty(v):
    return v in (None, "", "0", 0, False, [], {})


DURATION = re.compile(r"^-?(?:(\d+)h)?(?:(\d+)m)?(?:(\d+(?:\.\d+)?)s)$")
TIMESTAMP = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d+))?Z$")


def norm_text(v):
    """Durations as seconds ("48h0m0s" and "172800s" alike), timestamps
    without trailing zeros in their fraction, decimals as their units."""
    v = norm_decimal(v)
    d = DURATION.match(v)
    if d and any(d.groups()):
        h, m, sec = (float(x) if x else 0.0 for x in d.groups())
        total = h * 3600 + m * 60 + sec
        return ("-" if v.startswith("-") else "") + f"{total:g}s"
    t = TIMESTAMP.match(v)
    if t:
        frac = (t.group(2) or "").rstrip("0")
        return t.group(1) + ("." + frac if frac else "") + "Z"
    return v


def norm(v):
    """One form for the three answers: defaults dropped, numbers as text;
    the command's packed values ({"type": URL, "value": fields}, a public
    key's value its key bytes) and embedded base accounts written as
    protobuf JSON writes them."""
    if isinstance(v, dict):
        if set(v) == {"type", "value"} and str(v["type"]).startswith("/") and isinstance(v["value"], dict):
            v = {"@type": v["type"], **v["value"]}
        elif set(v) == {"type", "value"} and str(v["type"]).endswith(".PubKey") and isinstance(v["value"], str):
            v = {"@type": v["type"], "key": v["value"]}
        if isinstance(v.get("base_account"), dict):
            v = {**{k: x for k, x in v.items() if k != "base_account"}, **v["base_account"]}
        # An account's key under its legacy JSON name.
        if "public_key" in v and "address" in v and "pub_key" not in v:
            v = {("pub_key" if k == "public_key" else k): x for k, x in v.items()}
        # Extensions in descriptor options ("[lodex.field_name]") are not
        # written by the command's JSON encoder.
        out = {k: norm(x) for k, x in v.items() if not k.startswith("[")}
        return {k: x for k, x in out.items() if not empty(x)}
    if isinstance(v, list):
        return [norm(x) for x in v]
    if isinstance(v, bool):
        return v
    if isinstance(v, (int, float)):
        return str(v)
    if isinstance(v, str):
        return norm_text(v)
    return v


DECIMAL = re.compile(r"^(-?)(\d+)\.(\d{18})$")


def norm_decimal(v):
    """A decimal of 18 places (as the command writes the staking rates and
    shares) as the integer of its units, the form over gRPC and REST."""
    m = DECIMAL.match(v)
    if not m:
        return v
    return m.group(1) + str(int(m.group(2) + m.group(3)))


def canon_without(v, drop=None):
    """The normalised answer, without the key `drop` anywhere, as `jq -S -c`
    writes it."""
    expr = f"del(..|.{drop}?)" if drop else "."
    return subprocess.run(["jq", "-S", "-c", expr], input=json.dumps(norm(v)), capture_output=True, text=True,
                          timeout=30, check=True).stdout.strip()


# The REST routes of the queries: method name to path template.
ROUTES = {
    "/halvoro.auth.v1beta1.Query/" + m: "/halvoro/auth/v1beta1" + t for m, t in {
        "Accounts": "/accounts", "Account": "/accounts/{address}", "AccountAddressByID": "/address_by_id/{account_id}",
        "Params": "/params", "ModuleAccounts": "/module_accounts", "ModuleAccountByName": "/module_accounts/{name}",
        "Bech32Prefix": "/bech32", "AddressBytesToString": "/bech32/{address_bytes}",
        "AccountInfo": "/account_info/{address}"}.items()
}
# AddressStringToBytes declares the same template as AddressBytesToString,
# whose route answers it: it has no route of its own.
ROUTES.update({
    "/halvoro.bank.v1beta1.Query/" + m: "/halvoro/bank/v1beta1" + t for m, t in {
        "Balance": "/balances/{address}/by_denom", "AllBalances": "/balances/{address}",
        "SpendableBalances": "/spendable_balances/{address}",
        "SpendableBalanceByDenom": "/spendable_balances/{address}/by_denom", "TotalSupply": "/supply",
        "SupplyOf": "/supply/by_denom", "Params": "/params", "DenomsMetadata": "/denoms_metadata",
        "DenomMetadata": "/denoms_metadata/{denom}", "DenomMetadataByQueryString": "/denoms_metadata_by_query_string",
        "DenomOwners": "/denom_owners/{denom}", "DenomOwnersByQuery": "/denom_owners_by_query",
        "SendEnabled": "/send_enabled"}.items()
})
ROUTES.update({
    "/halvoro.feegrant.v1beta1.Query/" + m: "/halvoro/feegrant/v1beta1" + t for m, t in {
        "Allowance": "/allowance/{granter}/{grantee}", "Allowances": "/allowances/{grantee}",
        "AllowancesByGranter": "/issued/{granter}"}.items()
})
ROUTES.update({
    "/halvoro.staking.v1beta1.Query/" + m: "/halvoro/staking/v1beta1" + t for m, t in {
        "Validators": "/validators", "Validator": "/validators/{validator_addr}",
        "ValidatorDelegations": "/validators/{validator_addr}/delegations",
        "ValidatorUnbondingDelegations": "/validators/{validator_addr}/unbonding_delegations",
        "Delegation": "/validators/{validator_addr}/delegations/{delegator_addr}",
        "DelegatorDelegations": "/delegations/{delegator_addr}",
        "DelegatorUnbondingDelegations": "/delegators/{delegator_addr}/unbonding_delegations",
        "Redelegations": "/delegators/{delegator_addr}/redelegations",
        "DelegatorValidators": "/delegators/{delegator_addr}/validators",
        "DelegatorValidator": "/delegators/{delegator_addr}/validators/{validator_addr}",
        "HistoricalInfo": "/historical_info/{height}", "Pool": "/pool", "Params": "/params"}.items()
})
ROUTES["/quorvane.quorvane.v1.Query/Params"] = "/Quorvane/quorvane/v1/params"
ROUTES["/halvoro.consensus.v1.Query/Params"] = "/halvoro/consensus/v1/params"
ROUTES["/halvoro.epochs.v1beta1.Query/EpochInfos"] = "/halvoro/epochs/v1beta1/epochs"
ROUTES["/halvoro.epochs.v1beta1.Query/CurrentEpoch"] = "/halvoro/epochs/v1beta1/current_epoch"


def first_difference(a, b):
    i = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    return f"at {i}: {a[max(0, i - 80):i + 120]!r} / {b[max(0, i - 80):i + 120]!r}"


def rest_path(template, request):
    """The REST route of a path template with the request's fields: those
    named in the template in place, the others as query parameters."""
    if template is None:
        return None
    used = set()

    def fill(m):
        name = m.group(1).split("=")[0]
        used.add(name)
        return urllib.parse.quote(str(request.get(name, "")), safe="")

    path = re.sub(r"\{([^}]+)\}", fill, template)
    rest = {k: v for k, v in request.items() if k not in used}
    return path + ("?" + urllib.parse.urlencode(rest) if rest else "")


def main():
    binary = os.path.abspath(sys.argv[1])
    c = Checks()
    with tempfile.TemporaryDirectory() as d:
        env = clean_env(d)
        home = QuorvanedHome(binary, os.path.join(d, "node"))
        home.init(chain_id=CHAIN, env=env)

        def run(*args, stdin=subprocess.DEVNULL):
            return subprocess.run([binary, *args, "--home", home.path], capture_output=True, text=True, timeout=120,
                                  env=env, stdin=stdin)

        for name in ("alice", "bob"):
            c.check(run("keys", "add", name, *KEYS).returncode == 0, f"keys add {name}")
        alice = run("keys", "show", "alice", "-a", *KEYS).stdout.strip()
        bob = run("keys", "show", "bob", "-a", *KEYS).stdout.strip()
        c.check(run("genesis", "add-genesis-account", "alice", f"{START}stake", *KEYS).returncode == 0,
                "add-genesis-account")
        home.set_gas_prices("0stake")
        set_toml(home.app_config, "api", "enable", "true")
        # A fee allowance from alice to bob for the fee-allowance queries.
        with open(home.genesis_path()) as f:
            g = json.load(f)
        g["app_state"]["feegrant"]["allowances"] = [{
            "granter": alice, "grantee": bob,
            "allowance": {"@type": "/halvoro.feegrant.v1beta1.BasicAllowance",
                          "spend_limit": [{"denom": "stake", "amount": "7"}]}}]
        with open(home.genesis_path(), "w") as f:
            json.dump(g, f, indent=2)
        home.start()
        node = f"tcp://127.0.0.1:{home.rpc[0]}"
        base = f"http://127.0.0.1:{home.rpc[0]}"
        api = f"http://127.0.0.1:{home.api}"
        tx = ["--chain-id", CHAIN, "--node", node, "--output", "json", "--yes", *KEYS]
        try:
            c.check(home.wait_height(3), "height 3")
            grpc_node = Node(f"127.0.0.1:{home.grpc}")
            methods = {m[0]: m for m in grpc_node.methods()}
            # Packed values name types of files no service uses (module
            # configurations): every file the application carries.
            path = "/halvoro.reflection.v1.ReflectionService/FileDescriptors"
            code, details, files = grpc_node.call(path, grpc_node.message(methods[path][1]), methods[path][2])
            c.check(code == "OK", f"FileDescriptors: {code} {details}")
            pending = {f.name: f for f in (files.files if files else [])}

            def add_file(name):
                proto = pending.pop(name, None)
                if proto is None:
                    return
                for dep in proto.dependency:
                    add_file(dep)
                try:
                    grpc_node.pool.FindFileByName(name)
                except KeyError:
                    grpc_node.pool.Add(descriptor_pb2.FileDescriptorProto.FromString(proto.SerializeToString()))

            while pending:
                add_file(next(iter(pending)))
            addr_bytes = base64.b64encode(bytes(20)).decode()
            valacc = run("keys", "show", "validator", "-a", *KEYS).stdout.strip()
            valop = run("keys", "show", "validator", "-a", "--bech", "val", *KEYS).stdout.strip()
            shown = run("query", "auth", "account", alice, "--node", node, "-o", "json")
            alice_number = jq(".account.value.account_number // 0", shown.stdout) if shown.returncode == 0 else "0"

            # (command words, method path, request fields)
            rows = [
                (["auth", "accounts"], "/halvoro.auth.v1beta1.Query/Accounts", {}),
                (["auth", "account", alice], "/halvoro.auth.v1beta1.Query/Account", {"address": alice}),
                (["auth", "account-info", alice], "/halvoro.auth.v1beta1.Query/AccountInfo", {"address": alice}),
                (["auth", "address-by-acc-num", alice_number], "/halvoro.auth.v1beta1.Query/AccountAddressByID",
                 {"account_id": alice_number}),
                # Module accounts not stored yet are made up afresh by each
                # answer, their account numbers with them.
                (["auth", "module-accounts"], "/halvoro.auth.v1beta1.Query/ModuleAccounts", {}, "account_number"),
                (["auth", "module-account", "fee_collector"], "/halvoro.auth.v1beta1.Query/ModuleAccountByName",
                 {"name": "fee_collector"}),
                (["auth", "address-bytes-to-string", addr_bytes], "/halvoro.auth.v1beta1.Query/AddressBytesToString",
                 {"address_bytes": addr_bytes}),
                (["auth", "address-string-to-bytes", alice], "/halvoro.auth.v1beta1.Query/AddressStringToBytes",
                 {"address_string": alice}),
                (["auth", "bech32-prefix"], "/halvoro.auth.v1beta1.Query/Bech32Prefix", {}),
                (["auth", "params"], "/halvoro.auth.v1beta1.Query/Params", {}),
                (["bank", "balance", alice, "stake"], "/halvoro.bank.v1beta1.Query/Balance",
                 {"address": alice, "denom": "stake"}),
                (["bank", "balances", alice], "/halvoro.bank.v1beta1.Query/AllBalances", {"address": alice}),
                (["bank", "spendable-balances", alice], "/halvoro.bank.v1beta1.Query/SpendableBalances",
                 {"address": alice}),
                (["bank", "spendable-balance", alice, "stake"], "/halvoro.bank.v1beta1.Query/SpendableBalanceByDenom",
                 {"address": alice, "denom": "stake"}),
                (["bank", "total-supply"], "/halvoro.bank.v1beta1.Query/TotalSupply", {}),
                (["bank", "total-supply-of", "stake"], "/halvoro.bank.v1beta1.Query/SupplyOf", {"denom": "stake"}),
                (["bank", "params"], "/halvoro.bank.v1beta1.Query/Params", {}),
                (["bank", "denoms-metadata"], "/halvoro.bank.v1beta1.Query/DenomsMetadata", {}),
                (["bank", "denom-owners", "stake"], "/halvoro.bank.v1beta1.Query/DenomOwners", {"denom": "stake"}),
                (["bank", "denom-owners-by-query", "--denom", "stake"], "/halvoro.bank.v1beta1.Query/DenomOwnersByQuery",
                 {"denom": "stake"}),
                (["bank", "send-enabled"], "/halvoro.bank.v1beta1.Query/SendEnabled", {}),
                (["feegrant", "grant", alice, bob], "/halvoro.feegrant.v1beta1.Query/Allowance",
                 {"granter": alice, "grantee": bob}),
                (["feegrant", "grants-by-grantee", bob], "/halvoro.feegrant.v1beta1.Query/Allowances", {"grantee": bob}),
                (["feegrant", "grants-by-granter", alice], "/halvoro.feegrant.v1beta1.Query/AllowancesByGranter",
                 {"granter": alice}),
                (["authz", "grants", alice, bob], "/halvoro.authz.v1beta1.Query/Grants",
                 {"granter": alice, "grantee": bob}),
                (["authz", "grants-by-granter", alice], "/halvoro.authz.v1beta1.Query/GranterGrants",
                 {"granter": alice}),
                (["authz", "grants-by-grantee", bob], "/halvoro.authz.v1beta1.Query/GranteeGrants", {"grantee": bob}),
                # The chain's one validator, of the home's key "validator".
                (["staking", "validators"], "/halvoro.staking.v1beta1.Query/Validators", {}),
                (["staking", "validator", valop], "/halvoro.staking.v1beta1.Query/Validator",
                 {"validator_addr": valop}),
                (["staking", "delegations-to", valop], "/halvoro.staking.v1beta1.Query/ValidatorDelegations",
                 {"validator_addr": valop}),
                (["staking", "unbonding-delegations-from", valop],
                 "/halvoro.staking.v1beta1.Query/ValidatorUnbondingDelegations", {"validator_addr": valop}),
                (["staking", "delegation", valacc, valop], "/halvoro.staking.v1beta1.Query/Delegation",
                 {"delegator_addr": valacc, "validator_addr": valop}),
                (["staking", "delegations", valacc], "/halvoro.staking.v1beta1.Query/DelegatorDelegations",
                 {"delegator_addr": valacc}),
                (["staking", "unbonding-delegations", valacc],
                 "/halvoro.staking.v1beta1.Query/DelegatorUnbondingDelegations", {"delegator_addr": valacc}),
                (["staking", "delegator-validators", valacc], "/halvoro.staking.v1beta1.Query/DelegatorValidators",
                 {"delegator_addr": valacc}),
                (["staking", "delegator-validator", valacc, valop], "/halvoro.staking.v1beta1.Query/DelegatorValidator",
                 {"delegator_addr": valacc, "validator_addr": valop}),
                (["staking", "redelegation", valacc, valop], "/halvoro.staking.v1beta1.Query/Redelegations",
                 {"delegator_addr": valacc, "src_validator_addr": valop}),
                (["staking", "historical-info", "2"], "/halvoro.staking.v1beta1.Query/HistoricalInfo", {"height": "2"}),
                (["staking", "pool"], "/halvoro.staking.v1beta1.Query/Pool", {}),
                (["staking", "params"], "/halvoro.staking.v1beta1.Query/Params", {}),
                (["quorvane", "params"], "/quorvane.quorvane.v1.Query/Params", {}),
                (["consensus", "params"], "/halvoro.consensus.v1.Query/Params", {}),
                (["consensus", "zarv", "node-info"], "/halvoro.base.olvenar.v1beta1.Service/GetNodeInfo", {}),
                (["consensus", "zarv", "syncing"], "/halvoro.base.olvenar.v1beta1.Service/GetSyncing", {},
                 "latest_block_height"),
                (["consensus", "zarv", "block-by-height", "2"],
                 "/halvoro.base.olvenar.v1beta1.Service/GetBlockByHeight", {"height": "2"}),
                (["consensus", "zarv", "validator-set"], "/halvoro.base.olvenar.v1beta1.Service/GetLatestValidatorSet",
                 {}, "block_height"),
                (["consensus", "zarv", "validator-set-by-height", "2"],
                 "/halvoro.base.olvenar.v1beta1.Service/GetValidatorSetByHeight", {"height": "2"}),
                (["consensus", "zarv", "block-results", "2"], "/halvoro.base.olvenar.v1beta1.Service/GetBlockResults",
                 {"height": "2"}),
                (["epochs", "epoch-infos"], "/halvoro.epochs.v1beta1.Query/EpochInfos", {}),
                (["epochs", "current-epoch", "day"], "/halvoro.epochs.v1beta1.Query/CurrentEpoch", {"identifier": "day"}),
                (["runtime", "config"], "/halvoro.app.v1alpha1.Query/Config", {}),
                (["runtime", "autocli", "app-options"], "/halvoro.autocli.v1.Query/AppOptions", {}),
                # Extensions in descriptor options are not written by the
                # command's JSON encoder.
                (["runtime", "reflection", "file-descriptors"],
                 "/halvoro.reflection.v1.ReflectionService/FileDescriptors", {}, "options"),
            ]
            # Entries that are missing on this chain: the node's NotFound.
            missing_rows = [
                (["bank", "denom-metadata", "nothing"], "/halvoro.bank.v1beta1.Query/DenomMetadata",
                 {"denom": "nothing"}),
                (["bank", "denom-metadata-by-query-string", "--denom", "nothing"],
                 "/halvoro.bank.v1beta1.Query/DenomMetadataByQueryString", {"denom": "nothing"}),
                (["staking", "unbonding-delegation", valacc, valop],
                 "/halvoro.staking.v1beta1.Query/UnbondingDelegation",
                 {"delegator_addr": valacc, "validator_addr": valop}),
            ]

            def grpc_call(path, request):
                m = methods.get(path)
                if m is None:
                    return "UNKNOWN", f"no method {path}", None
                req = grpc_node.message(m[1])
                json_format.ParseDict(request, req, descriptor_pool=grpc_node.pool)
                return grpc_node.call(path, req, m[2])

            def as_dict(msg):
                return json_format.MessageToDict(msg, preserving_proto_field_name=True,
                                                 descriptor_pool=grpc_node.pool)

            # ---- the completeness check ----
            code, details, opts = grpc_call("/halvoro.autocli.v1.Query/AppOptions", {})
            c.check(code == "OK", f"AppOptions over gRPC: {code} {details}")
            covered = {r[1] for r in rows + missing_rows}

            def services(desc, out):
                if desc.service:
                    skipped = {o.rpc_method for o in desc.rpc_command_options if o.skip}
                    out.append((desc.service, skipped))
                for sub in desc.sub_commands.values():
                    services(sub, out)

            listed, tx_listed = [], []
            for name, mo in (opts.module_options.items() if opts else []):
                if mo.HasField("query"):
                    services(mo.query, listed)
                if mo.HasField("tx"):
                    services(mo.tx, tx_listed)
            c.check(any(s == "halvoro.bank.v1beta1.Query" for s, _ in listed), f"bank among {listed}")
            for service, skipped in listed:
                ms = [p for p in methods if p.startswith(f"/{service}/")]
                c.check(ms, f"reflection lists the methods of {service}")
                for p in ms:
                    if p.rsplit("/", 1)[1] not in skipped:
                        c.check(p in covered, f"a row for {p}")

            # ---- every query command against gRPC and REST ----
            over_rest = []
            for words, path, request, *ignored in rows:
                drop = ignored[0] if ignored else None

                def canon(v):  # noqa: F811 - the row's view of an answer
                    return canon_without(v, drop)

                got = run("query", *words, "--node", node, "-o", "json")
                c.check(got.returncode == 0, f"query {' '.join(words)}: {got.returncode} {got.stderr[-300:]!r}")
                if got.returncode != 0:
                    continue
                cli = canon(json.loads(got.stdout))
                code, details, answer = grpc_call(path, request)
                c.check(code == "OK", f"{path} over gRPC: {code} {details}")
                if answer is not None:
                    over_grpc = canon(as_dict(answer))
                    c.check(cli == over_grpc, f"{path}: the command's answer is the gRPC one, "
                                              f"{first_difference(cli, over_grpc)}")
                route = rest_path(ROUTES.get(path), request)
                if route is not None and answer is not None:
                    status, body = curl(api + route)
                    rest = None
                    try:
                        msg = grpc_node.message(methods[path][2])
                        json_format.Parse(body, msg, ignore_unknown_fields=True, descriptor_pool=grpc_node.pool)
                        rest = canon(as_dict(msg))
                    except Exception as e:  # noqa: BLE001 - reported below
                        rest = f"{e}: {body[:300]}"
                    over_rest.append(path)
                    c.check(status == 200 and rest == over_grpc,
                            f"{route}: REST {status} {first_difference(rest, over_grpc)}")
                text = run("query", *words, "--node", node, "-o", "text")
                try:
                    parsed = yaml.safe_load(text.stdout)
                except yaml.YAMLError as e:
                    parsed = e
                c.check(text.returncode == 0 and isinstance(parsed, (dict, list)),
                        f"query {' '.join(words)} -o text is YAML: {text.stdout[:200]!r}")

            with_route = [r[1] for r in rows if r[1] in ROUTES]
            c.check(over_rest == with_route and len(with_route) >= 15, f"REST compared for {over_rest}")

            # ---- missing entries: the node's NotFound, no usage ----
            for words, path, request in missing_rows:
                got = run("query", *words, "--node", node, "-o", "json")
                code, details, _ = grpc_call(path, request)
                c.check(code == "NOT_FOUND", f"{path} over gRPC: {code}")
                c.check(got.returncode != 0 and got.stdout == "" and details and details in got.stderr and
                        "Usage:" not in got.stderr,
                        f"missing entry {' '.join(words)}: {got.returncode} {got.stderr[-300:]!r} ({details!r})")

            # ---- transaction commands, sent and their effect queried ----
            def committed(out):
                return tx_committed(base, out)

            def balance(addr):
                q = run("query", "bank", "balance", addr, "stake", "--node", node, "-o", "json")
                return int(jq(".balance.amount // 0", q.stdout)) if q.returncode == 0 else None

            def account_type(addr):
                q = run("query", "auth", "account", addr, "--node", node, "-o", "json")
                return jq(".account.type", q.stdout) if q.returncode == 0 else None

            def new_key(name):
                run("keys", "add", name, *KEYS)
                return run("keys", "show", name, "-a", *KEYS).stdout.strip()

            sent = set()  # the message methods whose commands ran

            def send_tx(what, method, *args):
                sent.add(method)
                out = run("tx", *args, *tx)
                got = committed(out.stdout)
                code = jq(".result.tx_result.code", got) if got else None
                c.check(out.returncode == 0 and code == "0", f"{what}: {out.returncode} {code} {out.stderr[-300:]!r}"
                                                             f" {(got or '')[-300:]}")
                return got

            send_tx("tx bank send", "/halvoro.bank.v1beta1.Msg/Send", "bank", "send", "alice", bob, "100stake")
            c.check(balance(bob) == 100, f"bob has 100stake: {balance(bob)}")
            carol, dave = new_key("carol"), new_key("dave")
            send_tx("tx bank multi-send", "/halvoro.bank.v1beta1.Msg/MultiSend", "bank", "multi-send", "alice", carol, dave, "5stake")
            c.check(balance(carol) == 5 and balance(dave) == 5, "multi-send paid both")
            later = str(int(time.time()) + 3600)
            v1, v2, v3 = new_key("v1"), new_key("v2"), new_key("v3")
            send_tx("tx vesting create-vesting-account",
                    "/halvoro.vesting.v1beta1.Msg/CreateVestingAccount", "vesting", "create-vesting-account", v1, "50stake", later,
                    "--from", "alice")
            c.check(account_type(v1) == "/halvoro.vesting.v1beta1.ContinuousVestingAccount",
                    f"the new vesting account: {account_type(v1)}")
            send_tx("tx vesting create-permanent-locked-account",
                    "/halvoro.vesting.v1beta1.Msg/CreatePermanentLockedAccount", "vesting", "create-permanent-locked-account", v2,
                    "50stake", "--from", "alice")
            c.check(account_type(v2) == "/halvoro.vesting.v1beta1.PermanentLockedAccount",
                    f"the new locked account: {account_type(v2)}")
            periods = os.path.join(d, "periods.json")
            with open(periods, "w") as f:
                json.dump({"start_time": int(time.time()), "periods": [{"coins": "20stake", "length_seconds": 3600}]},
                          f)
            send_tx("tx vesting create-periodic-vesting-account",
                    "/halvoro.vesting.v1beta1.Msg/CreatePeriodicVestingAccount", "vesting", "create-periodic-vesting-account", v3,
                    periods, "--from", "alice")
            c.check(account_type(v3) == "/halvoro.vesting.v1beta1.PeriodicVestingAccount",
                    f"the new periodic account: {account_type(v3)}")
            got = send_tx("tx quorvane create-print-job",
                          "/quorvane.quorvane.v1.Msg/CreatePrintJob", "quorvane", "create-print-job", "abc123", "printer-1",
                          "--from", "alice")
            c.check(got is not None, "create-print-job committed")
            grantee = new_key("grantee")
            send_tx("tx feegrant grant", "/halvoro.feegrant.v1beta1.Msg/GrantAllowance", "feegrant", "grant", "alice",
                    grantee, "--spend-limit", "5stake")
            shown = run("query", "feegrant", "grant", alice, grantee, "--node", node, "-o", "json")
            c.check(shown.returncode == 0, f"the new fee allowance: {shown.stderr[-300:]!r}")
            send_tx("tx feegrant revoke", "/halvoro.feegrant.v1beta1.Msg/RevokeAllowance", "feegrant", "revoke", alice,
                    grantee, "--from", "alice")
            shown = run("query", "feegrant", "grant", alice, grantee, "--node", node, "-o", "json")
            c.check(shown.returncode != 0, "the revoked fee allowance is gone")
            send_tx("tx feegrant prune", "/halvoro.feegrant.v1beta1.Msg/PruneAllowances", "feegrant", "prune",
                    "--from", "bob")

            # ---- authz: bob sends in alice's name within a limit ----
            send_tx("tx authz grant", "/halvoro.authz.v1beta1.Msg/Grant", "authz", "grant", bob, "send",
                    "--spend-limit", "10stake", "--from", "alice")
            shown = run("query", "authz", "grants", alice, bob, "--node", node, "-o", "json")
            c.check(shown.returncode == 0 and len(json.loads(shown.stdout).get("grants") or []) == 1,
                    f"the new grant: {shown.stdout[-300:]!r} {shown.stderr[-300:]!r}")
            on_behalf = os.path.join(d, "on_behalf.json")
            gen = run("tx", "bank", "send", alice, bob, "3stake", "--generate-only", "--chain-id", CHAIN,
                      "--node", node, *KEYS)
            with open(on_behalf, "w") as f:
                f.write(gen.stdout)
            before = balance(alice)
            send_tx("tx authz exec", "/halvoro.authz.v1beta1.Msg/Exec", "authz", "exec", on_behalf, "--from", "bob",
                    "--gas", "300000")
            after = balance(alice)
            c.check(before is not None and after == before - 3, f"alice's balance around the exec: {before} {after}")
            send_tx("tx authz revoke", "/halvoro.authz.v1beta1.Msg/Revoke", "authz", "revoke", bob,
                    "/halvoro.bank.v1beta1.MsgSend", "--from", "alice")
            shown = run("query", "authz", "grants-by-granter", alice, "--node", node, "-o", "json")
            c.check(shown.returncode == 0 and not json.loads(shown.stdout).get("grants"),
                    f"the revoked grant is gone: {shown.stdout[-300:]!r}")

            # ---- staking: alice's validator beside the chain's ----
            def staking_json(*words):
                q = run("query", "staking", *words, "--node", node, "-o", "json")
                return json.loads(q.stdout) if q.returncode == 0 else None

            alice_op = run("keys", "show", "alice", "-a", "--bech", "val", *KEYS).stdout.strip()
            spec = os.path.join(d, "validator.json")
            with open(spec, "w") as f:
                json.dump({"pubkey": {"@type": "/halvoro.crypto.ed25519.PubKey",
                                      "key": base64.b64encode(bytes([7] * 32)).decode()},
                           "amount": "1000000stake", "moniker": "alice", "commission-rate": "0.1",
                           "commission-max-rate": "0.2", "commission-max-change-rate": "0.01",
                           "min-self-delegation": "1"}, f)
            send_tx("tx staking create-validator", "/halvoro.staking.v1beta1.Msg/CreateValidator", "staking",
                    "create-validator", spec, "--from", "alice")
            c.check((staking_json("validator", alice_op) or {}).get("validator", {}).get("tokens") == "1000000",
                    "alice's validator")
            send_tx("tx staking edit-validator", "/halvoro.staking.v1beta1.Msg/EditValidator", "staking",
                    "edit-validator", "--details", "edited", "--from", "alice")
            c.check((staking_json("validator", alice_op) or {}).get("validator", {}).get("description", {})
                    .get("details") == "edited", "edit-validator: the details")
            send_tx("tx staking delegate", "/halvoro.staking.v1beta1.Msg/Delegate", "staking", "delegate", valop,
                    "1000stake", "--from", "alice")
            c.check(staking_json("delegation", alice, valop) is not None, "alice's delegation")
            send_tx("tx staking redelegate", "/halvoro.staking.v1beta1.Msg/BeginRedelegate", "staking", "redelegate",
                    valop, alice_op, "100stake", "--from", "alice")
            c.check(staking_json("redelegation", alice, valop, alice_op) is not None, "alice's redelegation")
            send_tx("tx staking unbond", "/halvoro.staking.v1beta1.Msg/Undelegate", "staking", "unbond", valop,
                    "100stake", "--from", "alice")
            ubd = staking_json("unbonding-delegation", alice, valop) or {}
            entries = ubd.get("unbond", {}).get("entries", [{}])
            send_tx("tx staking cancel-unbond", "/halvoro.staking.v1beta1.Msg/CancelUnbondingDelegation", "staking",
                    "cancel-unbond", valop, "100stake", str(entries[0].get("creation_height", 0)), "--from", "alice")
            c.check(staking_json("unbonding-delegation", alice, valop) is None, "the unbonding is cancelled")
            rotated = json.dumps({"@type": "/halvoro.crypto.ed25519.PubKey",
                                  "key": base64.b64encode(bytes([8] * 32)).decode()})
            send_tx("tx staking rotate-cons-pub-key", "/halvoro.staking.v1beta1.Msg/RotateConsPubKey", "staking",
                    "rotate-cons-pub-key", rotated, "--from", "alice")

            # ---- governance proposals ----
            for module, params in (("bank", ['{"default_send_enabled": true}']),
                                   ("auth", ['{"max_memo_characters": "256", "tx_sig_limit": "7", '
                                             '"tx_size_cost_per_byte": "10", "sig_verify_cost_ed25519": "590", '
                                             '"sig_verify_cost_secp256k1": "1000"}']),
                                   ("consensus", CONSENSUS_PARAMS)):
                gen = run("tx", module, "update-params-proposal", *params, "--from", "alice", "--generate-only",
                          "--deposit", "10stake", "--title", "t", "--summary", "s", *tx)
                msg = jq(".body.messages[0]", gen.stdout) if gen.returncode == 0 else "{}"
                msg = json.loads(msg or "{}")
                inner = msg.get("messages", [{}])[0]
                c.check(gen.returncode == 0 and msg.get("@type") == "/halvoro.gov.v1.MsgSubmitProposal" and
                        msg.get("proposer") == alice and inner.get("authority") == GOV and
                        msg.get("initial_deposit") == [{"denom": "stake", "amount": "10"}],
                        f"{module} update-params-proposal --generate-only: {gen.returncode} {gen.stdout[-500:]!r}"
                        f" {gen.stderr[-300:]!r}")
            # Without a proposal the message goes signed by "from": the
            # node refuses the signer as the module's authority and nothing
            # changes.
            for method, words, params, query in (
                    ("/halvoro.bank.v1beta1.Msg/UpdateParams", ["bank", "update-params-proposal"],
                     ['{"default_send_enabled": false}'], ["bank", "params"]),
                    ("/halvoro.bank.v1beta1.Msg/SetSendEnabled", ["bank", "set-send-enabled-proposal"],
                     ['{"denom": "stake", "enabled": false}'], ["bank", "send-enabled"]),
                    ("/halvoro.auth.v1beta1.Msg/UpdateParams", ["auth", "update-params-proposal"],
                     ['{"max_memo_characters": "1"}'], ["auth", "params"]),
                    ("/halvoro.consensus.v1.Msg/UpdateParams", ["consensus", "update-params-proposal"],
                     CONSENSUS_PARAMS, ["consensus", "params"])):
                sent.add(method)
                before = run("query", *query, "--node", node, "-o", "json").stdout
                direct = run("tx", *words, *params, "--from", "alice", "--no-proposal", *tx)
                got = committed(direct.stdout) if direct.returncode == 0 else None
                refused = (direct.returncode != 0 and "authority" in direct.stderr) or \
                          (got is not None and jq(".result.tx_result.code", got) != "0" and
                           "authority" in jq(".result.tx_result.log", got)) or \
                          ("authority" in direct.stdout and jq(".code", direct.stdout) not in ("", "0"))
                c.check(refused, f"{' '.join(words)} --no-proposal refused with the authority error: "
                                 f"{direct.returncode} {direct.stdout[-400:]!r} {direct.stderr[-300:]!r}")
                c.check(run("query", *query, "--node", node, "-o", "json").stdout == before,
                        f"the refused {' '.join(words)} changed nothing")

            # Every message method of the modules' options has had its command run.
            c.check(any(s == "halvoro.bank.v1beta1.Msg" for s, _ in tx_listed), f"bank among {tx_listed}")
            # Message services are not served over gRPC: their methods come
            # from the application's files.
            # Staking's commands are its own, with none for a proposal: its
            # parameters change only by a governance proposal.
            no_command = {"/halvoro.staking.v1beta1.Msg/UpdateParams"}
            for service, skipped in tx_listed:
                ms = [f"/{service}/{m.name}" for m in grpc_node.pool.FindServiceByName(service).methods]
                c.check(ms, f"the application's files declare the methods of {service}")
                for p in ms:
                    if p.rsplit("/", 1)[1] not in skipped and p not in no_command:
                        c.check(p in sent, f"a transaction row for {p}")
            grpc_node.close()
        finally:
            end(home, c)
    return c.exit_code()


if __name__ == "__main__":
    sys.exit(main())
