// The engine configuration (config.toml) with its defaults: the base keys
// and the [rpc], [p2p] (with [p2p.libp2p]), [mempool], [statesync],
// [blocksync], [consensus], [storage], [tx_index] and [instrumentation]
// sections; the path getters that resolve file settings against the home
// directory; the rendering of the whole record into config.toml; and the
// provider that opens the engine's databases from it. A Config is a plain
// value, built at start-up and read only afterwards.
#ifndef ENGINE_CONFIG_CONFIG_H_
#define ENGINE_CONFIG_CONFIG_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/db/db.h"
#include "framework/core/time.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace engine::config {

using Duration = std::chrono::nanoseconds;
using framework::errors::Error;
using framework::errors::Result;

// An absolute path as it is; a relative one joined under the root.
std::string rootify(const std::string& path, const std::string& root);

// The base section: its keys stand at the top of the file.
struct BaseConfig {
  std::string Version = "0.39.0";                          // version
  std::string RootDir;                                     // home (never written)
  std::string ProxyApp = "tcp://127.0.0.1:26658";          // proxy_app
  std::string Moniker;                                     // moniker: the host name by default
  std::string DBBackend = "goleveldb";                     // db_backend
  std::string DBPath = "data";                             // db_dir
  std::string LogLevel = "info";                           // log_level
  std::string LogFormat = "plain";                         // log_format
  std::string Genesis = "config/genesis.json";             // genesis_file
  std::string PrivValidatorKey = "config/priv_validator_key.json";    // priv_validator_key_file
  std::string PrivValidatorState = "data/priv_validator_state.json";  // priv_validator_state_file
  std::string PrivValidatorListenAddr;                     // priv_validator_laddr
  std::string NodeKey = "config/node_key.json";            // node_key_file
  std::string ACI = "socket";                              // aci
  bool FilterPeers = false;                                // filter_peers
  int64_t EventBusBufferCapacity = 0;                      // event_bus_buffer_capacity

  // The file settings resolved against RootDir (rootify).
  std::string GenesisFile() const;
  std::string PrivValidatorKeyFile() const;
  std::string PrivValidatorStateFile() const;
  std::string NodeKeyFile() const;
  std::string DBDir() const;

  // A non-empty version must be a whole Semantic Versioning 2.0.0 text;
  // log_format "plain" or "json"; event_bus_buffer_capacity >= 0.
  Error ValidateBasic() const;

  bool operator==(const BaseConfig&) const = default;
};

// [rpc]
struct RPCConfig {
  std::string RootDir;
  std::string ListenAddress = "tcp://127.0.0.1:26657";     // laddr
  std::vector<std::string> CORSAllowedOrigins;             // cors_allowed_origins
  std::vector<std::string> CORSAllowedMethods = {"HEAD", "GET", "POST"};  // cors_allowed_methods
  std::vector<std::string> CORSAllowedHeaders = {"Origin", "Accept", "Content-Type", "X-Requested-With",
                                                 "X-Server-Time"};  // cors_allowed_headers
  std::string GRPCListenAddress;                           // grpc_laddr
  int64_t GRPCMaxOpenConnections = 900;                    // grpc_max_open_connections
  bool Unsafe = false;                                     // unsafe
  int64_t MaxOpenConnections = 900;                        // max_open_connections
  int64_t MaxSubscriptionClients = 100;                    // max_subscription_clients
  int64_t MaxSubscriptionsPerClient = 5;                   // max_subscriptions_per_client
  int64_t SubscriptionBufferSize = 200;                    // experimental_subscription_buffer_size
  int64_t WebSocketWriteBufferSize = 200;                  // experimental_websocket_write_buffer_size
  bool CloseOnSlowClient = false;                          // experimental_close_on_slow_client
  Duration TimeoutBroadcastTxCommit = std::chrono::seconds(10);  // timeout_broadcast_tx_commit
  int64_t MaxRequestBatchSize = 10;                        // max_request_batch_size
  int64_t MaxBodyBytes = 1000000;                          // max_body_bytes
  int64_t MaxHeaderBytes = 1 << 20;                        // max_header_bytes
  std::string TLSCertFile;                                 // tls_cert_file
  std::string TLSKeyFile;                                  // tls_key_file
  std::string PprofListenAddress;                          // pprof_laddr

  // A relative TLS file lies in the home's config directory.
  std::string CertFile() const;
  std::string KeyFile() const;
  bool IsTLSEnabled() const { return !TLSCertFile.empty() && !TLSKeyFile.empty(); }
  bool IsCorsEnabled() const { return !CORSAllowedOrigins.empty(); }
  bool IsPprofEnabled() const { return !PprofListenAddress.empty(); }
  Error ValidateBasic() const;

  bool operator==(const RPCConfig&) const = default;
};

// Test-only connection fuzzing of [p2p]; never written to the file.
struct FuzzConnConfig {
  int Mode = 0;  // 0: drop, close or delay at random; 1: only delay
  Duration MaxDelay = std::chrono::seconds(3);
  double ProbDropRW = 0.2;
  double ProbDropConn = 0;
  double ProbSleep = 0;

  bool operator==(const FuzzConnConfig&) const = default;
};

// [[p2p.libp2p.bootstrap_peers]] entries.
struct LibP2PBootstrapPeer {
  std::string Host;         // host
  std::string ID;           // id
  bool Private = false;     // private
  bool Persistent = false;  // persistent
  bool Unconditional = false;  // unconditional

  // "{ host = \"h\", id = \"i\", persistent = true }": the flags that are
  // set follow host and id. Host and id are written as TOML basic strings.
  std::string ToTOMLInlineString() const;

  bool operator==(const LibP2PBootstrapPeer&) const = default;
};

// [[p2p.libp2p.scaler.overrides]]
struct LibP2PScalerOverride {
  std::string Reactor;  // reactor
  int64_t MinWorkers = 0;  // min_workers
  int64_t MaxWorkers = 0;  // max_workers
  Duration ThresholdLatency = Duration::zero();  // threshold_latency

  bool operator==(const LibP2PScalerOverride&) const = default;
};

// [p2p.libp2p.scaler]
struct LibP2PScaler {
  int64_t MinWorkers = 4;   // min_workers
  int64_t MaxWorkers = 32;  // max_workers
  Duration ThresholdLatency = std::chrono::milliseconds(100);  // threshold_latency
  std::vector<LibP2PScalerOverride> Overrides = {
      {"MEMPOOL", 8, 512, std::chrono::milliseconds(500)}};  // overrides

  Error ValidateBasic() const;

  bool operator==(const LibP2PScaler&) const = default;
};

// [p2p.libp2p.limits]
struct LibP2PLimits {
  std::string Mode = "default";  // mode: "disabled", "default" or "custom"
  int64_t MaxPeers = 0;          // max_peers
  int64_t MaxPeerStreams = 0;    // max_peer_streams

  Error ValidateBasic() const;

  bool operator==(const LibP2PLimits&) const = default;
};

// [p2p.libp2p]
struct LibP2PConfig {
  bool Enabled = false;                             // enabled
  std::vector<LibP2PBootstrapPeer> BootstrapPeers;  // bootstrap_peers
  LibP2PScaler Scaler;                              // scaler
  LibP2PLimits Limits;                              // limits

  // Bootstrap peers, then the scaler, then the limits; field names under
  // "p2p.libp2p.". Checked whether or not the transport is enabled.
  Error ValidateBasic() const;

  bool operator==(const LibP2PConfig&) const = default;
};

// [p2p]
struct P2PConfig {
  std::string RootDir;
  std::string ListenAddress = "tcp://0.0.0.0:26656";  // laddr
  std::string ExternalAddress;                        // external_address
  std::string Seeds;                                  // seeds
  std::string PersistentPeers;                        // persistent_peers
  std::string AddrBook = "config/addrbook.json";      // addr_book_file
  bool AddrBookStrict = true;                         // addr_book_strict
  int64_t MaxNumInboundPeers = 40;                    // max_num_inbound_peers
  int64_t MaxNumOutboundPeers = 10;                   // max_num_outbound_peers
  std::string UnconditionalPeerIDs;                   // unconditional_peer_ids
  Duration PersistentPeersMaxDialPeriod = Duration::zero();     // persistent_peers_max_dial_period
  Duration FlushThrottleTimeout = std::chrono::milliseconds(10);  // flush_throttle_timeout
  int64_t MaxPacketMsgPayloadSize = 1024;             // max_packet_msg_payload_size
  int64_t SendRate = 5120000;                         // send_rate
  int64_t RecvRate = 5120000;                         // recv_rate
  bool PexReactor = true;                             // pex
  LibP2PConfig LibP2P;                                // [p2p.libp2p]
  bool SeedMode = false;                              // seed_mode
  std::string PrivatePeerIDs;                         // private_peer_ids
  bool AllowDuplicateIP = false;                      // allow_duplicate_ip
  Duration HandshakeTimeout = std::chrono::seconds(20);  // handshake_timeout
  Duration DialTimeout = std::chrono::seconds(3);        // dial_timeout
  bool TestDialFail = false;                          // testing only, never written
  bool TestFuzz = false;                              // testing only, never written
  FuzzConnConfig TestFuzzConfig;                      // testing only, never written

  std::string AddrBookFile() const;
  bool LibP2PEnabled() const { return LibP2P.Enabled; }
  // The limits and rates, then the libp2p checks when libp2p is enabled.
  Error ValidateBasic() const;

  bool operator==(const P2PConfig&) const = default;
};

// [mempool]
struct MempoolConfig {
  std::string Type = "flood";  // type: "flood", "nop", "app" (or empty)
  std::string RootDir;
  bool Recheck = true;                                   // recheck
  Duration RecheckTimeout = std::chrono::seconds(1);     // recheck_timeout
  bool Broadcast = true;                                 // broadcast
  std::string WalPath;                                   // wal_dir
  int64_t Size = 5000;                                   // size
  int64_t MaxTxsBytes = 1073741824;                      // max_txs_bytes
  int64_t CacheSize = 10000;                             // cache_size
  bool KeepInvalidTxsInCache = false;                    // keep-invalid-txs-in-cache
  int64_t MaxTxBytes = 4194304;                          // max_tx_bytes
  int64_t MaxBatchBytes = 0;                             // max_batch_bytes
  int64_t ExperimentalMaxGossipConnectionsToPersistentPeers = 0;     // experimental_max_gossip_connections_to_persistent_peers
  int64_t ExperimentalMaxGossipConnectionsToNonPersistentPeers = 0;  // experimental_max_gossip_connections_to_non_persistent_peers
  int64_t SeenCacheSize = 100000;                        // seen_cache_size
  uint64_t ReapMaxBytes = 0;                             // reap_max_bytes
  uint64_t ReapMaxGas = 0;                               // reap_max_gas
  Duration ReapInterval = std::chrono::milliseconds(500);  // reap_interval
  Duration CheckTxRetryDelay = std::chrono::seconds(5);    // check_tx_retry_delay

  std::string WalDir() const;
  bool WalEnabled() const { return !WalPath.empty(); }
  // For "app" the pool is built from seen_cache_size, reap_interval and
  // check_tx_retry_delay, and refuses a zero of any: validation refuses them
  // first, so that a node never passes its checks and then aborts at start.
  Error ValidateBasic() const;

  bool operator==(const MempoolConfig&) const = default;
};

// [statesync]
struct StateSyncConfig {
  std::string RootDir;                                     // home (never written)
  bool Enable = false;                                     // enable
  std::string TempDir;                                     // temp_dir
  std::vector<std::string> RPCServers;                     // rpc_servers (one comma-separated text)
  Duration TrustPeriod = std::chrono::hours(168);          // trust_period
  int64_t TrustHeight = 0;                                 // trust_height
  std::string TrustHash;                                   // trust_hash
  Duration DiscoveryTime = std::chrono::seconds(15);       // discovery_time
  Duration ChunkRequestTimeout = std::chrono::seconds(10); // chunk_request_timeout
  int32_t ChunkFetchers = 4;                               // chunk_fetchers
  uint32_t MaxSnapshotChunks = 100000;                     // max_snapshot_chunks

  // Where snapshot chunks are kept while a restore runs: temp_dir resolved
  // against the home, the home's data directory when it is empty. A large
  // snapshot must not fill the system's temporary directory.
  std::string TempDirPath() const;
  // trust_hash decoded from hexadecimal (either case); for a section that
  // passed ValidateBasic with state sync enabled.
  std::string TrustHashBytes() const;
  // Only with enable set.
  Error ValidateBasic() const;

  bool operator==(const StateSyncConfig&) const = default;
};

// [blocksync]
struct BlockSyncConfig {
  std::string Version = "v0";  // version
  bool AdaptiveSync = false;   // adaptive_sync

  // "v0" only: "v1" and "v2" are deprecated, anything else unknown.
  Error ValidateBasic() const;

  bool operator==(const BlockSyncConfig&) const = default;
};

// [consensus]
struct ConsensusConfig {
  std::string RootDir;
  std::string WalPath = "data/cs.wal/wal";  // wal_file
  Duration TimeoutPropose = std::chrono::seconds(3);               // timeout_propose
  Duration TimeoutProposeDelta = std::chrono::milliseconds(500);   // timeout_propose_delta
  Duration TimeoutPrevote = std::chrono::seconds(1);               // timeout_prevote
  Duration TimeoutPrevoteDelta = std::chrono::milliseconds(500);   // timeout_prevote_delta
  Duration TimeoutPrecommit = std::chrono::seconds(1);             // timeout_precommit
  Duration TimeoutPrecommitDelta = std::chrono::milliseconds(500); // timeout_precommit_delta
  Duration TimeoutCommit = std::chrono::seconds(1);                // timeout_commit
  // When on, the next height starts as soon as the precommits of the whole
  // validator set are held.
  bool SkipTimeoutCommit = false;                                  // skip_timeout_commit
  bool CreateEmptyBlocks = true;                                   // create_empty_blocks
  Duration CreateEmptyBlocksInterval = Duration::zero();           // create_empty_blocks_interval
  // Pause of the data and vote gossip after a pass that sent nothing.
  Duration PeerGossipSleepDuration = std::chrono::milliseconds(100);  // peer_gossip_sleep_duration
  // Pause after each +2/3 query and at the end of each query pass.
  Duration PeerQueryMaj23SleepDuration = std::chrono::seconds(2);     // peer_query_maj23_sleep_duration
  // Recent heights whose seen commits are searched for the node's own
  // signature before consensus starts; 0 is off.
  int64_t DoubleSignCheckHeight = 0;                                  // double_sign_check_height
  Duration BlockTimeTolerance = std::chrono::seconds(60);             // block_time_tolerance

  // The base timeout plus its delta times the round.
  Duration Propose(int32_t round) const;
  Duration Prevote(int32_t round) const;
  Duration Precommit(int32_t round) const;
  // t + timeout_commit.
  framework::core::Time Commit(framework::core::Time t) const;
  // Whether round 0 waits for transactions: create_empty_blocks off, or an
  // interval above 0.
  bool WaitForTxs() const;
  // The write-ahead-log path: the one set with SetWalFile, else wal_file
  // under the home directory (or as it is when absolute).
  std::string WalFile() const;
  void SetWalFile(std::string path) { walFile_ = std::move(path); }
  // No duration below 0 (double_sign_check_height neither), then
  // "block_time_tolerance must be positive".
  Error ValidateBasic() const;


  bool operator==(const ConsensusConfig&) const = default;
 private:
  std::string walFile_;
};

// [storage]
struct StorageConfig {
  // Keep only the last FinalizeBlock response, not one per height.
  bool DiscardACIResponses = false;  // discard_aci_responses

  bool operator==(const StorageConfig&) const = default;
};

// [tx_index]
struct TxIndexConfig {
  std::string Indexer = "kv";  // indexer
  std::string PsqlConn;        // psql-conn

  bool operator==(const TxIndexConfig&) const = default;
};

// [instrumentation]
struct InstrumentationConfig {
  bool Prometheus = false;                        // prometheus
  std::string PrometheusListenAddr = ":26660";    // prometheus_listen_addr
  int MaxOpenConnections = 3;                     // max_open_connections
  std::string Namespace = "zarvik";               // namespace

  bool IsPrometheusEnabled() const { return Prometheus && !PrometheusListenAddr.empty(); }
  Error ValidateBasic() const;

  bool operator==(const InstrumentationConfig&) const = default;
};

struct Config {
  BaseConfig Base;
  RPCConfig RPC;
  P2PConfig P2P;
  MempoolConfig Mempool;
  StateSyncConfig StateSync;
  BlockSyncConfig BlockSync;
  ConsensusConfig Consensus;
  StorageConfig Storage;
  TxIndexConfig TxIndex;
  InstrumentationConfig Instrumentation;

  // Sets the home directory of the base, RPC, P2P, mempool, state-sync and
  // consensus sections; relative file settings then resolve against it.
  Config& SetRoot(const std::string& root);

  // The first failure, in this order: the base section (unwrapped); [rpc],
  // [p2p], [mempool], [statesync], [blocksync], [consensus] and
  // [instrumentation], each wrapped in ErrInSection; last the nop mempool
  // with create_empty_blocks = false. [storage] and [tx_index] have no rules.
  Error ValidateBasic() const;
  // No setting is deprecated in this version: always empty.
  std::vector<std::string> CheckDeprecated() const { return {}; }

  bool operator==(const Config&) const = default;
};

// "error in [<section>] section: <inner>"; unwraps to Err.
class ErrInSection final : public framework::errors::ErrorValue {
 public:
  ErrInSection(std::string section, Error err) : Section(std::move(section)), Err(std::move(err)) {}
  static Error New(std::string section, Error err);
  std::string Message() const override;
  bool HasCause() const override { return true; }
  Error Cause() const override { return Err; }
  std::string Section;
  Error Err;
};

// "blocksync version <v> has been deprecated. Please use [v0] instead".
class ErrDeprecatedBlocksyncVersion final : public framework::errors::ErrorValue {
 public:
  ErrDeprecatedBlocksyncVersion(std::string version, std::vector<std::string> allowed)
      : Version(std::move(version)), Allowed(std::move(allowed)) {}
  std::string Message() const override;
  std::string Version;
  std::vector<std::string> Allowed;
};

// "unknown blocksync version <v>".
class ErrUnknownBlocksyncVersion final : public framework::errors::ErrorValue {
 public:
  explicit ErrUnknownBlocksyncVersion(std::string version) : Version(std::move(version)) {}
  std::string Message() const override;
  std::string Version;
};

// The fixed errors of validation, compared by identity.
extern const Error ErrSubscriptionBufferSizeInvalid;    // experimental_subscription_buffer_size must be >= 100
extern const Error ErrNotEnoughRPCServers;              // at least two rpc_servers entries are required
extern const Error ErrEmptyRPCServerEntry;              // found empty rpc_servers entry
extern const Error ErrInsufficientDiscoveryTime;        // snapshot discovery time must be at least five seconds
extern const Error ErrInsufficientChunkRequestTimeout;  // ... (chunk_request_timeout) is less than 5 seconds

// The smallest and the default event buffer of a subscription.
inline constexpr int64_t kMinSubscriptionBufferSize = 100;
inline constexpr int64_t kDefaultSubscriptionBufferSize = 200;

// Every default, the moniker being the machine's host name (read once), or
// "anonymous" when it cannot be read.
Config DefaultConfig();

// The config.toml text of the configuration: the keys in the file's order
// under their sections, each after comment lines that explain it. Texts are
// TOML basic strings (a quote, a backslash or a control character escaped),
// so no value can end its string early and add keys of its own.
std::string RenderConfigFile(const Config& config);

// A TOML basic string of the text, in double quotes, a quote, a backslash or
// a control character escaped: the form every file written here uses.
std::string TomlString(std::string_view s);

// Writes RenderConfigFile's text to `path` with mode 0644, replacing the
// file atomically (a temporary file, synced, renamed over it). A write
// failure prints "MustWriteFile failed: <error>" to standard output and
// ends the process with exit status 1.
void WriteConfigFile(const std::string& path, const Config& config);
// The same write, its failure returned instead.
Error TryWriteConfigFile(const std::string& path, const Config& config);

// Lays out a home: the home, its config and its data directories (missing
// parents too, mode 0700), then a default config.toml in config when there
// is none. An existing config.toml is left as it is, even one that cannot be
// read: the reader that follows names it in its error. A directory that
// cannot be made ends the process with "could not create directory ...".
void EnsureRoot(const std::string& home);
// The same lay-out, its failure returned instead.
Error TryEnsureRoot(const std::string& home);

// The request to open an engine database: its name ("blockstore", "state",
// "tx_index", "evidence") and the configuration.
struct DBContext {
  std::string ID;
  const config::Config* Config = nullptr;
};

using DBProvider = std::function<Result<std::unique_ptr<db::DB>>(const DBContext& ctx)>;

// Opens the database ID with the configured backend in the resolved db_dir
// (db::NewDB); the backend's error comes back unchanged.
Result<std::unique_ptr<db::DB>> DefaultDBProvider(const DBContext& ctx);

}  // namespace engine::config

#endif  // ENGINE_CONFIG_CONFIG_H_
