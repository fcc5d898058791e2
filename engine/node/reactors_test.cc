/*
 * Calls the factories one at a time over a one-validator test chain and checks what they choose,
 * refuse and wire together. The chain supplies state, stores, executor and application
 * connections, so a test changes only the setting it is about and the rest stays equal between
 * cases. Choices are seen through the concrete pool type, the reactor's name and its callbacks;
 * logging and filtering are seen through a recording logger. Only the test of the "nop" mempool
 * starts a reactor.
 */
#include "engine/node/reactors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "engine/db/memdb.h"
#include "engine/mempool/app_mempool.h"
#include "engine/mempool/clist_mempool.h"
#include "engine/mempool/nop_mempool.h"
#include "engine/node/node_parts_test_util.h"
#include "engine/proxy/metrics.h"
#include "engine/state/execution_test_util.h"
#include "framework/core/wait_test.h"
#include "framework/errors/panic.h"

namespace engine::node {
namespace {

namespace fe = framework::errors;
using framework::core::testing::WaitFor;
using testing::RecordingLogger;

// Rooted in the test framework's temporary directory, so paths derived from the root, such as the
// state-sync chunk directory, do not land in a real home.
config::Config reactorsConfig() {
  config::Config cfg = config::DefaultConfig();
  cfg.SetRoot(::testing::TempDir());
  return cfg;
}

// An empty type must give the same pool as "flood". The "app" reactor also calls itself "Mempool",
// so the name cannot tell the two apart and the pool's concrete type is checked as well.
TEST(NodeReactors, MempoolTypeChoosesPoolAndReactor) {
  struct Case {
    std::string type;
    std::string reactorName;
    bool hasEnabler;
    // Each case is built with waitSync true; the "nop" reactor still answers false, as it was
    // never told.
    bool waitsWhenAsked;
  };
  const Case cases[] = {
      {"", "Mempool", true, true},
      {"flood", "Mempool", true, true},
      {"app", "Mempool", true, true},
      {"nop", "NopMempoolReactor", false, false},
  };
  state::testing::Chain chain(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    config::Config cfg = reactorsConfig();
    cfg.Mempool.Type = c.type;
    auto built = createMempoolAndMempoolReactor(cfg, chain.conns, chain.state, true, mempool::NopMetrics(),
                                                libs::log::NewNopLogger());
    ASSERT_TRUE(built.has_value()) << built.error().Message();
    mempool::Mempool* mp = built->Mempool.get();
    if (c.type == "app") {
      EXPECT_NE(dynamic_cast<mempool::AppMempool*>(mp), nullptr);
    } else if (c.type == "nop") {
      EXPECT_NE(dynamic_cast<mempool::NopMempool*>(mp), nullptr);
    } else {
      EXPECT_NE(dynamic_cast<mempool::CListMempool*>(mp), nullptr);
    }
    EXPECT_EQ(built->Reactor.Reactor->String(), c.reactorName);
    // Converting the std::function to bool tells whether a callback was set, without calling it.
    EXPECT_EQ(static_cast<bool>(built->Reactor.EnableInOutTxs), c.hasEnabler);
    EXPECT_EQ(built->Reactor.WaitSync(), c.waitsWhenAsked);
    if (c.hasEnabler) {
      // Switching transactions on must also end the waiting, which the callback next to it then
      // reports.
      built->Reactor.EnableInOutTxs();
      EXPECT_FALSE(built->Reactor.WaitSync());
    }
  }
}

TEST(NodeReactors, MempoolConstructionRefusals) {
  state::testing::Chain chain(1);
  config::Config cfg = reactorsConfig();
  cfg.Mempool.Type = "app";
  // Zero is the boundary: the smallest delay that is still refused.
  cfg.Mempool.CheckTxRetryDelay = config::Duration::zero();
  auto app = createMempoolAndMempoolReactor(cfg, chain.conns, chain.state, false, mempool::NopMetrics(),
                                            libs::log::NewNopLogger());
  ASSERT_FALSE(app.has_value());
  EXPECT_EQ(app.error().Message(), "mempool.CheckTxRetryDelay must be positive");

  cfg.Mempool.Type = "bogus";
  try {
    (void)createMempoolAndMempoolReactor(cfg, chain.conns, chain.state, false, mempool::NopMetrics(),
                                         libs::log::NewNopLogger());
    // Reached only if nothing was thrown. Panic is an ordinary exception here, so the test can
    // catch it and compare the text.
    ADD_FAILURE() << "an unknown type must end the process";
  } catch (const fe::Panic& p) {
    EXPECT_STREQ(p.what(), "unknown mempool type: \"bogus\"");
  }
}

// Consensus needs the signal when empty blocks are off, and also when they are on but spaced by an
// interval, as with one second. Only empty blocks without an interval do without it.
TEST(NodeReactors, TxsAvailableFollowsTheEmptyBlockSettings) {
  struct Case {
    bool createEmptyBlocks;
    config::Duration interval;
    bool notifies;
  };
  const Case cases[] = {
      {true, config::Duration::zero(), false},
      {true, std::chrono::seconds(1), true},
      {false, config::Duration::zero(), true},
  };
  state::testing::Chain chain(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.createEmptyBlocks << " " << c.interval.count());
    config::Config cfg = reactorsConfig();
    cfg.Consensus.CreateEmptyBlocks = c.createEmptyBlocks;
    cfg.Consensus.CreateEmptyBlocksInterval = c.interval;
    auto built = createMempoolAndMempoolReactor(cfg, chain.conns, chain.state, false, mempool::NopMetrics(),
                                                libs::log::NewNopLogger());
    ASSERT_TRUE(built.has_value());
    // The pool has no channel to offer until EnableTxsAvailable was called, so a null result means
    // that the factory left it off.
    EXPECT_EQ(built->Mempool->TxsAvailable() != nullptr, c.notifies);
  }
}

// A limit of -1 switches the check off, so even a wanted gas of -5 passes. Zero is a real limit
// and refuses 1. With a limit of 10, a wish for exactly 10 is admitted, 11 is too much, and -1 is
// refused for being negative.
TEST(NodeReactors, MaxGasPostCheck) {
  struct Case {
    int64_t maxGas;
    std::string gasWanted;  // the transaction's text: the application wants that much gas
    std::string refusal;    // empty: admitted
  };
  const Case cases[] = {
      {-1, "-5", ""},
      {-1, "1000000", ""},
      {0, "1", "gas wanted 1 is greater than max gas 0"},
      {10, "-1", "gas wanted -1 is negative"},
      {10, "10", ""},
      {10, "11", "gas wanted 11 is greater than max gas 10"},
  };
  state::testing::Chain chain(1);
  // Connections of its own instead of the chain's, because this application is the one that reads
  // the wanted gas from the transaction text.
  auto app = std::make_shared<testing::FilterApp>();
  auto conns = proxy::NewAppConns(proxy::NewLocalClientCreator(app), proxy::NopMetrics());
  ASSERT_FALSE(conns->Start());
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.maxGas << " " << c.gasWanted);
    // A copy, so the limit set for one case does not reach the next one through the shared chain.
    state::State st = chain.state;
    st.ConsensusParams.Block.MaxGas = c.maxGas;
    // A new logger for each case, so the count of one below cannot include an earlier refusal.
    auto log = std::make_shared<RecordingLogger>();
    auto built = createMempoolAndMempoolReactor(reactorsConfig(), conns, st, false, mempool::NopMetrics(), log);
    ASSERT_TRUE(built.has_value());
    std::atomic<bool> answered{false};
    // Submitting succeeds in every row, also for transactions refused later: the post-check works
    // on the application's answer, so a refusal shows only in the pool's size and the log.
    ASSERT_FALSE(built->Mempool->CheckTx(types::Tx(c.gasWanted),
                                         [&](const olvenar::aci::ResponseCheckTx&) { answered = true; }, {}));
    // The size means something only once the answer has been handled. Waiting also keeps the flag
    // alive for as long as the callback may write to it.
    ASSERT_TRUE(WaitFor([&] { return answered.load(); }));
    if (c.refusal.empty()) {
      EXPECT_EQ(built->Mempool->Size(), 1);
    } else {
      EXPECT_EQ(built->Mempool->Size(), 0);
      EXPECT_EQ(log->Count({"rejected bad transaction", "module=mempool", "err=" + c.refusal}), 1)
          << ::testing::PrintToString(log->Lines());
    }
  }
  (void)conns->Stop();
}

TEST(NodeReactors, BlocksyncVersionMustBeV0) {
  state::testing::Chain chain(1);
  config::Config cfg = reactorsConfig();
  cfg.BlockSync.Version = "v1";
  auto bad = createBlocksyncReactor(cfg, chain.state, chain.exec, chain.block_store, true, "",
                                    libs::log::NewNopLogger(), blocksync::NopMetrics(), 0);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "invalid blocksync version \"v1\". v1, v2 are deprecated. Use v0");

  // Same arguments as before with only the version changed, so the refusal above can have no other
  // cause.
  cfg.BlockSync.Version = "v0";
  auto good = createBlocksyncReactor(cfg, chain.state, chain.exec, chain.block_store, true, "",
                                     libs::log::NewNopLogger(), blocksync::NopMetrics(), 0);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ((*good)->String(), "Blocksync");
}

TEST(NodeReactors, NopMempoolLogsNothing) {
  state::testing::Chain chain(1);
  config::Config cfg = reactorsConfig();
  cfg.Mempool.Type = "nop";
  auto log = std::make_shared<RecordingLogger>();
  auto built = createMempoolAndMempoolReactor(cfg, chain.conns, chain.state, false, mempool::NopMetrics(), log);
  ASSERT_TRUE(built.has_value());
  ASSERT_FALSE(built->Reactor.Reactor->Start());
  // True means that an error is set: this pool turns the transaction away and tells the caller,
  // not the log.
  EXPECT_TRUE(built->Mempool->CheckTx(types::Tx("1"), nullptr, {}));
  ASSERT_FALSE(built->Reactor.Reactor->Stop());
  // Covers construction, start, the refused transaction and stop together, since one logger served
  // them all.
  EXPECT_TRUE(log->Lines().empty()) << ::testing::PrintToString(log->Lines());
}

// Each component's service logger carries its module.
TEST(NodeReactors, ComponentsLogUnderTheirModules) {
  state::testing::Chain chain(1);
  config::Config cfg = reactorsConfig();
  auto log = std::make_shared<RecordingLogger>();
  // Writes through the logger the reactor itself holds, so the line carries whatever module the
  // factory attached.
  auto say = [](const std::shared_ptr<p2p::BaseReactor>& r) { r->Logger->Info("probe"); };

  auto mp = createMempoolAndMempoolReactor(cfg, chain.conns, chain.state, false, mempool::NopMetrics(), log);
  ASSERT_TRUE(mp.has_value());
  // The struct holds the reactor by its interface type, while the Logger member is reached through
  // BaseReactor.
  say(std::dynamic_pointer_cast<p2p::BaseReactor>(mp->Reactor.Reactor));
  auto ev = createEvidenceReactor(
      cfg, [](const config::DBContext&) -> Result<std::unique_ptr<db::DB>> { return db::NewMemDB(); },
      chain.state_store, chain.block_store, log);
  ASSERT_TRUE(ev.has_value()) << ev.error().Message();
  say(ev->Reactor);
  auto bs = createBlocksyncReactor(cfg, chain.state, chain.exec, chain.block_store, false, "", log,
                                   blocksync::NopMetrics(), 0);
  ASSERT_TRUE(bs.has_value());
  say(*bs);
  say(createStateSyncReactor(cfg, chain.conns, statesync::NopMetrics(), log));
  // Consensus is not in the list because its factory adds no module to the logger it is given.
  for (const char* module : {"mempool", "evidence", "blocksync", "statesync"}) {
    EXPECT_EQ(log->Count({"probe", fmt::format("module={}", module)}), 1) << module;
  }
}

// The provider fails on purpose. The error must still be recognisable as the same one, and the
// recorded identifiers show that just one database was asked for, under the name "evidence".
TEST(NodeReactors, EvidenceDatabaseErrorsComeBackAsTheyAre) {
  state::testing::Chain chain(1);
  const fe::Error boom = fe::New("disk on fire");
  std::vector<std::string> asked;
  auto ev = createEvidenceReactor(
      reactorsConfig(),
      [&](const config::DBContext& ctx) -> Result<std::unique_ptr<db::DB>> {
        asked.push_back(ctx.ID);
        return fe::Fail(boom);
      },
      chain.state_store, chain.block_store, libs::log::NewNopLogger());
  ASSERT_FALSE(ev.has_value());
  EXPECT_TRUE(fe::Is(ev.error(), boom));
  EXPECT_EQ(asked, std::vector<std::string>{"evidence"});
}

TEST(NodeReactors, ConsensusReactorOverTheState) {
  state::testing::Chain chain(1);
  auto ev = createEvidenceReactor(
      reactorsConfig(), [](const config::DBContext&) -> Result<std::unique_ptr<db::DB>> { return db::NewMemDB(); },
      chain.state_store, chain.block_store, libs::log::NewNopLogger());
  ASSERT_TRUE(ev.has_value());
  auto log = std::make_shared<RecordingLogger>();
  auto cs = createConsensusReactor(reactorsConfig(), chain.state, chain.exec, chain.block_store, chain.mempool,
                                   ev->Pool, chain.signers[0], consensus::NopMetrics(), true, types::NewEventBus(),
                                   log, 0);
  ASSERT_NE(cs.Reactor, nullptr);
  ASSERT_NE(cs.State, nullptr);
  EXPECT_EQ(cs.Reactor->String(), "ConsensusReactor");
  // The new consensus state must begin at the height of the state it was given, here the chain's
  // own.
  EXPECT_EQ(cs.State->GetState().LastBlockHeight, chain.state.LastBlockHeight);
  // The waiting flag passed as true above has to reach the reactor, which nothing has switched
  // over yet.
  EXPECT_TRUE(cs.Reactor->WaitSync());
}

}  // namespace
}  // namespace engine::node
