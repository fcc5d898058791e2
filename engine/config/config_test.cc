/*
 * Pins the default settings and the behaviour built on them: timeouts per round, path resolution,
 * validation and the opening of a database. The database test creates its own home under the
 * temporary directory and removes it at the end.
 */
#include "engine/config/config.h"

#include <filesystem>

#include <gtest/gtest.h>

namespace engine::config {
namespace {

using namespace std::chrono_literals;

TEST(EngineConfig, DefaultsAndTimeouts) {
  const Config c = DefaultConfig();
  EXPECT_EQ(c.Base.DBBackend, "goleveldb");
  EXPECT_EQ(c.Base.DBPath, "data");
  const auto& cs = c.Consensus;
  EXPECT_EQ(cs.WalPath, "data/cs.wal/wal");
  EXPECT_EQ(cs.TimeoutCommit, 1s);
  EXPECT_EQ(cs.BlockTimeTolerance, 60s);
  EXPECT_EQ(cs.PeerGossipSleepDuration, 100ms);
  EXPECT_EQ(cs.PeerQueryMaj23SleepDuration, 2s);
  EXPECT_TRUE(cs.CreateEmptyBlocks);
  EXPECT_EQ(cs.DoubleSignCheckHeight, 0);
  EXPECT_FALSE(c.Storage.DiscardACIResponses);
  EXPECT_EQ(c.TxIndex.Indexer, "kv");
  EXPECT_EQ(c.TxIndex.PsqlConn, "");
  EXPECT_FALSE(c.Instrumentation.Prometheus);
  EXPECT_EQ(c.Instrumentation.PrometheusListenAddr, ":26660");
  EXPECT_EQ(c.Instrumentation.MaxOpenConnections, 3);
  EXPECT_EQ(c.Instrumentation.Namespace, "zarvik");

  struct Case {
    int32_t round;
    Duration propose, prevote, precommit;
  };
  // Each round adds 500ms to the base: in round 4 propose waits 3s + 4 * 500ms = 5s, and prevote
  // 1s + 2s = 3s.
  for (const auto& t : {Case{0, 3s, 1s, 1s}, Case{1, 3500ms, 1500ms, 1500ms}, Case{4, 5s, 3s, 3s}}) {
    EXPECT_EQ(cs.Propose(t.round), t.propose) << t.round;
    EXPECT_EQ(cs.Prevote(t.round), t.prevote) << t.round;
    EXPECT_EQ(cs.Precommit(t.round), t.precommit) << t.round;
  }
  // Commit adds the 1s TimeoutCommit to the given time, and the nanosecond part must come through
  // unchanged.
  const auto t = framework::core::Time::Unix(100, 999999999);
  EXPECT_EQ(cs.Commit(t), framework::core::Time::Unix(101, 999999999));
}

TEST(EngineConfig, WaitForTxs) {
  ConsensusConfig cs;
  // Waiting is off by default, and either reason alone turns it on: a positive interval, or empty
  // blocks switched off.
  EXPECT_FALSE(cs.WaitForTxs());
  cs.CreateEmptyBlocksInterval = 1s;
  EXPECT_TRUE(cs.WaitForTxs());
  cs.CreateEmptyBlocksInterval = 0s;
  cs.CreateEmptyBlocks = false;
  EXPECT_TRUE(cs.WaitForTxs());
}

TEST(EngineConfig, PathsUnderTheHome) {
  Config c;
  c.SetRoot("/home/n");
  EXPECT_EQ(c.Base.DBDir(), "/home/n/data");
  EXPECT_EQ(c.Consensus.WalFile(), "/home/n/data/cs.wal/wal");
  c.Base.DBPath = "/var/db";
  c.Consensus.WalPath = "/var/wal";
  EXPECT_EQ(c.Base.DBDir(), "/var/db");
  EXPECT_EQ(c.Consensus.WalFile(), "/var/wal");
  // The path given to SetWalFile is returned from now on, whatever WalPath held before.
  c.Consensus.SetWalFile("/tmp/direct");
  EXPECT_EQ(c.Consensus.WalFile(), "/tmp/direct");
}

TEST(EngineConfig, BlockTimeToleranceMustBePositive) {
  ConsensusConfig cs;
  EXPECT_FALSE(cs.ValidateBasic());
  // Zero is refused just like a negative value.
  for (Duration d : {Duration(0), Duration(-1)}) {
    cs.BlockTimeTolerance = d;
    EXPECT_EQ(cs.ValidateBasic().Message(), "block_time_tolerance must be positive");
  }
}

TEST(EngineConfig, DefaultDBProviderOpensUnderTheDatabaseDirectory) {
  const auto home = std::filesystem::temp_directory_path() / ("qvcfg-" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  Config c;
  c.SetRoot(home.string());
  // The context's name becomes the directory: blockstore opens as blockstore.db under DBDir().
  auto db = DefaultDBProvider(DBContext{"blockstore", &c});
  ASSERT_TRUE(db.has_value()) << db.error().Message();
  EXPECT_TRUE(std::filesystem::is_directory(home / "data" / "blockstore.db"));
  c.Base.DBBackend = "rocksdb";
  auto bad = DefaultDBProvider(DBContext{"state", &c});
  ASSERT_FALSE(bad.has_value());
  // Just the start is compared, because the accepted backends follow it.
  EXPECT_TRUE(bad.error().Message().starts_with("unknown db_backend rocksdb, expected one of ")) << bad.error().Message();
  // Lets go of the database before its directory is removed.
  db->reset();
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace engine::config
