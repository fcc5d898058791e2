// Commit, the retain height, halting by height and time, and the working
// hash step.
#include <gtest/gtest.h>

#include "framework/baseapp/baseapp.h"
#include "framework/baseapp/testutil/fixture.h"
#include "framework/baseapp/testutil_test.h"
#include "framework/store/rootmulti/store.h"
#include "framework/store/snapshots/manager.h"
#include "framework/store/snapshots/store.h"
#include "framework/store/db/testutil_test.h"
#include "framework/store/snapshots/types/snapshot.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/params.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::baseapp {
namespace {

using testutil::Account;
using testutil::Fixture;
using testutil::FixtureOptions;

using testutil::kOwner;

// Each bound gives a candidate height and the smallest wins. In "snapshots with evidence" the
// window gives 1000 - 100 = 900, the evidence 1000 - 300 = 700 and the snapshots 1000 - 100 * 2 =
// 800, so the answer is 700. An answer of 0 means that nothing may be dropped.
TEST(CommitRetention, RetainHeights) {
  struct Case {
    const char* name;
    // Zero switches pruning off whatever the other bounds say, as the first row shows.
    uint64_t min_retain;
    int64_t max_age;  // evidence parameter; 0: none
    uint64_t interval;
    uint32_t keep;    // snapshots kept; no snapshot manager when both are 0
    int64_t height;
    // The lowest height that has to stay; 0 keeps the whole chain.
    int64_t want;
  } cases[] = {
      {"never asked", 0, 100, 10, 2, 1000, 0},
      {"window of nothing", 100, 0, 0, 0, 100, 0},
      {"window only", 100, 0, 0, 0, 1000, 900},
      // The evidence height is below zero, smaller than the window: keep all.
      {"evidence before the chain", 100, 100000, 0, 0, 1000, 0},
      {"evidence within the window", 500, 200, 0, 0, 1000, 500},
      {"snapshots", 100, 0, 100, 2, 1000, 800},
      {"snapshots with evidence", 100, 300, 100, 2, 1000, 700},
      {"interval 0 keeps no snapshot span", 100, 0, 0, 5, 1000, 900},
      // Interval times kept past 64 bits (2^62 x 4 = 2^64) keeps everything,
      // where a wrapped product (0) would have ignored the snapshots.
      {"snapshot span past 64 bits", 100, 0, uint64_t{1} << 62, 4, 1000, 0},
      {"snapshot span past int64", 100, 0, uint64_t{1} << 62, 2, 1000, 0},
      {"retain more than the height", 2000, 0, 0, 0, 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store::db::testing::TempDir dir;
    std::vector<BaseAppOption> opts{SetMinRetainBlocks(c.min_retain)};
    // One nonzero figure is enough to install a manager, so the row with interval 0 and 5 kept
    // does run with one and shows that it adds no bound.
    if (c.interval != 0 || c.keep != 0) {
      auto snap = store::snapshots::NewStore(store::db::NewMemDB(), dir.path());
      ASSERT_TRUE(snap) << snap.error().Message();
      opts.push_back(SetSnapshot(std::move(*snap), {c.interval, c.keep}));
    }
    FixtureOptions fo;
    fo.Options = opts;
    Fixture f(fo);
    olvenar::aci::RequestInitChain req = f.InitChainRequest(1);
    // The evidence age reaches the application through the genesis parameters, so it has to be in
    // the request before InitChain runs. With 0 the request keeps the fixture's own parameters.
    if (c.max_age != 0) req.mutable_consensus_params()->mutable_evidence()->set_max_age_num_blocks(c.max_age);
    ASSERT_TRUE(f.App().InitChain(req));
    // The height is an argument, so the rows can ask about height 1000 without running any block.
    EXPECT_EQ(f.App().GetBlockRetentionHeight(c.height), c.want);
  }
}

// Both limits are inclusive: a limit of 100 lets 99 pass and stops 100 as well as 101, and the
// time limit stops the very second it names. The message prints the configured limits, not the
// block's own height and time.
TEST(CommitRetention, Halting) {
  struct Case {
    // Zero means that this limit is not set; with both at zero no block is halted.
    uint64_t halt_height, halt_time;
    int64_t height, time;
    std::string error;
  } cases[] = {
      {100, 0, 99, 1700000000, ""},
      {100, 0, 100, 1700000000, "halt per configuration height 100 time 0"},
      {100, 0, 101, 1700000000, "halt per configuration height 100 time 0"},
      {0, 1700000500, 1, 1700000499, ""},
      {0, 1700000500, 1, 1700000500, "halt per configuration height 0 time 1700000500"},
      {0, 0, 1, 1700000500, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Fixture f(FixtureOptions().WithOption(SetHaltHeight(c.halt_height)).WithOption(SetHaltTime(c.halt_time)));
    // An error that is not set has an empty message, so one comparison covers the rows that halt
    // and those that do not.
    EXPECT_EQ(f.App().checkHalt(c.height, types::Time::Unix(c.time, 0)).Message(), c.error);
  }
  // Halting comes first: even a wrong height reports the halt.
  Fixture f(FixtureOptions().WithOption(SetHaltHeight(1)));
  ASSERT_TRUE(f.App().InitChain(f.InitChainRequest(1)));
  auto res = f.App().FinalizeBlock(Fixture::Block(7, {}));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Message(), "halt per configuration height 1 time 0");
}

// Follows one block through Commit: the hooks, the cleared finalize state, the renewed check
// state, the stored timestamp and the change set left for listeners.
TEST(CommitRetention, Commit) {
  std::vector<std::string> hooks;
  Fixture f(FixtureOptions().WithOption(SetMinRetainBlocks(1)).WithConfigure([&hooks](BaseApp& app) {
    app.SetPrecommiter([&hooks](types::Context ctx) { hooks.push_back(fmt::format("precommit {}", ctx.BlockHeight())); });
    app.SetPrepareCheckStater([&hooks](types::Context ctx) {
      hooks.push_back(fmt::format("prepare-check-state {}", ctx.BlockHeight()));
    });
  }));
  // Commit without a finalized block returns an error instead of throwing, even before InitChain.
  auto none = f.App().Commit();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "no finalized block to commit");

  ASSERT_TRUE(f.App().InitChain(f.InitChainRequest(1, {{kOwner, 40}})));
  // A write of the check state before the block: dropped by the commit.
  f.App().NewContextLegacy(true, olvenar::types::Header()).KVStore(f.DogsKey)->Set("ghost", "x");
  ASSERT_TRUE(f.App().FinalizeBlock(Fixture::Block(1, {f.SendTx(kOwner, Account(2), 15)})));
  // The change set looked at in the end of this test depends on listening being switched on here
  // for the bank store.
  f.App().CommitMultiStore()->AddListeners({f.BankKey});
  auto res = f.App().Commit();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->retain_height(), 0);  // window 1 - 1 = 0
  // The precommit hook runs before the prepare-check-state hook, and both see the height of the
  // block being committed.
  EXPECT_EQ(hooks, (std::vector<std::string>{"precommit 1", "prepare-check-state 1"}));
  // Dropping the finalize state is what makes a second Commit without a new block fail, as the
  // last line of the test checks.
  EXPECT_EQ(f.App().StateManager().GetState(ExecMode::ExecModeFinalize), nullptr);
  // The next check state starts from the committed version.
  const types::Context check = f.App().StateManager().GetState(ExecMode::ExecModeCheck)->Context();
  EXPECT_EQ(check.BlockHeight(), 1);
  EXPECT_EQ(f.Balance(check, Account(2)), 15u);
  EXPECT_EQ(f.DogSize(check, "ghost"), "");
  // The header's time became the commit's timestamp.
  auto* root = dynamic_cast<store::rootmulti::Store*>(f.App().CommitMultiStore().get());
  // The commit info is reached through the concrete root store, so the test stops here if the
  // application uses another kind of store.
  ASSERT_NE(root, nullptr);
  auto info = root->GetCommitInfo(1);
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->Timestamp.Seconds, 1700000001);

  // With no streaming listener Commit leaves the change set where it is.
  ASSERT_TRUE(f.App().FinalizeBlock(Fixture::Block(2, {f.SendTx(kOwner, Account(3), 5)})));
  ASSERT_TRUE(f.App().Commit());
  EXPECT_FALSE(f.App().CommitMultiStore()->PopStateCache().empty());
  EXPECT_EQ(f.App().Commit().error().Message(), "no finalized block to commit");
}

// With an interval of 2, commits 1 to 4 give snapshots at 2 and 4. Up to 3 are kept, so neither is
// pruned, and the list comes back newest first.
TEST(CommitRetention, SnapshotsAtTheirInterval) {
  store::db::testing::TempDir dir;
  auto snap = store::snapshots::NewStore(store::db::NewMemDB(), dir.path());
  ASSERT_TRUE(snap) << snap.error().Message();
  Fixture f(FixtureOptions().WithOption(SetSnapshot(std::move(*snap), {2, 3})));
  ASSERT_TRUE(f.App().InitChain(f.InitChainRequest(1, {{kOwner, 1}})));
  for (int64_t h = 1; h <= 4; ++h) {
    ASSERT_TRUE(f.App().FinalizeBlock(Fixture::Block(h, {})));
    ASSERT_TRUE(f.App().Commit());
    // Waiting in each round lets a snapshot finish before the next block and before the list is
    // read; otherwise the heights found would depend on timing.
    f.App().SnapshotManager()->Wait();
  }
  auto list = f.App().SnapshotManager()->List();
  ASSERT_TRUE(list) << list.error().Message();
  std::vector<uint64_t> heights;
  for (const auto& s : *list) heights.push_back(s.Height);
  EXPECT_EQ(heights, (std::vector<uint64_t>{4, 2}));
}

}  // namespace
}  // namespace framework::baseapp
