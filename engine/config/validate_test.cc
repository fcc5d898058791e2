/*
 * Checks the configuration rules by changing a default configuration in one respect and comparing
 * the complete error text. Most tests hand a table of cases to RunCases, which builds a fresh
 * configuration for each case, applies the change, validates, and also confirms that validation
 * left the values alone. The expected texts leave out the section wrapper, which RunCases adds
 * from the section name it is given. Because the cases start from the defaults, several of them
 * also depend on particular default values. The remaining tests look at error types behind the
 * wrapper and at how the state sync directory is resolved.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "engine/config/config.h"
#include "engine/types/errors/errors.h"

namespace engine::config {
namespace {

using namespace std::chrono_literals;
namespace fe = framework::errors;

// One change to the default configuration and the whole text of the error
// it must give; an empty text means that it passes.
struct Case {
  // Printed when an expectation fails, as the only hint to which row of the table it was.
  const char* name;
  std::function<void(Config&)> change;
  // Written without the "error in [...] section: " part, which RunCases puts in front. Leaving it
  // empty expects success, and then no prefix is added.
  std::string want;
};

// An empty section name means that the error is expected bare, as for the base section and the
// rule that spans two sections. Expectations do not stop the loop, so one run shows every failing
// case.
void RunCases(const std::vector<Case>& cases, const std::string& section) {
  const std::string prefix = section.empty() ? "" : "error in [" + section + "] section: ";
  for (const auto& c : cases) {
    // Each case gets its own defaults, so no change leaks into the next case and the order of the
    // table does not matter.
    Config cfg = DefaultConfig();
    c.change(cfg);
    // The copy is taken after the change and before validation. Taken earlier, it would differ
    // through the change itself and the comparison below would fail.
    const Config before = cfg;
    const Error err = cfg.ValidateBasic();
    // Success is recognised by an empty message, so the same comparison serves passing and failing
    // cases. Comparing the whole text also pins which rule is reported first.
    EXPECT_EQ(err.Message(), c.want.empty() ? "" : prefix + c.want) << c.name;
    EXPECT_TRUE(cfg == before) << c.name << ": validation changed the configuration";
  }
}

// The other tables rest on this: if the defaults failed by themselves, a case could report that
// failure instead of the one its change is meant to cause.
TEST(EngineConfigValidation, DefaultPasses) {
  EXPECT_FALSE(DefaultConfig().ValidateBasic());
  EXPECT_TRUE(DefaultConfig().CheckDeprecated().empty());
}

// The version cases cover both sides of the rules on zeros: "1.2.3-01" fails because a numeric
// pre-release part has a leading zero, while "1.2.3+001" passes because build parts are exempt.
// "0a" passes as a pre-release part since it is not purely numeric. The trailing space in "1.2.3 "
// is kept in the expected text.
TEST(EngineConfigValidation, Base) {
  RunCases({
               {"empty version", [](Config& c) { c.Base.Version = ""; }, ""},
               {"leading zero", [](Config& c) { c.Base.Version = "1.02.0"; }, "invalid version string: 1.02.0"},
               {"pre-release and build", [](Config& c) { c.Base.Version = "0.39.0-rc.1+build.5"; }, ""},
               {"alphanumeric pre-release", [](Config& c) { c.Base.Version = "1.2.3-0a.x-y"; }, ""},
               {"build with leading zeros", [](Config& c) { c.Base.Version = "1.2.3+001"; }, ""},
               {"two parts", [](Config& c) { c.Base.Version = "1.2"; }, "invalid version string: 1.2"},
               {"four parts", [](Config& c) { c.Base.Version = "1.2.3.4"; }, "invalid version string: 1.2.3.4"},
               {"v prefix", [](Config& c) { c.Base.Version = "v1.2.3"; }, "invalid version string: v1.2.3"},
               {"text around", [](Config& c) { c.Base.Version = "1.2.3 "; }, "invalid version string: 1.2.3 "},
               {"numeric pre-release zero", [](Config& c) { c.Base.Version = "1.2.3-01"; },
                "invalid version string: 1.2.3-01"},
               {"empty pre-release", [](Config& c) { c.Base.Version = "1.2.3-"; }, "invalid version string: 1.2.3-"},
               {"empty build part", [](Config& c) { c.Base.Version = "1.2.3+a..b"; },
                "invalid version string: 1.2.3+a..b"},
               {"log format JSON", [](Config& c) { c.Base.LogFormat = "JSON"; },
                "unknown log_format (must be 'plain' or 'json')"},
               {"log format json", [](Config& c) { c.Base.LogFormat = "json"; }, ""},
               {"event bus negative", [](Config& c) { c.Base.EventBusBufferCapacity = -1; },
                "event_bus_buffer_capacity must be >= 0, got -1"},
           },
           "");
}

// The websocket case relies on a default subscription buffer of 200: setting the other buffer to
// 199 puts it one below, and the message quotes 200. Changing that default means changing this
// case. Buffers of exactly 100 show that both limits are inclusive.
TEST(EngineConfigValidation, RPC) {
  RunCases({
               {"grpc connections", [](Config& c) { c.RPC.GRPCMaxOpenConnections = -1; },
                "grpc_max_open_connections can't be negative"},
               {"connections", [](Config& c) { c.RPC.MaxOpenConnections = -1; }, "max_open_connections can't be negative"},
               {"subscription clients", [](Config& c) { c.RPC.MaxSubscriptionClients = -1; },
                "max_subscription_clients can't be negative"},
               {"subscriptions per client", [](Config& c) { c.RPC.MaxSubscriptionsPerClient = -1; },
                "max_subscriptions_per_client can't be negative"},
               {"buffers of 100", [](Config& c) { c.RPC.SubscriptionBufferSize = c.RPC.WebSocketWriteBufferSize = 100; }, ""},
               {"subscription buffer 99", [](Config& c) { c.RPC.SubscriptionBufferSize = 99; },
                "experimental_subscription_buffer_size must be >= 100"},
               {"subscription buffer 99, websocket 50",
                [](Config& c) {
                  // Both buffer rules are broken at once here, 99 being under the minimum and 50
                  // under 99. The expected text fixes that the minimum is checked first.
                  c.RPC.SubscriptionBufferSize = 99;
                  c.RPC.WebSocketWriteBufferSize = 50;
                },
                "experimental_subscription_buffer_size must be >= 100"},
               {"websocket below subscription", [](Config& c) { c.RPC.WebSocketWriteBufferSize = 199; },
                "experimental_websocket_write_buffer_size must be >= experimental_subscription_buffer_size (200)"},
               {"broadcast timeout", [](Config& c) { c.RPC.TimeoutBroadcastTxCommit = -1ns; },
                "timeout_broadcast_tx_commit can't be negative"},
               {"batch size", [](Config& c) { c.RPC.MaxRequestBatchSize = -1; }, "max_request_batch_size can't be negative"},
               {"body bytes", [](Config& c) { c.RPC.MaxBodyBytes = -1; }, "max_body_bytes can't be negative"},
               {"header bytes", [](Config& c) { c.RPC.MaxHeaderBytes = -1; }, "max_header_bytes can't be negative"},
           },
           "rpc");
}

// The override cases depend on the defaults holding exactly one override: an added one is reported
// with index 1, and lowering the maximum of entry 0 to 7 must put it below that entry's default
// minimum. The keys carry their full path, so they are longer than those of the other p2p
// settings.
TEST(EngineConfigValidation, P2P) {
  // Turns a change to the subsection into a change to the whole configuration, with the subsection
  // enabled first. Without that, P2PConfig would skip these checks and the failing cases would
  // pass validation. The inner lambda copies f, because it is called after this one has returned.
  auto libp2p = [](std::function<void(LibP2PConfig&)> f) {
    return [f](Config& c) {
      c.P2P.LibP2P.Enabled = true;
      f(c.P2P.LibP2P);
    };
  };
  RunCases({
               {"inbound", [](Config& c) { c.P2P.MaxNumInboundPeers = -1; }, "max_num_inbound_peers can't be negative"},
               {"outbound", [](Config& c) { c.P2P.MaxNumOutboundPeers = -1; }, "max_num_outbound_peers can't be negative"},
               {"flush", [](Config& c) { c.P2P.FlushThrottleTimeout = -1ns; }, "flush_throttle_timeout can't be negative"},
               {"dial period", [](Config& c) { c.P2P.PersistentPeersMaxDialPeriod = -1ns; },
                "persistent_peers_max_dial_period can't be negative"},
               {"payload", [](Config& c) { c.P2P.MaxPacketMsgPayloadSize = -1; },
                "max_packet_msg_payload_size can't be negative"},
               {"send rate", [](Config& c) { c.P2P.SendRate = -1; }, "send_rate can't be negative"},
               {"recv rate", [](Config& c) { c.P2P.RecvRate = -1; }, "recv_rate can't be negative"},
               {"libp2p off: not checked", [](Config& c) { c.P2P.LibP2P.BootstrapPeers = {{}}; }, ""},
               {"peer without host or id", libp2p([](LibP2PConfig& l) { l.BootstrapPeers = {{}}; }),
                "p2p.libp2p.bootstrap_peers.0.host is required"},
               {"second peer without id", libp2p([](LibP2PConfig& l) { l.BootstrapPeers = {{"h", "i"}, {"h", ""}}; }),
                "p2p.libp2p.bootstrap_peers.1.id is required"},
               {"min workers", libp2p([](LibP2PConfig& l) { l.Scaler.MinWorkers = -1; }),
                "p2p.libp2p.scaler.min_workers can't be negative"},
               {"max workers", libp2p([](LibP2PConfig& l) { l.Scaler.MaxWorkers = -1; }),
                "p2p.libp2p.scaler.max_workers can't be negative"},
               {"max below min",
                libp2p([](LibP2PConfig& l) {
                  // A minimum of 4 over a maximum of 3 is the smallest possible violation. Both
                  // are set, so the case does not lean on the default worker counts; the next case
                  // shows that equal values pass.
                  l.Scaler.MinWorkers = 4;
                  l.Scaler.MaxWorkers = 3;
                }),
                "invalid field p2p.libp2p.scaler.min_workers must be less than max_workers"},
               {"max equal to min", libp2p([](LibP2PConfig& l) { l.Scaler.MinWorkers = l.Scaler.MaxWorkers = 7; }), ""},
               {"threshold", libp2p([](LibP2PConfig& l) { l.Scaler.ThresholdLatency = -1ns; }),
                "p2p.libp2p.scaler.threshold_latency can't be negative"},
               {"second override without reactor",
                libp2p([](LibP2PConfig& l) { l.Scaler.Overrides.push_back({"", 1, 2, 1ms}); }),
                "p2p.libp2p.scaler.overrides.1.reactor is required"},
               {"override min", libp2p([](LibP2PConfig& l) { l.Scaler.Overrides[0].MinWorkers = -1; }),
                "p2p.libp2p.scaler.overrides.0.min_workers can't be negative"},
               {"override max", libp2p([](LibP2PConfig& l) { l.Scaler.Overrides[0].MaxWorkers = -1; }),
                "p2p.libp2p.scaler.overrides.0.max_workers can't be negative"},
               {"override max below min", libp2p([](LibP2PConfig& l) { l.Scaler.Overrides[0].MaxWorkers = 7; }),
                "invalid field p2p.libp2p.scaler.overrides.0.min_workers must be less than max_workers"},
               {"override threshold", libp2p([](LibP2PConfig& l) { l.Scaler.Overrides[0].ThresholdLatency = -1ns; }),
                "p2p.libp2p.scaler.overrides.0.threshold_latency can't be negative"},
               {"no overrides", libp2p([](LibP2PConfig& l) { l.Scaler.Overrides.clear(); }), ""},
               {"no mode", libp2p([](LibP2PConfig& l) { l.Limits.Mode = ""; }), "p2p.libp2p.limits.mode is required"},
               {"mode Custom", libp2p([](LibP2PConfig& l) { l.Limits.Mode = "Custom"; }),
                "invalid field p2p.libp2p.limits.mode must be one of: disabled, default, custom"},
               {"max peers", libp2p([](LibP2PConfig& l) { l.Limits.MaxPeers = -1; }),
                "p2p.libp2p.limits.max_peers can't be negative"},
               {"max peer streams", libp2p([](LibP2PConfig& l) { l.Limits.MaxPeerStreams = -1; }),
                "p2p.libp2p.limits.max_peer_streams can't be negative"},
               {"custom without peers", libp2p([](LibP2PConfig& l) { l.Limits.Mode = "custom"; }),
                "p2p.libp2p.limits.max_peers is required"},
               {"custom without streams",
                libp2p([](LibP2PConfig& l) {
                  // Only the mode and one limit are set, so the stream limit stays at its default,
                  // which must be zero for this message. The case before it relies on the same for
                  // the peer limit, which is reported first.
                  l.Limits.Mode = "custom";
                  l.Limits.MaxPeers = 10;
                }),
                "p2p.libp2p.limits.max_peer_streams is required"},
               {"custom with both",
                libp2p([](LibP2PConfig& l) {
                  l.Limits.Mode = "custom";
                  // Positive values for both limits satisfy "custom" mode. Zero would count as
                  // missing there, though the other modes accept it.
                  l.Limits.MaxPeers = l.Limits.MaxPeerStreams = 10;
                }),
                ""},
               {"disabled mode", libp2p([](LibP2PConfig& l) { l.Limits.Mode = "disabled"; }), ""},
           },
           "p2p");
  // The host checks the subsection itself, enabled or not.
  LibP2PConfig l;
  // The peer has an id but no host, and Enabled is left untouched. The expected text has no
  // section prefix, because wrapping happens only in Config::ValidateBasic.
  l.BootstrapPeers = {{"", "i"}};
  EXPECT_EQ(l.ValidateBasic().Message(), "p2p.libp2p.bootstrap_peers.0.host is required");
}

// The two unknown types differ in what they show: "Flood" proves that case matters, and the one
// with a quotation mark proves that the value is escaped in the message.
TEST(EngineConfigValidation, Mempool) {
  // Selects the "app" type before applying the change, since the seen cache, reap interval and
  // retry delay are examined for that type alone. The "app defaults" case checks that this switch
  // by itself causes no error.
  auto app = [](std::function<void(MempoolConfig&)> f) {
    return [f](Config& c) {
      c.Mempool.Type = "app";
      f(c.Mempool);
    };
  };
  RunCases({
               {"empty type", [](Config& c) { c.Mempool.Type = ""; }, ""},
               {"nop type", [](Config& c) { c.Mempool.Type = "nop"; }, ""},
               {"type Flood", [](Config& c) { c.Mempool.Type = "Flood"; }, "unknown mempool type: \"Flood\""},
               {"type quoted", [](Config& c) { c.Mempool.Type = "a\"b"; }, "unknown mempool type: \"a\\\"b\""},
               {"size", [](Config& c) { c.Mempool.Size = -1; }, "size can't be negative"},
               {"txs bytes", [](Config& c) { c.Mempool.MaxTxsBytes = -1; }, "max_txs_bytes can't be negative"},
               {"cache", [](Config& c) { c.Mempool.CacheSize = -1; }, "cache_size can't be negative"},
               {"tx bytes", [](Config& c) { c.Mempool.MaxTxBytes = -1; }, "max_tx_bytes can't be negative"},
               {"gossip persistent", [](Config& c) { c.Mempool.ExperimentalMaxGossipConnectionsToPersistentPeers = -1; },
                "experimental_max_gossip_connections_to_persistent_peers can't be negative"},
               {"gossip others", [](Config& c) { c.Mempool.ExperimentalMaxGossipConnectionsToNonPersistentPeers = -1; },
                "experimental_max_gossip_connections_to_non_persistent_peers can't be negative"},
               {"flood ignores the app settings",
                [](Config& c) {
                  // Three values that would each fail under the "app" type. The type is not set
                  // here, so the case needs a default other than "app".
                  c.Mempool.SeenCacheSize = -1;
                  c.Mempool.ReapInterval = 0s;
                  c.Mempool.CheckTxRetryDelay = 0s;
                },
                ""},
               {"app defaults", app([](MempoolConfig&) {}), ""},
               {"app seen cache negative", app([](MempoolConfig& m) { m.SeenCacheSize = -1; }),
                "seen_cache_size can't be negative"},
               {"app reap interval 0", app([](MempoolConfig& m) { m.ReapInterval = 0s; }),
                "reap_interval must be positive when mempool type is \"app\""},
               {"app seen cache 0", app([](MempoolConfig& m) { m.SeenCacheSize = 0; }),
                "seen_cache_size must be positive when mempool type is \"app\""},
               {"app retry delay 0", app([](MempoolConfig& m) { m.CheckTxRetryDelay = 0s; }),
                "check_tx_retry_delay must be positive when mempool type is \"app\""},
               {"app retry delay negative", app([](MempoolConfig& m) { m.CheckTxRetryDelay = -1ns; }),
                "check_tx_retry_delay must be positive when mempool type is \"app\""},
               {"app smallest values",
                app([](MempoolConfig& m) {
                  // One entry and one nanosecond are the least positive values, so together with
                  // the zero cases they place the limit exactly between zero and one.
                  m.SeenCacheSize = 1;
                  m.ReapInterval = m.CheckTxRetryDelay = 1ns;
                }),
                ""},
           },
           "mempool");
}

TEST(EngineConfigValidation, StateSync) {
  // Enabled with every trust setting given: only the change fails.
  auto on = [](std::function<void(StateSyncConfig&)> f) {
    // The change runs last, so it can overwrite or clear what was filled in. The trust period is
    // not set: it comes from the defaults and has to be positive there for the "complete" case to
    // pass.
    return [f](Config& c) {
      auto& s = c.StateSync;
      s.Enable = true;
      s.RPCServers = {"a:26657", "b:26657"};
      s.TrustHeight = 1;
      // Four hexadecimal digits in mixed case: an even length, and proof that upper and lower case
      // are both accepted.
      s.TrustHash = "0a1B";
      f(s);
    };
  };
  RunCases({
               {"disabled with nothing", [](Config& c) { c.StateSync.RPCServers.clear(); }, ""},
               {"enabled with servers only",
                [](Config& c) {
                  // Shows what is still missing once servers are given. The discovery time and
                  // trust period pass with their defaults, so the trust height is the first
                  // setting to be reported.
                  c.StateSync.Enable = true;
                  c.StateSync.RPCServers = {"a", "b"};
                },
                "trusted_height is required"},
               {"complete", on([](StateSyncConfig&) {}), ""},
               {"no servers", on([](StateSyncConfig& s) { s.RPCServers.clear(); }), "rpc_servers is required"},
               {"one server", on([](StateSyncConfig& s) { s.RPCServers = {"a"}; }),
                "at least two rpc_servers entries are required"},
               {"empty server", on([](StateSyncConfig& s) { s.RPCServers = {"a", ""}; }), "found empty rpc_servers entry"},
               {"discovery 0", on([](StateSyncConfig& s) { s.DiscoveryTime = 0s; }), ""},
               {"discovery 5s", on([](StateSyncConfig& s) { s.DiscoveryTime = 5s; }), ""},
               {"discovery 4.9s", on([](StateSyncConfig& s) { s.DiscoveryTime = 4900ms; }),
                "snapshot discovery time must be at least five seconds"},
               {"trust period", on([](StateSyncConfig& s) { s.TrustPeriod = 0s; }), "trusted_period is required"},
               {"trust height", on([](StateSyncConfig& s) { s.TrustHeight = 0; }), "trusted_height is required"},
               {"trust hash", on([](StateSyncConfig& s) { s.TrustHash = ""; }), "trusted_hash is required"},
               {"hash digit", on([](StateSyncConfig& s) { s.TrustHash = "0aXY"; }),
                "invalid trusted_hash: encoding/hex: invalid byte: U+0058 'X'"},
               {"hash length", on([](StateSyncConfig& s) { s.TrustHash = "0a1"; }),
                "invalid trusted_hash: encoding/hex: odd length hex string"},
               {"chunk timeout 5s", on([](StateSyncConfig& s) { s.ChunkRequestTimeout = 5s; }), ""},
               {"chunk timeout 4.999s", on([](StateSyncConfig& s) { s.ChunkRequestTimeout = 4999ms; }),
                "timeout for re-requesting a chunk (chunk_request_timeout) is less than 5 seconds"},
               {"fetchers", on([](StateSyncConfig& s) { s.ChunkFetchers = 0; }), "chunk_fetchers is required"},
               {"max chunks", on([](StateSyncConfig& s) { s.MaxSnapshotChunks = 0; }), "max_snapshot_chunks is required"},
           },
           "statesync");
  // Decoding is tested apart from validation: "0a1B" becomes the two bytes 0x0a and 0x1b. The
  // explicit length in the expected string states that exactly two bytes are wanted.
  StateSyncConfig s;
  s.TrustHash = "0a1B";
  EXPECT_EQ(s.TrustHashBytes(), std::string("\x0a\x1b", 2));
}

TEST(EngineConfigValidation, BlockSync) {
  RunCases({
               {"v0", [](Config& c) { c.BlockSync.Version = "v0"; }, ""},
               {"v1", [](Config& c) { c.BlockSync.Version = "v1"; },
                "blocksync version v1 has been deprecated. Please use [v0] instead"},
               {"v2", [](Config& c) { c.BlockSync.Version = "v2"; },
                "blocksync version v2 has been deprecated. Please use [v0] instead"},
               {"v3", [](Config& c) { c.BlockSync.Version = "v3"; }, "unknown blocksync version v3"},
               {"V0", [](Config& c) { c.BlockSync.Version = "V0"; }, "unknown blocksync version V0"},
           },
           "blocksync");
  // The table above compares text only. This part checks that the typed error can still be reached
  // through the section wrapper, with the refused version and the allowed list in its fields.
  Config c = DefaultConfig();
  c.BlockSync.Version = "v2";
  const Error err = c.ValidateBasic();
  const auto* dep = fe::As<ErrDeprecatedBlocksyncVersion>(err);
  // A fatal assertion, because the lines below read through the pointer and a null one would crash
  // the test program.
  ASSERT_NE(dep, nullptr);
  EXPECT_EQ(dep->Version, "v2");
  EXPECT_EQ(dep->Allowed, std::vector<std::string>{"v0"});
}

TEST(EngineConfigValidation, Consensus) {
  // Kept in a named vector instead of being passed inline, because the loop below appends one case
  // for each duration.
  std::vector<Case> cases = {
      {"zero durations",
       [](Config& c) {
         // All ten durations that must not be negative are set to zero together. One success
         // therefore shows that zero is valid for each, in contrast to the tolerance, which fails
         // at zero and passes at 1ns.
         auto& k = c.Consensus;
         k.TimeoutPropose = k.TimeoutProposeDelta = k.TimeoutPrevote = k.TimeoutPrevoteDelta = 0s;
         k.TimeoutPrecommit = k.TimeoutPrecommitDelta = k.TimeoutCommit = k.CreateEmptyBlocksInterval = 0s;
         k.PeerGossipSleepDuration = k.PeerQueryMaj23SleepDuration = 0s;
       },
       ""},
      {"double sign check", [](Config& c) { c.Consensus.DoubleSignCheckHeight = -1; },
       "double_sign_check_height can't be negative"},
      {"tolerance 0", [](Config& c) { c.Consensus.BlockTimeTolerance = 0s; }, "block_time_tolerance must be positive"},
      {"tolerance 1ns", [](Config& c) { c.Consensus.BlockTimeTolerance = 1ns; }, ""},
  };
  // Pairs each key with a pointer to its member, so a single loop can produce the cases. A
  // duration added to the rules needs a row here to be covered.
  const std::pair<const char*, Duration ConsensusConfig::*> durations[] = {
      {"timeout_propose", &ConsensusConfig::TimeoutPropose},
      {"timeout_propose_delta", &ConsensusConfig::TimeoutProposeDelta},
      {"timeout_prevote", &ConsensusConfig::TimeoutPrevote},
      {"timeout_prevote_delta", &ConsensusConfig::TimeoutPrevoteDelta},
      {"timeout_precommit", &ConsensusConfig::TimeoutPrecommit},
      {"timeout_precommit_delta", &ConsensusConfig::TimeoutPrecommitDelta},
      {"timeout_commit", &ConsensusConfig::TimeoutCommit},
      {"create_empty_blocks_interval", &ConsensusConfig::CreateEmptyBlocksInterval},
      {"peer_gossip_sleep_duration", &ConsensusConfig::PeerGossipSleepDuration},
      {"peer_query_maj23_sleep_duration", &ConsensusConfig::PeerQueryMaj23SleepDuration},
  };
  for (const auto& [key, member] : durations) {
    // The member pointer is captured by value, as the case runs only after the loop has ended. The
    // key serves both as the name of the case and as the start of the expected text, and -1ns is
    // the closest value below zero.
    cases.push_back({key, [member](Config& c) { c.Consensus.*member = -1ns; }, std::string(key) + " can't be negative"});
  }
  RunCases(cases, "consensus");
}

// Zero is accepted, so only values below it are refused. The key in the text is the same as one in
// the rpc section; the section prefix tells the two apart.
TEST(EngineConfigValidation, Instrumentation) {
  RunCases({
               {"connections", [](Config& c) { c.Instrumentation.MaxOpenConnections = -1; },
                "max_open_connections can't be negative"},
               {"unlimited", [](Config& c) { c.Instrumentation.MaxOpenConnections = 0; }, ""},
           },
           "instrumentation");
}

// Each half of the forbidden pair is first shown to pass alone, so the failure in the third case
// comes from the combination. The empty section name at the end reflects that this error is not
// wrapped.
TEST(EngineConfigValidation, NopMempoolWithoutEmptyBlocksLast) {
  RunCases({
               {"flood without empty blocks", [](Config& c) { c.Consensus.CreateEmptyBlocks = false; }, ""},
               {"nop with empty blocks", [](Config& c) { c.Mempool.Type = "nop"; }, ""},
               {"nop without empty blocks",
                [](Config& c) {
                  c.Mempool.Type = "nop";
                  c.Consensus.CreateEmptyBlocks = false;
                },
                "`nop` mempool does not support create_empty_blocks = false"},
               // The section checks come first.
               {"nop without empty blocks and a bad rpc section",
                [](Config& c) {
                  c.Mempool.Type = "nop";
                  c.Consensus.CreateEmptyBlocks = false;
                  // Adds a section error to the forbidden pair. The rpc failure must be the one
                  // reported, and its prefix is written out because this table is run without a
                  // section name.
                  c.RPC.MaxBodyBytes = -1;
                },
                "error in [rpc] section: max_body_bytes can't be negative"},
           },
           "");
}

// Callers may need the kind of an error and not just its text, so this follows the wrapper
// inwards: first the wrapper with its section name, then the constant inside it.
TEST(EngineConfigValidation, SectionErrorsUnwrap) {
  Config c = DefaultConfig();
  c.RPC.SubscriptionBufferSize = 99;
  const Error err = c.ValidateBasic();
  const auto* in = fe::As<ErrInSection>(err);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->Section, "rpc");
  // The constant is found although the error returned is the wrapper around it, so callers need
  // not unwrap the section themselves.
  EXPECT_TRUE(fe::Is(err, ErrSubscriptionBufferSizeInvalid));

  c = DefaultConfig();
  c.Mempool.Size = -1;
  const Error negative = c.ValidateBasic();
  // Field holds the bare key "size"; the section name stays with the wrapper. Here too the typed
  // error is reached directly from the outer one.
  const auto* neg = fe::As<engine::types::errors::ErrNegativeField>(negative);
  ASSERT_NE(neg, nullptr);
  EXPECT_EQ(neg->Field, "size");
  // The base section is not wrapped.
  c = DefaultConfig();
  c.Base.LogFormat = "xml";
  // The temporary error lives until the end of this statement, which is long enough to compare the
  // result with null. Keeping the pointer for later would need a named error, as above.
  EXPECT_EQ(fe::As<ErrInSection>(c.ValidateBasic()), nullptr);
}

// SetRoot is expected to pass the root on to the state sync section, which resolves its own paths.
// With the default TempDir the result is the data directory under that root.
TEST(EngineConfigValidation, StateSyncWorkDirectoryLiesInTheHome) {
  Config c = DefaultConfig();
  c.SetRoot("/h");
  EXPECT_EQ(c.StateSync.RootDir, "/h");
  EXPECT_EQ(c.StateSync.TempDirPath(), "/h/data");
  // A relative directory is placed directly under the root and replaces "data"; it is not appended
  // to it.
  c.StateSync.TempDir = "chunks";
  EXPECT_EQ(c.StateSync.TempDirPath(), "/h/chunks");
  // An absolute directory is used as it stands, so the chunks can be put on another disk and the
  // root has no influence.
  c.StateSync.TempDir = "/big/disk";
  EXPECT_EQ(c.StateSync.TempDirPath(), "/big/disk");
}

}  // namespace
}  // namespace engine::config
