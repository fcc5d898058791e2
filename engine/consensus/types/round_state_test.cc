/*
 * Pins the exact text, JSON and event contents that RoundState and PeerRoundState produce. The
 * tests that need a RoundState share StateAt, which sets height, round, step and a fixed start
 * time and leaves the rest at its defaults, so a test adds just the validators or votes it is
 * about. Expected strings are matched whole or as fragments, so a renamed key, a changed order or
 * a different default shows up as a failure.
 */
#include "engine/consensus/types/round_state.h"

#include <gtest/gtest.h>

#include "engine/types/vote_test_util.h"

namespace engine::consensus::types {
namespace {

namespace et = ::engine::types;
namespace tu = ::engine::types::testutil;

TEST(RoundState, StepNamesAndValidity) {
  struct Case {
    uint8_t value;
    std::string_view name;
    bool valid;
  } cases[] = {
      {0, "RoundStepUnknown", false},       {1, "RoundStepNewHeight", true},     {2, "RoundStepNewRound", true},
      {3, "RoundStepPropose", true},        {4, "RoundStepPrevote", true},       {5, "RoundStepPrevoteWait", true},
      {6, "RoundStepPrecommit", true},      {7, "RoundStepPrecommitWait", true}, {8, "RoundStepCommit", true},
      {9, "RoundStepUnknown", false},       {255, "RoundStepUnknown", false},
  };
  for (const auto& tc : cases) {
    // Steps are built from raw bytes to reach values without a named constant: 1 to 8 are valid,
    // while 0, 9 and 255 must still give a printable name.
    RoundStepType s{tc.value};
    EXPECT_EQ(s.String(), tc.name) << int(tc.value);
    EXPECT_EQ(s.IsValid(), tc.valid) << int(tc.value);
  }
  // The constants must compare in the order a round passes through them; their numbers carry that
  // order, 3 below 4 and 7 below 8.
  EXPECT_LT(RoundStepPropose, RoundStepPrevote);
  EXPECT_LT(RoundStepPrecommitWait, RoundStepCommit);
}

RoundState StateAt(int64_t h, int32_t r, RoundStepType s) {
  RoundState rs;
  rs.Height = h;
  rs.Round = r;
  rs.Step = s;
  // The quarter second shows that trailing zeros are dropped: 250000000 ns prints as .25, not as
  // .250000000.
  rs.StartTime = framework::core::Time::Unix(1700000000, 250000000);
  return rs;
}

// The RPC summary prints the step as its number, the short text by name.
TEST(RoundState, HeightRoundStepAndShortText) {
  RoundState rs = StateAt(12, 0, RoundStepPropose);
  EXPECT_EQ(rs.RoundStateSimple().HeightRoundStep, "12/0/3");
  EXPECT_EQ(rs.StringShort(), "RoundState{H:12 R:0 S:RoundStepPropose ST:2023-11-14 22:13:20.25 +0000 UTC}");
}

TEST(RoundState, EmptyStateGivesEmptyHashesAndBlockID) {
  RoundState rs = StateAt(3, 1, RoundStepPrevote);
  auto s = rs.RoundStateSimple();
  EXPECT_TRUE(s.ProposalBlockHash.empty());
  EXPECT_TRUE(s.LockedBlockHash.empty());
  EXPECT_TRUE(s.ValidBlockHash.empty());
  // Without a validator set there is no position to report, and 0 would name the first validator,
  // so the index is -1.
  EXPECT_EQ(s.Proposer.Index, -1);
  auto ev = rs.CompleteProposalEvent();
  EXPECT_TRUE(ev.BlockID.Hash.empty());
  // No proposal block or parts are set, so the event has to carry a zero header instead of reading
  // through a null pointer.
  EXPECT_EQ(ev.BlockID.PartSetHeader.Total, 0u);
  EXPECT_TRUE(ev.BlockID.PartSetHeader.Hash.empty());
  EXPECT_EQ(ev.Step, "RoundStepPrevote");
  auto st = rs.RoundStateEvent();
  EXPECT_EQ(st.Height, 3);
  EXPECT_EQ(st.Round, 1);
  EXPECT_EQ(st.Step, "RoundStepPrevote");
}

TEST(RoundState, ProposerIndexIsItsPositionOrMinusOne) {
  auto f = tu::MakeValidators(3);
  RoundState rs = StateAt(5, 0, RoundStepNewRound);
  rs.Validators = f.vals;
  auto proposer = f.vals->GetProposer();
  // The expected index is worked out by address, apart from the code under test. The assertion
  // after the loop stops a proposer that was not found from passing as -1 equal to -1.
  int32_t want = -1;
  for (size_t i = 0; i < f.vals->Validators.size(); ++i)
    if (f.vals->Validators[i]->Address == proposer->Address) want = static_cast<int32_t>(i);
  ASSERT_GE(want, 0);
  auto ev = rs.NewRoundEvent();
  EXPECT_EQ(ev.Proposer.Index, want);
  EXPECT_EQ(ev.Proposer.Address, proposer->Address);
  EXPECT_EQ(ev.Step, "RoundStepNewRound");

  // A proposer whose address is not among the validators.
  auto stranger = et::NewValidator(tu::TestSigner(99).Pub(), 1);
  for (const auto& v : f.vals->Validators) ASSERT_NE(v->Address, stranger->Address);
  // The proposer is replaced on a copy, so the set made by the fixture is not the one being
  // altered.
  rs.Validators = f.vals->Copy();
  rs.Validators->Proposer = stranger;
  EXPECT_EQ(rs.RoundStateSimple().Proposer.Index, -1);
  // An unknown proposer still has its address reported; only the index tells that it has no
  // position in the set.
  EXPECT_EQ(rs.NewRoundEvent().Proposer.Address, stranger->Address);
}

TEST(RoundState, SimpleJSONEmbedsTheVoteSetJSON) {
  // The full state marshalled further down includes the validators with their ed25519 keys, so the
  // JSON types of those keys are registered first.
  engine::crypto::ed25519::RegisterJSONTypes();
  auto f = tu::MakeValidators(1);
  RoundState rs = StateAt(12, 0, RoundStepPropose);
  rs.Validators = f.vals;
  rs.Votes = std::make_shared<HeightVoteSet>(tu::kChainID, 12, f.vals, false);
  // The vote set is marshalled once by itself and spliced into both expectations, so this test
  // checks where it is embedded and not its own format.
  auto votes = rs.Votes->MarshalJSON();
  ASSERT_TRUE(votes);
  auto j = engine::libs::json::Marshal(rs.RoundStateSimple());
  ASSERT_TRUE(j);
  EXPECT_EQ(*j, R"({"height/round/step":"12/0/3","start_time":"2023-11-14T22:13:20.25Z","proposal_block_hash":"",)"
                R"("locked_block_hash":"","valid_block_hash":"","height_vote_set":)" +
                    *votes + R"(,"proposer":{"address":")" + f.vals->Validators[0]->Address.String() +
                    R"(","index":0}})");

  auto full = engine::libs::json::Marshal(rs);
  // In the check below, rfind starting at 0 can match only at the front of the text, which makes
  // it a prefix test: 0 means the prefix is there, npos that it is not.
  ASSERT_TRUE(full) << full.error().Message();
  // 64-bit integers as strings, the step and the rounds as numbers.
  EXPECT_EQ(full->rfind(R"({"height":"12","round":0,"step":3,"start_time":"2023-11-14T22:13:20.25Z",)"
                        R"("commit_time":"0001-01-01T00:00:00Z","validators":{)",
                        0),
            0u)
      << *full;
  EXPECT_NE(full->find(R"("votes":)" + *votes), std::string::npos);
  // StateAt sets none of these rounds, so the defaults show: -1 stands for no round, because 0 is
  // a real one.
  EXPECT_NE(full->find(R"("locked_round":-1,"locked_block":null,"locked_block_parts":null,"valid_round":-1,)"),
            std::string::npos);
  EXPECT_NE(full->find(R"("commit_round":-1,"last_commit":null,"last_validators":null,)"
                       R"("triggered_timeout_precommit":false})"),
            std::string::npos);
}

TEST(RoundState, IndentedText) {
  auto f = tu::MakeValidators(1);
  RoundState rs = StateAt(2, 1, RoundStepPrecommit);
  // The validators go to the vote set only; rs.Validators stays null and must print as
  // nil-ValidatorSet.
  rs.Votes = std::make_shared<HeightVoteSet>(tu::kChainID, 2, f.vals, false);
  // Round 0 differs from the default, so the text has to show 0 here and -1 for ValidRound.
  rs.LockedRound = 0;
  // The prefix goes before every line but the first: fields get it plus two spaces, the closing
  // brace gets it alone.
  const std::string in = "\t";
  const std::string want = "RoundState{\n"
                           "\t  H:2 R:1 S:RoundStepPrecommit\n"
                           "\t  StartTime:     2023-11-14 22:13:20.25 +0000 UTC\n"
                           "\t  CommitTime:    0001-01-01 00:00:00 +0000 UTC\n"
                           "\t  Validators:    nil-ValidatorSet\n"
                           "\t  Proposal:      <nil>\n"
                           "\t  ProposalBlock: nil-PartSet nil-Block\n"
                           "\t  LockedRound:   0\n"
                           "\t  LockedBlock:   nil-PartSet nil-Block\n"
                           "\t  ValidRound:    -1\n"
                           "\t  ValidBlock:    nil-PartSet nil-Block\n"
                           "\t  Votes:         " +
                           rs.Votes->StringIndented("\t  ") +
                           "\n"
                           "\t  LastCommit:    nil-VoteSet\n"
                           "\t  LastValidators:nil-ValidatorSet\n"
                           "\t}";
  EXPECT_EQ(rs.StringIndented(in), want);
  EXPECT_EQ(rs.String(), rs.StringIndented(""));
}

TEST(PeerRoundStateTest, IndentedTextAndJSON) {
  PeerRoundState prs;
  prs.Height = 7;
  prs.Round = 2;
  prs.Step = RoundStepPrevote;
  prs.StartTime = framework::core::Time::Unix(1700000000, 0);
  // Total has one digit, so the header's text begins with "2:", and substr(2) below keeps what
  // follows, however the hash is printed.
  prs.ProposalBlockPartSetHeader.Total = 2;
  prs.Prevotes = engine::libs::bits::NewBitArray(3);
  // Bits count from 0, so setting 1 of three gives _x_. The arrays left null print as nil-BitArray
  // and marshal as null.
  prs.Prevotes->SetIndex(1, true);
  const std::string want = "PeerRoundState{\n"
                           "  7/2/RoundStepPrevote @2023-11-14 22:13:20 +0000 UTC\n"
                           "  Proposal 2:" +
                           prs.ProposalBlockPartSetHeader.String().substr(2) +
                           " -> nil-BitArray\n"
                           "  POL      nil-BitArray (round -1)\n"
                           "  Prevotes   BA{3:_x_}\n"
                           "  Precommits nil-BitArray\n"
                           "  LastCommit nil-BitArray (round -1)\n"
                           "  Catchup    nil-BitArray (round -1)\n"
                           "}";
  EXPECT_EQ(prs.String(), want);
  auto j = engine::libs::json::Marshal(prs);
  ASSERT_TRUE(j);
  EXPECT_EQ(*j, R"({"height":"7","round":2,"step":4,"start_time":"2023-11-14T22:13:20Z","proposal":false,)"
                R"("proposal_block_part_set_header":{"total":2,"hash":""},"proposal_block_parts":null,)"
                R"("proposal_pol_round":-1,"proposal_pol":null,"prevotes":"_x_","precommits":null,)"
                R"("last_commit_round":-1,"last_commit":null,"catchup_commit_round":-1,"catchup_commit":null})");
}

}  // namespace
}  // namespace engine::consensus::types
