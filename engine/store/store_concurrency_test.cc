// Readers load blocks, commits and validator sets while one writer saves
// blocks and states and prunes both (run under ThreadSanitizer).
#include <atomic>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "engine/db/db.h"
#include "engine/db/testutil_test.h"
#include "engine/state/store.h"
#include "engine/store/store.h"
#include "engine/store/store_test_util.h"
#include "engine/types/validator_test_util.h"
#include "framework/core/wait_test.h"

namespace engine::store {
namespace {

class BlockStoreConcurrency : public ::testing::TestWithParam<std::string> {};

// Runs one writer against three readers without any locking in the test, so the store's own locks
// are all that orders their accesses. A reader may find a height missing, but what it finds has to
// belong to that height.
TEST_P(BlockStoreConcurrency, ReadersWhileAWriterSavesAndPrunes) {
  db::testing::TempDir dir;
  auto blocks_db = db::NewDB("blockstore", GetParam(), dir.path());
  auto state_db = db::NewDB("state", GetParam(), dir.path());
  ASSERT_TRUE(blocks_db.has_value() && state_db.has_value());
  auto blocks = NewBlockStore(std::shared_ptr<db::DB>(std::move(*blocks_db)));
  auto states = state::NewStore(std::shared_ptr<db::DB>(std::move(*state_db)), {});

  constexpr int64_t kTop = 300;
  testing::ChainMaker chain;
  std::vector<testing::StoredBlock> made;
  // All blocks are made before a thread starts. From then on the vector is only read, so readers
  // can compare hashes with it without a lock.
  for (int64_t h = 1; h <= kTop; ++h) made.push_back(chain.Next());
  state::State st;
  st.Version = state::InitStateVersion();
  st.ChainID = "test-chain";
  st.InitialHeight = 1;
  st.Validators = *types::NewValidatorSet({types::testutil::Val(1, 10), types::testutil::Val(2, 20)});
  st.NextValidators = st.Validators->CopyIncrementProposerPriority(1);
  st.LastValidators = std::make_shared<types::ValidatorSet>();
  st.LastHeightValidatorsChanged = 1;
  st.LastHeightConsensusParamsChanged = 1;
  st.ConsensusParams = types::DefaultConsensusParams();
  // A zero evidence window, so that pruning is not held back by evidence and also removes metas
  // and commits while readers ask for them.
  st.ConsensusParams.Evidence.MaxAgeNumBlocks = 0;
  st.ConsensusParams.Evidence.MaxAgeDuration = 0;

  std::atomic<bool> done{false};
  std::atomic<int64_t> loaded_blocks{0}, loaded_sets{0};
  std::thread writer([&] {
    for (int64_t h = 1; h <= kTop; ++h) {
      const auto& b = made[static_cast<size_t>(h - 1)];
      blocks->SaveBlock(*b.block, *b.parts, *b.seen);
      // The state saved with block h is the one from before it, so its last height is h - 1; the
      // validator sets move on by one only after the save.
      st.LastBlockHeight = h - 1;
      if (h > 1) st.LastValidators = st.Validators;
      EXPECT_FALSE(states->Save(st));
      st.Validators = st.NextValidators;
      st.NextValidators = st.NextValidators->CopyIncrementProposerPriority(1);
      if (h % 25 == 0) {
        // A copy with the height and time of the block just saved, which prune needs; `st` itself
        // keeps its step of one height per round.
        state::State seen = st;
        seen.LastBlockHeight = h;
        seen.LastBlockTime = types::testutil::TestTime(h);
        // Leaves the newest ten heights below the top in place: at h = 25 the base becomes 15, at
        // h = 300 it becomes 290.
        EXPECT_TRUE(blocks->PruneBlocks(h - 10, seen).has_value());
        EXPECT_FALSE(states->PruneStates(std::max<int64_t>(1, h - 40), h - 10, h - 10));
      }
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      // Seeded with the reader's number, so each thread draws its own fixed sequence, though the
      // timing still varies.
      std::mt19937_64 rng(static_cast<uint64_t>(r));
      while (!done) {
        // The order matters. Both numbers only grow here and the base never passes the height, so
        // a base read first cannot exceed a height read after it, and the modulus below is at
        // least 1. Read the other way round, a prune in between could lift the base above the old
        // height.
        const int64_t base = blocks->Base(), top = blocks->Height();
        if (top == 0) continue;
        const int64_t h = base + static_cast<int64_t>(rng() % static_cast<uint64_t>(top - base + 1));
        // The height may be pruned between the draw and the load, so a null result is accepted and
        // only a block that was found is checked.
        if (auto b = blocks->LoadBlock(h)) {
          EXPECT_EQ(b->Header.Height, h);
          EXPECT_EQ(b->Hash(), made[static_cast<size_t>(h - 1)].block->Hash());
          ++loaded_blocks;
        }
        if (auto c = blocks->LoadSeenCommit(h)) {
          EXPECT_EQ(c->Height, h);
        }
        // Holds for h = 1 too: the first block's last commit is empty with height 0, and it is
        // stored under "C:0".
        if (auto c = blocks->LoadBlockCommit(h - 1)) {
          EXPECT_EQ(c->Height, h - 1);
        }
        (void)blocks->LoadBaseMeta();
        if (auto vals = states->LoadValidators(h); vals.has_value()) {
          EXPECT_EQ((*vals)->Size(), 2);
          ++loaded_sets;
        }
      }
    });
  }
  writer.join();
  // Readers that a loaded machine kept from running until now read the
  // final store.
  EXPECT_TRUE(framework::core::testing::WaitFor([&] { return loaded_blocks > 0 && loaded_sets > 0; }));
  // Set only after the wait above, because readers that stop earlier could leave the counters at
  // zero and fail the checks below.
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_GT(loaded_blocks.load(), 0);
  EXPECT_GT(loaded_sets.load(), 0);
  EXPECT_EQ(blocks->Height(), kTop);
  // 300 is a multiple of 25, so the last prune ran right after the last save.
  EXPECT_EQ(blocks->Base(), kTop - 10);
}

// The test's parameter is the backend name given to NewDB, and it also serves as the name of the
// test case.
INSTANTIATE_TEST_SUITE_P(Backends, BlockStoreConcurrency, ::testing::Values("memdb", "goleveldb"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace engine::store
