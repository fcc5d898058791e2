#!/usr/bin/env python3
"""Checks a config.toml golden against the engine configuration's defaults.

The sections, their key order, the default values and how each kind of value
is written are restated here from the configuration tables, independently of
the C++ renderer. Every line that is neither a comment nor blank must be, in
order, exactly the line this script expects. Run by hand:

    python3 tests/oracles/config_toml_defaults.py engine/config/testdata/config.toml
"""
import sys

S = lambda v: '"%s"' % v          # text in double quotes
D = lambda v: '"%s"' % v          # duration text in double quotes
N = lambda v: str(v)              # integer
B = lambda v: "true" if v else "false"
L = lambda items: "[" + "".join('"%s", ' % i for i in items) + "]"

EXPECTED = [
    (None, [
        ("version", S("0.39.0")), ("proxy_app", S("tcp://127.0.0.1:26658")), ("moniker", S("golden-host")),
        ("db_backend", S("goleveldb")), ("db_dir", S("data")), ("log_level", S("info")), ("log_format", S("plain")),
        ("genesis_file", S("config/genesis.json")), ("priv_validator_key_file", S("config/priv_validator_key.json")),
        ("priv_validator_state_file", S("data/priv_validator_state.json")), ("priv_validator_laddr", S("")),
        ("node_key_file", S("config/node_key.json")), ("aci", S("socket")), ("filter_peers", B(False)),
        ("event_bus_buffer_capacity", N(0)),
    ]),
    ("[rpc]", [
        ("laddr", S("tcp://127.0.0.1:26657")), ("cors_allowed_origins", L([])),
        ("cors_allowed_methods", L(["HEAD", "GET", "POST"])),
        ("cors_allowed_headers", L(["Origin", "Accept", "Content-Type", "X-Requested-With", "X-Server-Time"])),
        ("grpc_laddr", S("")), ("grpc_max_open_connections", N(900)), ("unsafe", B(False)),
        ("max_open_connections", N(900)), ("max_subscription_clients", N(100)),
        ("max_subscriptions_per_client", N(5)), ("experimental_subscription_buffer_size", N(200)),
        ("experimental_websocket_write_buffer_size", N(200)), ("experimental_close_on_slow_client", B(False)),
        ("timeout_broadcast_tx_commit", D("10s")), ("max_request_batch_size", N(10)),
        ("max_body_bytes", N(1000000)), ("max_header_bytes", N(1048576)), ("tls_cert_file", S("")),
        ("tls_key_file", S("")), ("pprof_laddr", S("")),
    ]),
    ("[p2p]", [
        ("laddr", S("tcp://0.0.0.0:26656")), ("external_address", S("")), ("seeds", S("")),
        ("persistent_peers", S("")), ("addr_book_file", S("config/addrbook.json")), ("addr_book_strict", B(True)),
        ("max_num_inbound_peers", N(40)), ("max_num_outbound_peers", N(10)), ("unconditional_peer_ids", S("")),
        ("persistent_peers_max_dial_period", D("0s")), ("flush_throttle_timeout", D("10ms")),
        ("max_packet_msg_payload_size", N(1024)), ("send_rate", N(5120000)), ("recv_rate", N(5120000)),
        ("pex", B(True)), ("seed_mode", B(False)), ("private_peer_ids", S("")), ("allow_duplicate_ip", B(False)),
        ("handshake_timeout", D("20s")), ("dial_timeout", D("3s")),
    ]),
    ("[p2p.libp2p]", [("enabled", B(False)), ("bootstrap_peers", "[]")]),
    ("[p2p.libp2p.scaler]", [("min_workers", N(4)), ("max_workers", N(32)), ("threshold_latency", D("100ms"))]),
    ("[[p2p.libp2p.scaler.overrides]]", [("reactor", S("MEMPOOL")), ("min_workers", N(8)), ("max_workers", N(512)),
                                        ("threshold_latency", D("500ms"))]),
    ("[p2p.libp2p.limits]", [("mode", S("default")), ("max_peers", N(0)), ("max_peer_streams", N(0))]),
    ("[mempool]", [
        ("type", S("flood")), ("recheck", B(True)), ("recheck_timeout", D("1s")), ("broadcast", B(True)),
        ("wal_dir", S("")), ("size", N(5000)), ("max_txs_bytes", N(1073741824)), ("cache_size", N(10000)),
        ("keep-invalid-txs-in-cache", B(False)), ("max_tx_bytes", N(4194304)), ("max_batch_bytes", N(0)),
        ("experimental_max_gossip_connections_to_persistent_peers", N(0)),
        ("experimental_max_gossip_connections_to_non_persistent_peers", N(0)), ("seen_cache_size", N(100000)),
        ("reap_max_bytes", N(0)), ("reap_max_gas", N(0)), ("reap_interval", D("500ms")),
        ("check_tx_retry_delay", D("5s")),
    ]),
    ("[statesync]", [
        ("enable", B(False)), ("rpc_servers", S("")), ("trust_height", N(0)), ("trust_hash", S("")),
        ("trust_period", D("168h0m0s")), ("discovery_time", D("15s")), ("temp_dir", S("")),
        ("chunk_request_timeout", D("10s")), ("chunk_fetchers", S("4")), ("max_snapshot_chunks", N(100000)),
    ]),
    ("[blocksync]", [("version", S("v0")), ("adaptive_sync", B(False))]),
    ("[consensus]", [
        ("wal_file", S("data/cs.wal/wal")), ("timeout_propose", D("3s")), ("timeout_propose_delta", D("500ms")),
        ("timeout_prevote", D("1s")), ("timeout_prevote_delta", D("500ms")), ("timeout_precommit", D("1s")),
        ("timeout_precommit_delta", D("500ms")), ("timeout_commit", D("1s")), ("double_sign_check_height", N(0)),
        ("skip_timeout_commit", B(False)), ("create_empty_blocks", B(True)),
        ("create_empty_blocks_interval", D("0s")), ("peer_gossip_sleep_duration", D("100ms")),
        ("peer_query_maj23_sleep_duration", D("2s")), ("block_time_tolerance", D("1m0s")),
    ]),
    ("[storage]", [("discard_aci_responses", B(False))]),
    ("[tx_index]", [("indexer", S("kv")), ("psql-conn", S(""))]),
    ("[instrumentation]", [("prometheus", B(False)), ("prometheus_listen_addr", S(":26660")),
                           ("max_open_connections", N(3)), ("namespace", S("zarvik"))]),
]


def main(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    got = [l for l in text.split("\n") if l.strip() and not l.lstrip().startswith("#")]
    want = []
    for header, keys in EXPECTED:
        if header:
            want.append(header)
        want.extend("%s = %s" % kv for kv in keys)
    if got != want:
        for i, (g, w) in enumerate(zip(got, want)):
            if g != w:
                print("line %d: got %r, want %r" % (i, g, w))
                break
        print("got %d lines, want %d" % (len(got), len(want)))
        return 1
    if not text.startswith("#") or "ZRKHOME" not in text.split("version =")[0] or "--home" not in text:
        print("the header comment must name ZRKHOME and --home")
        return 1
    print("ok: %d settings lines" % len(want))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
