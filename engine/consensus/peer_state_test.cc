/*
 * Checks how a PeerState follows one peer: step, valid-block, proposal and vote messages go in,
 * and the resulting round state is read back through GetRoundState. The snapshots share their bit
 * arrays with the peer state, so several tests take one early and watch it change, or compare
 * pointers to see which array was carried over. Tests that need real votes build them with
 * Harness, and FakePeer stands in for the connection. A step message comes first wherever a height
 * and round matter, since the other messages are measured against it.
 */
#include "engine/consensus/peer_state.h"

#include <gtest/gtest.h>

#include "engine/consensus/reactor_test_util.h"

namespace engine::consensus {
namespace {

using namespace testutil;
namespace bits = ::engine::libs::bits;

// Bits(4, {1, 2}) gives four bits of which 1 and 2 are set.
bits::BitArrayPtr Bits(int n, std::initializer_list<int> set) {
  auto b = bits::NewBitArray(n);
  for (int i : set) b->SetIndex(i, true);
  return b;
}

// Members are initialised in the order they are declared, so peer has to stay above ps, which is
// built from it. The test keeps its own reference to read what was sent or to make sends fail.
struct PS {
  std::shared_ptr<FakePeer> peer = std::make_shared<FakePeer>();
  PeerState ps{peer};
};

TEST(PeerState, NewStateAndCountersFromOne) {
  PS p;
  auto prs = p.ps.GetRoundState();
  EXPECT_EQ(std::tie(prs.Round, prs.ProposalPOLRound, prs.LastCommitRound, prs.CatchupCommitRound),
            std::make_tuple(-1, -1, -1, -1));
  // Each call returns the count after adding, so the first gives 1. The reactor's modulo test on
  // these results relies on that. Votes and block parts are counted apart.
  EXPECT_EQ(p.ps.RecordVote(), 1);
  EXPECT_EQ(p.ps.RecordVote(), 2);
  EXPECT_EQ(p.ps.RecordBlockPart(), 1);
  auto json = p.ps.MarshalJSON();
  ASSERT_TRUE(json);
  // The counts appear in JSON as quoted strings, not as numbers.
  EXPECT_NE(json->find(R"("stats":{"votes":"2","block_parts":"1"})"), std::string::npos) << *json;
  EXPECT_NE(p.ps.String().find("peerStateStats{votes: 2, blockParts: 1}"), std::string::npos);
}

TEST(PeerState, RoundStepAnnouncements) {
  // Start at 5/1/prevote with prevotes and precommits known and a catch-up
  // commit for round 3.
  auto setup = [](PS& p) {
    p.ps.ApplyNewRoundStepMessage(Step(5, 1, types::RoundStepPrevote));
    // Creates the arrays for height 5 and four validators; the prevote and precommit pointers are
    // used just below and must not be null.
    p.ps.EnsureVoteBitArrays(5, 4);
    auto prs = p.ps.GetRoundState();
    // prs is a copy, but its arrays are the peer state's own, so setting a bit here changes what
    // the peer is known to have.
    prs.Prevotes->SetIndex(0, true);
    prs.Precommits->SetIndex(1, true);
    NewValidBlockMessage vb;
    vb.Height = 5;
    vb.Round = 1;
    vb.BlockPartSetHeader = {2, et::HexBytes(std::string(32, 'h'))};
    vb.BlockParts = Bits(2, {0});
    p.ps.ApplyNewValidBlockMessage(vb);
  };
  // What a step message should do to the state left by setup. proposal_cleared covers the block
  // parts and the prevotes, which are dropped together. last_commit_is_old_precommits asks for the
  // very same array, not an equal one.
  struct Case {
    const char* name;
    NewRoundStepMessage msg;
    bool changed;
    bool proposal_cleared;
    int32_t last_commit_round;
    bool last_commit_is_old_precommits;
  };
  // The peer stands at 5/1/prevote. Nothing at or before that point has an effect, and a later
  // step of the same round keeps what is known. On moving to height 6 the old precommits become
  // the last commit if the message names round 1, the round they belong to; naming round 0 leaves
  // it null. Height 7 does not follow directly on 5, so round 1 does not match there either.
  const Case cases[] = {
      {"same step", Step(5, 1, types::RoundStepPrevote), false, false, -1, false},
      {"earlier step", Step(5, 1, types::RoundStepPropose), false, false, -1, false},
      {"earlier round", Step(5, 0, types::RoundStepCommit), false, false, -1, false},
      {"later step", Step(5, 1, types::RoundStepPrecommit), true, false, -1, false},
      {"new round", Step(5, 2, types::RoundStepPropose), true, true, -1, false},
      {"next height, last commit of the old round", Step(6, 0, types::RoundStepNewHeight, 1), true, true, 1, true},
      {"next height, another last commit round", Step(6, 0, types::RoundStepNewHeight, 0), true, true, 0, false},
      {"two heights on", Step(7, 0, types::RoundStepNewHeight, 1), true, true, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PS p;
    setup(p);
    // Holds on to the old precommits, so that their pointer can still be compared after the state
    // has moved on.
    const auto before = p.ps.GetRoundState();
    p.ps.ApplyNewRoundStepMessage(c.msg);
    const auto after = p.ps.GetRoundState();
    EXPECT_EQ(std::tie(after.Height, after.Round, after.Step) != std::tie(before.Height, before.Round, before.Step),
              c.changed);
    EXPECT_EQ(after.ProposalBlockParts == nullptr, c.proposal_cleared);
    EXPECT_EQ(after.Prevotes == nullptr, c.proposal_cleared);
    EXPECT_EQ(after.LastCommitRound, c.last_commit_round);
    EXPECT_EQ(after.LastCommit == before.Precommits && after.LastCommit != nullptr, c.last_commit_is_old_precommits);
    if (c.msg.Height != before.Height) {
      EXPECT_EQ(after.CatchupCommitRound, -1);
    }
  }
}

TEST(PeerState, NewRoundThatIsTheCatchupRoundTakesTheCatchupCommit) {
  Harness h;
  auto id = h.MakeProposal(0).id;
  h.Votes({0, 1, 2}, et::PrecommitType, id, 2);  // a commit of round 2
  PS p;
  p.ps.ApplyNewRoundStepMessage(Step(1, 0, types::RoundStepPrevote));
  auto commit = h.rs().Votes->Precommits(2);
  ASSERT_TRUE(commit && commit->IsCommit());
  p.ps.PickVoteToSend(*commit);  // records round 2 as the catch-up commit
  auto prs = p.ps.GetRoundState();
  ASSERT_EQ(prs.CatchupCommitRound, 2);
  auto catchup = prs.CatchupCommit;
  // The peer enters the round whose commit was being sent to it. The array that recorded those
  // sends must become its precommits, or the votes already sent would count as missing.
  p.ps.ApplyNewRoundStepMessage(Step(1, 2, types::RoundStepPropose));
  EXPECT_EQ(p.ps.GetRoundState().Precommits, catchup);
  // A commit of the peer's own round shares its precommits.
  PS q;
  q.ps.ApplyNewRoundStepMessage(Step(1, 2, types::RoundStepPrevote));
  // The precommits array has to exist before the pick, so that the catch-up commit has something
  // to share.
  q.ps.EnsureVoteBitArrays(1, 4);
  q.ps.PickVoteToSend(*commit);
  auto qprs = q.ps.GetRoundState();
  EXPECT_EQ(qprs.CatchupCommit, qprs.Precommits);
}

TEST(PeerState, ValidBlockThenProposalKeepsTheAnnouncedParts) {
  PS p;
  p.ps.ApplyNewRoundStepMessage(Step(3, 0, types::RoundStepPropose));
  NewValidBlockMessage vb;
  vb.Height = 3;
  vb.Round = 0;
  // The announced header has 3 parts and the proposal below names 5 with another hash, which shows
  // whose header was kept.
  vb.BlockPartSetHeader = {3, et::HexBytes(std::string(32, 'a'))};
  vb.BlockParts = Bits(3, {1});
  p.ps.ApplyNewValidBlockMessage(vb);
  et::Proposal prop;
  prop.Height = 3;
  prop.Round = 0;
  prop.POLRound = 0;
  prop.BlockID = {et::HexBytes(std::string(32, 'b')), {5, et::HexBytes(std::string(32, 'c'))}};
  p.ps.SetHasProposal(prop);
  auto prs = p.ps.GetRoundState();
  EXPECT_TRUE(prs.Proposal);
  EXPECT_EQ(prs.ProposalBlockPartSetHeader.Total, 3u);
  // Compares pointers: the peer state holds the announced array itself. The POL round also stays
  // at -1, although the proposal carries 0.
  EXPECT_EQ(prs.ProposalBlockParts, vb.BlockParts);
  EXPECT_EQ(prs.ProposalPOLRound, -1);
  // Without an announcement the proposal brings its own header.
  PS q;
  q.ps.ApplyNewRoundStepMessage(Step(3, 0, types::RoundStepPropose));
  q.ps.SetHasProposal(prop);
  auto qprs = q.ps.GetRoundState();
  EXPECT_EQ(qprs.ProposalBlockPartSetHeader.Total, 5u);
  EXPECT_EQ(bits::Size(qprs.ProposalBlockParts.get()), 5);
  EXPECT_EQ(qprs.ProposalPOLRound, 0);
  // Another height or round: nothing.
  PS r;
  // The peer is in round 1 and the proposal is for round 0.
  r.ps.ApplyNewRoundStepMessage(Step(3, 1, types::RoundStepPropose));
  r.ps.SetHasProposal(prop);
  EXPECT_FALSE(r.ps.GetRoundState().Proposal);
}

TEST(PeerState, HasVoteAndVoteSetBitsOutsideTheTrackedRoundsChangeNothing) {
  PS p;
  p.ps.ApplyNewRoundStepMessage(Step(4, 2, types::RoundStepPrevote));
  p.ps.EnsureVoteBitArrays(4, 4);
  // Taken once and read throughout, since the messages below write into the same arrays.
  auto prs = p.ps.GetRoundState();
  HasVoteMessage hv;
  // One height ahead of the peer, so the vote is ignored; the same message with height 4 sets bit
  // 1.
  hv.Height = 5;
  hv.Round = 2;
  hv.Type = et::PrevoteType;
  hv.Index = 1;
  p.ps.ApplyHasVoteMessage(hv);
  EXPECT_TRUE(prs.Prevotes->IsEmpty());
  hv.Height = 4;
  p.ps.ApplyHasVoteMessage(hv);
  EXPECT_TRUE(prs.Prevotes->GetIndex(1));

  VoteSetBitsMessage vsb;
  vsb.Height = 4;
  vsb.Round = 1;  // neither the peer's round, catch-up nor POL round
  vsb.Type = et::PrevoteType;
  vsb.Votes = Bits(4, {0, 1, 2, 3});
  p.ps.ApplyVoteSetBitsMessage(vsb, nullptr);
  EXPECT_FALSE(prs.Prevotes->GetIndex(0));
  // The peer's round: what it has beyond our own votes stays, the rest is
  // the message's.
  vsb.Round = 2;
  vsb.Votes = Bits(4, {2});
  // The peer is known to have {1} and we hold {1, 2}. Taking ours away leaves nothing, and adding
  // the message's {2} gives {2}: bit 1 is cleared because the message, which speaks for votes we
  // hold, does not list it.
  p.ps.ApplyVoteSetBitsMessage(vsb, Bits(4, {1, 2}));
  EXPECT_EQ(prs.Prevotes->String(), Bits(4, {2})->String());
  // Bit 3 is a vote we do not hold, so the message cannot deny it: {2, 3} without {1, 2} is {3},
  // and with {2} added it is {2, 3}.
  prs.Prevotes->SetIndex(3, true);
  p.ps.ApplyVoteSetBitsMessage(vsb, Bits(4, {1, 2}));
  EXPECT_EQ(prs.Prevotes->String(), Bits(4, {2, 3})->String());
}

TEST(PeerState, PickVoteToSendChoosesOnlyWhatThePeerLacks) {
  Harness h;
  auto id = h.MakeProposal(0).id;
  PS p;
  p.ps.ApplyNewRoundStepMessage(Step(1, 0, types::RoundStepPrevote));
  // The set is live: votes added through the harness later show up in it without fetching it
  // again.
  auto prevotes = h.rs().Votes->Prevotes(0);
  EXPECT_EQ(p.ps.PickVoteToSend(*prevotes), nullptr);  // we hold none
  h.Votes({0, 2}, et::PrevoteType, id, 0);
  // Collected in a set because the order of the picks is not part of what is tested.
  std::set<int32_t> seen;
  for (int i = 0; i < 2; ++i) {
    auto v = p.ps.PickVoteToSend(*prevotes);
    ASSERT_TRUE(v);
    // The successful send marks the vote as known to the peer; without that mark the next pick
    // could return the same vote.
    EXPECT_TRUE(p.ps.sendVoteSetHasVote(v));
    seen.insert(v->ValidatorIndex);
  }
  EXPECT_EQ(seen, (std::set<int32_t>{0, 2}));
  EXPECT_EQ(p.ps.PickVoteToSend(*prevotes), nullptr);  // it has them all
  auto sent = p.peer->Take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].channel, VoteChannel);
  EXPECT_EQ(sent[0].how, "send");
  // A failed send records nothing.
  p.peer->accept = false;
  // Validator 3's vote is now the one vote the peer lacks, so the pick has a single possible
  // result, before and after the failed send.
  h.Votes({3}, et::PrevoteType, id, 0);
  auto v = p.ps.PickVoteToSend(*prevotes);
  ASSERT_TRUE(v);
  EXPECT_FALSE(p.ps.sendVoteSetHasVote(v));
  EXPECT_EQ(p.ps.PickVoteToSend(*prevotes), v);
}

}  // namespace
}  // namespace engine::consensus
