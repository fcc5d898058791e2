// Tallies on throw-away branches of one committed version from eight
// threads while the block's branch records votes and commits.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "framework/x/gov/keeper/testutil_test.h"

namespace framework::x::gov::keeper {
namespace {

using testutil::Fixture;

// Each reader must get the same tally from the old version in all 50 rounds, however far the block
// has moved on.
TEST(GovKeeperConcurrency, TalliesOnACommittedVersionWhileTheBlockCommitsVotes) {
  Fixture f;
  f.Val('V', 1000);
  f.Val('W', 500, 400);
  f.Delegate('m', 'V', math::LegacyNewDec(200));
  f.Delegate('n', 'W', math::LegacyNewDec(100));
  const uint64_t id = f.Active();
  for (auto [voter, option] : std::vector<std::pair<char, const char*>>{
           {'V', "VOTE_OPTION_YES=1"}, {'W', "VOTE_OPTION_YES=1"}, {'m', "VOTE_OPTION_YES=1"}, {'n', "VOTE_OPTION_NO=1"}}) {
    f.Vote(id, voter, option);
  }
  f.Commit();
  const int64_t version = f.root->LastCommitID().Version;
  const std::string want = testutil::Figure("tally/flow_pass");
  const Keeper& k = f.K();

  constexpr int kReaders = 8;
  // Eight readers and the main thread meet here, so the tallies start together with the block's
  // writes.
  std::latch start(kReaders + 1);
  // Threads only count failures; the one assertion on them runs after the join.
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < 50; ++i) {
        // A fresh branch is needed in each round, because a tally deletes the votes it counts and
        // a second one on the same branch would find none.
        auto branch = f.root->CacheMultiStoreWithVersion(version);
        if (!branch) {
          ++bad;
          return;
        }
        const Context ctx = framework::types::NewContext(*branch, olvenar::types::Header(), false, core::NewNopLogger());
        auto p = k.Proposals.Get(ctx, id);
        if (!p) {
          ++bad;
          continue;
        }
        const auto out = k.Tally(ctx, *p);
        const std::string got = std::string(out.Passes ? "1" : "0") + " " + (out.BurnDeposits ? "1" : "0") + " " +
                                out.Tally.yes_count() + " " + out.Tally.abstain_count() + " " + out.Tally.no_count() +
                                " " + out.Tally.no_with_veto_count();
        if (out.Err || got != want) ++bad;
      }
    });
  }
  start.arrive_and_wait();
  // Voters without stake: later versions hold more votes, the readers'
  // version does not change.
  for (char voter = 'a'; voter < 'a' + 6; ++voter) {
    // Six voters, 'a' to 'f', with one commit each: on top of the four votes above this makes the
    // ten stored at the end.
    f.Vote(id, voter, "VOTE_OPTION_ABSTAIN=1");
    f.Commit();
  }
  // The threads use the fixture by reference, so they have to end before it does.
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  // The readers' deletions stayed on their branches.
  EXPECT_EQ(f.StoredVotes(id), 10u);
}

}  // namespace
}  // namespace framework::x::gov::keeper
