// The rules of ValidateBasic, section by section, each in its order: the
// first failure is the one reported.
#include <fmt/format.h>

#include "engine/config/config.h"
#include "engine/types/errors/errors.h"

namespace engine::config {

namespace fe = framework::errors;
using engine::types::errors::ErrInvalidField;
using engine::types::errors::ErrNegativeField;
using engine::types::errors::ErrRequiredField;

// A named constant, so a caller can recognise this failure with fe::Is even after
// Config::ValidateBasic has wrapped it in its section. The minimum is formatted into the text
// once, when the constant is initialised; with a minimum of 100 it ends in ">= 100".
const Error ErrSubscriptionBufferSizeInvalid =
    fe::Newf("experimental_subscription_buffer_size must be >= {}", kMinSubscriptionBufferSize);
const Error ErrNotEnoughRPCServers = fe::New("at least two rpc_servers entries are required");
const Error ErrEmptyRPCServerEntry = fe::New("found empty rpc_servers entry");
const Error ErrInsufficientDiscoveryTime = fe::New("snapshot discovery time must be at least five seconds");
const Error ErrInsufficientChunkRequestTimeout =
    fe::New("timeout for re-requesting a chunk (chunk_request_timeout) is less than 5 seconds");

Error ErrInSection::New(std::string section, Error err) {
  return Error(std::make_shared<ErrInSection>(std::move(section), std::move(err)));
}

// Err is expected to hold a failure, since its text becomes the tail of the message.
// Config::ValidateBasic keeps to this by wrapping a section's result only after testing that it is
// set.
std::string ErrInSection::Message() const { return fmt::format("error in [{}] section: {}", Section, Err.Message()); }

// The allowed versions are joined by spaces inside one pair of brackets, so a list holding only
// "v0" reads "[v0]".
std::string ErrDeprecatedBlocksyncVersion::Message() const {
  return fmt::format("blocksync version {} has been deprecated. Please use [{}] instead", Version,
                     fmt::join(Allowed, " "));
}

std::string ErrUnknownBlocksyncVersion::Message() const { return "unknown blocksync version " + Version; }

namespace {

using namespace std::chrono_literals;

// Plain range comparisons keep the test to ASCII, whatever the locale, and accept a negative char
// value, which std::isdigit must not be given.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentChar(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// Dot-separated identifiers of [0-9A-Za-z-], none empty; with `numeric_rule`,
// an all-digit identifier has no leading zero.
bool identifiers(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    // Without a further dot the count is npos and the rest of the text is the last identifier.
    // "rc.1" yields "rc" and then "1".
    const std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // This catches a leading, doubled or trailing dot. In "a..b" the second identifier is empty;
    // after a trailing dot, start equals the size, which substr still accepts and answers with an
    // empty view.
    if (id.empty()) return false;
    bool digits = true;
    for (char c : id) {
      if (!isIdentChar(c)) return false;
      digits = digits && isDigit(c);
    }
    // "01" is refused, while "0" passes by its length and "0a" passes because it is not all
    // digits. Build metadata is checked without this rule, so "+001" is accepted.
    if (numeric_rule && digits && id.size() > 1 && id.front() == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Semantic Versioning 2.0.0, the whole text: major.minor.patch without
// leading zeros, then an optional "-pre.release" and "+build.metadata".
bool isSemVer(std::string_view v) {
  // The build part is cut off first because it may itself contain hyphens: in "1.2.3+a-b", looking
  // for the hyphen first would split inside the build. A second plus sign stays in the build text
  // and fails there, as it is no identifier character.
  std::string_view build, pre;
  if (size_t plus = v.find('+'); plus != std::string_view::npos) {
    build = v.substr(plus + 1);
    if (!identifiers(build, false)) return false;
    v = v.substr(0, plus);
  }
  // Only the first hyphen separates; later ones belong to the pre-release. "1.2.3-0a.x-y" gives
  // the pre-release "0a.x-y" and leaves "1.2.3" for the loop below.
  if (size_t dash = v.find('-'); dash != std::string_view::npos) {
    pre = v.substr(dash + 1);
    if (!identifiers(pre, true)) return false;
    v = v.substr(0, dash);
  }
  int parts = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = v.find('.', start);
    const std::string_view n = v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // "1.02.0" fails here on "02", whereas a lone "0" is allowed. Signs, spaces and a "v" prefix
    // are left to the digit check that follows.
    if (n.empty() || (n.size() > 1 && n.front() == '0')) return false;
    for (char c : n) {
      if (!isDigit(c)) return false;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 3;
}

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The hexadecimal decoder's verdict on a text, in its words.
Error hexError(std::string_view s) {
  // The characters are examined before the length, so a text with both faults is reported for its
  // first bad byte. "0aXY" names 'X', and "0a1" reaches the length check with 3 digits. An empty
  // text passes, so a caller that needs a value must test for that itself.
  for (char ch : s) {
    if (isHexDigit(ch)) continue;
    // Where char is signed, a byte above 0x7f would be negative; the cast keeps the range test and
    // the hexadecimal number correct. Only printable ASCII is also shown in quotes, so 'X' gives
    // "U+0058 'X'" and a newline gives just "U+000A".
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7f) return fe::Newf("encoding/hex: invalid byte: U+{:04X} '{}'", c, ch);
    return fe::Newf("encoding/hex: invalid byte: U+{:04X}", c);
  }
  if (s.size() % 2 != 0) return fe::New("encoding/hex: odd length hex string");
  return {};
}

// The first negative value of the list, as the negative-field error of its key.
template <class T>
Error firstNegative(std::initializer_list<std::pair<const char*, T>> fields) {
  // The order of the list is the order of reporting. T{} is zero for both integers and durations,
  // so zero itself passes. Callers must spell out T, because it cannot be deduced from nested
  // braces.
  for (const auto& [key, value] : fields) {
    if (value < T{}) return ErrNegativeField::New(key);
  }
  return {};
}

// Shared by the scaler and its overrides; the prefix must end in a dot, as the key is appended
// directly. Both signs are checked before the two bounds are compared, so a maximum of -1 is
// reported as negative and not as a bad range. Equal bounds pass: 7 and 7 is valid, 4 and 3 is
// not.
Error scalerValues(const std::string& prefix, int64_t min_workers, int64_t max_workers, Duration threshold) {
  if (min_workers < 0) return ErrNegativeField::New(prefix + "min_workers");
  if (max_workers < 0) return ErrNegativeField::New(prefix + "max_workers");
  if (max_workers < min_workers) return ErrInvalidField::New(prefix + "min_workers", "must be less than max_workers");
  if (threshold < Duration::zero()) return ErrNegativeField::New(prefix + "threshold_latency");
  return {};
}

}  // namespace

// An empty Error means success here and in the other sections. An empty version is accepted, while
// any other text must be a full semantic version. The log format is compared exactly, so "JSON" is
// refused.
Error BaseConfig::ValidateBasic() const {
  if (!Version.empty() && !isSemVer(Version)) return fe::Newf("invalid version string: {}", Version);
  if (LogFormat != "plain" && LogFormat != "json") return fe::New("unknown log_format (must be 'plain' or 'json')");
  if (EventBusBufferCapacity < 0) {
    return fe::Newf("event_bus_buffer_capacity must be >= 0, got {}", EventBusBufferCapacity);
  }
  return {};
}

Error RPCConfig::ValidateBasic() const {
  if (GRPCMaxOpenConnections < 0) return fe::New("grpc_max_open_connections can't be negative");
  if (Error e = firstNegative<int64_t>({{"max_open_connections", MaxOpenConnections},
                                        {"max_subscription_clients", MaxSubscriptionClients},
                                        {"max_subscriptions_per_client", MaxSubscriptionsPerClient}})) {
    return e;
  }
  // The minimum is tested before the relation between the two buffers. With 99 and a websocket
  // buffer of 50 both rules are broken, and the subscription buffer is the one reported. Equal
  // sizes satisfy the relation.
  if (SubscriptionBufferSize < kMinSubscriptionBufferSize) return ErrSubscriptionBufferSizeInvalid;
  if (WebSocketWriteBufferSize < SubscriptionBufferSize) {
    return fe::Newf("experimental_websocket_write_buffer_size must be >= experimental_subscription_buffer_size ({})",
                    SubscriptionBufferSize);
  }
  if (TimeoutBroadcastTxCommit < Duration::zero()) return ErrNegativeField::New("timeout_broadcast_tx_commit");
  if (MaxRequestBatchSize < 0) return fe::New("max_request_batch_size can't be negative");
  return firstNegative<int64_t>({{"max_body_bytes", MaxBodyBytes}, {"max_header_bytes", MaxHeaderBytes}});
}

Error LibP2PScaler::ValidateBasic() const {
  const std::string prefix = "p2p.libp2p.scaler.";
  if (Error e = scalerValues(prefix, MinWorkers, MaxWorkers, ThresholdLatency)) return e;
  for (size_t i = 0; i < Overrides.size(); ++i) {
    const auto& o = Overrides[i];
    // The zero-based index becomes part of the key, so the second entry's fields are reported
    // under "p2p.libp2p.scaler.overrides.1.".
    const std::string at = fmt::format("{}overrides.{}.", prefix, i);
    if (o.Reactor.empty()) return ErrRequiredField::New(at + "reactor");
    if (Error e = scalerValues(at, o.MinWorkers, o.MaxWorkers, o.ThresholdLatency)) return e;
  }
  return {};
}

Error LibP2PLimits::ValidateBasic() const {
  const std::string prefix = "p2p.libp2p.limits.";
  if (Mode.empty()) return ErrRequiredField::New(prefix + "mode");
  if (Mode != "disabled" && Mode != "default" && Mode != "custom") {
    return ErrInvalidField::New(prefix + "mode", "must be one of: disabled, default, custom");
  }
  // Negative limits are refused in each of the three modes, even "disabled". A zero counts as a
  // missing value only in "custom" mode, which therefore needs both limits to be positive.
  if (MaxPeers < 0) return ErrNegativeField::New(prefix + "max_peers");
  if (MaxPeerStreams < 0) return ErrNegativeField::New(prefix + "max_peer_streams");
  if (Mode == "custom") {
    if (MaxPeers == 0) return ErrRequiredField::New(prefix + "max_peers");
    if (MaxPeerStreams == 0) return ErrRequiredField::New(prefix + "max_peer_streams");
  }
  return {};
}

// Enabled is not consulted here; P2PConfig makes that decision before calling. A direct caller
// thus gets the full check either way. Bootstrap peers come first, then the scaler, then the
// limits.
Error LibP2PConfig::ValidateBasic() const {
  for (size_t i = 0; i < BootstrapPeers.size(); ++i) {
    if (BootstrapPeers[i].Host.empty()) return ErrRequiredField::New(fmt::format("p2p.libp2p.bootstrap_peers.{}.host", i));
    if (BootstrapPeers[i].ID.empty()) return ErrRequiredField::New(fmt::format("p2p.libp2p.bootstrap_peers.{}.id", i));
  }
  if (Error e = Scaler.ValidateBasic()) return e;
  return Limits.ValidateBasic();
}

Error P2PConfig::ValidateBasic() const {
  if (Error e = firstNegative<int64_t>({{"max_num_inbound_peers", MaxNumInboundPeers},
                                        {"max_num_outbound_peers", MaxNumOutboundPeers}})) {
    return e;
  }
  // Durations need a separate call because one list holds a single value type. Splitting the
  // integers around them keeps the intended order of reporting.
  if (Error e = firstNegative<Duration>({{"flush_throttle_timeout", FlushThrottleTimeout},
                                         {"persistent_peers_max_dial_period", PersistentPeersMaxDialPeriod}})) {
    return e;
  }
  if (Error e = firstNegative<int64_t>({{"max_packet_msg_payload_size", MaxPacketMsgPayloadSize},
                                        {"send_rate", SendRate},
                                        {"recv_rate", RecvRate}})) {
    return e;
  }
  if (LibP2P.Enabled) return LibP2P.ValidateBasic();
  return {};
}

Error MempoolConfig::ValidateBasic() const {
  if (!Type.empty() && Type != "flood" && Type != "app" && Type != "nop") {
    // The debug format quotes and escapes the value, so a type holding a quotation mark is printed
    // with a backslash before it.
    return fe::Newf("unknown mempool type: {:?}", Type);
  }
  if (Error e = firstNegative<int64_t>(
          {{"size", Size}, {"max_txs_bytes", MaxTxsBytes}, {"cache_size", CacheSize}, {"max_tx_bytes", MaxTxBytes}})) {
    return e;
  }
  if (ExperimentalMaxGossipConnectionsToPersistentPeers < 0) {
    return fe::New("experimental_max_gossip_connections_to_persistent_peers can't be negative");
  }
  if (ExperimentalMaxGossipConnectionsToNonPersistentPeers < 0) {
    return fe::New("experimental_max_gossip_connections_to_non_persistent_peers can't be negative");
  }
  // These settings matter only to the "app" type; with another type even negative values pass. A
  // negative seen cache is reported before the reap interval but a zero one after it, so if both
  // settings are zero the reap interval is named.
  if (Type == "app") {
    if (SeenCacheSize < 0) return ErrNegativeField::New("seen_cache_size");
    if (ReapInterval <= Duration::zero()) return fe::New("reap_interval must be positive when mempool type is \"app\"");
    if (SeenCacheSize == 0) return fe::New("seen_cache_size must be positive when mempool type is \"app\"");
    if (CheckTxRetryDelay <= Duration::zero()) {
      return fe::New("check_tx_retry_delay must be positive when mempool type is \"app\"");
    }
  }
  return {};
}

Error StateSyncConfig::ValidateBasic() const {
  // With state sync off nothing below is examined, so incomplete settings may stay in the
  // configuration.
  if (!Enable) return {};
  if (RPCServers.empty()) return ErrRequiredField::New("rpc_servers");
  if (RPCServers.size() < 2) return ErrNotEnoughRPCServers;
  for (const auto& server : RPCServers) {
    if (server.empty()) return ErrEmptyRPCServerEntry;
  }
  // Zero is let through as a special value; anything else below five seconds fails, including
  // 4.9s. The chunk request timeout below has no such exception, and zero fails there.
  if (DiscoveryTime != Duration::zero() && DiscoveryTime < 5s) return ErrInsufficientDiscoveryTime;
  if (TrustPeriod <= Duration::zero()) return ErrRequiredField::New("trusted_period");
  if (TrustHeight <= 0) return ErrRequiredField::New("trusted_height");
  if (TrustHash.empty()) return ErrRequiredField::New("trusted_hash");
  // The decoder's text is joined into the message while its error is kept as the cause. The empty
  // hash has to be handled before this, because hexError accepts it.
  if (Error e = hexError(TrustHash)) return fe::WithCause("invalid trusted_hash: " + e.Message(), e);
  if (ChunkRequestTimeout < 5s) return ErrInsufficientChunkRequestTimeout;
  if (ChunkFetchers <= 0) return ErrRequiredField::New("chunk_fetchers");
  if (MaxSnapshotChunks == 0) return ErrRequiredField::New("max_snapshot_chunks");
  return {};
}

Error BlockSyncConfig::ValidateBasic() const {
  // Matching is exact, so "V0" and an empty version both end as unknown. For "v1" and "v2" the
  // error carries the version and the allowed list as fields, which callers can read without
  // parsing the text.
  if (Version == "v0") return {};
  if (Version == "v1" || Version == "v2") {
    return Error(std::make_shared<ErrDeprecatedBlocksyncVersion>(Version, std::vector<std::string>{"v0"}));
  }
  return Error(std::make_shared<ErrUnknownBlocksyncVersion>(Version));
}

Error ConsensusConfig::ValidateBasic() const {
  if (Error e = firstNegative<Duration>({{"timeout_propose", TimeoutPropose},
                                         {"timeout_propose_delta", TimeoutProposeDelta},
                                         {"timeout_prevote", TimeoutPrevote},
                                         {"timeout_prevote_delta", TimeoutPrevoteDelta},
                                         {"timeout_precommit", TimeoutPrecommit},
                                         {"timeout_precommit_delta", TimeoutPrecommitDelta},
                                         {"timeout_commit", TimeoutCommit},
                                         {"create_empty_blocks_interval", CreateEmptyBlocksInterval},
                                         {"peer_gossip_sleep_duration", PeerGossipSleepDuration},
                                         {"peer_query_maj23_sleep_duration", PeerQueryMaj23SleepDuration}})) {
    return e;
  }
  if (DoubleSignCheckHeight < 0) return ErrNegativeField::New("double_sign_check_height");
  // Unlike the durations above, where zero is valid, the tolerance must be at least one tick.
  if (BlockTimeTolerance <= Duration::zero()) return fe::New("block_time_tolerance must be positive");
  return {};
}

Error InstrumentationConfig::ValidateBasic() const {
  if (MaxOpenConnections < 0) return ErrNegativeField::New("max_open_connections");
  return {};
}

Error Config::ValidateBasic() const {
  if (Error e = Base.ValidateBasic()) return e;
  // Building the array runs the checks of all these sections up front; its order then decides
  // which failure is reported. The base section has already returned its error without a section
  // wrapper.
  const std::pair<const char*, Error> sections[] = {
      {"rpc", RPC.ValidateBasic()},
      {"p2p", P2P.ValidateBasic()},
      {"mempool", Mempool.ValidateBasic()},
      {"statesync", StateSync.ValidateBasic()},
      {"blocksync", BlockSync.ValidateBasic()},
      {"consensus", Consensus.ValidateBasic()},
      {"instrumentation", Instrumentation.ValidateBasic()},
  };
  for (const auto& [name, err] : sections) {
    if (err) return ErrInSection::New(name, err);
  }
  // This rule spans two sections, so it belongs to neither and its error is not wrapped. It is
  // reached only when each section is valid by itself.
  if (!Consensus.CreateEmptyBlocks && Mempool.Type == "nop") {
    return fe::New("`nop` mempool does not support create_empty_blocks = false");
  }
  return {};
}

}  // namespace engine::config
