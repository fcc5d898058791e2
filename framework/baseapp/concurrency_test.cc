// Transaction contexts built on four threads while the states are replaced:
// the engine's lock, the state manager's and each state's keep every read
// whole; checks, simulations and height-0 queries beside blocks being
// finalised and committed (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/baseapp/baseapp.h"
#include "framework/baseapp/testutil/fixture.h"
#include "framework/store/db/memdb.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::baseapp {
namespace {

TEST(ModeState, ContextsBuiltWhileStatesAreReplaced) {
  auto app = NewBaseApp("race", nullptr, store::db::NewMemDB(), nullptr, {SetChainID("demo")});
  auto key = store::types::NewKVStoreKey("main");
  app->MountStores({key});
  ASSERT_FALSE(app->LoadLatestVersion());
  olvenar::types::Header header;
  header.set_chain_id("demo");
  header.set_height(1);
  (void)app->NewNextBlockContext(header);

  std::atomic<bool> stop{false};
  std::atomic<int> built{0};
  std::vector<std::thread> builders;
  for (int t = 0; t < 4; ++t) {
    builders.emplace_back([&, t] {
      const ExecMode modes[] = {ExecMode::ExecModeCheck, ExecMode::ExecModeReCheck, ExecMode::ExecModeSimulate};
      for (int i = 0; !stop.load() || i < 200; ++i) {
        types::Context ctx = app->getContextForTx(modes[(i + t) % 3], "tx", i);
        // Each context reads its own branch of whichever check state it got.
        (void)ctx.KVStore(key)->Get("k");
        EXPECT_EQ(ctx.ChainID(), "demo");
        built.fetch_add(1);
        if (i > 2000) break;
      }
    });
  }
  for (int round = 0; round < 200; ++round) {
    header.set_height(round + 2);
    app->StateManager().SetState(ExecMode::ExecModeCheck, app->CommitMultiStore(), header, nullptr, {});
    app->StateManager().SetState(ExecMode::ExecModeFinalize, app->CommitMultiStore(), header, nullptr, {});
    app->StateManager().ClearState(ExecMode::ExecModeFinalize);
  }
  stop.store(true);
  for (auto& b : builders) b.join();
  EXPECT_GE(built.load(), 800);
}

// CheckTx and Simulate keep running on two threads while blocks are
// finalised and committed: their reads through the check state reach the
// tree stores the commit thread writes.
TEST(CheckTx, ChecksAndSimulationsBesideBlocks) {
  using testutil::Account;
  using testutil::Fixture;
  Fixture f(testutil::FixtureOptions().WithFakeAnte());
  std::map<std::string, uint64_t> balances;
  for (uint32_t i = 0; i < 50; ++i) balances[Account(i)] = 1000000;
  ASSERT_TRUE(f.App().InitChain(f.InitChainRequest(1, balances)));
  // The genesis balances reach the check state with the first commit.
  ASSERT_TRUE(f.App().FinalizeBlock(Fixture::Block(1, {})));
  ASSERT_TRUE(f.App().Commit());

  std::vector<core::Bytes> checks, sims;
  for (uint32_t i = 0; i < 40; ++i) {
    checks.push_back(f.SendTx(Account(i), Account(i + 1), 1));
    sims.push_back(f.SendTx(Account(i + 1), Account(i), 2));
  }
  std::atomic<bool> stop{false};
  std::atomic<int> checked{0}, simulated{0};
  std::thread checker([&] {
    for (size_t i = 0; !stop.load(); ++i) {
      olvenar::aci::RequestCheckTx req;
      req.set_tx(checks[i % checks.size()]);
      auto res = f.App().CheckTx(req);
      EXPECT_TRUE(res && res->code() == 0) << (res ? res->log() : res.error().Message());
      checked.fetch_add(1);
    }
  });
  std::thread simulator([&] {
    for (size_t i = 0; !stop.load(); ++i) {
      types::RunTxOutcome out = f.App().Simulate(sims[i % sims.size()]);
      EXPECT_FALSE(out.Err) << out.Err.Message();
      simulated.fetch_add(1);
    }
  });
  for (int64_t h = 2; h <= 40; ++h) {
    std::vector<core::Bytes> txs;
    for (uint32_t i = 0; i < 10; ++i) txs.push_back(f.SendTx(Account(i + 10), Account(i + 20), 3));
    auto res = f.App().FinalizeBlock(Fixture::Block(h, txs));
    ASSERT_TRUE(res) << res.error().Message();
    ASSERT_TRUE(f.App().Commit());
  }
  stop.store(true);
  checker.join();
  simulator.join();
  EXPECT_GT(checked.load(), 0);
  EXPECT_GT(simulated.load(), 0);
  EXPECT_EQ(f.App().LastBlockHeight(), 40);
}

// Each block runs in the optimistic executor's task, started by
// ProcessProposal and taken over by FinalizeBlock, while CheckTx keeps
// running on another thread over the check state.
TEST(OptimisticExecution, BackgroundRunsBesideCheckTx) {
  using testutil::Account;
  using testutil::Fixture;
  Fixture f(testutil::FixtureOptions().WithFakeAnte().WithOption(SetOptimisticExecution()));
  std::map<std::string, uint64_t> balances;
  for (uint32_t i = 0; i < 50; ++i) balances[Account(i)] = 1000000;
  ASSERT_TRUE(f.App().InitChain(f.InitChainRequest(1, balances)));
  ASSERT_TRUE(f.App().FinalizeBlock(Fixture::Block(1, {})));
  ASSERT_TRUE(f.App().Commit());

  std::vector<core::Bytes> checks;
  for (uint32_t i = 0; i < 40; ++i) checks.push_back(f.SendTx(Account(i), Account(i + 1), 1));
  std::atomic<bool> stop{false};
  std::atomic<int> checked{0};
  std::thread checker([&] {
    for (size_t i = 0; !stop.load(); ++i) {
      olvenar::aci::RequestCheckTx req;
      req.set_tx(checks[i % checks.size()]);
      auto res = f.App().CheckTx(req);
      EXPECT_TRUE(res && res->code() == 0) << (res ? res->log() : res.error().Message());
      checked.fetch_add(1);
    }
  });
  for (int64_t h = 2; h <= 30; ++h) {
    std::vector<core::Bytes> txs;
    for (uint32_t i = 0; i < 10; ++i) txs.push_back(f.SendTx(Account(i + 10), Account(i + 20), 3));
    const auto block = Fixture::Block(h, txs);
    olvenar::aci::RequestProcessProposal proposal;
    *proposal.mutable_txs() = block.txs();
    proposal.set_hash(block.hash());
    proposal.set_height(h);
    *proposal.mutable_time() = block.time();
    auto accepted = f.App().ProcessProposal(proposal);
    ASSERT_TRUE(accepted && accepted->status() == olvenar::aci::ResponseProcessProposal::ACCEPT);
    auto res = f.App().FinalizeBlock(block);
    ASSERT_TRUE(res) << res.error().Message();
    ASSERT_EQ(res->tx_results_size(), 10);
    ASSERT_TRUE(f.App().Commit());
  }
  stop.store(true);
  checker.join();
  EXPECT_GT(checked.load(), 0);
  EXPECT_EQ(f.App().LastBlockHeight(), 30);
}

// Height-0 queries on three threads while blocks are finalised and
// committed: each answers at a committed height, with that block's header,
// over the state that block left (block h sends one coin, so account 1
// holds h - 1), never going back on its thread; none is refused.
TEST(ACIQuery, LatestHeightQueriesBesideCommits) {
  using testutil::Account;
  using testutil::Fixture;
  Fixture f(testutil::FixtureOptions().WithFakeAnte());
  ASSERT_TRUE(f.App().InitChain(f.InitChainRequest(1, {{Account(0), 1000000}})));
  ASSERT_TRUE(f.App().FinalizeBlock(Fixture::Block(1, {})));
  ASSERT_TRUE(f.App().Commit());
  constexpr int64_t kLast = 150;

  std::mutex mu;
  std::condition_variable seen;
  int answered = 0;      // under mu
  int64_t highest = 0;   // under mu
  bool refused = false;  // under mu
  std::atomic<bool> stop{false};
  std::vector<std::thread> queriers;
  for (int t = 0; t < 3; ++t) {
    queriers.emplace_back([&] {
      for (int64_t last = 0; !stop.load();) {
        auto ctx = f.App().CreateQueryContext(0, false);
        if (!ctx) {
          ADD_FAILURE() << ctx.error().Message();
          std::lock_guard l(mu);
          refused = true;
          seen.notify_all();
          return;
        }
        const int64_t q = ctx->BlockHeight();
        EXPECT_EQ(ctx->BlockHeader()->height(), q);
        EXPECT_EQ(f.Balance(*ctx, Account(1)), static_cast<uint64_t>(q - 1)) << "at " << q;
        EXPECT_GE(q, last);
        last = q;
        std::lock_guard l(mu);
        ++answered;
        highest = std::max(highest, q);
        seen.notify_all();
      }
    });
  }
  // Stopped and joined on every way out, a failed assertion included.
  struct Join {
    std::atomic<bool>& stop;
    std::vector<std::thread>& threads;
    ~Join() {
      stop.store(true);
      for (auto& t : threads) t.join();
    }
  } join{stop, queriers};

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  {
    std::unique_lock l(mu);
    ASSERT_TRUE(seen.wait_until(l, deadline, [&] { return answered > 0 || refused; }));
  }
  const core::Bytes send = f.SendTx(Account(0), Account(1), 1);
  for (int64_t h = 2; h <= kLast; ++h) {
    auto res = f.App().FinalizeBlock(Fixture::Block(h, {send}));
    ASSERT_TRUE(res) << res.error().Message();
    ASSERT_EQ(res->tx_results(0).code(), 0u) << res->tx_results(0).log();
    ASSERT_TRUE(f.App().Commit());
  }
  std::unique_lock l(mu);
  EXPECT_TRUE(seen.wait_until(l, deadline, [&] { return highest == kLast || refused; }));
  EXPECT_FALSE(refused);
}

}  // namespace
}  // namespace framework::baseapp
