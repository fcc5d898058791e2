// Copies of the keeper read records and walk slash events on branches of
// one committed version from eight threads while the block's branch ends
// periods, slashes and commits further versions.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "framework/store/rootmulti/store.h"
#include "framework/x/distribution/keeper/testutil_test.h"

namespace framework::x::distribution::keeper {
namespace {

using testutil::Addr;
using testutil::Fixture;

// Each reader must see version 1 unchanged however far the writer has got. The expected values are
// therefore constants, and any deviation means that a later block leaked into an old version or
// that keeper copies share mutable state.
TEST(DistributionStateConcurrency, ReadersOnACommittedVersionWhileTheBlockCommits) {
  Fixture f;
  auto root = store::rootmulti::NewStore(std::shared_ptr<store::db::DB>(store::db::NewMemDB()), core::NewNopLogger());
  for (const store::types::StoreKeyRef& key :
       std::vector<store::types::StoreKeyRef>{f.accKey, f.bankKey, f.stakingKey, f.distrKey}) {
    root->MountStoreWithDB(key, store::types::StoreType::StoreTypeVARNEL, nullptr);
  }
  ASSERT_FALSE(root->LoadLatestVersion());
  // Every call opens a new branch on the latest committed state; what is written to it stays
  // invisible to the root until commit flushes it.
  auto block = [&](int64_t height) {
    return framework::types::NewContext(root->CacheMultiStore(), olvenar::types::Header(), false, core::NewNopLogger())
        .WithBlockHeight(height);
  };
  auto commit = [&](const Context& ctx) {
    // Write must come before Commit: it moves the branch's changes into the root, and without it
    // the new version would hold none of the block's work.
    std::dynamic_pointer_cast<store::types::CacheMultiStore>(ctx.MultiStore())->Write();
    root->Commit();
  };

  // Version 1: a validator slashed twice at height 1.
  const Bytes val = Addr('v');
  f.ctx = block(1);
  ASSERT_FALSE(f.staking->SetParams(f.ctx, testutil::sk::DefaultParams()));
  const auto v = f.NewVal('v', 1000);
  const Keeper& k = *f.keeper;
  ASSERT_FALSE(k.initializeValidator(f.ctx, v));
  // Two 10% slashes, each ending a period: the first closes period 1, the second period 2, and
  // period 3 is left running.
  for (int i = 0; i < 2; ++i) ASSERT_FALSE(k.updateValidatorSlashFraction(f.ctx, val, math::LegacyNewDecWithPrec(1, 1)));
  commit(f.ctx);
  // Held: period 1 by its event, period 2 by its event and the validator.
  const int64_t version = 1;

  constexpr int kReaders = 8;
  // Counts the readers and the main thread, so no one begins before all nine have arrived and the
  // reads overlap the commits.
  std::latch start(kReaders + 1);
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    // The keeper is copied into each thread; everything else is captured by reference and has to
    // outlive the join below.
    readers.emplace_back([&, copy = *f.keeper] {
      start.arrive_and_wait();
      for (int i = 0; i < 100; ++i) {
        auto branch = root->CacheMultiStoreWithVersion(version);
        if (!branch) {
          ++bad;
          return;
        }
        const Context ctx =
            framework::types::NewContext(*branch, olvenar::types::Header(), false, core::NewNopLogger());
        int events = 0;
        // The comma expression counts the event and returns false, which lets the walk go on. The
        // range up to 100 also covers the writer's heights 2 to 6, so a leaked slash would raise
        // the count above 2.
        copy.IterateValidatorSlashEventsBetween(ctx, val, 0, 100, [&](uint64_t, const ValidatorSlashEvent&) {
          return ++events, false;
        });
        auto cur = copy.GetValidatorCurrentRewards(ctx, val);
        if (events != 2 || !cur || cur->period() != 3 || copy.GetValidatorHistoricalReferenceCount(ctx) != 3) ++bad;
      }
    });
  }
  start.arrive_and_wait();
  // Each block ends two periods, one through the slash and one through the explicit increment.
  // Five blocks add ten to the 3 of version 1, which gives the 13 checked at the end.
  for (int64_t h = 2; h <= 6; ++h) {
    f.ctx = block(h);
    ASSERT_FALSE(k.updateValidatorSlashFraction(f.ctx, val, math::LegacyNewDecWithPrec(1, 2)));
    ASSERT_TRUE(k.IncrementValidatorPeriod(f.ctx, v));
    commit(f.ctx);
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  // The block's own view moved on.
  f.ctx = block(7);
  EXPECT_EQ(k.GetValidatorCurrentRewards(f.ctx, val)->period(), 13u);
}

}  // namespace
}  // namespace framework::x::distribution::keeper
