// Power loss on the engine's stores, simulated by the fault-injecting
// environments (what was written after each file's last sync is lost): after
// a state save, a block save or a pruning flush, reopening gives the old or
// the new records, never a mix, and the new ones whenever the call
// returned.
#include <leveldb/options.h>
#include <rocksdb/options.h>

#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "engine/db/fault_env.h"
#include "engine/db/goleveldb.h"
#include "engine/db/pebbledb.h"
#include "engine/db/testutil_test.h"
#include "engine/state/store.h"
#include "engine/store/store.h"
#include "engine/store/store_test_util.h"
#include "engine/types/validator_test_util.h"
#include "framework/errors/panic.h"

namespace engine::store {
namespace {

namespace fe = framework::errors;
using db::FaultEnv;

// Runs on both disk backends: goleveldb through FaultEnv, pebbledb through
// FaultFileSystem.
class EngineDBPowerLoss : public ::testing::TestWithParam<std::string> {
 protected:
  std::shared_ptr<db::DB> Open(const std::string& name, const std::string& dir) {
    if (GetParam() == "pebbledb") {
      rocksdb::Options o;
      o.env = rocks_.env();
      auto r = db::NewPebbleDBWithOpts(name, dir, o);
      EXPECT_TRUE(r.has_value()) << r.error().Message();
      return r ? std::shared_ptr<db::DB>(std::move(*r)) : nullptr;
    }
    leveldb::Options o;
    o.env = &level_;
    auto r = db::NewGoLevelDBWithOpts(name, dir, &o);
    EXPECT_TRUE(r.has_value()) << r.error().Message();
    return r ? std::shared_ptr<db::DB>(std::move(*r)) : nullptr;
  }
  void FailAfter(int64_t n) {
    if (GetParam() == "pebbledb") {
      rocks_.FailAfter(n);
    } else {
      level_.FailAfter(n);
    }
  }
  // Turns the power off (when the writes did not already do it), drops what
  // was not synced once the stores are gone, and turns it on again.
  void PowerCycle(std::mt19937_64* written_back = nullptr) {
    if (GetParam() == "pebbledb") {
      rocks_.PowerOff();
      ASSERT_TRUE(rocks_.DropUnsyncedData(written_back).ok());
    } else {
      level_.PowerOff();
      ASSERT_TRUE(level_.DropUnsyncedData(written_back).ok());
    }
  }

  FaultEnv level_;
  db::FaultFileSystem rocks_;
};

state::State StateAt(int64_t last_height) {
  state::State s;
  s.Version = state::InitStateVersion();
  s.ChainID = "test-chain";
  s.InitialHeight = 1;
  s.LastBlockHeight = last_height;
  s.LastBlockTime = types::testutil::TestTime(last_height);
  s.Validators = *types::NewValidatorSet({types::testutil::Val(1, 10)});
  s.NextValidators = s.Validators;
  s.LastValidators = last_height > 0 ? s.Validators : std::make_shared<types::ValidatorSet>();
  s.LastHeightValidatorsChanged = 1;
  s.LastHeightConsensusParamsChanged = 1;
  s.ConsensusParams = types::DefaultConsensusParams();
  s.AppHash = "app-" + std::to_string(last_height);
  return s;
}

TEST_P(EngineDBPowerLoss, StateSaveIsOldOrNew) {
  const state::State old_state = StateAt(4), new_state = StateAt(5);
  std::mt19937_64 rng(7);
  for (int64_t fail_after = 0; fail_after <= 6; ++fail_after) {
    SCOPED_TRACE(fail_after);
    db::testing::TempDir dir;
    bool acknowledged = false;
    {
      auto store = state::NewStore(Open("state", dir.path()), {});
      ASSERT_FALSE(store->Save(old_state));
      FailAfter(fail_after);
      try {
        acknowledged = !store->Save(new_state);
      } catch (const fe::Panic&) {
        acknowledged = false;
      }
      FailAfter(-1);
    }
    PowerCycle(fail_after % 2 ? &rng : nullptr);
    auto db = Open("state", dir.path());
    auto store = state::NewStore(db, {});
    auto loaded = store->Load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
    const bool is_new = loaded->Equals(new_state);
    ASSERT_TRUE(is_new || loaded->Equals(old_state));
    if (acknowledged) {
      EXPECT_TRUE(is_new);
    }
    // The records of the new height come with the new state only.
    EXPECT_EQ(*db->Has(state::calcValidatorsKey(7)), is_new);
    EXPECT_EQ(*db->Has(state::calcConsensusParamsKey(6)), is_new);
    EXPECT_TRUE(*db->Has(state::calcValidatorsKey(6)));
  }
}

TEST_P(EngineDBPowerLoss, BlockSaveIsOldOrNew) {
  for (size_t tx_bytes : {size_t{0}, size_t{10 * 65536 + 100}}) {  // in the batch, and 11 parts outside it
    for (int64_t fail_after = 0; fail_after <= 16; fail_after += (tx_bytes ? 3 : 1)) {
      SCOPED_TRACE(::testing::Message() << tx_bytes << " bytes, fail after " << fail_after);
      db::testing::TempDir dir;
      testing::ChainMaker chain;
      std::vector<testing::StoredBlock> made;
      for (int i = 0; i < 4; ++i) made.push_back(chain.Next(i == 3 ? tx_bytes : 0));
      bool acknowledged = false;
      {
        auto store = NewBlockStore(Open("blockstore", dir.path()));
        for (int i = 0; i < 3; ++i) store->SaveBlock(*made[i].block, *made[i].parts, *made[i].seen);
        FailAfter(fail_after);
        try {
          store->SaveBlock(*made[3].block, *made[3].parts, *made[3].seen);
          acknowledged = true;
        } catch (const fe::Panic&) {
        }
        FailAfter(-1);
      }
      PowerCycle();
      auto store = NewBlockStore(Open("blockstore", dir.path()));
      const int64_t h = store->Height();
      ASSERT_TRUE(h == 3 || h == 4) << h;
      if (acknowledged) {
        EXPECT_EQ(h, 4);
      }
      if (h == 4) {
        auto b = store->LoadBlock(4);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->Hash(), made[3].block->Hash());
        EXPECT_NE(store->LoadSeenCommit(4), nullptr);
      } else {
        EXPECT_EQ(store->LoadBlockMeta(4), nullptr);
        EXPECT_EQ(store->LoadSeenCommit(4), nullptr);
      }
      EXPECT_NE(store->LoadBlock(3), nullptr);
    }
  }
}

TEST_P(EngineDBPowerLoss, PruningFlushIsOldOrNew) {
  // 1100 blocks; pruning to 1050 flushes at the 1000th block and at the end.
  db::testing::TempDir tmpl;
  {
    auto store = NewBlockStore(Open("blockstore", tmpl.path()));
    testing::ChainMaker chain;
    for (int i = 0; i < 1100; ++i) {
      auto b = chain.Next();
      store->SaveBlock(*b.block, *b.parts, *b.seen);
    }
  }
  state::State st;
  st.LastBlockHeight = 1100;
  st.LastBlockTime = types::testutil::TestTime(1100);
  for (int64_t fail_after = 0; fail_after <= 6; ++fail_after) {
    SCOPED_TRACE(fail_after);
    db::testing::TempDir dir;
    std::filesystem::copy(tmpl.path(), dir.path(), std::filesystem::copy_options::recursive |
                                                       std::filesystem::copy_options::overwrite_existing);
    bool acknowledged = false;
    {
      auto store = NewBlockStore(Open("blockstore", dir.path()));
      FailAfter(fail_after);
      acknowledged = store->PruneBlocks(1050, st).has_value();
      FailAfter(-1);
    }
    PowerCycle();
    auto store = NewBlockStore(Open("blockstore", dir.path()));
    const int64_t base = store->Base();
    ASSERT_TRUE(base == 1 || base == 1001 || base == 1050) << base;
    if (acknowledged) {
      EXPECT_EQ(base, 1050);
    }
    // Every height below the base is gone and every one from it is whole.
    for (int64_t h : {int64_t{1}, int64_t{500}, int64_t{1000}, int64_t{1001}, int64_t{1049}, int64_t{1050}}) {
      EXPECT_EQ(store->LoadBlockMeta(h) != nullptr, h >= base) << h;
      if (h >= base) {
        EXPECT_NE(store->LoadBlock(h), nullptr) << h;
      }
    }
    EXPECT_EQ(store->Height(), 1100);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, EngineDBPowerLoss, ::testing::Values("goleveldb", "pebbledb"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace engine::store
