/*
 * Fills a Config from text settings looked up by dotted key, such as p2p.laddr. ReadConfigFile
 * loads the text, DecodeConfigTOML parses it, and DecodeConfig runs a fixed table of keys against
 * a ConfigSource, where the DecodeText overloads turn each text into the type of its field. A key
 * that the source lacks leaves its field untouched, so the caller passes in a Config that already
 * holds the defaults. The first error ends the walk, and fields decoded before it keep their new
 * values, so a failed call can leave the Config partly updated.
 */
#include "engine/config/decode.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <type_traits>

#include <fmt/format.h>

#include "engine/types/duration/duration.h"
#include "framework/core/toml_settings.h"

namespace engine::config {

namespace fe = framework::errors;

// Default for sources that hold a list as one text. A missing key gives nullopt and not an empty
// list, so the caller can tell an unset list from an empty one.
std::optional<std::vector<std::string>> ConfigSource::GetList(std::string_view key) const {
  auto text = Get(key);
  if (!text) return std::nullopt;
  return framework::core::SplitCommaList(*text);
}

// nullopt says that the source cannot present the key as a list of records. Decoder::Records then
// keeps the field, or reports an error if the key has a text.
std::optional<size_t> ConfigSource::Count(std::string_view) const { return std::nullopt; }

namespace {

// The {:?} form quotes and escapes the text, so a line break in a bad value does not split the
// message.
Error badValue(std::string_view key, std::string_view text, std::string_view want) {
  return fe::Newf("cannot decode {} {:?} as {}", key, text, want);
}

std::string trimmed(std::string_view s) {
  // The casts below are needed because isspace is undefined for negative values, which a plain
  // char can hold for a non-ASCII byte. Text made of whitespace alone comes out empty.
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// Strict decimal: an optional sign and digits, nothing else.
bool decimal(const std::string& v, bool allow_minus) {
  // Index of the first digit: 1 after a sign, otherwise 0. Empty text and a lone sign both end
  // with i == v.size() and are refused.
  size_t i = v.empty() || (v[0] != '-' && v[0] != '+') ? 0 : 1;
  if (i == 1 && v[0] == '-' && !allow_minus) return false;
  if (i == v.size()) return false;
  for (; i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return false;
  }
  return true;
}

// Blank text sets the field to 0 and is no error. decimal() checks the form before the conversion,
// so no end pointer is needed and just the range is left to test. On an error the field keeps its
// value.
template <class I>
  requires std::is_integral_v<I>
Error decodeInteger(std::string_view key, const std::string& t, I& field) {
  const std::string v = trimmed(t);
  if (v.empty()) {
    field = 0;
    return {};
  }
  // strtoll and strtoull report overflow through errno but do not clear it on success, so an old
  // value would look like a failure.
  errno = 0;
  if constexpr (std::is_signed_v<I>) {
    if (!decimal(v, true)) return badValue(key, t, "an integer");
    const long long n = std::strtoll(v.c_str(), nullptr, 10);
    // The number is read in 64 bits and then compared with the field's own range: 3000000000 fits
    // a long long but is above the int32_t maximum of 2147483647, so it is refused, not cut down.
    if (errno != 0 || n < std::numeric_limits<I>::min() || n > std::numeric_limits<I>::max()) {
      return badValue(key, t, "an integer");
    }
    field = static_cast<I>(n);
  } else {
    // The file's integers are signed 64-bit: a larger value could be held
    // but never written back.
    constexpr unsigned long long kMax =
        std::min<unsigned long long>(std::numeric_limits<I>::max(), std::numeric_limits<int64_t>::max());
    // The minus sign must be refused before the conversion, because strtoull accepts it and wraps:
    // -1 would turn into the largest value.
    if (!decimal(v, false)) return badValue(key, t, "an unsigned integer");
    const unsigned long long n = std::strtoull(v.c_str(), nullptr, 10);
    // For uint32_t the limit is 4294967295. For uint64_t it is the int64_t maximum,
    // 9223372036854775807.
    if (errno != 0 || n > kMax) return badValue(key, t, fmt::format("an unsigned integer up to {}", kMax));
    field = static_cast<I>(n);
  }
  return {};
}

}  // namespace

// Takes the text as it is, spaces included, and cannot fail. The other overloads trim first.
Error DecodeText(std::string_view, const std::string& t, std::string& field) {
  field = t;
  return {};
}

Error DecodeText(std::string_view key, const std::string& t, bool& field) {
  std::string v = trimmed(t);
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Case is folded above, so TRUE and T count as well. Blank text means false, in line with blank
  // integers being 0, while other words such as yes are errors.
  if (v == "true" || v == "1" || v == "t") {
    field = true;
  } else if (v == "false" || v == "0" || v == "f" || v.empty()) {
    field = false;
  } else {
    return badValue(key, t, "a boolean");
  }
  return {};
}

// Accepts a bare number or a text with units, so 1500000000 means 1.5s. Blank text is not turned
// into zero here: decimal() refuses it and it goes on to ParseDuration.
Error DecodeText(std::string_view key, const std::string& t, Duration& field) {
  const std::string v = trimmed(t);
  // A bare integer is nanoseconds, as a number decoded into a duration is.
  if (decimal(v, true)) {
    errno = 0;
    const long long n = std::strtoll(v.c_str(), nullptr, 10);
    if (errno != 0) return badValue(key, t, "a duration");
    field = Duration(n);
    return {};
  }
  auto d = engine::types::ParseDuration(v);
  if (!d) return badValue(key, t, "a duration");
  field = Duration(*d);
  return {};
}

// The field is taken by non-const reference, so no conversion can happen: an integer field of a
// type without an overload fails to compile instead of being narrowed.
Error DecodeText(std::string_view key, const std::string& text, int32_t& field) { return decodeInteger(key, text, field); }
Error DecodeText(std::string_view key, const std::string& text, int64_t& field) { return decodeInteger(key, text, field); }
Error DecodeText(std::string_view key, const std::string& text, uint32_t& field) { return decodeInteger(key, text, field); }
Error DecodeText(std::string_view key, const std::string& text, uint64_t& field) { return decodeInteger(key, text, field); }

namespace {

// Walks the key table, stopping at the first failure.
class Decoder {
 public:
  // The prefix brings its own trailing dot, as in "rpc.", or is empty for top-level keys. The
  // source is held by reference and must outlive the decoder.
  Decoder(const ConfigSource& source, std::string prefix) : src_(source), prefix_(std::move(prefix)) {}

  template <class T>
  void Field(std::string_view name, T& field) {
    // The error is sticky: after a failure the later calls do nothing. This lets the key table run
    // without a check after each line and still report the first error.
    if (err_) return;
    const std::string& key = keyOf(name);
    // A key that is present with an empty text still gets decoded and can set a number to 0,
    // whereas an absent key keeps the field's value.
    if (auto text = src_.Get(key)) err_ = DecodeText(key, *text, field);
  }

  void List(std::string_view name, std::vector<std::string>& field) {
    if (err_) return;
    // Replaces the whole list, even with an empty one. Nothing is appended to the defaults.
    if (auto items = src_.GetList(prefix_ + std::string(name))) field = std::move(*items);
  }

  // One text in the file: the items are joined and split at each ",".
  void CommaText(std::string_view name, std::vector<std::string>& field) {
    if (err_) return;
    // An array may hold items that contain commas themselves: ["a,b", "c"] is joined to a,b,c and
    // then split into three items.
    auto items = src_.GetList(prefix_ + std::string(name));
    if (!items) return;
    std::string joined;
    for (size_t i = 0; i < items->size(); ++i) {
      if (i > 0) joined += ',';
      joined += (*items)[i];
    }
    field = framework::core::SplitCommaList(joined);
  }

  // A list of records, replaced whole when the source holds one.
  template <class R>
  void Records(std::string_view name, std::vector<R>& field, void (*members)(Decoder&, R&)) {
    if (err_) return;
    const std::string key = prefix_ + std::string(name);
    auto n = src_.Count(key);
    if (!n) {
      // A key that has a text but no count is of the wrong shape, such as a plain string where
      // tables belong. An absent key is no error and keeps the current records.
      if (auto text = src_.Get(key)) err_ = badValue(key, *text, "a list of tables");
      return;
    }
    // Records are built aside and moved in on success, so a failure leaves the field as it was.
    // Each one starts from the defaults of R, not from the record it replaces.
    std::vector<R> out(*n);
    for (size_t i = 0; i < out.size() && !err_; ++i) {
      // Members are looked up by position, so the host of the first peer has the key
      // p2p.libp2p.bootstrap_peers.0.host. A source that returns a count must answer such keys for
      // each index below it.
      Decoder sub(src_, fmt::format("{}.{}.", key, i));
      members(sub, out[i]);
      // Taking over the error of the element ends this loop and also silences the later calls on
      // this decoder.
      err_ = sub.err_;
    }
    if (!err_) field = std::move(out);
  }

  Error Result() const { return err_; }

 private:
  // The full key of a member, built in one buffer kept across the table.
  const std::string& keyOf(std::string_view name) {
    // The next call overwrites this buffer, so the returned reference must be used up before then,
    // as Field does.
    key_.assign(prefix_).append(name);
    return key_;
  }

  const ConfigSource& src_;
  std::string prefix_;
  std::string key_;
  Error err_;
};

// Records calls this once per element through a function pointer, with a decoder whose prefix
// already ends in the element's index.
void overrideMembers(Decoder& d, LibP2PScalerOverride& o) {
  d.Field("reactor", o.Reactor);
  d.Field("min_workers", o.MinWorkers);
  d.Field("max_workers", o.MaxWorkers);
  d.Field("threshold_latency", o.ThresholdLatency);
}

void peerMembers(Decoder& d, LibP2PBootstrapPeer& p) {
  d.Field("host", p.Host);
  d.Field("id", p.ID);
  d.Field("private", p.Private);
  d.Field("persistent", p.Persistent);
  d.Field("unconditional", p.Unconditional);
}

// The key table, in the file's order.
void decodeAll(const ConfigSource& src, Config& c, Error& err) {
  // Each section gets its own decoder, and its result is checked before the next one starts. An
  // error in rpc therefore leaves p2p and the sections after it untouched.
  Decoder b(src, "");
  auto& base = c.Base;
  b.Field("version", base.Version);
  b.Field("proxy_app", base.ProxyApp);
  b.Field("moniker", base.Moniker);
  b.Field("db_backend", base.DBBackend);
  b.Field("db_dir", base.DBPath);
  b.Field("log_level", base.LogLevel);
  b.Field("log_format", base.LogFormat);
  b.Field("genesis_file", base.Genesis);
  b.Field("priv_validator_key_file", base.PrivValidatorKey);
  b.Field("priv_validator_state_file", base.PrivValidatorState);
  b.Field("priv_validator_laddr", base.PrivValidatorListenAddr);
  b.Field("node_key_file", base.NodeKey);
  b.Field("aci", base.ACI);
  b.Field("filter_peers", base.FilterPeers);
  b.Field("event_bus_buffer_capacity", base.EventBusBufferCapacity);
  if ((err = b.Result())) return;

  Decoder r(src, "rpc.");
  auto& rpc = c.RPC;
  r.Field("laddr", rpc.ListenAddress);
  // An array's items arrive one by one through List, so an item with a comma in it stays whole,
  // which CommaText would split.
  r.List("cors_allowed_origins", rpc.CORSAllowedOrigins);
  r.List("cors_allowed_methods", rpc.CORSAllowedMethods);
  r.List("cors_allowed_headers", rpc.CORSAllowedHeaders);
  r.Field("grpc_laddr", rpc.GRPCListenAddress);
  r.Field("grpc_max_open_connections", rpc.GRPCMaxOpenConnections);
  r.Field("unsafe", rpc.Unsafe);
  r.Field("max_open_connections", rpc.MaxOpenConnections);
  r.Field("max_subscription_clients", rpc.MaxSubscriptionClients);
  r.Field("max_subscriptions_per_client", rpc.MaxSubscriptionsPerClient);
  r.Field("experimental_subscription_buffer_size", rpc.SubscriptionBufferSize);
  r.Field("experimental_websocket_write_buffer_size", rpc.WebSocketWriteBufferSize);
  r.Field("experimental_close_on_slow_client", rpc.CloseOnSlowClient);
  r.Field("timeout_broadcast_tx_commit", rpc.TimeoutBroadcastTxCommit);
  r.Field("max_request_batch_size", rpc.MaxRequestBatchSize);
  r.Field("max_body_bytes", rpc.MaxBodyBytes);
  r.Field("max_header_bytes", rpc.MaxHeaderBytes);
  r.Field("tls_cert_file", rpc.TLSCertFile);
  r.Field("tls_key_file", rpc.TLSKeyFile);
  r.Field("pprof_laddr", rpc.PprofListenAddress);
  if ((err = r.Result())) return;

  Decoder p(src, "p2p.");
  auto& p2p = c.P2P;
  p.Field("laddr", p2p.ListenAddress);
  p.Field("external_address", p2p.ExternalAddress);
  p.Field("seeds", p2p.Seeds);
  p.Field("persistent_peers", p2p.PersistentPeers);
  p.Field("addr_book_file", p2p.AddrBook);
  p.Field("addr_book_strict", p2p.AddrBookStrict);
  p.Field("max_num_inbound_peers", p2p.MaxNumInboundPeers);
  p.Field("max_num_outbound_peers", p2p.MaxNumOutboundPeers);
  p.Field("unconditional_peer_ids", p2p.UnconditionalPeerIDs);
  p.Field("persistent_peers_max_dial_period", p2p.PersistentPeersMaxDialPeriod);
  p.Field("flush_throttle_timeout", p2p.FlushThrottleTimeout);
  p.Field("max_packet_msg_payload_size", p2p.MaxPacketMsgPayloadSize);
  p.Field("send_rate", p2p.SendRate);
  p.Field("recv_rate", p2p.RecvRate);
  p.Field("pex", p2p.PexReactor);
  p.Field("seed_mode", p2p.SeedMode);
  p.Field("private_peer_ids", p2p.PrivatePeerIDs);
  p.Field("allow_duplicate_ip", p2p.AllowDuplicateIP);
  p.Field("handshake_timeout", p2p.HandshakeTimeout);
  p.Field("dial_timeout", p2p.DialTimeout);
  auto& l = p2p.LibP2P;
  // The nested libp2p tables are reached by spelling out the rest of the path in the name, so they
  // share the p2p decoder and its error check.
  p.Field("libp2p.enabled", l.Enabled);
  p.Records("libp2p.bootstrap_peers", l.BootstrapPeers, &peerMembers);
  p.Field("libp2p.scaler.min_workers", l.Scaler.MinWorkers);
  p.Field("libp2p.scaler.max_workers", l.Scaler.MaxWorkers);
  p.Field("libp2p.scaler.threshold_latency", l.Scaler.ThresholdLatency);
  p.Records("libp2p.scaler.overrides", l.Scaler.Overrides, &overrideMembers);
  p.Field("libp2p.limits.mode", l.Limits.Mode);
  p.Field("libp2p.limits.max_peers", l.Limits.MaxPeers);
  p.Field("libp2p.limits.max_peer_streams", l.Limits.MaxPeerStreams);
  if ((err = p.Result())) return;

  Decoder m(src, "mempool.");
  auto& mp = c.Mempool;
  m.Field("type", mp.Type);
  m.Field("recheck", mp.Recheck);
  m.Field("recheck_timeout", mp.RecheckTimeout);
  m.Field("broadcast", mp.Broadcast);
  m.Field("wal_dir", mp.WalPath);
  m.Field("size", mp.Size);
  m.Field("max_txs_bytes", mp.MaxTxsBytes);
  m.Field("cache_size", mp.CacheSize);
  // Written with hyphens, as psql-conn is further down, unlike the keys around it. Lookup is by
  // exact text, so an underscore here would leave the setting unread.
  m.Field("keep-invalid-txs-in-cache", mp.KeepInvalidTxsInCache);
  m.Field("max_tx_bytes", mp.MaxTxBytes);
  m.Field("max_batch_bytes", mp.MaxBatchBytes);
  m.Field("experimental_max_gossip_connections_to_persistent_peers",
          mp.ExperimentalMaxGossipConnectionsToPersistentPeers);
  m.Field("experimental_max_gossip_connections_to_non_persistent_peers",
          mp.ExperimentalMaxGossipConnectionsToNonPersistentPeers);
  m.Field("seen_cache_size", mp.SeenCacheSize);
  m.Field("reap_max_bytes", mp.ReapMaxBytes);
  m.Field("reap_max_gas", mp.ReapMaxGas);
  m.Field("reap_interval", mp.ReapInterval);
  m.Field("check_tx_retry_delay", mp.CheckTxRetryDelay);
  if ((err = m.Result())) return;

  Decoder s(src, "statesync.");
  auto& ss = c.StateSync;
  s.Field("enable", ss.Enable);
  // The file holds the servers as one text, such as "a,b", and the field holds them as separate
  // items.
  s.CommaText("rpc_servers", ss.RPCServers);
  s.Field("trust_height", ss.TrustHeight);
  s.Field("trust_hash", ss.TrustHash);
  s.Field("trust_period", ss.TrustPeriod);
  s.Field("discovery_time", ss.DiscoveryTime);
  s.Field("temp_dir", ss.TempDir);
  s.Field("chunk_request_timeout", ss.ChunkRequestTimeout);
  s.Field("chunk_fetchers", ss.ChunkFetchers);
  s.Field("max_snapshot_chunks", ss.MaxSnapshotChunks);
  if ((err = s.Result())) return;

  Decoder bs(src, "blocksync.");
  bs.Field("version", c.BlockSync.Version);
  bs.Field("adaptive_sync", c.BlockSync.AdaptiveSync);
  if ((err = bs.Result())) return;

  Decoder k(src, "consensus.");
  auto& cs = c.Consensus;
  k.Field("wal_file", cs.WalPath);
  k.Field("timeout_propose", cs.TimeoutPropose);
  k.Field("timeout_propose_delta", cs.TimeoutProposeDelta);
  k.Field("timeout_prevote", cs.TimeoutPrevote);
  k.Field("timeout_prevote_delta", cs.TimeoutPrevoteDelta);
  k.Field("timeout_precommit", cs.TimeoutPrecommit);
  k.Field("timeout_precommit_delta", cs.TimeoutPrecommitDelta);
  k.Field("timeout_commit", cs.TimeoutCommit);
  k.Field("double_sign_check_height", cs.DoubleSignCheckHeight);
  k.Field("skip_timeout_commit", cs.SkipTimeoutCommit);
  k.Field("create_empty_blocks", cs.CreateEmptyBlocks);
  k.Field("create_empty_blocks_interval", cs.CreateEmptyBlocksInterval);
  k.Field("peer_gossip_sleep_duration", cs.PeerGossipSleepDuration);
  k.Field("peer_query_maj23_sleep_duration", cs.PeerQueryMaj23SleepDuration);
  k.Field("block_time_tolerance", cs.BlockTimeTolerance);
  if ((err = k.Result())) return;

  Decoder st(src, "storage.");
  st.Field("discard_aci_responses", c.Storage.DiscardACIResponses);
  if ((err = st.Result())) return;

  Decoder t(src, "tx_index.");
  t.Field("indexer", c.TxIndex.Indexer);
  t.Field("psql-conn", c.TxIndex.PsqlConn);
  if ((err = t.Result())) return;

  Decoder in(src, "instrumentation.");
  auto& ins = c.Instrumentation;
  in.Field("prometheus", ins.Prometheus);
  in.Field("prometheus_listen_addr", ins.PrometheusListenAddr);
  in.Field("max_open_connections", ins.MaxOpenConnections);
  in.Field("namespace", ins.Namespace);
  // No section follows, so this result, success included, is the outcome of the whole walk.
  err = in.Result();
}

// The settings of a parsed TOML text.
class TOMLSource final : public ConfigSource {
 public:
  explicit TOMLSource(const framework::core::TOMLSettings& s) : s_(s) {}
  std::optional<std::string> Get(std::string_view key) const override {
    auto it = s_.find(key);
    if (it == s_.end()) return std::nullopt;
    return it->second.Text;
  }
  std::optional<std::vector<std::string>> GetList(std::string_view key) const override {
    auto it = s_.find(key);
    if (it == s_.end()) return std::nullopt;
    // An array gives its parsed items, and any other value falls back to splitting its text, so
    // ["a", "b"] and "a,b" both read as two items.
    if (it->second.Items) return it->second.Items;
    return ConfigSource::GetList(key);
  }
  std::optional<size_t> Count(std::string_view key) const override {
    auto it = s_.find(key);
    // A count is given for an array made up of tables, or for an empty array. That makes
    // bootstrap_peers = [] clear the list, while an array of strings gives nullopt.
    if (it == s_.end() || !it->second.Items || !(it->second.AllTables || it->second.Elements == 0)) return std::nullopt;
    return it->second.Elements;
  }

 private:
  const framework::core::TOMLSettings& s_;
};

}  // namespace

// Success means that the values present had the right form and integer range, not that the
// settings fit together.
Error DecodeConfig(const ConfigSource& source, Config& config) {
  Error err;
  decodeAll(source, config, err);
  return err;
}

Error DecodeConfigTOML(std::string_view text, Config& config) {
  auto parsed = framework::core::ParseTOMLSettings(text);
  // A parse error returns before any field is touched, unlike a decoding error.
  if (!parsed) return parsed.error();
  // The temporary source lives until the call returns and parsed outlives it, so the references
  // kept by TOMLSource and the decoders stay valid.
  return DecodeConfig(TOMLSource(*parsed), config);
}

Error ReadConfigFile(const std::string& path, Config& config) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fe::Newf("failed to read in {}: open {}: {}", path, path, std::strerror(errno));
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return fe::Newf("failed to read in {}: read {}: {}", path, path, std::strerror(errno));
  if (Error err = DecodeConfigTOML(text.str(), config)) {
    // Puts the path in front of the message and passes the original error along as the cause.
    return fe::WithCause(fmt::format("failed to read in {}: {}", path, err.Message()), err);
  }
  return {};
}

}  // namespace engine::config
