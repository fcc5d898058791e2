#!/usr/bin/env python3
"""Writes config_query.json: the configuration query's answer in protobuf
JSON (field names as declared, defaults printed, empty settings messages as
their type alone), built from the configuration's lists here rather than by
the program."""
import json
import os

runtime = {
    "@type": "/halvoro.app.runtime.v1alpha1.Module",
    "app_name": "Quorvane",
    "begin_blockers": ["mint", "distribution", "slashing", "evidence", "staking", "authz", "epochs", "ibc",
                       "quorvane"],
    "end_blockers": ["bank", "gov", "staking", "feegrant", "quorvane"],
    "init_genesis": ["consensus", "auth", "bank", "distribution", "staking", "slashing", "gov", "mint", "genutil",
                     "evidence", "authz", "feegrant", "vesting", "upgrade", "epochs", "ibc", "transfer",
                     "interchainaccounts", "quorvane"],
    "export_genesis": [],
    "override_store_keys": [{"module_name": "auth", "kv_store_key": "acc"}],
    "order_migrations": [],
    "precommiters": [],
    "prepare_check_staters": [],
    "pre_blockers": ["upgrade", "auth"],
    "skip_store_keys": [],
}
perms = [("fee_collector", []), ("distribution", []), ("mint", ["minter"]),
         ("bonded_tokens_pool", ["burner", "staking"]), ("not_bonded_tokens_pool", ["burner", "staking"]),
         ("key_rotation_fee_pool", ["burner"]), ("gov", ["burner"]), ("transfer", ["minter", "burner"]),
         ("interchainaccounts", [])]
auth = {
    "@type": "/halvoro.auth.module.v1.Module",
    "bech32_prefix": "halvoro",
    "module_account_permissions": [{"account": a, "permissions": p} for a, p in perms],
    "authority": "",
    "enable_unordered_transactions": True,
}
bank = {
    "@type": "/halvoro.bank.module.v1.Module",
    "blocked_module_accounts_override": ["fee_collector", "distribution", "mint", "bonded_tokens_pool",
                                         "not_bonded_tokens_pool"],
    "authority": "",
    "restrictions_order": [],
}
def empty(t):
    return {"@type": "/" + t}
modules = [
    ("runtime", runtime), ("auth", auth), ("vesting", empty("halvoro.vesting.module.v1.Module")), ("bank", bank),
    ("staking", empty("halvoro.staking.module.v1.Module")), ("slashing", empty("halvoro.slashing.module.v1.Module")),
    ("tx", empty("halvoro.tx.config.v1.Config")), ("genutil", empty("halvoro.genutil.module.v1.Module")),
    ("authz", empty("halvoro.authz.module.v1.Module")), ("upgrade", empty("halvoro.upgrade.module.v1.Module")),
    ("distribution", empty("halvoro.distribution.module.v1.Module")),
    ("evidence", empty("halvoro.evidence.module.v1.Module")), ("mint", empty("halvoro.mint.module.v1.Module")),
    ("feegrant", empty("halvoro.feegrant.module.v1.Module")), ("gov", empty("halvoro.gov.module.v1.Module")),
    ("consensus", empty("halvoro.consensus.module.v1.Module")), ("epochs", empty("halvoro.epochs.module.v1.Module")),
    ("quorvane", empty("quorvane.quorvane.module.v1.Module")),
]
doc = {"config": {"modules": [{"name": n, "config": c, "golang_bindings": []} for n, c in modules],
                  "golang_bindings": []}}
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "config_query.json")
with open(out, "w") as f:
    f.write(json.dumps(doc, separators=(",", ":")) + "\n")
