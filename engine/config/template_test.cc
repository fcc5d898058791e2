/*
 * Checks that a Config survives being written as config.toml, judged two ways. Model builds a JSON
 * text of the values each key must hold, and a Python script compares the rendered file with it,
 * so an error shared by the project's own writer and reader still shows. RoundTrip renders a
 * Config and decodes it back over the defaults, and the result must equal the original.
 * EveryKeyChanged supplies the Config that makes a lost or swapped key visible in both. The last
 * two tests feed the reader broken files and loosely typed values and compare its exact error
 * texts.
 */
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/config/config.h"
#include "engine/config/decode.h"
#include "engine/types/duration/duration.h"

namespace engine::config {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// ---- the model: what every written key must hold, as JSON ----

std::string S(std::string_view s) {
  // Builds a JSON string literal by hand. Only the quote, the backslash and bytes below 0x20 need
  // escaping in JSON; UTF-8 bytes and 0x7f go through as they are. The loop variable is unsigned
  // because with a signed char the bytes from 0x80 up would be negative, pass the test for below
  // 0x20 and be escaped wrongly.
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += static_cast<char>(c);
    } else if (c < 0x20) {
      o += fmt::format("\\u{:04x}", c);
    } else {
      o += static_cast<char>(c);
    }
  }
  return o + "\"";
}
// Takes a signed 64-bit value, so the unsigned reap limits are cast by their callers; a value
// above 2^63 - 1 would come out negative.
std::string I(int64_t v) { return std::to_string(v); }
std::string B(bool b) { return b ? "true" : "false"; }
// A duration is modelled as quoted text rather than a number, in the form FormatDuration gives its
// nanosecond count.
std::string D(Duration d) { return S(engine::types::FormatDuration(d.count())); }
std::string L(const std::vector<std::string>& items) {
  std::vector<std::string> q;
  // Items are quoted before joining, so a comma or quote inside an item cannot be taken for a
  // separator. An empty list gives "[]".
  for (const auto& i : items) q.push_back(S(i));
  return "[" + fmt::format("{}", fmt::join(q, ", ")) + "]";
}
// Only the keys are quoted here. The values go in verbatim, so each must already be JSON text from
// S, I, B, D, L or a nested O. Members keep the order given, and a repeated key is not caught.
std::string O(const std::vector<std::pair<std::string, std::string>>& members) {
  std::vector<std::string> m;
  for (const auto& [k, v] : members) m.push_back(S(k) + ": " + v);
  return "{" + fmt::format("{}", fmt::join(m, ", ")) + "}";
}

// The keys are spelled as in the file, which often differs from the member names: DBPath is
// "db_dir", and WalPath is "wal_dir" under mempool but "wal_file" under consensus. They are typed
// out by hand and not taken from the decoder's key table, since a shared table would hide a
// misspelt key from the comparison.
std::string Model(const Config& c) {
  const auto& b = c.Base;
  const auto& r = c.RPC;
  const auto& p = c.P2P;
  const auto& l = p.LibP2P;
  const auto& m = c.Mempool;
  const auto& s = c.StateSync;
  const auto& k = c.Consensus;
  std::vector<std::string> peers, overrides;
  for (const auto& peer : l.BootstrapPeers) {
    std::vector<std::pair<std::string, std::string>> f = {{"host", S(peer.Host)}, {"id", S(peer.ID)}};
    // A flag that is false has no member at all in the model, so a peer with no flags set is just
    // its host and id.
    if (peer.Private) f.push_back({"private", "true"});
    if (peer.Persistent) f.push_back({"persistent", "true"});
    if (peer.Unconditional) f.push_back({"unconditional", "true"});
    peers.push_back(O(f));
  }
  for (const auto& o : l.Scaler.Overrides) {
    // All four members are listed even when zero, unlike the peers' flags.
    overrides.push_back(O({{"reactor", S(o.Reactor)},
                           {"min_workers", I(o.MinWorkers)},
                           {"max_workers", I(o.MaxWorkers)},
                           {"threshold_latency", D(o.ThresholdLatency)}}));
  }
  std::string joined_servers;
  // Joins the servers into the single text the file holds, with a comma before each item but the
  // first. Empty items keep their place: "a", "" and "b" give "a,,b".
  for (size_t i = 0; i < s.RPCServers.size(); ++i) joined_servers += (i ? "," : "") + s.RPCServers[i];
  // Two kinds of entry differ from their field's type: rpc_servers is one string and not an array,
  // and chunk_fetchers is a number held as text, so 37 appears as "37" in quotes.
  return O({
      {"version", S(b.Version)},
      {"proxy_app", S(b.ProxyApp)},
      {"moniker", S(b.Moniker)},
      {"db_backend", S(b.DBBackend)},
      {"db_dir", S(b.DBPath)},
      {"log_level", S(b.LogLevel)},
      {"log_format", S(b.LogFormat)},
      {"genesis_file", S(b.Genesis)},
      {"priv_validator_key_file", S(b.PrivValidatorKey)},
      {"priv_validator_state_file", S(b.PrivValidatorState)},
      {"priv_validator_laddr", S(b.PrivValidatorListenAddr)},
      {"node_key_file", S(b.NodeKey)},
      {"aci", S(b.ACI)},
      {"filter_peers", B(b.FilterPeers)},
      {"event_bus_buffer_capacity", I(b.EventBusBufferCapacity)},
      {"rpc", O({{"laddr", S(r.ListenAddress)},
                 {"cors_allowed_origins", L(r.CORSAllowedOrigins)},
                 {"cors_allowed_methods", L(r.CORSAllowedMethods)},
                 {"cors_allowed_headers", L(r.CORSAllowedHeaders)},
                 {"grpc_laddr", S(r.GRPCListenAddress)},
                 {"grpc_max_open_connections", I(r.GRPCMaxOpenConnections)},
                 {"unsafe", B(r.Unsafe)},
                 {"max_open_connections", I(r.MaxOpenConnections)},
                 {"max_subscription_clients", I(r.MaxSubscriptionClients)},
                 {"max_subscriptions_per_client", I(r.MaxSubscriptionsPerClient)},
                 {"experimental_subscription_buffer_size", I(r.SubscriptionBufferSize)},
                 {"experimental_websocket_write_buffer_size", I(r.WebSocketWriteBufferSize)},
                 {"experimental_close_on_slow_client", B(r.CloseOnSlowClient)},
                 {"timeout_broadcast_tx_commit", D(r.TimeoutBroadcastTxCommit)},
                 {"max_request_batch_size", I(r.MaxRequestBatchSize)},
                 {"max_body_bytes", I(r.MaxBodyBytes)},
                 {"max_header_bytes", I(r.MaxHeaderBytes)},
                 {"tls_cert_file", S(r.TLSCertFile)},
                 {"tls_key_file", S(r.TLSKeyFile)},
                 {"pprof_laddr", S(r.PprofListenAddress)}})},
      {"p2p", O({{"laddr", S(p.ListenAddress)},
                 {"external_address", S(p.ExternalAddress)},
                 {"seeds", S(p.Seeds)},
                 {"persistent_peers", S(p.PersistentPeers)},
                 {"addr_book_file", S(p.AddrBook)},
                 {"addr_book_strict", B(p.AddrBookStrict)},
                 {"max_num_inbound_peers", I(p.MaxNumInboundPeers)},
                 {"max_num_outbound_peers", I(p.MaxNumOutboundPeers)},
                 {"unconditional_peer_ids", S(p.UnconditionalPeerIDs)},
                 {"persistent_peers_max_dial_period", D(p.PersistentPeersMaxDialPeriod)},
                 {"flush_throttle_timeout", D(p.FlushThrottleTimeout)},
                 {"max_packet_msg_payload_size", I(p.MaxPacketMsgPayloadSize)},
                 {"send_rate", I(p.SendRate)},
                 {"recv_rate", I(p.RecvRate)},
                 {"pex", B(p.PexReactor)},
                 {"seed_mode", B(p.SeedMode)},
                 {"private_peer_ids", S(p.PrivatePeerIDs)},
                 {"allow_duplicate_ip", B(p.AllowDuplicateIP)},
                 {"handshake_timeout", D(p.HandshakeTimeout)},
                 {"dial_timeout", D(p.DialTimeout)},
                 {"libp2p", O({{"enabled", B(l.Enabled)},
                               {"bootstrap_peers", "[" + fmt::format("{}", fmt::join(peers, ", ")) + "]"},
                               {"scaler", O({{"min_workers", I(l.Scaler.MinWorkers)},
                                             {"max_workers", I(l.Scaler.MaxWorkers)},
                                             {"threshold_latency", D(l.Scaler.ThresholdLatency)},
                                             {"overrides", "[" + fmt::format("{}", fmt::join(overrides, ", ")) + "]"}})},
                               {"limits", O({{"mode", S(l.Limits.Mode)},
                                             {"max_peers", I(l.Limits.MaxPeers)},
                                             {"max_peer_streams", I(l.Limits.MaxPeerStreams)}})}})}})},
      {"mempool", O({{"type", S(m.Type)},
                     {"recheck", B(m.Recheck)},
                     {"recheck_timeout", D(m.RecheckTimeout)},
                     {"broadcast", B(m.Broadcast)},
                     {"wal_dir", S(m.WalPath)},
                     {"size", I(m.Size)},
                     {"max_txs_bytes", I(m.MaxTxsBytes)},
                     {"cache_size", I(m.CacheSize)},
                     {"keep-invalid-txs-in-cache", B(m.KeepInvalidTxsInCache)},
                     {"max_tx_bytes", I(m.MaxTxBytes)},
                     {"max_batch_bytes", I(m.MaxBatchBytes)},
                     {"experimental_max_gossip_connections_to_persistent_peers",
                      I(m.ExperimentalMaxGossipConnectionsToPersistentPeers)},
                     {"experimental_max_gossip_connections_to_non_persistent_peers",
                      I(m.ExperimentalMaxGossipConnectionsToNonPersistentPeers)},
                     {"seen_cache_size", I(m.SeenCacheSize)},
                     {"reap_max_bytes", I(static_cast<int64_t>(m.ReapMaxBytes))},
                     {"reap_max_gas", I(static_cast<int64_t>(m.ReapMaxGas))},
                     {"reap_interval", D(m.ReapInterval)},
                     {"check_tx_retry_delay", D(m.CheckTxRetryDelay)}})},
      {"statesync", O({{"enable", B(s.Enable)},
                       {"rpc_servers", S(joined_servers)},
                       {"trust_height", I(s.TrustHeight)},
                       {"trust_hash", S(s.TrustHash)},
                       {"trust_period", D(s.TrustPeriod)},
                       {"discovery_time", D(s.DiscoveryTime)},
                       {"temp_dir", S(s.TempDir)},
                       {"chunk_request_timeout", D(s.ChunkRequestTimeout)},
                       {"chunk_fetchers", S(std::to_string(s.ChunkFetchers))},
                       {"max_snapshot_chunks", I(s.MaxSnapshotChunks)}})},
      {"blocksync", O({{"version", S(c.BlockSync.Version)}, {"adaptive_sync", B(c.BlockSync.AdaptiveSync)}})},
      {"consensus", O({{"wal_file", S(k.WalPath)},
                       {"timeout_propose", D(k.TimeoutPropose)},
                       {"timeout_propose_delta", D(k.TimeoutProposeDelta)},
                       {"timeout_prevote", D(k.TimeoutPrevote)},
                       {"timeout_prevote_delta", D(k.TimeoutPrevoteDelta)},
                       {"timeout_precommit", D(k.TimeoutPrecommit)},
                       {"timeout_precommit_delta", D(k.TimeoutPrecommitDelta)},
                       {"timeout_commit", D(k.TimeoutCommit)},
                       {"double_sign_check_height", I(k.DoubleSignCheckHeight)},
                       {"skip_timeout_commit", B(k.SkipTimeoutCommit)},
                       {"create_empty_blocks", B(k.CreateEmptyBlocks)},
                       {"create_empty_blocks_interval", D(k.CreateEmptyBlocksInterval)},
                       {"peer_gossip_sleep_duration", D(k.PeerGossipSleepDuration)},
                       {"peer_query_maj23_sleep_duration", D(k.PeerQueryMaj23SleepDuration)},
                       {"block_time_tolerance", D(k.BlockTimeTolerance)}})},
      {"storage", O({{"discard_aci_responses", B(c.Storage.DiscardACIResponses)}})},
      {"tx_index", O({{"indexer", S(c.TxIndex.Indexer)}, {"psql-conn", S(c.TxIndex.PsqlConn)}})},
      {"instrumentation", O({{"prometheus", B(c.Instrumentation.Prometheus)},
                             {"prometheus_listen_addr", S(c.Instrumentation.PrometheusListenAddr)},
                             {"max_open_connections", I(c.Instrumentation.MaxOpenConnections)},
                             {"namespace", S(c.Instrumentation.Namespace)}})},
  });
}

// Every written key away from its default.
Config EveryKeyChanged() {
  // Starts from the defaults, so a setting that is not assigned below stays at its default. Such a
  // setting would pass the round trip even if the renderer dropped it, because decoding starts
  // from the same defaults. A new setting therefore needs a line here, with a value that differs
  // from its default and preferably from its neighbours', so that two swapped keys also show.
  Config c = DefaultConfig();
  auto& b = c.Base;
  b.Version = "1.2.3-rc.1";
  b.ProxyApp = "unix:///run/app.sock";
  // Combines a multi-byte UTF-8 letter, quotes and a tab, so the writer's escaping and the model's
  // are both exercised.
  b.Moniker = "nöde \"one\"\ttab";
  b.DBBackend = "pebbledb";
  // These characters need no escape in TOML; an HTML-style escaper would alter them.
  b.DBPath = "db<&>=";
  b.LogLevel = "consensus:debug,*:info";
  b.LogFormat = "json";
  b.Genesis = "g/genesis.json";
  b.PrivValidatorKey = "k/key.json";
  b.PrivValidatorState = "s/state.json";
  b.PrivValidatorListenAddr = "tcp://127.0.0.1:26659";
  b.NodeKey = "n/node.json";
  b.ACI = "grpc";
  b.FilterPeers = true;
  b.EventBusBufferCapacity = 7;
  auto& r = c.RPC;
  r.ListenAddress = "tcp://0.0.0.0:1";
  r.CORSAllowedOrigins = {"*", "https://a.example"};
  r.CORSAllowedMethods = {"GET"};
  r.CORSAllowedHeaders = {"X-A", "X \"B\""};
  r.GRPCListenAddress = "tcp://0.0.0.0:2";
  r.GRPCMaxOpenConnections = 3;
  r.Unsafe = true;
  r.MaxOpenConnections = 4;
  r.MaxSubscriptionClients = 5;
  r.MaxSubscriptionsPerClient = 6;
  r.SubscriptionBufferSize = 300;
  r.WebSocketWriteBufferSize = 400;
  r.CloseOnSlowClient = true;
  r.TimeoutBroadcastTxCommit = 7s;
  r.MaxRequestBatchSize = 8;
  r.MaxBodyBytes = 9;
  r.MaxHeaderBytes = 10;
  r.TLSCertFile = "c.pem";
  r.TLSKeyFile = "k.pem";
  r.PprofListenAddress = "localhost:6060";
  auto& p = c.P2P;
  p.ListenAddress = "tcp://0.0.0.0:3";
  p.ExternalAddress = "1.2.3.4:5";
  p.Seeds = "id1@h:1";
  p.PersistentPeers = "id2@h:2,id3@h:3";
  p.AddrBook = "ab.json";
  p.AddrBookStrict = false;
  p.MaxNumInboundPeers = 11;
  p.MaxNumOutboundPeers = 12;
  p.UnconditionalPeerIDs = "id4";
  p.PersistentPeersMaxDialPeriod = 13s;
  p.FlushThrottleTimeout = 14ms;
  p.MaxPacketMsgPayloadSize = 15;
  p.SendRate = 16;
  p.RecvRate = 17;
  p.PexReactor = false;
  p.SeedMode = true;
  p.PrivatePeerIDs = "id5";
  p.AllowDuplicateIP = true;
  p.HandshakeTimeout = 18s;
  // One and a half milliseconds, so the text form has to carry a value that is not whole in its
  // natural unit.
  p.DialTimeout = 1500us;
  auto& l = p.LibP2P;
  l.Enabled = true;
  // Between them the two peers have each of the three flags once set and once clear, so a flag
  // written under another's key is noticed.
  l.BootstrapPeers = {{"h1:1", "p1", true, false, true}, {"h2:2", "p2", false, true, false}};
  // Positional initialisation follows the order in which the members are declared. Reordering
  // members of the same type would still compile and silently change which value each one gets.
  l.Scaler = {1, 2, 3ms, {{"CONSENSUS", 3, 4, 5ms}, {"mempool", 6, 7, 8s}}};
  l.Limits = {"custom", 20, 21};
  auto& m = c.Mempool;
  m.Type = "app";
  m.Recheck = false;
  m.RecheckTimeout = 2s;
  m.Broadcast = false;
  m.WalPath = "mwal";
  m.Size = 22;
  m.MaxTxsBytes = 23;
  m.CacheSize = 24;
  m.KeepInvalidTxsInCache = true;
  m.MaxTxBytes = 25;
  m.MaxBatchBytes = 26;
  m.ExperimentalMaxGossipConnectionsToPersistentPeers = 27;
  m.ExperimentalMaxGossipConnectionsToNonPersistentPeers = 28;
  m.SeenCacheSize = 29;
  m.ReapMaxBytes = 30;
  m.ReapMaxGas = 31;
  m.ReapInterval = 32ms;
  m.CheckTxRetryDelay = 33s;
  auto& s = c.StateSync;
  s.Enable = true;
  s.TempDir = "chunks";
  s.RPCServers = {"a:1", "b:2"};
  s.TrustPeriod = 100h;
  s.TrustHeight = 34;
  s.TrustHash = "ABCD";
  s.DiscoveryTime = 35s;
  s.ChunkRequestTimeout = 36s;
  s.ChunkFetchers = 37;
  s.MaxSnapshotChunks = 38;
  c.BlockSync = {"v2", true};
  auto& k = c.Consensus;
  k.WalPath = "w/wal";
  k.TimeoutPropose = 1100ms;
  k.TimeoutProposeDelta = 1200ms;
  k.TimeoutPrevote = 1300ms;
  k.TimeoutPrevoteDelta = 1400ms;
  k.TimeoutPrecommit = 1500ms;
  k.TimeoutPrecommitDelta = 1600ms;
  k.TimeoutCommit = 1700ms;
  k.DoubleSignCheckHeight = 39;
  k.SkipTimeoutCommit = true;
  k.CreateEmptyBlocks = false;
  k.CreateEmptyBlocksInterval = 40s;
  k.PeerGossipSleepDuration = 41ms;
  k.PeerQueryMaj23SleepDuration = 42min;
  // A negative duration, to check that the sign survives formatting and parsing.
  k.BlockTimeTolerance = -43s;
  c.Storage.DiscardACIResponses = true;
  c.TxIndex = {"psql", "postgresql://u:p@h/db?sslmode=disable"};
  c.Instrumentation = {true, ":1", 44, "ns"};
  return c;
}

// Gives each test an empty directory of its own and the two ways of checking a rendered Config,
// Oracle and RoundTrip.
class ConfigFileTemplate : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    // Tests within one process share the path, one after another.
    dir_ = fs::temp_directory_path() / ("qv_config_template_" + std::to_string(::getpid()));
    // Clears what a killed run with the same process id may have left; remove_all is content with
    // a path that does not exist.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The oracle's verdict on the rendered file against the model.
  std::string Oracle(const Config& c) {
    const fs::path file = dir_ / "config.toml", model = dir_ / "model.json";
    WriteConfigFile(file.string(), c);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the script opens the file.
    std::ofstream(model) << Model(c);
    // Standard error is merged into the output, so a Python traceback appears in the failed
    // comparison's message.
    const std::string cmd = fmt::format("python3 {} {} {} 2>&1", QV_TOML_ORACLE, file.string(), model.string());
    std::string out;
    // If the command cannot be started, the result stays empty, which differs from the expected
    // "ok" line and so fails the test.
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[4096];
      while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
      const int status = ::pclose(p);
      // A nonzero status is added to the text, so a script that printed ok and then failed does
      // not count as a pass.
      if (status != 0) out += fmt::format("(exit status {})", status);
    }
    return out;
  }

  // Rendered, then read back over the defaults.
  static Config RoundTrip(const Config& c) {
    Config back = DefaultConfig();
    // EXPECT is used because the ASSERT macros return without a value and cannot be used in a
    // function that returns a Config. After a failure the caller still gets whatever was decoded
    // so far.
    const Error err = DecodeConfigTOML(RenderConfigFile(c), back);
    EXPECT_FALSE(err) << err.Message();
    return back;
  }

  fs::path dir_;
};

TEST_F(ConfigFileTemplate, AnIndependentReaderSeesTheModel) {
  // The whole output must match, so any extra line from the script is a failure too.
  EXPECT_EQ(Oracle(DefaultConfig()), "ok\n");
  EXPECT_EQ(Oracle(EveryKeyChanged()), "ok\n");
  Config none = DefaultConfig();
  // With no overrides the model holds an empty array, a case the two Configs above do not cover.
  none.P2P.LibP2P.Scaler.Overrides.clear();
  EXPECT_EQ(Oracle(none), "ok\n");
}

TEST_F(ConfigFileTemplate, RenderedFilesReadBackAsTheirConfig) {
  Config none = DefaultConfig();
  none.P2P.LibP2P.Scaler.Overrides.clear();  // an empty list stays empty, not the default
  Config hostile = DefaultConfig();
  // Written without escaping, this name would close its own string and add a second line setting
  // proxy_app.
  hostile.Base.Moniker = "a\"\nproxy_app = \"x";
  Config windows = DefaultConfig();
  // Unescaped, the \n in this path would read as a newline and \d is no valid TOML escape. The
  // trailing backslash of the WAL path would swallow the closing quote.
  windows.Base.DBPath = "C:\\node\\data";
  windows.Mempool.WalPath = "D:\\w\\";
  Config controls = DefaultConfig();
  // The length is given because the text contains a NUL, at which a plain C string would end after
  // "nul". The nine bytes are "nul", NUL, "del", 0x7f and 0x01; TOML wants 0x7f escaped as well,
  // although JSON does not.
  controls.Base.Moniker = std::string("nul\0del\x7f\x01", 9);
  // An array item holding a comma must stay one item, and an empty item must be kept. RPCServers
  // below differs: it is joined to "a,,b" and split again, and must still give three items.
  controls.RPC.CORSAllowedOrigins = {"", "a,b"};
  controls.StateSync.RPCServers = {"a", "", "b"};
  // 2^63 - 1, the most the decoder accepts for an unsigned setting.
  controls.Mempool.ReapMaxBytes = 9223372036854775807ULL;
  // The smallest 64-bit value, whose magnitude 2^63 does not fit in an int64_t, so code that
  // negates it before printing or parsing would overflow. The duration below tests the same edge
  // in its text form.
  controls.RPC.MaxBodyBytes = INT64_MIN;
  controls.Consensus.TimeoutCommit = Duration(INT64_MIN);
  for (const Config& c : {DefaultConfig(), EveryKeyChanged(), none, hostile, windows, controls}) {
    const Config back = RoundTrip(c);
    EXPECT_TRUE(back == c) << RenderConfigFile(back);
  }
  // Pins the value itself: the text hidden in the moniker must not have reached proxy_app.
  EXPECT_EQ(RoundTrip(hostile).Base.ProxyApp, "tcp://127.0.0.1:26658");
  EXPECT_EQ(RoundTrip(windows).Base.DBPath, "C:\\node\\data");
}

TEST_F(ConfigFileTemplate, ReadingAFile) {
  const fs::path file = dir_ / "config.toml";
  WriteConfigFile(file.string(), EveryKeyChanged());
  Config c = DefaultConfig();
  ASSERT_FALSE(ReadConfigFile(file.string(), c));
  EXPECT_TRUE(c == EveryKeyChanged());

  std::ofstream(file) << "moniker = \"a\"\n[rpc]\nladdr = \"unterminated\n";
  const Error bad = ReadConfigFile(file.string(), c);
  EXPECT_TRUE(bad.Message().starts_with("failed to read in " + file.string() + ": line 3, column ")) << bad.Message();
  // The path appears twice, once from ReadConfigFile's own prefix and once from the failed open
  // inside it.
  const Error missing = ReadConfigFile((dir_ / "none.toml").string(), c);
  EXPECT_EQ(missing.Message(), fmt::format("failed to read in {0}: open {0}: No such file or directory",
                                           (dir_ / "none.toml").string()));
}

TEST_F(ConfigFileTemplate, WeakTypingAndItsRefusals) {
  // Several texts sit just past a limit. 2147483648 is one more than an int32_t holds.
  // 9223372036854775808 is 2^63, which a uint64_t could hold but the decoder refuses; it is quoted
  // because a bare TOML integer is signed 64-bit and could not carry it.
  struct Case {
    const char* text;
    std::string error;  // empty: decodes
  } cases[] = {
      {"[statesync]\nchunk_fetchers = \"4\"\n", ""},
      {"[statesync]\nchunk_fetchers = 2147483648\n",
       "cannot decode statesync.chunk_fetchers \"2147483648\" as an integer"},
      {"[mempool]\nreap_max_gas = -1\n", "cannot decode mempool.reap_max_gas \"-1\" as an unsigned integer"},
      {"[mempool]\nreap_max_gas = \"9223372036854775808\"\n",
       "cannot decode mempool.reap_max_gas \"9223372036854775808\" as an unsigned integer up to 9223372036854775807"},
      {"[consensus]\ntimeout_commit = 1500\n", ""},
      {"[consensus]\ntimeout_commit = \"5\"\n", ""},
      {"[consensus]\ntimeout_commit = \"1d\"\n", "cannot decode consensus.timeout_commit \"1d\" as a duration"},
      {"[consensus]\ntimeout_commit = 1.5\n", "cannot decode consensus.timeout_commit \"1.5\" as a duration"},
      {"filter_peers = \"yes\"\n", "cannot decode filter_peers \"yes\" as a boolean"},
      {"[p2p.libp2p.scaler]\noverrides = \"MEMPOOL\"\n",
       "cannot decode p2p.libp2p.scaler.overrides \"MEMPOOL\" as a list of tables"},
      {"[p2p.libp2p]\nbootstrap_peers = [{ host = \"h\", id = \"i\", private = \"t\" }]\n", ""},
      {"[[p2p.libp2p.scaler.overrides]]\nmin_workers = \"x\"\n",
       "cannot decode p2p.libp2p.scaler.overrides.0.min_workers \"x\" as an integer"},
  };
  for (const auto& c : cases) {
    // Each case gets fresh defaults, so nothing decoded by one case reaches the next. Comparing
    // with an empty text relies on Message() being empty on success.
    Config cfg = DefaultConfig();
    EXPECT_EQ(DecodeConfigTOML(c.text, cfg).Message(), c.error) << c.text;
  }
  Config cfg = DefaultConfig();
  // The table above shows only that these forms are accepted; here the resulting values are
  // checked. ASSERT stops the test on failure, since the lines below index into the decoded lists.
  ASSERT_FALSE(DecodeConfigTOML("[statesync]\nchunk_fetchers = \"4\"\nrpc_servers = \"a,b\"\n"
                                "[consensus]\ntimeout_commit = 1500\n"
                                "[p2p.libp2p]\nbootstrap_peers = [{ host = \"h\", id = \"i\", private = \"t\" }]\n"
                                "[[p2p.libp2p.scaler.overrides]]\nreactor = \"x\"\n",
                                cfg));
  EXPECT_EQ(cfg.StateSync.ChunkFetchers, 4);
  EXPECT_EQ(cfg.StateSync.RPCServers, (std::vector<std::string>{"a", "b"}));
  // A bare integer counts nanoseconds, so 1500 is 1.5 microseconds and not milliseconds.
  EXPECT_EQ(cfg.Consensus.TimeoutCommit, 1500ns);
  ASSERT_EQ(cfg.P2P.LibP2P.BootstrapPeers.size(), 1u);
  EXPECT_TRUE(cfg.P2P.LibP2P.BootstrapPeers[0].Private);
  // One entry and no more: a list in the file replaces the one already in the Config instead of
  // adding to it.
  ASSERT_EQ(cfg.P2P.LibP2P.Scaler.Overrides.size(), 1u);
  // Members an entry leaves out are zero, not the default entry's.
  EXPECT_EQ(cfg.P2P.LibP2P.Scaler.Overrides[0].MaxWorkers, 0);
}

}  // namespace
}  // namespace engine::config
