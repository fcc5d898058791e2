// Eight threads compute delegation rewards on throw-away branches of one
// committed version while the block's branch allocates fees and commits;
// the block's app hash is that of the same block run alone.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "framework/store/rootmulti/store.h"
#include "framework/x/distribution/keeper/rewards_testutil_test.h"

namespace framework::x::distribution::keeper {
namespace {

using framework::types::NewInt64Coin;
using testutil::Addr;
using testutil::RewardsFixture;
namespace st = ::framework::x::staking::types;

// Result carries a block's commit hash and a count of failed steps out of RunBlock, which builds
// an in-memory root store, commits version 1 and then runs and commits block 2. Readers and block
// share the root store and one atomic counter, while each reader works on its own keeper copy and
// store branches. A setup step that fails early returns an empty hash.
struct Result {
  Bytes hash;
  int bad = 0;
};

Result RunBlock(bool with_readers) {
  RewardsFixture f;
  auto root = store::rootmulti::NewStore(std::shared_ptr<store::db::DB>(store::db::NewMemDB()), core::NewNopLogger());
  for (const store::types::StoreKeyRef& key :
       std::vector<store::types::StoreKeyRef>{f.accKey, f.bankKey, f.stakingKey, f.distrKey}) {
    root->MountStoreWithDB(key, store::types::StoreType::StoreTypeVARNEL, nullptr);
  }
  if (root->LoadLatestVersion()) return {};
  auto block = [&](int64_t height) {
    return framework::types::NewContext(root->CacheMultiStore(), olvenar::types::Header(), false, core::NewNopLogger())
        .WithBlockHeight(height)
        .WithEventManager(framework::types::NewEventManager());
  };
  // Write flushes the branch held by the context into the root store, so it has to come before
  // Commit; otherwise the new version would lack the block's changes.
  auto commit = [&](const Context& ctx) {
    std::dynamic_pointer_cast<store::types::CacheMultiStore>(ctx.MultiStore())->Write();
    return root->Commit();
  };

  // Version 1: two validators, delegations and rewards allocated once.
  f.ctx = block(1);
  if (f.staking->SetParams(f.ctx, testutil::sk::DefaultParams())) return {};
  auto p = dt::DefaultParams();
  if (f.K().Params.Set(f.ctx, p) || f.K().FeePool.Set(f.ctx, dt::FeePool())) return {};
  // The hooks go in before the delegations, so that staking reports them to the distribution
  // keeper.
  f.InstallHooks();
  f.Val('a', 0, "0.1", st::Bonded);
  f.Val('b', 0, "0.2", st::Bonded);
  if (f.Delegate('d', 'a', 3000000) || f.Delegate('e', 'b', 1000000)) return {};
  // With commissions of 0.1 and 0.2, 1000 leaves 900 for delegator d, and 333 less 66.6 leaves
  // 266.4 for e.
  f.Reward('a', 1000);
  f.Reward('b', 333);
  commit(f.ctx);
  const int64_t version = 1;

  constexpr int kReaders = 8;
  // The main thread is counted too, so block 2 starts together with the readers; without readers
  // the count is 1 and the wait returns at once.
  std::latch start(with_readers ? kReaders + 1 : 1);
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  if (with_readers) {
    for (int t = 0; t < kReaders; ++t) {
      // The index t is captured by value because the loop changes it; what is captured by
      // reference outlives the threads, which are joined before RunBlock returns.
      readers.emplace_back([&, copy = *f.keeper, t] {
        start.arrive_and_wait();
        const char val = t % 2 ? 'b' : 'a', del = t % 2 ? 'e' : 'd';
        // 900 and 266.4 stake after the commissions, each all one delegator's.
        const std::string want = t % 2 ? "266.400000000000000000stake" : "900.000000000000000000stake";
        for (int i = 0; i < 50; ++i) {
          // A new branch per round throws away the period ended below, so each round starts from
          // the same records and expects the same amount.
          auto branch = root->CacheMultiStoreWithVersion(version);
          if (!branch) {
            ++bad;
            return;
          }
          const Context ctx =
              framework::types::NewContext(*branch, olvenar::types::Header(), false, core::NewNopLogger())
                  .WithBlockHeight(2)
                  .WithEventManager(framework::types::NewEventManager());
          auto [v, err] = copy.StakingView().Validator(ctx, Addr(val));
          auto d = copy.StakingView().Delegation(ctx, Addr(del), Addr(val));
          if (err || !d) {
            ++bad;
            continue;
          }
          // The period has to be ended first, as its number is the end point up to which the
          // rewards are computed.
          auto ended = copy.IncrementValidatorPeriod(ctx, *v);
          if (!ended) {
            ++bad;
            continue;
          }
          auto rewards = copy.CalculateDelegationRewards(ctx, *v, **d, *ended);
          if (!rewards || rewards->String() != want) ++bad;
        }
      });
    }
  }

  // Block 2: fees allocated over both validators, then committed.
  f.ctx = block(2);
  start.arrive_and_wait();
  f.Mint("fee_collector", framework::types::NewCoins(NewInt64Coin("stake", 777), NewInt64Coin("atom", 5)));
  const auto a = f.Get('a'), b = f.Get('b');
  if (f.K().BeginBlocker(f.ctx.WithVoteInfos(f.Votes({{&a, 3}, {&b, 1}})))) ++bad;
  const auto id = commit(f.ctx);
  // Joining comes after the commit, so readers may still be running during it, and the counter is
  // final once they are done.
  for (auto& r : readers) r.join();
  return {id.Hash, bad.load()};
}

TEST(DistributionRewardsConcurrency, ReadersDoNotChangeTheCommittedBlock) {
  const Result alone = RunBlock(false);
  const Result shared = RunBlock(true);
  // Two failed setups would both give an empty hash and compare equal, so this is checked first.
  ASSERT_FALSE(alone.hash.empty());
  EXPECT_EQ(alone.bad, 0);
  EXPECT_EQ(shared.bad, 0);
  EXPECT_EQ(shared.hash, alone.hash);
}

}  // namespace
}  // namespace framework::x::distribution::keeper
