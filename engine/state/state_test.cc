// The engine state: its record to the byte, the conversions both ways, the
// genesis state, block making and the median block time.
#include "engine/state/state.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/types/validator_test_util.h"
#include "engine/types/vote_test_util.h"
#include "engine/state/state_test_util.h"
#include "olvenar/state/types.pb.h"

namespace engine::state {
namespace {

namespace tu = engine::types::testutil;
using framework::core::HexDecode;
using framework::core::HexLower;
using testing::kStateH0;
using testing::kStateH5;
using testing::OneValidator;
using testing::TestParams;
using testing::TestState;

// Reports a record that does not parse but still returns the message, because gtest's ASSERT
// macros cannot be used in a function that returns a value. The caller then goes on with whatever
// was read.
olvenar::state::State Decode(std::string_view hex) {
  olvenar::state::State pb;
  EXPECT_TRUE(pb.ParseFromString(*HexDecode(hex)));
  return pb;
}

TEST(EngineState, RecordMatchesTheIndependentEncoding) {
  // The bytes are compared as lowercase hex so that a mismatch prints readable text and can be
  // held against the stored constants directly.
  EXPECT_EQ(HexLower(TestState(0).Bytes()), kStateH0);
  // Field 8 only above height 0.
  EXPECT_EQ(HexLower(TestState(5).Bytes()), kStateH5);
}

// Runs the whole circle: hex to message, message to State, State back to bytes. Comparing the
// final bytes with the input covers every written field without naming each one.
TEST(EngineState, FromProtoReadsTheRecordBack) {
  for (const char* hex : {kStateH0, kStateH5}) {
    auto pb = Decode(hex);
    auto s = StateFromProto(&pb);
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    EXPECT_EQ(HexLower(s->Bytes()), hex);
    EXPECT_FALSE(s->IsEmpty());
  }
  // Below height 1 a stored field 8 is ignored: LastValidators is an
  // empty set, not an absent one.
  auto pb = Decode(kStateH5);
  // Only the height changes, so the message still holds the LastValidators it was decoded with.
  // Encoding the result must give the height 0 record exactly, which shows that the set was
  // dropped on reading.
  pb.set_last_block_height(0);
  auto s = StateFromProto(&pb);
  ASSERT_TRUE(s.has_value());
  ASSERT_NE(s->LastValidators, nullptr);
  EXPECT_EQ(s->LastValidators->Size(), 0);
  EXPECT_EQ(HexLower(s->Bytes()), kStateH0);
}

// Each case damages one field of a record that otherwise converts, so the failure can only come
// from that field.
TEST(EngineState, ConversionErrors) {
  EXPECT_EQ(StateToProto(nullptr).error().Message(), "state is nil");
  EXPECT_EQ(StateFromProto(nullptr).error().Message(), "nil State");
  struct Case {
    const char* name;
    void (*mutate)(olvenar::state::State&);
    // Null where the test only requires a failure and leaves the message open.
    const char* want;
  };
  // The time case uses 253402300800 s, the first second of year 10000 and so one past the last
  // second that is accepted.
  const Case cases[] = {
      {"no validators", [](olvenar::state::State& p) { p.clear_validators(); }, "nil validator set"},
      {"no next validators", [](olvenar::state::State& p) { p.clear_next_validators(); }, "nil validator set"},
      {"no last validators above height 0", [](olvenar::state::State& p) { p.clear_last_validators(); },
       "nil validator set"},
      {"time past year 9999", [](olvenar::state::State& p) { p.mutable_last_block_time()->set_seconds(253402300800); },
       nullptr},
  };
  for (const auto& c : cases) {
    // Decoded anew for each case so that no mutation carries over. The height 5 record is needed
    // because a missing LastValidators is an error only above height 0.
    auto pb = Decode(kStateH5);
    c.mutate(pb);
    auto s = StateFromProto(&pb);
    ASSERT_FALSE(s.has_value()) << c.name;
    if (c.want) {
      EXPECT_EQ(s.error().Message(), c.want) << c.name;
    }
  }
}

TEST(EngineState, EqualsComparesTheWrittenFields) {
  // Each TestState call builds its own sets, so a and b hold different pointers and can be equal
  // only by content.
  State a = TestState(0), b = TestState(0);
  b.LastValidators = OneValidator();  // not written at height 0
  EXPECT_TRUE(a.Equals(b));
  b.AppHash = "other";
  EXPECT_FALSE(a.Equals(b));
  // Above height 0 LastValidators is written, so the kind of difference that was ignored at height
  // 0 must now count.
  State c = TestState(5), d = TestState(5);
  d.LastValidators = *types::NewValidatorSet({tu::Val(2, 10)});
  EXPECT_FALSE(c.Equals(d));
}

TEST(EngineState, CopyHasPrivateValidatorSets) {
  State a = TestState(5);
  State b = a.Copy();
  ASSERT_TRUE(a.Equals(b));
  // Writes through the copy's pointers down to the validator objects. A Copy that duplicated the
  // set but kept pointing at the same validators would let the 99 show up in a and fail the checks
  // below.
  for (auto* set : {&b.Validators, &b.NextValidators, &b.LastValidators}) (*set)->Validators[0]->VotingPower = 99;
  EXPECT_EQ(a.Validators->Validators[0]->VotingPower, 10);
  EXPECT_EQ(a.NextValidators->Validators[0]->VotingPower, 10);
  EXPECT_EQ(a.LastValidators->Validators[0]->VotingPower, 10);
  // The plain copy shares them.
  State c = a;
  // Compares the pointers, not the contents: both states hold the very same set, so a change made
  // through one would be seen through the other.
  EXPECT_EQ(c.Validators, a.Validators);
  EXPECT_TRUE(State().IsEmpty());
}

// Builds a genesis document from pairs of key byte and power. The initial height and the consensus
// parameters are not set here, so the tests see what MakeGenesisState fills in for them.
types::GenesisDoc Genesis(std::vector<std::pair<unsigned char, int64_t>> vals) {
  types::GenesisDoc doc;
  doc.ChainID = "test-chain";
  doc.GenesisTime = framework::core::Time::Unix(1700000000, 0);
  doc.AppHash = types::HexBytes("genesis-app-hash");
  for (auto [b, power] : vals) {
    types::GenesisValidator gv;
    gv.PubKey = tu::Val(b, power)->PubKey;
    gv.Power = power;
    doc.Validators.push_back(gv);
  }
  return doc;
}

TEST(EngineState, GenesisState) {
  auto s = MakeGenesisState(Genesis({{1, 10}, {2, 5}, {3, 1}}));
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_EQ(s->Version, InitStateVersion());
  EXPECT_EQ(s->Version.Consensus.Block, 11u);
  EXPECT_EQ(s->Version.Software, "0.39.0");
  EXPECT_EQ(s->InitialHeight, 1);  // 0 completed to 1
  EXPECT_EQ(s->LastBlockHeight, 0);
  EXPECT_TRUE(s->LastBlockID.IsZero());
  EXPECT_EQ(s->LastBlockTime, framework::core::Time::Unix(1700000000, 0));
  EXPECT_EQ(s->LastHeightValidatorsChanged, 1);
  EXPECT_EQ(s->LastHeightConsensusParamsChanged, 1);
  EXPECT_EQ(s->ConsensusParams, types::DefaultConsensusParams());
  EXPECT_EQ(s->AppHash, "genesis-app-hash");
  EXPECT_TRUE(s->LastResultsHash.empty());
  EXPECT_EQ(s->LastValidators->Size(), 0);
  // The next set: the same members and powers, priorities one round on.
  ASSERT_EQ(s->NextValidators->Size(), 3);
  // The expected priorities come from advancing a copy of Validators by one round, which leaves
  // the set in the state as it was for the comparison below.
  auto expected = s->Validators->CopyIncrementProposerPriority(1);
  // Guards the loop against passing for nothing: if advancing a round changed no priority, the
  // expected and actual values would still agree.
  bool some_priority_moved = false;
  for (size_t i = 0; i < 3; ++i) {
    const auto& v = s->Validators->Validators[i];
    const auto& n = s->NextValidators->Validators[i];
    EXPECT_EQ(v->Address, n->Address);
    EXPECT_EQ(v->VotingPower, n->VotingPower);
    EXPECT_EQ(n->ProposerPriority, expected->Validators[i]->ProposerPriority);
    some_priority_moved |= v->ProposerPriority != n->ProposerPriority;
  }
  EXPECT_TRUE(some_priority_moved);
}

TEST(EngineState, GenesisWithoutValidatorsHasEmptySets) {
  auto s = MakeGenesisState(Genesis({}));
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  // IsEmpty asks whether Validators is absent, not whether it has members. A chain with no genesis
  // validators must therefore get real sets of size 0, or its state would look like an empty
  // store.
  EXPECT_FALSE(s->IsEmpty());
  for (const auto& set : {s->Validators, s->NextValidators, s->LastValidators}) {
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->Size(), 0);
  }
}

TEST(EngineState, GenesisErrors) {
  auto doc = Genesis({{1, 10}});
  doc.ChainID.clear();
  EXPECT_EQ(MakeGenesisState(doc).error().Message(), "error in genesis doc: genesis doc must include non-empty chain_id");

  // The process ID in the directory name keeps test processes running at the same time apart.
  const auto dir = std::filesystem::temp_directory_path() / ("qvgen-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto missing = MakeGenesisStateFromFile((dir / "missing.json").string());
  ASSERT_FALSE(missing.has_value());
  // Only the prefix is compared, since the rest is the cause reported by the failed read.
  EXPECT_TRUE(missing.error().Message().starts_with("couldn't read GenesisDoc file: ")) << missing.error().Message();
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before the next line reads it.
  std::ofstream((dir / "bad.json").string()) << "{not json";
  auto bad = MakeGenesisDocFromFile((dir / "bad.json").string());
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Message().starts_with("error reading GenesisDoc: ")) << bad.error().Message();
  std::filesystem::remove_all(dir);
}

// Makes one commit entry for v. In the cases below flag 1 is absent, 2 is for the commit and 3 is
// nil. The signature is 64 filler bytes, so these entries suit only code that does not verify
// signatures.
types::CommitSig Sig(const types::ValidatorPtr& v, uint8_t flag, int64_t sec) {
  types::CommitSig s;
  s.BlockIDFlag = flag;
  s.ValidatorAddress = types::HexBytes(v->Address.Bytes());
  s.Timestamp = framework::core::Time::Unix(sec, 0);
  s.Signature = std::string(64, 's');
  return s;
}

TEST(EngineState, MedianTimeCountsOnlyCommitFlaggedSignatures) {
  auto a = tu::Val(1, 10), b = tu::Val(2, 20), c = tu::Val(3, 30);
  auto vals = *types::NewValidatorSet({a, b, c});
  struct Case {
    const char* name;
    std::vector<types::CommitSig> sigs;
    int64_t want_sec;  // 0: the zero time
  };
  // In the first case the powers 10, 20 and 30 total 60, so half is 30; the running sum is 10 at
  // 100 s and reaches 30 at 200 s, and reaching half is enough. In the third only 10 and 20 count:
  // half of 30 is 15, passed at 110 s. Had the nil vote at 50 s counted, its power of 30 would
  // have made 50 the answer.
  const std::vector<Case> cases = {
      {"weighted toward the heaviest", {Sig(a, 2, 100), Sig(b, 2, 200), Sig(c, 2, 300)}, 200},
      // Absent and nil votes are skipped however early or late they are.
      {"nil and absent skipped", {Sig(a, 3, 1), Sig(b, 1, 2), Sig(c, 2, 300)}, 300},
      {"heavy early nil vote does not pull", {Sig(a, 2, 100), Sig(b, 2, 110), Sig(c, 3, 50)}, 110},
      {"no commit-flagged signature", {Sig(a, 3, 100), Sig(b, 1, 200)}, 0},
      {"empty commit", {}, 0},
  };
  for (const auto& cs : cases) {
    types::Commit commit;
    commit.Signatures = cs.sigs;
    auto t = MedianTime(commit, *vals);
    ASSERT_TRUE(t.has_value()) << cs.name;
    if (cs.want_sec == 0) {
      EXPECT_TRUE(t->IsZero()) << cs.name;
    } else {
      EXPECT_EQ(*t, framework::core::Time::Unix(cs.want_sec, 0)) << cs.name;
    }
  }
  // A commit-flagged signer outside the set fails; a nil one outside does not.
  auto stranger = tu::Val(9, 10);
  types::Commit commit;
  // The stranger votes nil here, so it is skipped before its membership can matter.
  commit.Signatures = {Sig(stranger, 3, 100), Sig(a, 2, 100)};
  EXPECT_TRUE(MedianTime(commit, *vals).has_value());
  // The same signer at the same time, now with the commit flag: the flag alone turns the success
  // into an error.
  commit.Signatures.push_back(Sig(stranger, 2, 100));
  EXPECT_EQ(MedianTime(commit, *vals).error().Message(),
            "commit validator not found in validator set: " + framework::core::HexUpper(stranger->Address.Bytes()));
}

// One signer named ten times at power 10^18: the total passes the int64
// range and stops at its top, so the median weight is (2^63-1)/2 and the
// fifth earliest time holds it (worked out in python3; a wrapped total
// would be negative and pick the earliest).
TEST(EngineState, MedianTimeOfARepeatedHeavySignerStopsAtTheTop) {
  auto heavy = tu::Val(1, 1'000'000'000'000'000'000);
  auto vals = types::NewValidatorSet({heavy});
  ASSERT_TRUE(vals) << vals.error().Message();
  types::Commit commit;
  // The times are out of order, so the result depends on sorting them. In order, four entries sum
  // to 4 x 10^18, below the half of about 4.61 x 10^18, and the fifth, at 500 s, is the first to
  // pass it.
  for (int64_t sec : {700, 300, 1000, 100, 900, 500, 200, 800, 400, 600}) {
    commit.Signatures.push_back(Sig(heavy, 2, sec));
  }
  auto t = MedianTime(commit, **vals);
  ASSERT_TRUE(t.has_value()) << t.error().Message();
  EXPECT_EQ(*t, framework::core::Time::Unix(500, 0));
}

TEST(EngineState, MakeBlock) {
  State s = TestState(0);
  auto vals = s.Validators;
  auto v = vals->Validators[0];
  auto commit = std::make_shared<types::Commit>();
  commit->Height = 1;
  commit->BlockID = tu::MakeBlockID();
  commit->Signatures = {Sig(v, 2, 1800000000)};
  const types::HexBytes proposer(v->Address.Bytes());

  // At the initial height the genesis time, whatever the commit says.
  auto first = s.MakeBlock(1, {}, commit, {}, proposer);
  // LastValidators is empty in this state, so taking the median of this commit would fail on its
  // signer. Success shows that the commit's times are not consulted at the initial height.
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  const auto& h = (*first)->Header;
  EXPECT_EQ(h.Time, s.LastBlockTime);
  EXPECT_EQ(h.Height, 1);
  EXPECT_EQ(h.Version, s.Version.Consensus);
  EXPECT_EQ(h.ChainID, "test-chain");
  EXPECT_EQ(h.LastBlockID, s.LastBlockID);
  EXPECT_EQ(h.ValidatorsHash.Bytes(), s.Validators->Hash());
  EXPECT_EQ(h.NextValidatorsHash.Bytes(), s.NextValidators->Hash());
  EXPECT_EQ(h.ConsensusHash, s.ConsensusParams.Hash());
  EXPECT_EQ(h.AppHash.Bytes(), "apphash");
  EXPECT_EQ(h.LastResultsHash.Bytes(), "");
  EXPECT_EQ(h.ProposerAddress, proposer);
  EXPECT_FALSE((*first)->LastCommit == nullptr);

  // Later: the median of the last commit over LastValidators.
  State later = TestState(5);
  // The signer v was taken from the height 0 state, but TestState builds the same validator each
  // time, so its address is found in this state's LastValidators too.
  auto second = later.MakeBlock(6, {}, commit, {}, proposer);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)->Header.Time, framework::core::Time::Unix(1800000000, 0));
  // A commit without a commit-flagged signature gives the zero time.
  auto nil_commit = std::make_shared<types::Commit>(*commit);
  // Changes a copy, so the commit passed to the earlier MakeBlock calls keeps its signature.
  nil_commit->Signatures = {Sig(v, 3, 1800000000)};
  auto third = later.MakeBlock(6, {}, nil_commit, {}, proposer);
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE((*third)->Header.Time.IsZero());
  // A signer outside LastValidators makes no block.
  auto stranger_commit = std::make_shared<types::Commit>(*commit);
  stranger_commit->Signatures = {Sig(tu::Val(9, 1), 2, 1800000000)};
  auto none = later.MakeBlock(6, {}, stranger_commit, {}, proposer);
  // The median's error must come back in place of a block, with the step that failed named in
  // front of the cause.
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().Message().starts_with(
      "error making block while calculating median time: commit validator not found in validator set: "))
      << none.error().Message();
}

}  // namespace
}  // namespace engine::state
