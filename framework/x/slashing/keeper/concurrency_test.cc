// Copies of the keeper read signing records and bitmaps on branches of one
// committed version from eight threads while the block's liveness step for
// 100 validators writes its own branch and commits further versions.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "framework/store/rootmulti/store.h"
#include "framework/x/slashing/keeper/testutil_test.h"

namespace framework::x::slashing::keeper {
namespace {

using testutil::Fixture;

// Readers are pinned to version 1, so every value they see is known in advance whatever the main
// thread commits meanwhile. A mismatch means that a later write leaked into the old version or
// that keeper copies share changing state.
TEST(SlashingConcurrency, ReadersOnACommittedVersionWhileTheBlockCommits) {
  Fixture f;
  auto root = store::rootmulti::NewStore(std::shared_ptr<store::db::DB>(store::db::NewMemDB()), core::NewNopLogger());
  for (const store::types::StoreKeyRef& key :
       std::vector<store::types::StoreKeyRef>{f.accKey, f.bankKey, f.stakingKey, f.slashingKey}) {
    root->MountStoreWithDB(key, store::types::StoreType::StoreTypeVARNEL, nullptr);
  }
  ASSERT_FALSE(root->LoadLatestVersion());
  // Each block works on a fresh branch of the root store, and its writes stay there until commit
  // flushes them.
  auto block = [&](int64_t height) {
    return framework::types::NewContext(root->CacheMultiStore(), olvenar::types::Header(), false, core::NewNopLogger())
        .WithBlockHeight(height);
  };
  auto commit = [&](const Context& ctx) {
    // The branch must be written into the root before the root commits; otherwise the new version
    // would not contain the block's changes.
    std::dynamic_pointer_cast<store::types::CacheMultiStore>(ctx.MultiStore())->Write();
    root->Commit();
  };

  // Version 1: 100 bonded validators, each with one vote counted; every
  // tenth missed it.
  constexpr int kVals = 100;
  f.ctx = block(1);
  ASSERT_FALSE(f.staking->SetParams(f.ctx, testutil::sk::DefaultParams()));
  ASSERT_FALSE(f.keeper.SetParams(f.ctx, slt::DefaultParams()));
  std::vector<Bytes> cons;
  for (int i = 0; i < kVals; ++i) {
    cons.push_back(f.BondedVal(static_cast<char>(i + 1), 10));
    f.Bonded(cons.back(), 1);
    // Flag 1 counts as absent, so validators 0, 10, 20 and so on start with one missed block.
    ASSERT_FALSE(f.keeper.HandleValidatorSignature(f.ctx, cons.back(), 10, i % 10 == 0 ? 1 : 2));
  }
  commit(f.ctx);
  const int64_t version = 1;

  constexpr int kReaders = 8;
  // One place for each reader and one for the main thread, so that no side starts before all nine
  // are ready.
  std::latch start(kReaders + 1);
  // Readers only count failures here, and the main thread checks the total after joining them.
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    // Each thread owns its copy of the keeper, while the root store and the address list are
    // shared by reference.
    readers.emplace_back([&, copy = f.keeper, t] {
      start.arrive_and_wait();
      for (int i = 0; i < 50; ++i) {
        auto branch = root->CacheMultiStoreWithVersion(version);
        if (!branch) {
          ++bad;
          return;
        }
        const Context ctx =
            framework::types::NewContext(*branch, olvenar::types::Header(), false, core::NewNopLogger());
        // Each thread covers 50 validators in a row, starting 13 further on than the thread
        // before, so the ranges overlap; thread 7 starts at 91 and wraps round to 0.
        const int v = (t * 13 + i) % kVals;
        auto info = copy.GetValidatorSigningInfo(ctx, cons[v]);
        // The only vote in version 1 was taken at offset 0, so it is held in bit 0.
        auto bit = copy.GetMissedBlockBitmapValue(ctx, cons[v], 0);
        auto list = copy.GetValidatorMissedBlocks(ctx, cons[v]);
        const bool missed = v % 10 == 0;
        if (!info || info->index_offset() != 1 || info->missed_blocks_counter() != (missed ? 1 : 0) || !bit ||
            *bit != missed || !list || list->size() != (missed ? 1u : 0u)) {
          ++bad;
        }
      }
    });
  }
  start.arrive_and_wait();
  for (int64_t h = 2; h <= 5; ++h) {
    f.ctx = block(h);
    for (int i = 0; i < kVals; ++i) {
      ASSERT_FALSE(f.keeper.HandleValidatorSignature(f.ctx, cons[i], 10, i % 10 == 0 ? 1 : 2));
    }
    commit(f.ctx);
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  // The block's own view moved on.
  f.ctx = block(6);
  // One vote in version 1 and four more at heights 2 to 5 make 5, and validator 0 missed them all.
  // A downtime slash would have reset both numbers to 0.
  EXPECT_EQ(f.Info(cons[0]).index_offset(), 5);
  EXPECT_EQ(f.Info(cons[0]).missed_blocks_counter(), 5);
}

}  // namespace
}  // namespace framework::x::slashing::keeper
