#include "engine/consensus/state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "engine/consensus/state_test_util.h"
#include "engine/libs/metrics/metrics.h"
#include "engine/types/time/time.h"
#include "framework/core/wait_test.h"
#include "framework/errors/panic.h"

namespace engine::consensus {
namespace {

namespace et = ::engine::types;
using testutil::Harness;
using namespace std::chrono_literals;

std::vector<std::string> Scheduled(testutil::ManualTicker& t) {
  std::vector<std::string> out;
  for (const auto& ti : t.Take())
    out.push_back(fmt::format("{}/{} {} {}ms", ti.Height, ti.Round, ti.Step.String(), ti.Duration / 1000000));
  return out;
}

using Strings = std::vector<std::string>;

// ---- round steps -------------------------------------------------------------

// One height as a validator that does not propose: each row is an input and
// what the round state, the log and the event switch show afterwards.
TEST(RoundSteps, OneHeightThroughEveryStep) {
  Harness h("other");
  const auto others = h.Others();
  Harness::Proposed p;

  struct Row {
    std::string name;
    std::function<void()> input;
    std::string step;                 // height/round/step after the input
    Strings wal;                      // records written meanwhile
    Strings timeouts;                 // timeouts scheduled meanwhile
    Strings events;                   // event-switch events meanwhile
  };
  const Row rows[] = {
      {"new-height timeout: round 0 enters propose; a new round leaves no log record",
       [&] { h.StartHeight(); },
       "1/0/RoundStepPropose",
       {"step:RoundStepPropose"},
       {"1/0 RoundStepPropose 3000ms"},
       {"NewRoundStep:RoundStepPropose"}},
      {"the proposal and its part: prevote for the block, own vote synced",
       [&] {
         p = h.MakeProposal(0);
         h.DeliverProposal(p);
       },
       "1/0/RoundStepPrevote",
       {"step:RoundStepPrevote", "vote:prevote/0!"},
       {},
       {"NewRoundStep:RoundStepPrevote", "Vote"}},
      {"one more prevote: no majority yet",
       [&] { h.Votes({others[0]}, et::PrevoteType, p.id, 0); },
       "1/0/RoundStepPrevote",
       {},
       {},
       {"Vote"}},
      {"a third prevote for the block: lock and precommit it",
       [&] { h.Votes({others[1]}, et::PrevoteType, p.id, 0); },
       "1/0/RoundStepPrecommit",
       {"step:RoundStepPrecommit", "vote:precommit/0!"},
       {},
       {"Vote", "ValidBlock", "NewRoundStep:RoundStepPrecommit", "Vote"}},
      {"two more precommits: commit, the height's end synced, height 2",
       [&] { h.Votes({others[0], others[1]}, et::PrecommitType, p.id, 0); },
       "2/0/RoundStepNewHeight",
       {"step:RoundStepCommit", "end:1!", "step:RoundStepNewHeight"},
       {"2/0 RoundStepNewHeight 1000ms"},
       {"Vote", "Vote", "NewRoundStep:RoundStepCommit", "NewRoundStep:RoundStepNewHeight"}},
  };
  h.wal->Take();
  h.ticker->Take();
  // The end of the height is synced after the block is saved and before it
  // is applied.
  int ends = 0;
  h.wal->on_write = [&](const WALMessage& m, bool synced) {
    if (!std::holds_alternative<EndHeightMessage>(m)) return;
    ++ends;
    EXPECT_TRUE(synced);
    EXPECT_EQ(h.chain.block_store->Height(), 1);
    EXPECT_EQ(h.chain.app->executed.count(1), 0u);
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    h.events.clear();
    row.input();
    EXPECT_EQ(h.Step(), row.step);
    // The peers' messages are logged by the receive loop, not here.
    EXPECT_EQ(h.wal->Take(), row.wal);
    auto sched = Scheduled(*h.ticker);
    if (!row.timeouts.empty()) {
      ASSERT_FALSE(sched.empty());
      // The commit timeout runs from the commit time: compare to the second.
      EXPECT_EQ(sched.back().substr(0, sched.back().find(' ', 5)), row.timeouts.back().substr(0, row.timeouts.back().find(' ', 5)));
    } else {
      EXPECT_EQ(sched, row.timeouts);
    }
    EXPECT_EQ(h.events, row.events);
  }
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(h.chain.app->executed[1], 1);
  EXPECT_EQ(h.chain.block_store->Height(), 1);
  EXPECT_EQ(h.rs().LockedRound, -1);
  ASSERT_TRUE(h.rs().LastCommit);
  EXPECT_EQ(h.rs().LastCommit->GetHeight(), 1);
  EXPECT_EQ(h.cs->GetState().LastBlockHeight, 1);
  EXPECT_EQ(h.log->Count("failed to process message"), 0);
}

// Timeouts grow with the round; a timeout behind the round state is
// ignored without the lock.
TEST(RoundSteps, TimeoutsByRoundAndStaleOnesIgnored) {
  Harness h("none");
  h.StartHeight();
  ASSERT_EQ(h.Step(), "1/0/RoundStepPropose");
  h.ticker->Take();
  // A new-round timeout for round 2 enters propose at round 2, with its
  // 3 s + 2 x 0.5 s timeout.
  h.Timeout(types::RoundStepNewRound, 2);
  EXPECT_EQ(h.Step(), "1/2/RoundStepPropose");
  EXPECT_EQ(Scheduled(*h.ticker), Strings{"1/2 RoundStepPropose 4000ms"});

  struct Row {
    std::string name;
    int64_t height;
    int32_t round;
    RoundStepType step;
  };
  const Row stale[] = {{"old height", 0, 2, types::RoundStepPropose},
                       {"round behind", 1, 1, types::RoundStepPrecommitWait},
                       {"step behind", 1, 2, types::RoundStepNewRound}};
  for (const auto& r : stale) {
    SCOPED_TRACE(r.name);
    h.log->Clear();
    h.cs->handleTimeout(timeoutInfo{0, r.height, r.round, r.step}, h.cs->GetRoundState());
    EXPECT_EQ(h.Step(), "1/2/RoundStepPropose");
    EXPECT_EQ(h.log->Count("ignoring tock because we are ahead"), 1);
  }
  // The propose timeout without a proposal prevotes nil (none: not a
  // validator, so nothing is signed).
  h.Timeout(types::RoundStepPropose, 2);
  EXPECT_EQ(h.Step(), "1/2/RoundStepPrevote");
}

// Prevotes and precommits of the others drive the wait steps and rounds.
TEST(RoundSteps, WaitStepsAndRoundSkips) {
  Harness h("other");
  const auto o = h.Others();
  h.StartHeight();
  h.Timeout(types::RoundStepPropose, 0);  // no proposal: prevote nil
  ASSERT_EQ(h.Step(), "1/0/RoundStepPrevote");
  const auto x = et::testutil::MakeBlockID('x');
  // Two prevotes for a block we lack and one for nil: +2/3 for nothing.
  h.Votes({o[0], o[1]}, et::PrevoteType, x, 0);
  EXPECT_EQ(h.Step(), "1/0/RoundStepPrevoteWait");
  EXPECT_EQ(Scheduled(*h.ticker).back(), "1/0 RoundStepPrevoteWait 1000ms");
  h.Timeout(types::RoundStepPrevoteWait, 0);
  EXPECT_EQ(h.Step(), "1/0/RoundStepPrecommit");
  // Precommits for nil: +2/3 nil goes to precommit wait, not commit.
  h.Votes({o[0], o[1]}, et::PrecommitType, et::BlockID{}, 0);
  EXPECT_EQ(h.Step(), "1/0/RoundStepPrecommit");
  EXPECT_TRUE(h.rs().TriggeredTimeoutPrecommit);
  EXPECT_EQ(Scheduled(*h.ticker).back(), "1/0 RoundStepPrecommitWait 1000ms");
  // A second wait in the same round does nothing.
  h.cs->enterPrecommitWait(1, 0);
  EXPECT_TRUE(h.ticker->Take().empty());
  h.Timeout(types::RoundStepPrecommitWait, 0);
  EXPECT_EQ(h.rs().Round, 1);
  // Prevotes of round 3 above 2/3 move the node into round 3.
  h.Votes({o[0], o[1], o[2]}, et::PrevoteType, et::BlockID{}, 3);
  EXPECT_EQ(h.rs().Round, 3);
}

// Locks across rounds: the rows start locked on X in round 1, in round 3.
TEST(RoundSteps, UnlockOnlyOnANewerPolForAnotherBlock) {
  struct Row {
    std::string name;
    int32_t pol_round;
    bool for_x;
    int32_t locked_after;
  };
  const Row rows[] = {{"round 2 for Y unlocks", 2, false, -1},
                      {"round 2 for X keeps the lock", 2, true, 1},
                      {"round 1 for Y keeps the lock", 1, false, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // No own votes: the three others make every majority.
    Harness h("none");
    const auto o = h.Others();
    h.StartHeight();
    // Round 1: lock on X.
    h.Timeout(types::RoundStepPrecommitWait, 0);
    ASSERT_EQ(h.rs().Round, 1);
    auto x = h.MakeProposal(1);
    h.DeliverProposal(x);
    h.Votes({o[0], o[1], o[2]}, et::PrevoteType, x.id, 1);
    ASSERT_EQ(h.rs().LockedRound, 1);
    ASSERT_TRUE(h.rs().LockedBlock->HashesTo(x.id.Hash.Bytes()));
    h.Votes({o[0], o[1], o[2]}, et::PrecommitType, et::BlockID{}, 1);
    h.Timeout(types::RoundStepPrecommitWait, 1);
    h.Timeout(types::RoundStepPropose, 2);
    h.Votes(o, et::PrecommitType, et::BlockID{}, 2);
    h.Timeout(types::RoundStepPrecommitWait, 2);
    ASSERT_EQ(h.rs().Round, 3);
    ASSERT_EQ(h.rs().LockedRound, 1);
    const auto y = et::testutil::MakeBlockID('y');
    h.Votes({o[0], o[1], o[2]}, et::PrevoteType, row.for_x ? x.id : y, row.pol_round);
    EXPECT_EQ(h.rs().LockedRound, row.locked_after);
    EXPECT_EQ(h.rs().LockedBlock != nullptr, row.locked_after != -1);
  }
}

// The proposer proposes once per round: its proposal and parts go through
// the internal queue (the proposal synced to the log, the part not).
TEST(RoundSteps, ProposerSignsAndQueuesItsProposal) {
  Harness h("proposer");
  h.StartHeight();
  EXPECT_EQ(h.Step(), "1/0/RoundStepPrevote");
  auto recs = h.wal->Take();
  // The step is set on the way out of propose; the own messages follow.
  EXPECT_EQ(recs, (Strings{"step:RoundStepPropose", "proposal!", "part", "step:RoundStepPrevote", "vote:prevote/0!"}));
  ASSERT_TRUE(h.rs().Proposal);
  EXPECT_EQ(h.rs().Proposal->POLRound, -1);
  ASSERT_TRUE(h.rs().ProposalBlock);
}

// A signer that signed the step before gives back its earlier signature and
// timestamp; the proposal must carry that timestamp to verify.
TEST(RoundSteps, ProposalTakesTheTimestampTheSignerSigned) {
  class Replaying final : public et::PrivValidator {
   public:
    explicit Replaying(std::shared_ptr<et::testutil::TestSigner> s) : s_(std::move(s)) {}
    framework::errors::Result<engine::crypto::PubKeyPtr> GetPubKey() const override { return s_->GetPubKey(); }
    Error SignProposal(std::string_view chain_id, olvenar::types::Proposal& p) override {
      p.mutable_timestamp()->set_seconds(1700000001);
      p.mutable_timestamp()->set_nanos(0);
      return s_->SignProposal(chain_id, p);
    }
    Error SignVote(std::string_view chain_id, olvenar::types::Vote& v) override { return s_->SignVote(chain_id, v); }

   private:
    std::shared_ptr<et::testutil::TestSigner> s_;
  };
  Harness h("proposer");
  h.cs->SetPrivValidator(std::make_shared<Replaying>(h.Signer(h.own)));
  h.StartHeight();
  EXPECT_EQ(h.log->Count("failed to process message"), 0);
  ASSERT_TRUE(h.rs().Proposal);
  EXPECT_EQ(h.rs().Proposal->Timestamp, framework::core::Time::Unix(1700000001, 0));
}

// ---- proposals and parts -----------------------------------------------------

TEST(ProposalParts, ProposalChecks) {
  Harness h("none");
  h.StartHeight();
  h.Timeout(types::RoundStepPrecommitWait, 0);  // round 1
  ASSERT_EQ(h.rs().Round, 1);
  struct Row {
    std::string name;
    int32_t pol;
    int signer;  // -1: the round's proposer
    Error want;
  };
  const int wrong = (h.ProposerIndex(1) + 1) % 4;
  const Row rows[] = {{"POL round -2", -2, -1, ErrInvalidProposalPOLRound},
                      {"POL round equal to the round", 1, -1, ErrInvalidProposalPOLRound},
                      {"signed by another validator", -1, wrong, ErrInvalidProposalSignature},
                      {"POL round 0 for round 1", 0, -1, Error()}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto p = h.MakeProposal(1, r.pol, r.signer);
    Error err = h.cs->setProposal(p.proposal);
    EXPECT_EQ(err.Message(), r.want.Message());
    EXPECT_EQ(h.rs().Proposal != nullptr, !r.want);
  }
  // A later, different proposal of the round is ignored.
  auto first = h.rs().Proposal;
  auto other = h.MakeProposal(1, -1, -1, "other=tx");
  EXPECT_FALSE(h.cs->setProposal(other.proposal));
  EXPECT_EQ(h.rs().Proposal, first);
}

TEST(ProposalParts, PartCountCapFollowsMaxBytes) {
  struct Row {
    int64_t max_bytes;
    uint32_t cap;
  };
  const Row rows[] = {{22020096, 336}, {-1, 1600}, {65536, 1}, {65537, 2}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.max_bytes);
    Harness h("none", testutil::TestConfig(), [&](et::ConsensusParams& p) { p.Block.MaxBytes = r.max_bytes; });
    h.StartHeight();
    for (uint32_t total : {r.cap, r.cap + 1}) {
      h.rs().Proposal = nullptr;
      h.rs().ProposalBlockParts = nullptr;
      auto p = h.MakeProposal(0);
      p.proposal->BlockID.PartSetHeader.Total = total;
      auto pb = p.proposal->ToProto();
      (void)h.Signer(h.ProposerIndex(0))->SignProposal(h.chain.genesis.ChainID, pb);
      p.proposal->Signature = pb.signature();
      Error err = h.cs->setProposal(p.proposal);
      EXPECT_EQ(err.Message(), total > r.cap ? ErrProposalTooManyParts.Message() : "") << total;
    }
  }
}

TEST(ProposalParts, PartsAreCollectedOnceAndChecked) {
  Harness h("none");
  h.StartHeight();
  auto p = h.MakeProposal(0);
  // Parts before any proposal are dropped without error.
  h.DeliverParts(p);
  EXPECT_FALSE(h.rs().ProposalBlock);
  EXPECT_EQ(h.log->Count("failed to process message"), 0);
  h.DeliverProposal(p, false);
  h.DeliverParts(p);
  ASSERT_TRUE(h.rs().ProposalBlock);
  EXPECT_EQ(h.log->Count("received complete proposal block"), 1);
  // A duplicate part: not added, no error, the block not decoded again.
  h.DeliverParts(p);
  EXPECT_EQ(h.log->Count("received complete proposal block"), 1);
  EXPECT_EQ(h.log->Count("failed to process message"), 0);

  // A part of another block under the current round: reported. The same
  // from an earlier round: dropped quietly.
  auto other = h.MakeProposal(0, -1, -1, "other=1");
  h.rs().ProposalBlockParts = *et::PartSet::NewPartSetFromHeader(p.parts->Header());
  h.rs().ProposalBlock = nullptr;
  auto bm = std::make_shared<BlockPartMessage>();
  bm->Height = 1;
  bm->Round = 0;
  bm->Part = other.parts->GetPart(0);
  h.log->Clear();
  h.Deliver(bm);
  EXPECT_EQ(h.log->Count("failed to process message"), 1);
  h.rs().Round = 1;
  h.log->Clear();
  h.Deliver(bm);
  EXPECT_EQ(h.log->Count("failed to process message"), 0);
  EXPECT_EQ(h.log->Count("received block part from wrong round"), 1);
}

TEST(ProposalParts, BlockOfAnotherHeightIsRefused) {
  Harness h("none");
  h.StartHeight();
  // A valid block of height 2 (the chain moved on without this state),
  // gathered under a proposal-less part set at height 1.
  h.chain.Step();
  auto block = h.chain.NextBlock();
  auto parts = *block->MakePartSet(et::BlockPartSizeBytes);
  h.rs().ProposalBlockParts = *et::PartSet::NewPartSetFromHeader(parts->Header());
  auto bm = std::make_shared<BlockPartMessage>();
  bm->Height = 1;
  bm->Round = 0;
  bm->Part = parts->GetPart(0);
  h.Deliver(bm);
  EXPECT_FALSE(h.rs().ProposalBlock);
  EXPECT_EQ(h.log->Count("proposal block height mismatch: block.Height=2, cs.Height=1"), 1);
}

TEST(ProposalParts, CompleteBlockWithNilMajorityGoesToPrecommit) {
  Harness h("other");
  const auto o = h.Others();
  h.StartHeight();
  h.Votes(o, et::PrevoteType, et::BlockID{}, 0);
  ASSERT_EQ(h.Step(), "1/0/RoundStepPropose");
  h.DeliverProposal(h.MakeProposal(0));
  EXPECT_EQ(h.Step(), "1/0/RoundStepPrecommit");
}

// ---- voting ------------------------------------------------------------------

// Heights other than the current: the previous height's precommits count
// only during the new-height step; the next height's are ignored.
TEST(ConsensusVoting, VotesOfOtherHeights) {
  Harness h("other");
  const auto o = h.Others();
  // Before the chain's first height there is no last commit to add to.
  h.DeliverVote(h.Vote(o[0], et::PrecommitType, et::testutil::MakeBlockID('z'), 0, 0));
  EXPECT_EQ(h.log->Count("precommit for the height before the initial height dropped"), 1);
  EXPECT_EQ(h.log->Count("failed to process message"), 0);
  // Precommits of own and two others end the height; the third's is missing.
  auto p = h.DecideHeight();
  ASSERT_EQ(h.Step(), "2/0/RoundStepNewHeight");
  h.log->Clear();
  h.DeliverVote(h.Vote(o[2], et::PrecommitType, p.id, 0, 1));
  EXPECT_TRUE(h.rs().LastCommit->GetByIndex(o[2]));
  EXPECT_EQ(h.log->Count("added vote to last precommits"), 1);

  h.DeliverVote(h.Vote(o[0], et::PrevoteType, p.id, 0, 3));
  EXPECT_EQ(h.log->Count("vote ignored and not added"), 1);
  EXPECT_EQ(h.log->Count("failed to process message"), 0);
}

TEST(ConsensusVoting, LastPrecommitAfterTheNewHeightStepIsIgnored) {
  config::ConsensusConfig cfg = testutil::TestConfig();
  cfg.SkipTimeoutCommit = true;
  Harness h("other", cfg);
  const auto o = h.Others();
  auto p = h.DecideHeight();
  ASSERT_EQ(h.Step(), "2/0/RoundStepNewHeight");
  // With skip_timeout_commit the last missing precommit starts round 0.
  h.DeliverVote(h.Vote(o[2], et::PrecommitType, p.id, 0, 1));
  EXPECT_EQ(h.Step(), "2/0/RoundStepPropose");
  // Now a repeat of the previous height's precommits is ignored.
  h.log->Clear();
  h.DeliverVote(h.Vote(o[2], et::PrecommitType, p.id, 0, 1));
  EXPECT_EQ(h.log->Count("precommit vote came in after commit timeout and has been ignored"), 1);
}

// One validator's second vote of a step: a repeat, a second signature (good
// or bad) and a conflicting vote. Only the conflict is evidence; a bad
// second signature is the sending peer's fault.
TEST(ConsensusVoting, SecondVotesOfOneValidator) {
  Harness h("other");
  const int v = h.Others()[0];
  h.StartHeight();
  const auto a = et::testutil::MakeBlockID('a');
  const auto b = et::testutil::MakeBlockID('b');
  auto first = h.Vote(v, et::PrevoteType, a, 0);
  h.DeliverVote(first);

  auto timeShifted = h.Vote(v, et::PrevoteType, a, 0);
  timeShifted->Timestamp = framework::core::Time::Unix(1700000999, 0);
  auto pb = timeShifted->ToProto();
  (void)h.Signer(v)->SignVote(h.chain.genesis.ChainID, pb);
  // A good signature over other bytes of the same vote: a non-deterministic
  // signer.
  auto goodSecond = first->Copy();
  goodSecond->Signature = h.Signer(v)->SignBytes("not the same bytes");
  goodSecond->Signature = pb.signature();
  goodSecond->Timestamp = timeShifted->Timestamp;
  auto badSecond = first->Copy();
  badSecond->Signature = std::string(64, '\x01');

  struct Row {
    std::string name;
    et::VotePtr vote;
    int failed;      // "failed to process message" lines
    size_t reports;  // evidence reports so far
    size_t faults;   // peer faults so far
  };
  const Row rows[] = {{"the same vote again", first, 0, 0, 0},
                      {"a valid second signature", goodSecond, 0, 0, 0},
                      {"an invalid second signature", badSecond, 1, 0, 1},
                      {"a vote for another block", h.Vote(v, et::PrevoteType, b, 0), 1, 1, 1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    h.log->Clear();
    h.DeliverVote(r.vote, "p1");
    EXPECT_EQ(h.log->Count("failed to process message"), r.failed);
    EXPECT_EQ(h.evidence->reports.size(), r.reports);
    EXPECT_EQ(h.faults.size(), r.faults);
  }
  ASSERT_EQ(h.faults.size(), 1u);
  EXPECT_EQ(h.faults[0].first, "p1");
}

TEST(ConsensusVoting, VoteExtensionRules) {
  {
    SCOPED_TRACE("disabled: extension bytes refused");
    Harness h("other");
    h.StartHeight();
    auto v = h.Vote(h.Others()[0], et::PrecommitType, et::testutil::MakeBlockID('a'), 0, -1, true);
    h.DeliverVote(v, "p9");
    EXPECT_EQ(h.log->Count("received vote with vote extension for height 1 (extensions disabled) from peer ID p9"), 1);
  }
  auto enable = [](et::ConsensusParams& p) { p.ACI.VoteExtensionsEnableHeight = 1; };
  {
    SCOPED_TRACE("enabled: a bad extension signature");
    Harness h("other", testutil::TestConfig(), enable);
    h.StartHeight();
    auto v = h.Vote(h.Others()[0], et::PrecommitType, et::testutil::MakeBlockID('a'), 0, -1, true);
    v->ExtensionSignature = std::string(64, '\x02');
    h.DeliverVote(v);
    EXPECT_EQ(h.log->Count("err=" + ErrAddingVote.Message()), 1);
    EXPECT_FALSE(h.rs().Votes->Precommits(0)->GetByIndex(h.Others()[0]));
  }
  {
    SCOPED_TRACE("enabled: the application rejects the extension");
    Harness h("other", testutil::TestConfig(), enable);
    h.chain.app->on_verify = [](const olvenar::aci::RequestVerifyVoteExtension&) {
      olvenar::aci::ResponseVerifyVoteExtension r;
      r.set_status(olvenar::aci::ResponseVerifyVoteExtension::REJECT);
      return framework::errors::Result<olvenar::aci::ResponseVerifyVoteExtension>(r);
    };
    h.StartHeight();
    auto v = h.Vote(h.Others()[0], et::PrecommitType, et::testutil::MakeBlockID('a'), 0, -1, true);
    h.DeliverVote(v);
    EXPECT_EQ(h.log->Count("failed to process message"), 0);
    EXPECT_EQ(h.log->Count("vote has invalid extension"), 1);
    EXPECT_FALSE(h.rs().Votes->Precommits(0)->GetByIndex(h.Others()[0]));
  }
}

TEST(ConsensusVoting, VoteTimeFollowsTheLockedBlock) {
  Harness h("other");
  h.StartHeight();
  auto p = h.MakeProposal(0);
  // An hour ahead: still ahead however long this thread is kept waiting.
  const auto future = framework::core::Time::Unix(et::time::Now().UnixSeconds() + 3600, 0);
  p.block->Header.Time = future;
  h.rs().LockedBlock = p.block;
  EXPECT_EQ(h.cs->voteTime(), framework::core::Time::Unix(future.UnixSeconds(), 1000000));
  h.rs().LockedBlock = nullptr;
  const auto now = et::time::Now();
  EXPECT_GE(h.cs->voteTime(), now);
}

// The seen commits inspected before a validator starts.
TEST(ConsensusVoting, DoubleSignCheckInspectsRecentHeights) {
  struct Recorder final : engine::state::BlockStore {
    std::shared_ptr<engine::state::BlockStore> inner;
    std::vector<int64_t> seen;
    int64_t Base() override { return inner->Base(); }
    Error Close() override { return {}; }
    Error DeleteLatestBlock() override { return {}; }
    int64_t Height() override { return inner->Height(); }
    std::shared_ptr<et::BlockMeta> LoadBaseMeta() override { return inner->LoadBaseMeta(); }
    et::BlockPtr LoadBlock(int64_t h) override { return inner->LoadBlock(h); }
    et::BlockPtr LoadBlockByHash(engine::state::BytesView h) override { return inner->LoadBlockByHash(h); }
    std::shared_ptr<et::Commit> LoadBlockCommit(int64_t h) override { return inner->LoadBlockCommit(h); }
    std::shared_ptr<et::ExtendedCommit> LoadBlockExtendedCommit(int64_t h) override {
      return inner->LoadBlockExtendedCommit(h);
    }
    std::shared_ptr<et::BlockMeta> LoadBlockMeta(int64_t h) override { return inner->LoadBlockMeta(h); }
    std::shared_ptr<et::BlockMeta> LoadBlockMetaByHash(engine::state::BytesView h) override {
      return inner->LoadBlockMetaByHash(h);
    }
    std::shared_ptr<et::Part> LoadBlockPart(int64_t h, uint32_t i) override { return inner->LoadBlockPart(h, i); }
    std::shared_ptr<et::Commit> LoadSeenCommit(int64_t h) override {
      seen.push_back(h);
      return h == 1 ? inner->LoadSeenCommit(h) : nullptr;
    }
    Result<std::pair<uint64_t, int64_t>> PruneBlocks(int64_t r, const engine::state::State& s) override {
      return inner->PruneBlocks(r, s);
    }
    void SaveBlock(et::Block& b, et::PartSet& p, const et::Commit& c) override { inner->SaveBlock(b, p, c); }
    void SaveBlockWithExtendedCommit(et::Block& b, et::PartSet& p, const et::ExtendedCommit& c) override {
      inner->SaveBlockWithExtendedCommit(b, p, c);
    }
    int64_t Size() override { return inner->Size(); }
  };
  engine::state::testing::Chain chain(1);
  chain.Step();  // height 1, signed by the only validator
  struct Row {
    int64_t check;
    int64_t height;
    std::vector<int64_t> inspected;
    bool found;
  };
  const Row rows[] = {{3, 10, {9, 8, 7}, false}, {3, 2, {1}, true}, {0, 10, {}, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(fmt::format("{} at {}", r.check, r.height));
    auto rec = std::make_shared<Recorder>();
    rec->inner = chain.block_store;
    config::ConsensusConfig cfg;
    cfg.DoubleSignCheckHeight = r.check;
    State cs(cfg, chain.state, chain.exec, rec, nullptr, nullptr);
    cs.SetPrivValidator(chain.signers[0]);
    rec->seen.clear();
    Error err = cs.checkDoubleSigningRisk(r.height);
    EXPECT_EQ(rec->seen, r.inspected);
    EXPECT_EQ(framework::errors::Is(err, ErrSignatureFoundInPastBlocks), r.found);
  }
}

// ---- commit and finalize -----------------------------------------------------

TEST(CommitFinalize, CommitOfAnEarlierRoundWithTheBlockArrivingLast) {
  Harness h("other");
  const auto o = h.Others();
  h.StartHeight();
  // Round 3 proposal, but the node moves on to round 5 without it.
  h.Timeout(types::RoundStepNewRound, 3);
  auto p = h.MakeProposal(3);
  h.Timeout(types::RoundStepNewRound, 5);
  ASSERT_EQ(h.rs().Round, 5);
  h.events.clear();
  h.Votes({o[0], o[1], o[2]}, et::PrecommitType, p.id, 3);
  // Commit step entered in round 5 for round 3; the block is unknown: the
  // valid block is announced and the parts gathered.
  EXPECT_EQ(h.Step(), "1/5/RoundStepCommit");
  EXPECT_EQ(h.rs().CommitRound, 3);
  EXPECT_NE(std::find(h.events.begin(), h.events.end(), "ValidBlock"), h.events.end());
  ASSERT_TRUE(h.rs().ProposalBlockParts);
  EXPECT_TRUE(h.rs().ProposalBlockParts->HasHeader(p.id.PartSetHeader));
  auto precommits = h.rs().Votes->Precommits(3);
  h.DeliverParts(p);
  EXPECT_EQ(h.Step(), "2/0/RoundStepNewHeight");
  EXPECT_EQ(h.chain.block_store->LoadBlock(1)->Hash(), p.block->Hash());
  // The new height's last commit is the very set that decided.
  EXPECT_EQ(h.rs().LastCommit, precommits);
  EXPECT_EQ(h.chain.app->executed[1], 1);
}

TEST(CommitFinalize, APartThatOvertookItsProposalIsAskedForAgainAtTheCommit) {
  Harness h("other");
  const auto o = h.Others();
  h.StartHeight();
  auto p = h.MakeProposal(0);
  // The part arrives first and is dropped: no part set before the proposal.
  h.DeliverParts(p);
  h.DeliverProposal(p, false);
  ASSERT_TRUE(h.rs().ProposalBlockParts);
  ASSERT_EQ(h.rs().ProposalBlockParts->Count(), 0u);
  h.events.clear();
  h.Votes({o[0], o[1], o[2]}, et::PrecommitType, p.id, 0);
  EXPECT_EQ(h.Step(), "1/0/RoundStepCommit");
  // The peers learn from the valid block's announcement which parts are
  // held (none), and send the part again.
  EXPECT_NE(std::find(h.events.begin(), h.events.end(), "ValidBlock"), h.events.end());
  EXPECT_EQ(h.log->Count("commit is for a block whose parts are missing; announcing the parts held"), 1);
  h.DeliverParts(p);
  EXPECT_EQ(h.Step(), "2/0/RoundStepNewHeight");
}

TEST(CommitFinalize, BlockAlreadyStoredIsAppliedNotSavedAgain) {
  Harness h("other");
  const auto o = h.Others();
  h.StartHeight();
  auto p = h.MakeProposal(0);
  // What a crash after saving the block leaves behind.
  auto seen = h.chain.Sign(*h.Vals(), p.id, 1, p.block->Header.Time);
  h.chain.block_store->SaveBlock(*p.block, *p.parts, *seen.ToCommit());
  h.DeliverProposal(p);
  h.Votes({o[0], o[1]}, et::PrevoteType, p.id, 0);
  h.Votes({o[0], o[1]}, et::PrecommitType, p.id, 0);
  EXPECT_EQ(h.Step(), "2/0/RoundStepNewHeight");
  EXPECT_EQ(h.log->Count("calling finalizeCommit on already stored block"), 1);
  EXPECT_EQ(h.chain.app->executed[1], 1);
}

TEST(CommitFinalize, ExtendedCommitSavedWhenExtensionsAreOn) {
  Harness h("other", testutil::TestConfig(), [](et::ConsensusParams& p) { p.ACI.VoteExtensionsEnableHeight = 1; });
  const auto o = h.Others();
  h.StartHeight();
  auto p = h.MakeProposal(0);
  h.DeliverProposal(p);
  h.Votes({o[0], o[1]}, et::PrevoteType, p.id, 0);
  for (int i : {o[0], o[1]}) h.DeliverVote(h.Vote(i, et::PrecommitType, p.id, 0, -1, true));
  h.cs->processInternalQueue();
  ASSERT_EQ(h.Step(), "2/0/RoundStepNewHeight");
  auto ec = h.chain.block_store->LoadBlockExtendedCommit(1);
  ASSERT_TRUE(ec);
  EXPECT_EQ(ec->Height, 1);
}

// ---- the state service -------------------------------------------------------

TEST(ConsensusState, ConstructionAndQueues) {
  Harness h("other");
  EXPECT_FALSE(h.rs().LastCommit);
  EXPECT_EQ(h.Step(), "1/0/RoundStepNewHeight");
  EXPECT_EQ(h.cs->GetLastHeight(), 0);
  EXPECT_EQ(h.cs->String(), "ConsensusState");
  h.StartHeight();
  // An added vote goes to the statistics queue; a proposal never does.
  auto p = h.MakeProposal(0);
  h.DeliverProposal(p, false);
  EXPECT_EQ(h.cs->StatsMsgQueue().Len(), 0u);
  h.DeliverParts(p);
  // The part and the own prevote.
  EXPECT_EQ(h.cs->StatsMsgQueue().Len(), 2u);
}

TEST(ConsensusState, TransactionsAvailable) {
  struct Row {
    std::string name;
    bool create_empty;
    std::string before;  // step after StartHeight
    std::string after;   // step after the signal
  };
  config::ConsensusConfig waiting;
  waiting.CreateEmptyBlocks = false;
  {
    SCOPED_TRACE("empty blocks after an interval: round 0 waits that long");
    config::ConsensusConfig interval;
    interval.CreateEmptyBlocksInterval = 10s;
    Harness h("none", interval);
    h.chain.app->on_finalize = [](olvenar::aci::ResponseFinalizeBlock& r) { r.set_app_hash("same"); };
    h.chain.Step();
    h.chain.Step();
    State cs(interval, h.chain.state, h.chain.exec, h.chain.block_store, nullptr, nullptr);
    cs.SetTimeoutTicker(h.ticker);
    cs.SetWAL(h.wal);
    cs.handleTimeout(timeoutInfo{0, 3, 0, types::RoundStepNewHeight}, cs.GetRoundState());
    EXPECT_EQ(cs.RoundStateRef().Step, types::RoundStepNewRound);
    EXPECT_EQ(Scheduled(*h.ticker), Strings{"3/0 RoundStepNewRound 10000ms"});
    // The interval's timeout starts the proposal.
    cs.handleTimeout(timeoutInfo{0, 3, 0, types::RoundStepNewRound}, cs.GetRoundState());
    EXPECT_EQ(cs.RoundStateRef().Step, types::RoundStepPropose);
  }
  {
    SCOPED_TRACE("first height: a proof block is needed, no waiting");
    Harness h("none", waiting);
    h.StartHeight();
    EXPECT_EQ(h.Step(), "1/0/RoundStepPropose");
  }
  {
    SCOPED_TRACE("a later height whose app hash did not change waits for transactions");
    Harness h("none", waiting);
    // An application whose hash never changes.
    h.chain.app->on_finalize = [](olvenar::aci::ResponseFinalizeBlock& r) { r.set_app_hash("same"); };
    h.chain.Step();
    h.chain.Step();
    engine::state::testing::Chain& c = h.chain;
    State cs(waiting, c.state, c.exec, c.block_store, nullptr, nullptr);
    cs.SetTimeoutTicker(h.ticker);
    cs.SetWAL(h.wal);
    cs.handleTimeout(timeoutInfo{0, 3, 0, types::RoundStepNewHeight}, cs.GetRoundState());
    EXPECT_EQ(cs.RoundStateRef().Step, types::RoundStepNewRound);
    EXPECT_TRUE(h.ticker->Take().empty());
    cs.handleTxsAvailable();
    EXPECT_EQ(cs.RoundStateRef().Step, types::RoundStepPropose);
  }
}

// The running loop writes each input to the log before it acts on it: a
// peer's vote and a timeout.
TEST(ConsensusState, LoopLogsEachInputBeforeActing) {
  Harness h("none");
  const int v = h.Others()[0];
  std::atomic<int> logged_unhandled{0};
  h.wal->on_write = [&](const WALMessage& m, bool) {
    if (const auto* mi = std::get_if<msgInfo>(&m)) {
      // Written by the loop, which alone changes the round state.
      auto prevotes = h.rs().Votes->Prevotes(0);
      if (mi->PeerID == "p1" && !prevotes->GetByIndex(v)) ++logged_unhandled;
    }
    if (const auto* ti = std::get_if<timeoutInfo>(&m)) {
      if (ti->Step == types::RoundStepNewHeight && h.rs().Step == types::RoundStepNewHeight) ++logged_unhandled;
    }
  };
  ASSERT_FALSE(h.cs->Start());
  // Round 0 starts on the new-height timeout the ticker would deliver.
  ASSERT_EQ(h.ticker->chan.Send(timeoutInfo{0, 1, 0, types::RoundStepNewHeight}), framework::core::QueueWait::kDone);
  h.cs->AddVote(h.Vote(v, et::PrevoteType, et::testutil::MakeBlockID('a'), 0), "p1");
  EXPECT_TRUE(framework::core::testing::WaitFor([&] { return logged_unhandled >= 2; }));
  EXPECT_TRUE(framework::core::testing::WaitFor([&] {
    auto rs = h.cs->GetRoundState();
    return rs.Step >= types::RoundStepPropose && rs.Votes->Prevotes(0)->GetByIndex(v);
  }));
  ASSERT_FALSE(h.cs->Stop());
  h.cs->Wait();
  EXPECT_EQ(logged_unhandled, 2);
  auto recs = h.wal->Take();
  EXPECT_NE(std::find(recs.begin(), recs.end(), "vote:prevote/0[p1]"), recs.end());
  EXPECT_NE(std::find(recs.begin(), recs.end(), "timeout:RoundStepNewHeight"), recs.end());
}

// Added messages go to the reactor's statistics queue; a reactor that has
// stopped reading must not keep the stop waiting on a full one.
TEST(ConsensusState, StopEndsTheWaitOnAFullStatisticsQueue) {
  Harness h("none");
  const int v = h.Others()[0];
  auto filler = std::make_shared<VoteMessage>();
  filler->Vote = h.Vote(v, et::PrevoteType, et::testutil::MakeBlockID('z'), 5);
  for (size_t i = 0; i < msgQueueSize; ++i) {
    ASSERT_EQ(h.cs->StatsMsgQueue().Send(msgInfo{filler, "filler"}), framework::core::QueueWait::kDone);
  }
  ASSERT_FALSE(h.cs->Start());
  ASSERT_EQ(h.ticker->chan.Send(timeoutInfo{0, 1, 0, types::RoundStepNewHeight}), framework::core::QueueWait::kDone);
  h.cs->AddVote(h.Vote(v, et::PrevoteType, et::testutil::MakeBlockID('a'), 0), "p1");
  // Added, so the loop now waits to hand it on.
  ASSERT_TRUE(framework::core::testing::WaitFor(
      [&] { return h.cs->GetRoundState().Votes->Prevotes(0)->GetByIndex(v) != nullptr; }));
  ASSERT_FALSE(h.cs->Stop());
  std::promise<void> stopped;
  auto done = stopped.get_future();
  std::thread waiter([&] {
    h.cs->Wait();
    stopped.set_value();
  });
  const bool ended = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the stop waited on the full statistics queue";
  // Reading the queue lets a stuck loop end, so that the test does.
  while (!ended && done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    while (h.cs->StatsMsgQueue().TryReceive()) {
    }
  }
  waiter.join();
}

// The state's own updates of its metrics as a height is decided.
TEST(ConsensusState, MetricsFollowTheHeight) {
  engine::libs::metrics::Registry reg;
  auto m = PrometheusMetrics("zarvik", {"chain_id", "c"}, reg);
  auto sample = [&](const std::string& name, const std::string& extra = "") {
    const std::string series =
        "zarvik_consensus_" + name + "{chain_id=\"c\"" + (extra.empty() ? "" : "," + extra) + "} ";
    const std::string text = reg.Gather();
    const auto at = text.find(series);
    return at == std::string::npos ? std::string("absent")
                                   : text.substr(at + series.size(), text.find('\n', at) - at - series.size());
  };
  Harness h("other", testutil::TestConfig(), nullptr, {StateMetrics(m)});
  EXPECT_EQ(sample("height"), "1");
  const auto o = h.Others();
  h.StartHeight();
  auto p = h.MakeProposal(0);
  h.DeliverProposal(p);
  h.DeliverParts(p);  // the part again
  EXPECT_EQ(sample("duplicate_block_part"), "1");
  EXPECT_EQ(sample("block_gossip_parts_received", "matches_current=\"true\""), "2");
  EXPECT_EQ(sample("proposal_receive_count", "status=\"accepted\""), "1");
  auto v = h.Vote(o[0], et::PrevoteType, p.id, 0);
  h.DeliverVote(v);
  h.DeliverVote(v);
  EXPECT_EQ(sample("duplicate_vote"), "1");
  h.Votes({o[1]}, et::PrevoteType, p.id, 0);
  h.Votes({o[0], o[1]}, et::PrecommitType, p.id, 0);
  ASSERT_EQ(h.Step(), "2/0/RoundStepNewHeight");
  EXPECT_EQ(sample("height"), "2");
  EXPECT_EQ(sample("latest_block_height"), "1");
  EXPECT_EQ(sample("validators"), "4");
}

// A fatal error while handling an input ends the loop with "CONSENSUS
// FAILURE!!!"; the service still counts as running.
TEST(ConsensusState, FatalErrorEndsTheLoop) {
  auto dir = std::filesystem::temp_directory_path() / fmt::format("cs-fatal-{}", ::getpid());
  std::filesystem::remove_all(dir);
  Harness h("other");
  config::ConsensusConfig cfg;
  cfg.RootDir = dir.string();
  cfg.TimeoutCommit = 0ms;
  cfg.TimeoutPropose = 1ms;
  State cs(cfg, h.chain.state, h.chain.exec, h.chain.block_store, nullptr, nullptr);
  cs.SetLogger(h.log);
  cs.doPrevote = [](int64_t, int32_t) { throw framework::errors::Panic("scripted failure"); };
  ASSERT_FALSE(cs.Start());
  cs.Wait();
  EXPECT_EQ(h.log->Count("CONSENSUS FAILURE!!!"), 1);
  EXPECT_TRUE(cs.IsRunning());
  EXPECT_EQ(cs.ReplayFile("x", false).Message(), "cs is already running, cannot replay");
  (void)cs.Stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace engine::consensus
