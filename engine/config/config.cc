/*
 * Resolves the file settings of a Config against the home directory, derives its consensus times,
 * renders the record as config.toml and opens the engine's databases from it. The home is held as
 * a copy in each section that has files, so SetRoot must run before the path getters; with an
 * empty root a relative setting stays relative to the working directory. On a first start
 * TryEnsureRoot makes the directories and then passes a default Config through TryWriteConfigFile
 * to RenderConfigFile. The small TOML helpers turn single values into text, and RenderConfigFile
 * alone decides their order. EnsureRoot and WriteConfigFile wrap the Try functions and end the
 * process on a failure.
 */
#include "engine/config/config.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "engine/libs/os/os.h"
#include "engine/libs/tempfile/tempfile.h"
#include "engine/types/duration/duration.h"
#include "framework/core/bytes.h"

namespace engine::config {

namespace fe = framework::errors;

// With root "/home/n", "data" gives "/home/n/data" and "/srv/d" comes back unchanged. The parts
// are joined as text: nothing is looked up on disk and ".." is kept. An empty path does not stay
// empty but gives the root with a trailing slash, so a caller for whom empty means "off" must test
// the setting itself first.
std::string rootify(const std::string& path, const std::string& root) {
  if (std::filesystem::path(path).is_absolute()) return path;
  return (std::filesystem::path(root) / path).string();
}

// These getters join at each call and store nothing, so a later change of RootDir or of the
// setting shows in the next call.
std::string BaseConfig::GenesisFile() const { return rootify(Genesis, RootDir); }
std::string BaseConfig::PrivValidatorKeyFile() const { return rootify(PrivValidatorKey, RootDir); }
std::string BaseConfig::PrivValidatorStateFile() const { return rootify(PrivValidatorState, RootDir); }
std::string BaseConfig::NodeKeyFile() const { return rootify(NodeKey, RootDir); }
std::string BaseConfig::DBDir() const { return rootify(DBPath, RootDir); }

namespace {

// "cert.pem" under home "/home/n" becomes "config/cert.pem" and then "/home/n/config/cert.pem". A
// setting that already starts with "config/" would get that directory twice.
std::string configFile(const std::string& file, const std::string& root) {
  if (std::filesystem::path(file).is_absolute()) return file;
  return rootify((std::filesystem::path("config") / file).string(), root);
}

}  // namespace

// An unset certificate or key still yields a non-empty path, the config directory itself. Ask
// IsTLSEnabled, which looks at the raw settings, before using either path.
std::string RPCConfig::CertFile() const { return configFile(TLSCertFile, RootDir); }
std::string RPCConfig::KeyFile() const { return configFile(TLSKeyFile, RootDir); }
std::string P2PConfig::AddrBookFile() const { return rootify(AddrBook, RootDir); }
// An empty wal_dir gives the home directory here, not an empty text; WalEnabled is the test for
// whether there is a log.
std::string MempoolConfig::WalDir() const { return rootify(WalPath, RootDir); }

// Grows linearly with no cap: by default round 0 waits 3s and round 2 waits 3s + 2 * 500ms = 4s.
// The product is counted in 64-bit nanoseconds; the default delta at the highest int32 round is
// about 1.07e18, still within range.
Duration ConsensusConfig::Propose(int32_t round) const { return TimeoutPropose + TimeoutProposeDelta * round; }
Duration ConsensusConfig::Prevote(int32_t round) const { return TimeoutPrevote + TimeoutPrevoteDelta * round; }
Duration ConsensusConfig::Precommit(int32_t round) const { return TimeoutPrecommit + TimeoutPrecommitDelta * round; }

framework::core::Time ConsensusConfig::Commit(framework::core::Time t) const {
  // The whole timeout goes into the nanosecond argument, which can therefore pass one second: .9s
  // plus the default 1s gives 1,900,000,000. This relies on Time::Unix carrying the excess into
  // the seconds. The offset of t is put back at the end, since seconds and nanoseconds alone do
  // not hold it.
  return framework::core::Time::Unix(t.UnixSeconds(), t.Nanosecond() + TimeoutCommit.count()).In(t.Offset());
}

// With empty blocks on, an interval of 0 gives false and one of 5s gives true. With them off the
// interval does not matter.
bool ConsensusConfig::WaitForTxs() const { return !CreateEmptyBlocks || CreateEmptyBlocksInterval > Duration::zero(); }

std::string ConsensusConfig::WalFile() const {
  // A path given to SetWalFile wins and is returned as it is: a relative one is not joined under
  // the home, unlike wal_file below.
  if (!walFile_.empty()) return walFile_;
  return rootify(WalPath, RootDir);
}

// Each of these sections keeps its own copy because its getters see only their own struct. A new
// section with a RootDir must be added here, or its relative files would resolve against an empty
// root. Block sync, storage, the indexer and instrumentation have no RootDir. Returning the Config
// lets a call be chained onto another.
Config& Config::SetRoot(const std::string& root) {
  Base.RootDir = root;
  RPC.RootDir = root;
  P2P.RootDir = root;
  Mempool.RootDir = root;
  StateSync.RootDir = root;
  Consensus.RootDir = root;
  return *this;
}

std::string StateSyncConfig::TempDirPath() const {
  // Without this case rootify would turn the empty setting into the home directory itself. The
  // name "data" is fixed here, so moving db_dir elsewhere does not move the chunks with it.
  if (TempDir.empty()) return rootify("data", RootDir);
  return rootify(TempDir, RootDir);
}

std::string StateSyncConfig::TrustHashBytes() const {
  // Text that does not decode gives an empty string and no error, the same result as an unset
  // trust_hash. That is why validation has to come first.
  return framework::core::HexDecode(TrustHash).value_or(std::string());
}

namespace {

// The host name, read once: every default configuration of a process names
// the node alike.
const std::string& defaultMoniker() {
  static const std::string moniker = [] {
    // The buffer is zeroed and its last byte is never offered to gethostname, so the text ends in
    // a zero even when a long name is cut without one. Where HOST_NAME_MAX is 64, the buffer has
    // 65 bytes and the call may fill 64.
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return std::string("anonymous");
    return std::string(buf);
  }();
  return moniker;
}

void appendHex4(std::string& out, unsigned char c) { fmt::format_to(std::back_inserter(out), "\\u{:04X}", c); }

// A TOML basic string. Texts that users, peers' gentx memos or flags supply
// land here, so a quote or a line break must never end the string early.
std::string tomlString(std::string_view s) {
  std::string out = "\"";
  // The byte must be unsigned. The bytes of a non-ASCII UTF-8 character are 0x80 and above; as a
  // signed char 0xC3 would be -61, pass the test for values below 0x20 and be escaped as a control
  // character. Here such bytes are copied unchanged, so the text must already be UTF-8 for the
  // file to be valid TOML.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      appendHex4(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// A path: also <, >, & and = as \u escapes, so that a path reads back
// unchanged whatever it holds.
std::string tomlPath(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f || c == '<' || c == '>' || c == '&' || c == '=') {
      appendHex4(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// TOML has no type for a length of time, so durations are stored as quoted text. FormatDuration is
// handed a count of nanoseconds, the unit of Duration; a coarser type would need converting first.
std::string duration(Duration d) { return "\"" + engine::types::FormatDuration(d.count()) + "\""; }

std::string boolean(bool b) { return b ? "true" : "false"; }

// ["a", "b", ]: each item followed by ", ".
std::string list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const auto& item : items) {
    out += tomlString(item);
    // TOML allows a comma after the last array item, so the last one needs no special case. An
    // empty vector gives "[]".
    out += ", ";
  }
  out += "]";
  return out;
}

// Puts the separator between items only: "a" and "b" with "," give "a,b", one item stands alone
// and no items give an empty text. Items are copied without escaping, so they must not hold the
// separator themselves, and the caller still has to quote the result for TOML.
std::string StringsJoin(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

// Returns complete lines with the key and the final line break, so the caller appends the result
// directly and does not pass it through kv. The array may span lines, but each peer stays on one,
// as TOML 1.0 asks of an inline table; tomlString keeps line breaks in a host or id from splitting
// it.
std::string bootstrapPeers(const std::vector<LibP2PBootstrapPeer>& peers) {
  if (peers.empty()) return "bootstrap_peers = []\n";
  std::string out = "bootstrap_peers = [\n";
  for (const auto& p : peers) out += "  " + p.ToTOMLInlineString() + ",\n";
  out += "]\n";
  return out;
}

}  // namespace

std::string LibP2PBootstrapPeer::ToTOMLInlineString() const {
  std::string out = "{ host = " + tomlString(Host) + ", id = " + tomlString(ID);
  // Each flag brings its own leading comma because an inline table, unlike an array, may not end
  // with one in TOML 1.0. A flag that is false is left out and relies on the reader's default of
  // false.
  if (Private) out += ", private = true";
  if (Persistent) out += ", persistent = true";
  if (Unconditional) out += ", unconditional = true";
  out += " }";
  return out;
}

// RootDir is still empty in the result; call SetRoot before using a path getter.
Config DefaultConfig() {
  Config c;
  c.Base.Moniker = defaultMoniker();
  return c;
}

std::string TomlString(std::string_view s) { return tomlString(s); }

// The order of the calls carries meaning: a TOML key belongs to the nearest table header above it.
// Base keys must therefore come before [rpc], and a section's own keys before its subtables. A
// field without a line here is lost when the file is written and read back; that holds on purpose
// for RootDir and the test-only p2p fields.
std::string RenderConfigFile(const Config& c) {
  const auto& b = c.Base;
  const auto& r = c.RPC;
  const auto& p = c.P2P;
  const auto& l = p.LibP2P;
  const auto& m = c.Mempool;
  const auto& ss = c.StateSync;
  const auto& cs = c.Consensus;
  std::string o;
  // Text is copied without escaping, so pass fixed comments and headers here, and no setting's
  // value.
  auto line = [&o](std::string_view text) {
    o += text;
    o += '\n';
  };
  // The value must already be TOML: tomlString, tomlPath, duration, boolean, list or num prepares
  // it. A raw text passed here would stand in the file without quotes.
  auto kv = [&o](std::string_view key, const std::string& value) {
    o += key;
    o += " = ";
    o += value;
    o += '\n';
  };
  auto num = [](auto v) { return fmt::format("{}", v); };
  auto banner = [&line](std::string_view title) {
    line("");
    line("#######################################################");
    // The title is padded to 46 columns so that the closing marks line up. A longer title is not
    // cut but pushes them to the right.
    line(fmt::format("###   {:<46}###", title));
    line("#######################################################");
  };

  line("# The consensus engine's settings, in TOML.");
  line("");
  line("# Every path below may be absolute (\"/srv/node/data\") or relative to the");
  line("# home directory (\"data\"). The home directory is chosen by the ZRKHOME");
  line("# environment variable or the --home flag.");
  line("");
  line("# The engine version that wrote this file last; leave it as it is.");
  kv("version", tomlString(b.Version));
  line("");
  line("#######################################################################");
  line("###                        Base settings                            ###");
  line("#######################################################################");
  line("");
  line("# Where the application listens (a TCP or UNIX socket address), or the");
  line("# name of an application built into the program");
  kv("proxy_app", tomlString(b.ProxyApp));
  line("");
  line("# The node's name, for people");
  kv("moniker", tomlString(b.Moniker));
  line("");
  line("# Database backend: goleveldb | pebbledb | memdb");
  line("# * goleveldb: the LevelDB engine; the default");
  line("# * pebbledb: an LSM engine");
  line("# * memdb: in memory only, for tests");
  kv("db_backend", tomlString(b.DBBackend));
  line("");
  line("# Database directory");
  // Paths are written as set, not as DBDir and the other getters resolve them. A relative path so
  // stays relative, and the file still fits after the home is moved.
  kv("db_dir", tomlPath(b.DBPath));
  line("");
  line("# Log level, with per-module entries such as \"consensus:debug,*:info\"");
  kv("log_level", tomlString(b.LogLevel));
  line("");
  line("# Log format: plain (coloured text) or json");
  kv("log_format", tomlString(b.LogFormat));
  line("");
  line("##### files #####");
  line("");
  line("# The genesis document: chain id, first validators, application state");
  kv("genesis_file", tomlPath(b.Genesis));
  line("");
  line("# The validator's signing key");
  kv("priv_validator_key_file", tomlPath(b.PrivValidatorKey));
  line("");
  line("# The validator's last signed height, round and step");
  kv("priv_validator_state_file", tomlPath(b.PrivValidatorState));
  line("");
  line("# Where the node waits for an external signer to connect (tcp://, unix://");
  line("# or noise://); empty signs with the key file above");
  kv("priv_validator_laddr", tomlString(b.PrivValidatorListenAddr));
  line("");
  line("# The key that identifies this node to its peers");
  kv("node_key_file", tomlPath(b.NodeKey));
  line("");
  line("# Transport to the application: socket | grpc");
  kv("aci", tomlString(b.ACI));
  line("");
  line("# Ask the application whether to keep each newly connected peer");
  kv("filter_peers", boolean(b.FilterPeers));
  line("");
  line("# The buffer capacity of the internal event bus; 0 means unbuffered");
  line("# (publishers wait for their subscribers)");
  kv("event_bus_buffer_capacity", num(b.EventBusBufferCapacity));
  line("");
  line("");
  line("#######################################################################");
  line("###                      Component settings                         ###");
  line("#######################################################################");

  banner("RPC Server Configuration Options");
  // This header ends the base keys. Names may repeat from one table to the next: laddr stands here
  // and in [p2p], and version in the base section and in [blocksync].
  line("[rpc]");
  line("");
  line("# Where the RPC server listens (TCP or UNIX socket address)");
  kv("laddr", tomlString(r.ListenAddress));
  line("");
  line("# Origins allowed to make cross-domain requests: none turns CORS off,");
  line("# [\"*\"] allows any origin");
  kv("cors_allowed_origins", list(r.CORSAllowedOrigins));
  line("");
  line("# Methods allowed in cross-domain requests");
  kv("cors_allowed_methods", list(r.CORSAllowedMethods));
  line("");
  line("# Headers beyond the simple ones allowed in cross-domain requests");
  kv("cors_allowed_headers", list(r.CORSAllowedHeaders));
  line("");
  line("# TCP or UNIX socket address for the gRPC broadcast server to listen on; empty turns it off");
  kv("grpc_laddr", tomlString(r.GRPCListenAddress));
  line("");
  line("# Maximum number of simultaneous gRPC connections; 0 means unlimited");
  kv("grpc_max_open_connections", num(r.GRPCMaxOpenConnections));
  line("");
  line("# Serve the unsafe routes (dialling peers, flushing the mempool)");
  kv("unsafe", boolean(r.Unsafe));
  line("");
  line("# Maximum number of simultaneous HTTP and websocket connections; 0 means unlimited");
  line("# Keep it below the process's open-file limit, less the files the node keeps open");
  kv("max_open_connections", num(r.MaxOpenConnections));
  line("");
  line("# Distinct clients that may subscribe to events");
  kv("max_subscription_clients", num(r.MaxSubscriptionClients));
  line("");
  line("# Distinct queries one client may subscribe to");
  kv("max_subscriptions_per_client", num(r.MaxSubscriptionsPerClient));
  line("");
  line("# Events buffered for each subscription before it is dropped (at least 100);");
  line("# a client whose buffer fills is not kept up with");
  kv("experimental_subscription_buffer_size", num(r.SubscriptionBufferSize));
  line("");
  line("# Responses buffered for each websocket client; at least");
  line("# experimental_subscription_buffer_size");
  kv("experimental_websocket_write_buffer_size", num(r.WebSocketWriteBufferSize));
  line("");
  line("# If true, a websocket client that reads too slowly is disconnected");
  line("# instead of losing events");
  kv("experimental_close_on_slow_client", boolean(r.CloseOnSlowClient));
  line("");
  line("# How long broadcast_tx_commit waits for the transaction's block");
  kv("timeout_broadcast_tx_commit", duration(r.TimeoutBroadcastTxCommit));
  line("");
  line("# Maximum number of requests in one JSON-RPC batch; 0 means no limit");
  kv("max_request_batch_size", num(r.MaxRequestBatchSize));
  line("");
  line("# Maximum size of a request body, in bytes");
  kv("max_body_bytes", num(r.MaxBodyBytes));
  line("");
  line("# Maximum size of a request header, in bytes");
  kv("max_header_bytes", num(r.MaxHeaderBytes));
  line("");
  line("# The certificate and private key files of the HTTPS server; both are needed.");
  line("# A relative path lies in the config directory of the home.");
  kv("tls_cert_file", tomlString(r.TLSCertFile));
  line("");
  kv("tls_key_file", tomlString(r.TLSKeyFile));
  line("");
  line("# Where the profiling server listens; empty turns it off");
  kv("pprof_laddr", tomlString(r.PprofListenAddress));

  banner("P2P Configuration Options");
  line("[p2p]");
  line("");
  line("# Where incoming peer connections are accepted");
  kv("laddr", tomlString(p.ListenAddress));
  line("");
  line("# Address to advertise to peers for them to dial; empty means derived from");
  line("# the listener");
  kv("external_address", tomlString(p.ExternalAddress));
  line("");
  line("# Seed nodes, comma-separated (id@host:port)");
  kv("seeds", tomlString(p.Seeds));
  line("");
  line("# Nodes to stay connected to, comma-separated (id@host:port)");
  kv("persistent_peers", tomlString(p.PersistentPeers));
  line("");
  line("# The address book");
  kv("addr_book_file", tomlPath(p.AddrBook));
  line("");
  line("# Strict routability rules for addresses; false for private or local networks");
  kv("addr_book_strict", boolean(p.AddrBookStrict));
  line("");
  line("# Most inbound peers");
  kv("max_num_inbound_peers", num(p.MaxNumInboundPeers));
  line("");
  line("# Most outbound peers, persistent peers not counted");
  kv("max_num_outbound_peers", num(p.MaxNumOutboundPeers));
  line("");
  line("# Node IDs connected to whatever the limits, comma-separated");
  kv("unconditional_peer_ids", tomlString(p.UnconditionalPeerIDs));
  line("");
  line("# Maximum pause when redialing a persistent peer; 0 means exponential backoff");
  kv("persistent_peers_max_dial_period", duration(p.PersistentPeersMaxDialPeriod));
  line("");
  line("# Wait before the messages queued on a connection are flushed");
  kv("flush_throttle_timeout", duration(p.FlushThrottleTimeout));
  line("");
  line("# Largest packet payload, in bytes");
  kv("max_packet_msg_payload_size", num(p.MaxPacketMsgPayloadSize));
  line("");
  line("# Bytes per second sent");
  kv("send_rate", num(p.SendRate));
  line("");
  line("# Bytes per second received");
  kv("recv_rate", num(p.RecvRate));
  line("");
  line("# Run the peer-exchange reactor");
  kv("pex", boolean(p.PexReactor));
  line("");
  line("# Seed mode: crawl the network, answer address requests, then hang up;");
  line("# needs the peer-exchange reactor");
  kv("seed_mode", boolean(p.SeedMode));
  line("");
  line("# Peer IDs never passed on to other peers, comma-separated");
  kv("private_peer_ids", tomlString(p.PrivatePeerIDs));
  line("");
  line("# Accept several peers from one IP address");
  kv("allow_duplicate_ip", boolean(p.AllowDuplicateIP));
  line("");
  line("# Time limits of a peer's handshake and of a dial");
  kv("handshake_timeout", duration(p.HandshakeTimeout));
  kv("dial_timeout", duration(p.DialTimeout));
  line("");
  line("# The libp2p transport over QUIC; when enabled it replaces the TCP transport");
  // The keys of [p2p] itself end here. One added further down would be read as part of a libp2p
  // table.
  line("[p2p.libp2p]");
  kv("enabled", boolean(l.Enabled));
  line("");
  line("# Peers dialled at start: host, id and the private, persistent and");
  line("# unconditional flags");
  o += bootstrapPeers(l.BootstrapPeers);
  line("");
  line("# Worker pools of the reactors, grown while the observed latency stays");
  line("# below threshold_latency");
  line("[p2p.libp2p.scaler]");
  kv("min_workers", num(l.Scaler.MinWorkers));
  kv("max_workers", num(l.Scaler.MaxWorkers));
  kv("threshold_latency", duration(l.Scaler.ThresholdLatency));
  // No override written would read back as the default list: an empty list
  // is said.
  if (l.Scaler.Overrides.empty()) kv("overrides", "[]");
  // Each double-bracket header starts a new element of the array, and the keys after it belong to
  // that element. The default configuration gives one, for MEMPOOL with 8 to 512 workers and
  // 500ms. "overrides = []" must not be written beside these headers, since TOML refuses to extend
  // an array that was given as a value. The scaler's own keys have to stand above the loop.
  for (const auto& ov : l.Scaler.Overrides) {
    line("");
    line("[[p2p.libp2p.scaler.overrides]]");
    kv("reactor", tomlString(ov.Reactor));
    kv("min_workers", num(ov.MinWorkers));
    kv("max_workers", num(ov.MaxWorkers));
    kv("threshold_latency", duration(ov.ThresholdLatency));
  }
  line("");
  line("# Resource limits: disabled | default | custom; the two counts apply in");
  line("# custom mode only");
  // Written after the overrides, this header also closes the last of them, so mode and the counts
  // do not fall into that element.
  line("[p2p.libp2p.limits]");
  kv("mode", tomlString(l.Limits.Mode));
  kv("max_peers", num(l.Limits.MaxPeers));
  kv("max_peer_streams", num(l.Limits.MaxPeerStreams));

  banner("Mempool Configuration Options");
  line("[mempool]");
  line("");
  line("# Kind of transaction pool:");
  line("# - \"flood\": a list with flooding gossip (the default)");
  line("# - \"nop\": no pool; the application stores, spreads and proposes");
  line("#   transactions (create_empty_blocks = false is not supported with it)");
  line("# - \"app\": the application keeps the pool; the engine only relays");
  kv("type", tomlString(m.Type));
  line("");
  line("# Check the remaining transactions against the application after every block");
  kv("recheck", boolean(m.Recheck));
  line("");
  line("# Time the application has, once every recheck request is sent, to answer;");
  line("# later answers are discarded");
  kv("recheck_timeout", duration(m.RecheckTimeout));
  line("");
  line("# Relay transactions to peers");
  kv("broadcast", boolean(m.Broadcast));
  line("");
  line("# Directory of the pool's write-ahead log; empty means no log");
  kv("wal_dir", tomlPath(m.WalPath));
  line("");
  line("# Most transactions held");
  kv("size", num(m.Size));
  line("");
  line("# Most bytes of raw transactions held in total");
  kv("max_txs_bytes", num(m.MaxTxsBytes));
  line("");
  line("# Transactions remembered to filter repeats");
  kv("cache_size", num(m.CacheSize));
  line("");
  line("# Keep invalid transactions in that cache; right when no invalid");
  line("# transaction can ever become valid");
  // This key is spelled with hyphens among neighbours with underscores, as is psql-conn further
  // down. Changing the spelling would make existing files miss the setting.
  kv("keep-invalid-txs-in-cache", boolean(m.KeepInvalidTxsInCache));
  line("");
  line("# Largest single transaction, in bytes");
  kv("max_tx_bytes", num(m.MaxTxBytes));
  line("");
  line("# Maximum size of a batch of transactions to send to a peer, counting one");
  line("# length prefix per transaction; 0 means no limit of its own");
  kv("max_batch_bytes", num(m.MaxBatchBytes));
  line("");
  line("# Gossip to at most this many persistent peers, and to at most this many");
  line("# other peers; 0 means no bound");
  kv("experimental_max_gossip_connections_to_persistent_peers",
     num(m.ExperimentalMaxGossipConnectionsToPersistentPeers));
  kv("experimental_max_gossip_connections_to_non_persistent_peers",
     num(m.ExperimentalMaxGossipConnectionsToNonPersistentPeers));
  line("");
  line("# The \"app\" mempool only: entries of the cache of seen transactions, the");
  line("# byte and gas limits of a reap (0: none), the pause between reaps and the");
  line("# delay after which a transaction is forgotten by the transaction check");
  kv("seen_cache_size", num(m.SeenCacheSize));
  kv("reap_max_bytes", num(m.ReapMaxBytes));
  kv("reap_max_gas", num(m.ReapMaxGas));
  kv("reap_interval", duration(m.ReapInterval));
  kv("check_tx_retry_delay", duration(m.CheckTxRetryDelay));

  banner("State Sync Configuration Options");
  line("[statesync]");
  line("# Start a node without local state from a snapshot offered by peers instead");
  line("# of replaying every block; its block history then begins at the snapshot");
  kv("enable", boolean(ss.Enable));
  line("");
  line("# At least two RPC servers (comma-separated) for the light client that");
  line("# verifies the snapshot, a trusted height with its header hash from a source");
  line("# you trust, and the period within which its validators may be trusted");
  line("# (well below the unbonding time)");
  // The servers form one quoted text, not an array like the CORS lists: "a:1" and "b:2" are
  // written as "a:1,b:2", and no servers as an empty text.
  kv("rpc_servers", tomlString(StringsJoin(ss.RPCServers, ",")));
  kv("trust_height", num(ss.TrustHeight));
  kv("trust_hash", tomlString(ss.TrustHash));
  kv("trust_period", duration(ss.TrustPeriod));
  line("");
  line("# Time spent discovering snapshots before a restore starts");
  kv("discovery_time", duration(ss.DiscoveryTime));
  line("");
  line("# Where a randomly named working directory for chunks is made, absolute or");
  line("# relative to the home directory; empty means the home's data directory");
  kv("temp_dir", tomlString(ss.TempDir));
  line("");
  line("# Wait before a chunk is asked for again, perhaps from another peer");
  kv("chunk_request_timeout", duration(ss.ChunkRequestTimeout));
  line("");
  line("# Concurrent chunk fetchers");
  // The count is written as a string, "4" by default, while max_snapshot_chunks below is a bare
  // number. Digits need no escaping, so plain quotes are enough.
  kv("chunk_fetchers", "\"" + num(ss.ChunkFetchers) + "\"");
  line("");
  line("# The most chunks a snapshot may have");
  kv("max_snapshot_chunks", num(ss.MaxSnapshotChunks));

  banner("Block Sync Configuration Options");
  line("[blocksync]");
  line("");
  line("# Block sync version; v0 is the only one supported");
  kv("version", tomlString(c.BlockSync.Version));
  line("");
  line("# Run block sync and consensus at the same time while catching up");
  kv("adaptive_sync", boolean(c.BlockSync.AdaptiveSync));

  banner("Consensus Configuration Options");
  line("[consensus]");
  line("");
  // Writes WalPath, not WalFile(), so a path set with SetWalFile lasts for the process and does
  // not reach the file.
  kv("wal_file", tomlPath(cs.WalPath));
  line("");
  line("# Wait for a proposal before prevoting nil");
  kv("timeout_propose", duration(cs.TimeoutPropose));
  line("# Added to that wait in each further round");
  kv("timeout_propose_delta", duration(cs.TimeoutProposeDelta));
  line("# Wait after +2/3 prevotes for different blocks or nil");
  kv("timeout_prevote", duration(cs.TimeoutPrevote));
  line("# Added to that wait in each further round");
  kv("timeout_prevote_delta", duration(cs.TimeoutPrevoteDelta));
  line("# Wait after +2/3 precommits for different blocks or nil");
  kv("timeout_precommit", duration(cs.TimeoutPrecommit));
  line("# Added to that wait in each further round");
  kv("timeout_precommit_delta", duration(cs.TimeoutPrecommitDelta));
  line("# Wait after a commit before the next height starts, so that late");
  line("# precommits still arrive");
  kv("timeout_commit", duration(cs.TimeoutCommit));
  line("");
  line("# Recent blocks searched for this node's own signatures before it joins");
  line("# consensus; a hit stops the node (0: no search)");
  kv("double_sign_check_height", num(cs.DoubleSignCheckHeight));
  line("");
  line("# Start the next height as soon as every precommit is in");
  kv("skip_timeout_commit", boolean(cs.SkipTimeoutCommit));
  line("");
  line("# Produce blocks without transactions, and the interval between them");
  kv("create_empty_blocks", boolean(cs.CreateEmptyBlocks));
  kv("create_empty_blocks_interval", duration(cs.CreateEmptyBlocksInterval));
  line("");
  line("# Pauses of the consensus reactor's gossip and majority-query loops");
  kv("peer_gossip_sleep_duration", duration(cs.PeerGossipSleepDuration));
  kv("peer_query_maj23_sleep_duration", duration(cs.PeerQueryMaj23SleepDuration));
  line("");
  line("# The largest accepted difference between a proposed block's time and the local clock");
  kv("block_time_tolerance", duration(cs.BlockTimeTolerance));

  banner("Storage Configuration Options");
  line("[storage]");
  line("");
  line("# Keep only the last block's application responses; block-results queries");
  line("# and re-indexing events need them all");
  kv("discard_aci_responses", boolean(c.Storage.DiscardACIResponses));

  banner("Transaction Indexer Configuration Options");
  line("[tx_index]");
  line("");
  line("# Transaction and block event indexer: \"null\", \"kv\" (the node's own");
  line("# database) or \"psql\"; with kv or psql, tx.height and tx.hash are always");
  line("# indexed");
  kv("indexer", tomlString(c.TxIndex.Indexer));
  line("");
  line("# PostgreSQL connection string for psql:");
  line("#   postgresql://<user>:<password>@<host>:<port>/<db>?<opts>");
  kv("psql-conn", tomlString(c.TxIndex.PsqlConn));

  banner("Instrumentation Configuration Options");
  line("[instrumentation]");
  line("");
  line("# Serve Prometheus metrics under /metrics at prometheus_listen_addr");
  kv("prometheus", boolean(c.Instrumentation.Prometheus));
  line("");
  line("# Where the metrics are served");
  kv("prometheus_listen_addr", tomlString(c.Instrumentation.PrometheusListenAddr));
  line("");
  line("# Most simultaneous connections of the metrics server; 0 means unlimited");
  // The same key as in [rpc], told apart by its table: the default is 3 here and 900 there.
  kv("max_open_connections", num(c.Instrumentation.MaxOpenConnections));
  line("");
  line("# Prefix of the metric names");
  kv("namespace", tomlString(c.Instrumentation.Namespace));
  return o;
}

Error TryWriteConfigFile(const std::string& path, const Config& config) {
  // The text is complete in memory before the write begins. The mode is octal: the owner may
  // write, others may read.
  return engine::libs::tempfile::WriteFileAtomic(path, RenderConfigFile(config), 0644);
}

// std::exit does not unwind the stack, so destructors of the callers' local objects do not run.
// Code that has something to release should call TryWriteConfigFile and handle the error.
void WriteConfigFile(const std::string& path, const Config& config) {
  if (Error err = TryWriteConfigFile(path, config)) {
    std::fprintf(stdout, "MustWriteFile failed: %s\n", err.Message().c_str());
    std::fflush(stdout);
    std::exit(1);
  }
}

Error TryEnsureRoot(const std::string& home) {
  // The home comes first because the other two lie in it: for "/home/n" the list goes on with
  // "/home/n/config" and "/home/n/data". The first failure ends the loop, and directories made
  // before it remain, so a later call starts again from the same list.
  for (const std::string& dir : {home, rootify("config", home), rootify("data", home)}) {
    if (Error err = engine::libs::os::EnsureDir(dir, 0700)) return err;
  }
  const std::string path = rootify("config/config.toml", home);
  // This must follow the loop, as the file is placed in the config directory made there. With a
  // file already present the function succeeds without opening it, so calling it at each start
  // keeps the operator's edits.
  if (!engine::libs::os::FileExists(path)) return TryWriteConfigFile(path, DefaultConfig());
  return {};
}

// Unlike WriteConfigFile, this reports on standard error. It too exits without unwinding, so
// TryEnsureRoot is the one to use where a caller must clean up or add to the message.
void EnsureRoot(const std::string& home) {
  if (Error err = TryEnsureRoot(home)) {
    std::fprintf(stderr, "%s\n", err.Message().c_str());
    std::fflush(stderr);
    std::exit(1);
  }
}

Result<std::unique_ptr<db::DB>> DefaultDBProvider(const DBContext& ctx) {
  // Checked before the configuration is read below, so a context without one gives an error naming
  // the database instead of a null dereference.
  if (ctx.Config == nullptr) return fe::Fail(fe::New("no configuration to open database " + ctx.ID + " with"));
  // The databases share one directory and are told apart by ID: "state" with home "/home/n" and
  // the defaults is opened as goleveldb in "/home/n/data". SetRoot must have run, or a relative
  // db_dir is taken from the working directory.
  return db::NewDB(ctx.ID, ctx.Config->Base.DBBackend, ctx.Config->Base.DBDir());
}

}  // namespace engine::config
