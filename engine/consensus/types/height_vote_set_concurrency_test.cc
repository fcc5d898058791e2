// Readers of a height vote set (the reactor's gossip and RPC) beside its
// writer (the consensus receive loop), which opens rounds and adds votes
// while they look. Run under ThreadSanitizer.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/consensus/types/height_vote_set.h"
#include "engine/consensus/types/round_state.h"
#include "engine/types/vote_test_util.h"

namespace engine::consensus::types {
namespace {

namespace et = ::engine::types;
namespace tu = ::engine::types::testutil;

TEST(HeightVoteSet, ReadersBesideAWriterOfVotesAndRounds) {
  // Votes in the first rounds; the later ones are only opened, many map
  // insertions (and rehashes) beside the readers' lookups.
  constexpr int kVals = 4, kRounds = 48, kOpened = 400, kReaders = 3;
  auto f = tu::MakeValidators(kVals);
  auto hvs = std::make_shared<HeightVoteSet>(tu::kChainID, 1, f.vals, false);
  // Signed up front: signing is not what is under test. One own prevote per
  // round, and every fourth round a peer's vote for a round far ahead.
  std::vector<et::VotePtr> own, ahead;
  for (int32_t r = 0; r < kRounds; ++r) {
    own.push_back(tu::SignedVote(f, r % kVals, et::PrevoteType, tu::MakeBlockID(), 1, r));
    if (r % 4 == 0) ahead.push_back(tu::SignedVote(f, 0, et::PrecommitType, et::BlockID{}, 1, 1000 + r));
  }

  std::atomic<bool> done{false};
  std::atomic<int> running{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&, t] {
      RoundState rs;
      rs.Votes = hvs;
      running.fetch_add(1);
      for (int i = 0; !done.load(); ++i) {
        int32_t r = hvs->Round();
        if (auto pv = hvs->Prevotes(r - i % 3)) pv->BitArray();
        if (auto pc = hvs->Precommits(1000 + (i % kRounds))) pc->HasTwoThirdsAny();
        hvs->POLInfo();
        if (t == 0 && i % 8 == 0) {
          auto j = hvs->MarshalJSON();
          ASSERT_TRUE(j);
          hvs->StringIndented("");
          rs.RoundStateSimple();
        }
      }
    });
  }
  while (running.load() < kReaders) std::this_thread::yield();
  for (int32_t r = 0; r < kOpened; ++r) {
    hvs->SetRound(r);
    if (r >= kRounds) continue;
    auto [added, err] = hvs->AddVote(own[static_cast<size_t>(r)], "", false);
    EXPECT_TRUE(added) << err.Message();
    hvs->SetPeerMaj23(r, et::PrevoteType, "peer", tu::MakeBlockID());
    if (r % 4 == 0) {
      // A catch-up round opened under the same hold as the vote it takes.
      auto [opened, oerr] = hvs->AddVote(ahead[static_cast<size_t>(r / 4)], "peer-" + std::to_string(r), false);
      EXPECT_TRUE(opened) << oerr.Message();
    }
    std::this_thread::yield();
  }
  done.store(true);
  for (auto& t : readers) t.join();
  EXPECT_EQ(hvs->Round(), kOpened - 1);
  EXPECT_NE(hvs->Precommits(1000), nullptr);
}

}  // namespace
}  // namespace engine::consensus::types
