// Readers of a height vote set (the reactor's gossip and RPC) beside its
// writer (the consensus receive loop). Run under ThreadSanitizer.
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
  constexpr int kVals = 4, kRounds = 6;
  auto f = tu::MakeValidators(kVals);
  auto hvs = std::make_shared<HeightVoteSet>(tu::kChainID, 1, f.vals, false);
  // Signed up front: signing is not what is under test.
  std::vector<et::VotePtr> votes;
  for (int32_t r = 0; r < kRounds; ++r)
    for (int i = 0; i < kVals; ++i) {
      votes.push_back(tu::SignedVote(f, i, et::PrevoteType, tu::MakeBlockID(), 1, r));
      votes.push_back(tu::SignedVote(f, i, et::PrecommitType, et::BlockID{}, 1, r));
    }

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&, t] {
      RoundState rs;
      rs.Votes = hvs;
      while (!done.load()) {
        int32_t r = hvs->Round();
        if (auto pv = hvs->Prevotes(r)) pv->BitArray();
        if (auto pc = hvs->Precommits(r + t % 2)) pc->HasTwoThirdsAny();
        auto j = hvs->MarshalJSON();
        ASSERT_TRUE(j);
        if (t == 0) {
          hvs->POLInfo();
          hvs->StringIndented("");
          rs.RoundStateSimple();
        }
        reads.fetch_add(1);
      }
    });
  }
  size_t next = 0;
  for (int32_t r = 0; r < kRounds; ++r) {
    hvs->SetRound(r);
    for (int i = 0; i < 2 * kVals; ++i) {
      auto [added, err] = hvs->AddVote(votes[next++], "", false);
      EXPECT_TRUE(added) << err.Message();
    }
    hvs->SetPeerMaj23(r, et::PrevoteType, "peer", tu::MakeBlockID());
  }
  // A peer's vote for a round ahead opens it while readers look.
  EXPECT_TRUE(hvs->AddVote(tu::SignedVote(f, 0, et::PrevoteType, tu::MakeBlockID(), 1, kRounds + 1), "peer", false)
                  .first);
  while (reads.load() < 50) std::this_thread::yield();
  done.store(true);
  for (auto& t : readers) t.join();
  EXPECT_EQ(hvs->POLInfo().first, kRounds - 1);
}

}  // namespace
}  // namespace engine::consensus::types
