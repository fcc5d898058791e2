/*
 * Tests the rollback on real stores: an engine home on disk and an in-memory multistore, both
 * built at chosen heights. Each test compares the heights of both sides after RollbackStores,
 * since the rule at stake is that they move together or not at all. The fixture supplies the
 * multistore and reads the engine's heights back from the home.
 */
#include "framework/server/cmd/rollback.h"

#include "cmd/zarvik/cmds_test_util.h"
#include "cmd/zarvik/reset.h"
#include "framework/store/db/memdb.h"
#include "framework/store/rootmulti/store.h"

namespace framework::server::cmd {
namespace {

using Bytes = framework::core::Bytes;

class AppRollbackCmd : public ::cmd::zarvik::testing::CmdTest {
 protected:
  // A multistore with one tree committed at versions 1 to `versions`.
  std::shared_ptr<store::rootmulti::Store> MultiStore(int versions) {
    // The database lives in memory and starts empty, so the versions are exactly those committed
    // in the loop.
    auto cms = store::rootmulti::NewStore(std::shared_ptr<store::db::DB>(store::db::NewMemDB()), nullptr);
    auto key = store::types::NewKVStoreKey("bank");
    cms->MountStoreWithDB(key, store::types::StoreType::StoreTypeVARNEL, nullptr);
    EXPECT_FALSE(cms->LoadLatestVersion());
    for (int v = 1; v <= versions; ++v) {
      // Writes a different value per version, so that every commit holds a real change.
      cms->GetKVStore(key)->Set("k", std::to_string(v));
      cms->Commit();
    }
    return cms;
  }

  // The engine's (state height, block store height) of the home.
  std::pair<int64_t, int64_t> EngineHeights(const engine::config::Config& conf) {
    auto stores = ::cmd::zarvik::loadStateAndBlockStore(conf);
    EXPECT_TRUE(stores) << stores.error().Message();
    // Both heights are copied out before the stores are closed. RollbackStores is given nothing
    // but the config and works on the same home, so no handle is left open here.
    std::pair<int64_t, int64_t> out{stores->StateStore->Load()->LastBlockHeight, stores->BlockStore->Height()};
    (void)stores->BlockStore->Close();
    (void)stores->StateStore->Close();
    return out;
  }
};

TEST_F(AppRollbackCmd, EngineThenMultistoreByOneHeight) {
  engine::config::Config conf = ChainHome("home", 5);
  auto cms = MultiStore(5);
  auto rolled = RollbackStores(conf, *cms, false);
  ASSERT_TRUE(rolled) << rolled.error().Message();
  EXPECT_EQ(rolled->first, 4);
  // Without `hard` the state drops from 5 to 4 while block 5 stays in the block store.
  EXPECT_EQ(EngineHeights(conf), (std::pair<int64_t, int64_t>{4, 5}));
  EXPECT_EQ(cms->LatestVersion(), 4);

  // The block one ahead of the state: --hard removes it, the target stays.
  rolled = RollbackStores(conf, *cms, true);
  ASSERT_TRUE(rolled) << rolled.error().Message();
  EXPECT_EQ(rolled->first, 4);
  EXPECT_EQ(EngineHeights(conf), (std::pair<int64_t, int64_t>{4, 4}));
  // The multistore was at 4 already, so rolling it back to 4 leaves it there.
  EXPECT_EQ(cms->LatestVersion(), 4);
}

TEST_F(AppRollbackCmd, MultistoreWithoutTheTargetChangesNeitherStore) {
  engine::config::Config conf = ChainHome("home", 5);
  // The application never committed version 4: the engine must not move
  // (nor lose its last block) when the multistore cannot follow.
  auto cms = MultiStore(2);
  // Both values can share one home and one multistore because a refusal must leave them unchanged;
  // the second pass starts from (5, 5) again.
  for (bool hard : {false, true}) {
    auto rolled = RollbackStores(conf, *cms, hard);
    ASSERT_FALSE(rolled);
    // The prefix is the multistore's, though no rollback of it was begun: the check for version 4
    // failed, as versions 1 and 2 are all it has.
    EXPECT_TRUE(rolled.error().Message().starts_with("failed to rollback to version: ")) << rolled.error().Message();
    EXPECT_EQ(EngineHeights(conf), (std::pair<int64_t, int64_t>{5, 5})) << hard;
    EXPECT_EQ(cms->LatestVersion(), 2);
  }
}

TEST_F(AppRollbackCmd, EngineRefusalLeavesTheMultistore) {
  engine::config::Config conf = engine::config::DefaultConfig();
  conf.SetRoot((base_ / "empty").string());
  // Sets up the home without a chain in it, so there is no block store to find.
  engine::config::EnsureRoot(conf.Base.RootDir);
  auto cms = MultiStore(3);
  auto rolled = RollbackStores(conf, *cms, false);
  ASSERT_FALSE(rolled);
  EXPECT_TRUE(rolled.error().Message().starts_with("failed to rollback Zarvik state: no blockstore found in "))
      << rolled.error().Message();
  EXPECT_EQ(cms->LatestVersion(), 3);
}

TEST(RollbackOutput, HeightInDecimalHashInUpperHex) {
  EXPECT_EQ(RollbackMessage(41, Bytes("\xAB\x01", 2)), "Rolled back state to height 41 and hash AB01");
  // With no bytes the text ends in the space after "hash".
  EXPECT_EQ(RollbackMessage(7, Bytes()), "Rolled back state to height 7 and hash ");
}

}  // namespace
}  // namespace framework::server::cmd
