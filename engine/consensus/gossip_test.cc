#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "engine/consensus/reactor.h"
#include "engine/consensus/reactor_test_util.h"
#include "framework/core/wait_test.h"

namespace engine::consensus {
namespace {

using namespace testutil;
using framework::core::testing::WaitFor;
namespace bits = ::engine::libs::bits;

TEST(GossipRoutines, PartsOfTheCurrentProposalInRandomOrderWithoutPause) {
  Harness h;
  h.StartHeight();
  auto p = h.MakeProposal(0, -1, -1, std::string(150000, 'x'));  // several parts
  h.DeliverProposal(p);
  auto rs = h.cs->GetRoundState();
  ASSERT_GT(rs.ProposalBlockParts->Total(), 1u);
  auto peer = std::make_shared<FakePeer>();
  PeerState ps(peer);
  ps.ApplyNewRoundStepMessage(Step(1, 0, types::RoundStepPropose));
  ps.SetHasProposal(*p.proposal);
  std::vector<uint32_t> order;
  for (;;) {
    auto prs = ps.GetRoundState();
    auto picked = pickPartToSend(h.log, *h.chain.block_store, rs, ps, prs);
    if (!picked.part) break;
    EXPECT_TRUE(picked.no_pause);
    ASSERT_TRUE(ps.SendPartSetHasPart(picked.part, prs));
    order.push_back(picked.part->Index);
  }
  EXPECT_EQ(order.size(), rs.ProposalBlockParts->Total());
  EXPECT_EQ(std::set<uint32_t>(order.begin(), order.end()).size(), order.size());
  // A peer with another header for this proposal gets none of it.
  PeerState other(std::make_shared<FakePeer>("other"));
  other.ApplyNewRoundStepMessage(Step(1, 0, types::RoundStepPropose));
  other.InitProposalBlockParts({rs.ProposalBlockParts->Total(), et::HexBytes(std::string(32, 'z'))});
  EXPECT_FALSE(pickPartToSend(h.log, *h.chain.block_store, rs, other, other.GetRoundState()).part);
}

TEST(GossipRoutines, PeerBehindCatchesUpFromTheBlockStore) {
  Harness h;
  auto decided = h.DecideHeight();
  ASSERT_EQ(h.chain.block_store->Height(), 1);
  auto rs = h.cs->GetRoundState();
  ASSERT_EQ(rs.Height, 2);

  PeerState ps(std::make_shared<FakePeer>());
  ps.ApplyNewRoundStepMessage(Step(1, 0, types::RoundStepPrecommit));
  auto first = pickPartToSend(h.log, *h.chain.block_store, rs, ps, ps.GetRoundState());
  EXPECT_FALSE(first.part);
  EXPECT_TRUE(first.no_pause);  // header and bits set up from the block meta
  EXPECT_TRUE(ps.GetRoundState().ProposalBlockPartSetHeader.Equals(decided.id.PartSetHeader));
  auto second = pickPartToSend(h.log, *h.chain.block_store, rs, ps, ps.GetRoundState());
  ASSERT_TRUE(second.part);
  EXPECT_FALSE(second.no_pause);

  // A peer whose header differs from the stored one waits.
  PeerState odd(std::make_shared<FakePeer>("odd"));
  odd.ApplyNewRoundStepMessage(Step(1, 0, types::RoundStepPrecommit));
  odd.InitProposalBlockParts({decided.id.PartSetHeader.Total, et::HexBytes(std::string(32, 'q'))});
  EXPECT_FALSE(pickPartToSend(h.log, *h.chain.block_store, rs, odd, odd.GetRoundState()).part);
  EXPECT_EQ(h.log->Count("Peer ProposalBlockPartSetHeader mismatch, sleeping"), 1);

  // A peer one height behind gets the precommits of our last commit.
  auto v = pickVoteToSend(h.log, *h.cs, rs, ps, ps.GetRoundState());
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Type, et::PrecommitType);
  EXPECT_EQ(v->Height, 1);
}

TEST(GossipRoutines, EmptyBlockStoreGivesNoCatchup) {
  Harness h;
  auto rs = h.cs->GetRoundState();
  rs.Height = 5;  // pretend to be ahead with nothing stored
  PeerState ps(std::make_shared<FakePeer>());
  ps.ApplyNewRoundStepMessage(Step(2, 0, types::RoundStepPrevote));
  auto picked = pickPartToSend(h.log, *h.chain.block_store, rs, ps, ps.GetRoundState());
  EXPECT_FALSE(picked.part);
  EXPECT_FALSE(picked.no_pause);
  EXPECT_FALSE(pickVoteToSend(h.log, *h.cs, rs, ps, ps.GetRoundState()));
}

TEST(GossipRoutines, VoteOrderFollowsThePeersStep) {
  Harness h;
  h.StartHeight();
  auto p = h.MakeProposal(0);
  h.DeliverProposal(p);
  const auto o = h.Others();
  h.Votes({o[0], o[1]}, et::PrevoteType, p.id, 0);  // round 0 prevotes
  h.Timeout(types::RoundStepPrecommitWait, 0);  // on to round 1
  if (h.rs().Round < 1) h.cs->enterNewRound(1, 1);
  h.Votes({o[2]}, et::PrevoteType, p.id, 1);
  auto rs = h.cs->GetRoundState();
  ASSERT_GE(rs.Round, 1);

  struct Case {
    const char* name;
    NewRoundStepMessage step;
    int32_t pol_round;
    int32_t want_round;  // -1: no vote
  };
  const Case cases[] = {
      {"propose with a POL round: the POL prevotes first", Step(1, 1, types::RoundStepPropose), 0, 0},
      {"prevote: prevotes of its round", Step(1, 1, types::RoundStepPrevote), -1, 1},
      {"round ahead of ours: nothing", Step(1, rs.Round + 1, types::RoundStepPrevote), -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PeerState ps(std::make_shared<FakePeer>());
    ps.ApplyNewRoundStepMessage(c.step);
    if (c.pol_round >= 0) {
      et::Proposal prop = *p.proposal;
      prop.Round = c.step.Round;
      prop.POLRound = c.pol_round;
      ps.SetHasProposal(prop);
    }
    auto v = pickVoteToSend(h.log, *h.cs, rs, ps, ps.GetRoundState());
    if (c.want_round < 0) {
      EXPECT_FALSE(v);
    } else {
      ASSERT_TRUE(v);
      EXPECT_EQ(v->Round, c.want_round);
      EXPECT_EQ(v->Type, et::PrevoteType);
    }
  }
}

// The tasks themselves, against one peer that keeps what it is sent. The
// vote task's passes are counted rather than timed, so that a slow machine
// makes the test slower, not wrong.
TEST(GossipRoutines, IdleLineOncePerStretchAndSpacedMajorityQueries) {
  auto cfg = TestConfig();
  cfg.PeerGossipSleepDuration = 1ms;
  cfg.PeerQueryMaj23SleepDuration = 40ms;
  // The vote task is the thread that writes the idle line; kept beyond the
  // harness, whose log may still write lines as it goes.
  std::atomic<std::thread::id> voteTask{};
  Harness h("other", cfg);
  h.log->on_line = [&](const std::string& line) {
    if (line.find("No votes to send, sleeping") != std::string::npos) voteTask = std::this_thread::get_id();
  };
  Reactor r(h.cs.get(), false);
  r.SetLogger(h.log);
  ASSERT_FALSE(r.Start());
  auto peer = std::make_shared<FakePeer>();
  ASSERT_FALSE(peer->Start());
  r.InitPeer(peer);
  auto ps = GetPeerState(*peer);
  ps->ApplyNewRoundStepMessage(Step(1, 0, types::RoundStepPrevote));
  r.AddPeer(peer);
  auto idle = [&] { return h.log->Count("No votes to send, sleeping"); };
  // At least `n` more passes of the vote task, which asks at most twice a
  // pass whether the peer runs.
  auto passes = [&](int n) {
    const int from = peer->Polls(voteTask.load());
    return WaitFor([&] { return peer->Polls(voteTask.load()) >= from + 2 * n; });
  };
  ASSERT_TRUE(WaitFor([&] { return idle() >= 1; }));
  ASSERT_TRUE(passes(30));
  EXPECT_EQ(idle(), 1);  // many empty passes, one line

  auto p = h.MakeProposal(0);
  const auto o = h.Others();
  for (int i : o) h.DeliverVote(h.Vote(i, et::PrevoteType, p.id, 0));
  std::vector<FakePeer::Sent> sent;
  auto count = [&](auto is) {
    auto more = peer->Take();
    sent.insert(sent.end(), more.begin(), more.end());
    return static_cast<int>(std::count_if(sent.begin(), sent.end(), is));
  };
  auto isQuery = [](const FakePeer::Sent& s) {
    return dynamic_cast<const VoteSetMaj23Message*>(s.msg.get()) != nullptr;
  };
  auto sentVotes = [&] { return count([](const FakePeer::Sent& s) { return s.channel == VoteChannel; }); };
  auto sentQueries = [&] { return count(isQuery); };
  ASSERT_TRUE(WaitFor([&] { return sentVotes() >= 3; }));
  // Each stretch of empty passes after a send writes one line, and a
  // quiet stretch stays quiet.
  ASSERT_TRUE(passes(30));
  const int lines = idle();
  EXPECT_GE(lines, 2);
  EXPECT_LE(lines, 1 + 3);
  ASSERT_TRUE(passes(30));
  EXPECT_EQ(idle(), lines);
  EXPECT_EQ(sentVotes(), 3);  // what it lacked, each once

  ASSERT_TRUE(WaitFor([&] { return sentQueries() >= 2; }));
  std::vector<std::chrono::steady_clock::time_point> queries;
  for (const auto& s : sent)
    if (isQuery(s)) {
      EXPECT_EQ(s.how, "try");
      queries.push_back(s.at);
    }
  for (size_t i = 1; i < queries.size(); ++i) EXPECT_GE(queries[i] - queries[i - 1], 40ms);
  (void)peer->Stop();
  (void)r.Stop();
}

}  // namespace
}  // namespace engine::consensus
