// Votes added from several tasks while others read the set, as the
// consensus task and peer gossip do; run under ThreadSanitizer.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "engine/types/vote_set.h"
#include "engine/types/vote_test_util.h"

namespace engine::types {
namespace {

using namespace testutil;

TEST(VoteSetConcurrency, AddersAndReaders) {
  constexpr int kN = 24;
  auto f = MakeValidators(kN);
  auto bid = MakeBlockID();
  std::vector<VotePtr> votes;
  for (int i = 0; i < kN; ++i) votes.push_back(SignedVote(f, i, PrecommitType, bid));
  // Two sets over one validator set, as a round's prevotes and precommits.
  auto vs = NewVoteSet(kChainID, 1, 0, PrecommitType, f.vals);
  auto other = NewVoteSet(kChainID, 1, 0, PrecommitType, f.vals);
  std::atomic<int> added{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&, t] {
      for (int i = t; i < kN; i += 4) {
        if (vs->AddVote(votes[static_cast<size_t>(i)]).first) ++added;
        other->AddVote(votes[static_cast<size_t>(i)]);
        vs->AddVote(votes[static_cast<size_t>(i)]);  // the duplicate is ignored
      }
    });
  }
  std::thread reader([&] {
    while (!done.load()) {
      (void)vs->BitArray();
      (void)vs->HasTwoThirdsAny();
      (void)vs->StringShort();
      (void)vs->List();
      (void)vs->SetPeerMaj23("peer", bid);
    }
  });
  for (auto& t : ts) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(added.load(), kN);
  EXPECT_TRUE(vs->HasAll());
  EXPECT_EQ(vs->TwoThirdsMajority().first, bid);
  EXPECT_TRUE(other->HasAll());
}

}  // namespace
}  // namespace engine::types
