// The double-sign protection across power losses: the file signer runs on
// a file system that keeps, when the power goes, only what was synced
// (file contents and directory entries), and is cut at every writing call
// in turn. Whatever it handed out before the cut, the signer loaded from
// what the disk kept refuses a conflicting vote at that height, round and
// step. A kill -9 cannot show this: the kernel keeps the page cache.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/libs/os/fault_fs.h"
#include "engine/libs/os/fs.h"
#include "engine/libs/tempfile/testutil_test.h"
#include "engine/privval/file.h"
#include "engine/privval/testutil_test.h"
#include "framework/errors/panic.h"

namespace engine::privval {
namespace {

using engine::libs::os::FaultFileSystem;
using engine::types::PrecommitType;
using engine::types::PrevoteType;
using testing::kChainID;
using testing::MakeVote;

constexpr char kKey[] = "/home/config/priv_validator_key.json";
constexpr char kState[] = "/home/data/priv_validator_state.json";

// The files of a fresh validator of the fixed key, as its first save leaves
// them.
struct Files {
  std::string key, state;
};
Files FreshFiles() {
  testing::Home h;
  EXPECT_FALSE(NewFilePV(testing::FixedKey(), h.key, h.state).Save());
  return {testing::Slurp(h.key), testing::Slurp(h.state)};
}

// Prevotes and precommits of heights 1 to 3 at round 0.
std::vector<olvenar::types::Vote> Requests() {
  std::vector<olvenar::types::Vote> out;
  for (int64_t h = 1; h <= 3; ++h) {
    out.push_back(MakeVote(PrevoteType, h, 0));
    out.push_back(MakeVote(PrecommitType, h, 0));
  }
  return out;
}

TEST(FilePVPowerLoss, EveryHandedOutSignatureSurvives) {
  const Files fresh = FreshFiles();
  for (auto crash : {FaultFileSystem::Crash::kPowerLoss, FaultFileSystem::Crash::kPowerLossTorn,
                     FaultFileSystem::Crash::kPowerLossSomeEntries}) {
    SCOPED_TRACE(static_cast<int>(crash));
    for (int64_t ops = 0;; ++ops) {
      SCOPED_TRACE(ops);
      FaultFileSystem fs;
      for (const char* dir : {"/home", "/home/config", "/home/data"}) {
        ASSERT_EQ(fs.Mkdir(dir, 0755), 0);
        ASSERT_FALSE(engine::libs::os::SyncDir(fs, engine::libs::os::DirName(dir)));
      }
      ASSERT_FALSE(engine::libs::os::SyncDir(fs, "/home/data"));
      fs.PutDurable(kKey, fresh.key);
      fs.PutDurable(kState, fresh.state);
      engine::libs::tempfile::testing::FaultLayer layer(fs);
      FilePV pv = NewFilePV(testing::FixedKey(), kKey, kState);
      pv.LastSignState.fileLayer = &layer;

      fs.FailAfter(ops);
      std::vector<olvenar::types::Vote> handed_out;
      for (auto vote : Requests()) {
        try {
          ASSERT_FALSE(pv.SignVote(kChainID, vote));
        } catch (const framework::errors::Panic&) {
          EXPECT_TRUE(vote.signature().empty());
          break;
        }
        handed_out.push_back(vote);
      }
      const bool finished = !fs.IsOff();
      fs.Restart(crash);

      // What the disk kept, loaded as a restarted node loads it.
      testing::Home after;
      testing::Spit(after.key, fs.Contents(kKey).value_or(""));
      testing::Spit(after.state, fs.Contents(kState).value_or(""));
      auto reloaded = LoadFilePV(after.key, after.state);
      ASSERT_TRUE(reloaded) << reloaded.error().Message();
      for (const auto& vote : handed_out) {
        auto conflicting = vote;
        conflicting.clear_signature();
        testing::SetBlock(conflicting.mutable_block_id(), 0x44);
        EXPECT_TRUE(reloaded->SignVote(kChainID, conflicting))
            << "signed a second vote at " << vote.height() << "/" << vote.round() << "/" << vote.type();
      }
      if (finished) {
        EXPECT_EQ(handed_out.size(), Requests().size());
        break;
      }
    }
  }
}

}  // namespace
}  // namespace engine::privval
