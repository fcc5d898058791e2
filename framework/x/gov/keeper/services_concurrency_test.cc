// Sixteen threads query proposals, votes and live tallies through the gRPC
// query router on branches of one committed version while blocks of votes
// are delivered and committed.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "framework/x/gov/keeper/services_app_testutil_test.h"

namespace framework::x::gov::keeper {
namespace {

using apptest::GovApp;

// The readers stay on one version, so every answer is known in advance and any difference means
// that a commit or another reader's tally leaked into it.
TEST(GovServicesConcurrency, QueriesOnCommittedVersionsWhileBlocksOfVotesCommit) {
  GovApp app;
  // A deposit of 100stake meets the minimum at once, so proposal 1 opens for voting in the block
  // that submits it.
  auto m = types::v1::NewMsgSubmitProposal({}, GovApp::Stake(100), app.Text('p'), "signal", "t", "s", false).value();
  ASSERT_EQ(app.Deliver('p', {std::make_shared<gpb::MsgSubmitProposal>(m.ToProto())}).code(), 0u);
  std::vector<core::Bytes> votes;
  for (char voter : {'V', 'W', 'm', 'n'}) {
    votes.push_back(app.Tx(voter, {std::make_shared<gpb::MsgVote>(
                                      types::v1::NewMsgVote(app.Key(voter).Address, 1, gpb::VOTE_OPTION_YES, ""))}));
  }
  const auto block = app.Finish(votes);
  for (const auto& r : block.tx_results()) ASSERT_EQ(r.code(), 0u) << r.log();
  // Finish has already moved the height on, so the version holding the four votes is one below it.
  const int64_t version = app.height - 1;

  constexpr int kReaders = 16;
  // Counts the sixteen readers and the main thread, so no query starts before all are ready and
  // the queries overlap with the deliveries.
  std::latch start(kReaders + 1);
  // The readers only count failures, and the main thread judges the count after joining them.
  std::atomic<int> bad{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  const auto& router = *app.App().GetGRPCQueryRouter();
  baseapp::BaseApp& base = app.App();
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&, t] {
      start.arrive_and_wait();
      // At least 20 rounds, so each reader meets all three queries, and then on until the last
      // block is committed.
      for (int i = 0; i < 20 || !done.load(); ++i) {
        // A new branch for each query. A tally deletes the votes it counts, so a shared branch
        // would leave the next query without votes.
        auto ctx = base.CreateQueryContext(version, false);
        if (!ctx) {
          ++bad;
          return;
        }
        const auto call = std::make_shared<Context>(*ctx);
        bool ok = true;
        // Shifted by the thread number, so that different queries run side by side.
        switch ((t + i) % 3) {
          case 0: {
            qpb::QueryTallyResultRequest req;
            req.set_proposal_id(1);
            auto out = router.Call(call, "/halvoro.gov.v1.Query/TallyResult", req.SerializeAsString());
            qpb::QueryTallyResultResponse resp;
            // V's 800, W's 400, m's 200 and n's 100 all voted yes, which makes 1500.
            ok = out && resp.ParseFromString(*out) && resp.tally().yes_count() == "1500" &&
                 resp.tally().no_count() == "0";
            break;
          }
          case 1: {
            qpb::QueryVotesRequest req;
            req.set_proposal_id(1);
            auto out = router.Call(call, "/halvoro.gov.v1.Query/Votes", req.SerializeAsString());
            qpb::QueryVotesResponse resp;
            ok = out && resp.ParseFromString(*out) && resp.votes_size() == 4;
            break;
          }
          default: {
            qpb::QueryProposalsRequest req;
            req.set_voter(app.Text('m'));
            auto out = router.Call(call, "/halvoro.gov.v1.Query/Proposals", req.SerializeAsString());
            qpb::QueryProposalsResponse resp;
            ok = out && resp.ParseFromString(*out) && resp.proposals_size() == 1;
          }
        }
        if (!ok) ++bad;
      }
    });
  }
  start.arrive_and_wait();
  // Voters without stake: later versions hold more votes, the readers'
  // version does not change.
  for (char voter : {'d', 'x', 'z'}) {
    auto r = app.Deliver(voter, {std::make_shared<gpb::MsgVote>(
                                    types::v1::NewMsgVote(app.Key(voter).Address, 1, gpb::VOTE_OPTION_NO, ""))});
    // Must not be a fatal assertion: returning here would destroy threads that are still joinable,
    // which ends the process.
    EXPECT_EQ(r.code(), 0u) << r.log();
  }
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  // The tallies' deletions stayed on their branches.
  qpb::QueryVotesRequest req;
  req.set_proposal_id(1);
  // The four votes with stake and the three without it: 4 + 3 = 7, none lost to the tallies.
  EXPECT_EQ(app.Query<qpb::QueryVotesResponse>("Votes", req).second.votes_size(), 7);
}

}  // namespace
}  // namespace framework::x::gov::keeper
