// The engine configuration (config.toml) as far as the stores, the block
// executor and the consensus state read it, with its defaults: the base
// keys db_backend and db_dir, and the [consensus], [storage], [tx_index]
// and [instrumentation] sections; and the provider that opens the engine's
// databases from it. A Config is a plain value, built at start-up and read
// only afterwards.
#ifndef ENGINE_CONFIG_CONFIG_H_
#define ENGINE_CONFIG_CONFIG_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/db/db.h"
#include "framework/core/time.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace engine::config {

using Duration = std::chrono::nanoseconds;
using framework::errors::Error;
using framework::errors::Result;

// The base section.
struct BaseConfig {
  std::string RootDir;                // the home directory
  std::string DBBackend = "goleveldb";  // db_backend
  std::string DBPath = "data";          // db_dir

  // db_dir under the home directory, or db_dir itself when absolute.
  std::string DBDir() const;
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
  // "block_time_tolerance must be positive".
  Error ValidateBasic() const;

 private:
  std::string walFile_;
};

// [storage]
struct StorageConfig {
  // Keep only the last FinalizeBlock response, not one per height.
  bool DiscardACIResponses = false;  // discard_aci_responses
};

// [tx_index]
struct TxIndexConfig {
  std::string Indexer = "kv";  // indexer
  std::string PsqlConn;        // psql-conn
};

// [instrumentation]
struct InstrumentationConfig {
  bool Prometheus = false;                        // prometheus
  std::string PrometheusListenAddr = ":26660";    // prometheus_listen_addr
  int MaxOpenConnections = 3;                     // max_open_connections
  std::string Namespace = "zarvik";               // namespace
};

struct Config {
  BaseConfig Base;
  ConsensusConfig Consensus;
  StorageConfig Storage;
  TxIndexConfig TxIndex;
  InstrumentationConfig Instrumentation;

  // Sets the home directory of every section.
  void SetRoot(const std::string& root);
};

Config DefaultConfig();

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
