/*
 * Drives HeightVoteSet on one thread through opening rounds, the catch-up limit, the majority
 * search, rendering and fatal misuse. Each test builds its own Fixture, whose four validators sign
 * the votes, so a vote meets the vote set's own checks once a round accepts it. Rounds open in two
 * ways, through SetRound or through a peer's vote for a round not yet open, and many expectations
 * depend on which way was taken. Error and panic texts are compared literally, so rewording one
 * breaks a test here.
 */
#include "engine/consensus/types/height_vote_set.h"

#include <gtest/gtest.h>

#include "engine/types/vote_test_util.h"
#include "framework/errors/panic.h"

namespace engine::consensus::types {
namespace {

namespace et = ::engine::types;
namespace tu = ::engine::types::testutil;
using framework::errors::Error;
using framework::errors::Panic;

constexpr int64_t kHeight = 1;

struct Fixture {
  // Must be declared before hvs, whose initializer reads f.vals; members are initialized in
  // declaration order.
  tu::Fixture f = tu::MakeValidators(4);
  std::unique_ptr<HeightVoteSet> hvs = std::make_unique<HeightVoteSet>(tu::kChainID, kHeight, f.vals, false);

  // Signs for kHeight whatever height the set has since been reset to, so these votes suit only a
  // set still at kHeight.
  et::VotePtr Prevote(int idx, int32_t round, const et::BlockID& bid = tu::MakeBlockID()) const {
    return tu::SignedVote(f, idx, et::PrevoteType, bid, kHeight, round);
  }
};

TEST(HeightVoteSet, AfterReset) {
  Fixture x;
  EXPECT_EQ(x.hvs->Height(), kHeight);
  EXPECT_EQ(x.hvs->Round(), 0);
  EXPECT_NE(x.hvs->Prevotes(0), nullptr);
  EXPECT_NE(x.hvs->Precommits(0), nullptr);
  EXPECT_EQ(x.hvs->Prevotes(1), nullptr);
  EXPECT_EQ(x.hvs->Precommits(1), nullptr);
  auto [round, bid] = x.hvs->POLInfo();
  EXPECT_EQ(round, -1);
  EXPECT_TRUE(bid.IsZero());
  // Reset forgets rounds and catch-up accounting.
  x.hvs->SetRound(2);
  x.hvs->Reset(2, x.f.vals);
  EXPECT_EQ(x.hvs->Height(), 2);
  EXPECT_EQ(x.hvs->Round(), 0);
  // SetRound(2) had opened round 1, so null here shows that Reset dropped the old vote sets and
  // did not just move the round back to 0.
  EXPECT_EQ(x.hvs->Prevotes(1), nullptr);
}

TEST(HeightVoteSet, SetRoundOpensRoundsAndListsThemInOrder) {
  Fixture x;
  x.hvs->SetRound(3);
  std::vector<std::string> sets;
  for (int32_t r = 0; r <= 3; ++r) {
    ASSERT_NE(x.hvs->Prevotes(r), nullptr) << r;
    ASSERT_NE(x.hvs->Precommits(r), nullptr) << r;
    EXPECT_EQ(x.hvs->Prevotes(r)->GetRound(), r);
    sets.push_back(x.hvs->Prevotes(r)->StringShort());
    sets.push_back(x.hvs->Precommits(r)->StringShort());
  }
  // The heading gives the span from round 0 to the tracked round. The indent and two spaces before
  // the first vote set are already part of it, so the loop below adds a separator only from the
  // second entry on.
  std::string want = "HeightVoteSet{H:1 R:0~3\n>  ";
  for (size_t i = 0; i < sets.size(); ++i) want += (i ? "\n>  " : "") + sets[i];
  want += "\n>}";
  EXPECT_EQ(x.hvs->StringIndented(">"), want);
}

// The limit is one below the tracked round: from 5, round 4 is accepted while 3 and 0 are fatal.
// Staying put or jumping ahead by several rounds is allowed.
TEST(HeightVoteSet, SetRoundMayNotGoBackMoreThanOne) {
  struct Case {
    int32_t from, to;
    bool fatal;
  } cases[] = {{5, 0, true}, {5, 3, true}, {5, 4, false}, {5, 5, false}, {5, 9, false}, {0, 0, false}, {1, 0, false}};
  for (const auto& tc : cases) {
    // A new set per case starts at round 0, from which the first SetRound may go straight to any
    // of the starting rounds.
    Fixture x;
    x.hvs->SetRound(tc.from);
    if (tc.fatal) {
      try {
        x.hvs->SetRound(tc.to);
        ADD_FAILURE() << tc.from << " -> " << tc.to << " accepted";
      } catch (const Panic& p) {
        EXPECT_EQ(p.text(), "SetRound() must increment hvs.round");
      }
      // The refused call must leave the tracked round as it was, not half moved.
      EXPECT_EQ(x.hvs->Round(), tc.from);
    } else {
      x.hvs->SetRound(tc.to);
      EXPECT_EQ(x.hvs->Round(), tc.to);
    }
  }
}

// Each peer may open two rounds beyond the tracked ones; rounds it opened
// count for no other peer, and votes for open rounds never count.
TEST(HeightVoteSet, CatchupRoundsPerPeer) {
  Fixture x;
  struct Step {
    std::string peer;
    int validator;
    int32_t round;
    bool added;
    bool unwanted;
  } steps[] = {
      {"A", 0, 7, true, false},   // A's first catch-up round
      {"A", 0, 8, true, false},   // its second
      {"A", 0, 9, false, true},   // a third is refused
      {"B", 1, 10, true, false},  // B has two of its own
      {"B", 1, 11, true, false},
      {"B", 1, 12, false, true},
      {"A", 1, 7, true, false},  // open rounds take anyone's votes
      {"B", 2, 8, true, false},
      {"C", 3, 8, true, false},
      {"A", 2, 0, true, false},  // tracked rounds count for nobody
  };
  // The steps share one set and their order matters, since each peer's count builds up: rounds 7
  // and 8 use up A's two, so 9 is refused, yet A's later vote in round 0 still goes in because
  // that round is open.
  for (const auto& s : steps) {
    auto [added, err] = x.hvs->AddVote(x.Prevote(s.validator, s.round), s.peer, false);
    EXPECT_EQ(added, s.added) << s.peer << " round " << s.round;
    // Checked in both directions: a refused step must give exactly this error, and an accepted one
    // no error at all.
    EXPECT_EQ(err == ErrGotVoteFromUnwantedRound, s.unwanted) << s.peer << " round " << s.round << ": "
                                                              << err.Message();
    if (!s.unwanted) {
      EXPECT_FALSE(err) << err.Message();
    }
  }
  EXPECT_EQ(ErrGotVoteFromUnwantedRound.Message(),
            "peer has sent a vote that does not match our round for more than one round");
  // A refused vote must not leave an empty round behind, or a peer over its limit could still make
  // the set grow.
  EXPECT_EQ(x.hvs->Prevotes(9), nullptr);
  EXPECT_EQ(x.hvs->Prevotes(12), nullptr);
  // Round 8 took votes from validators 0 (through A), 2 (through B) and 3 (through C); the gap is
  // validator 1, who voted only in other rounds.
  EXPECT_EQ(x.hvs->Prevotes(8)->BitArray()->String(), "BA{4:x_xx}");
}

// The round is opened and charged to the peer before the vote set judges the vote. A's bad vote
// for round 5 therefore uses one of its two rounds, round 6 the other, and round 7 is refused.
TEST(HeightVoteSet, RoundOpenedByARefusedVoteStaysOpenAndCounted) {
  Fixture x;
  auto bad = x.Prevote(0, 5);
  // Flipping a single bit spoils the signature and leaves the rest of the vote intact. The cast is
  // there because the xor yields an int.
  bad->Signature[0] = static_cast<char>(bad->Signature[0] ^ 1);
  auto [added, err] = x.hvs->AddVote(bad, "A", false);
  EXPECT_FALSE(added);
  EXPECT_TRUE(err);
  EXPECT_NE(x.hvs->Prevotes(5), nullptr);
  EXPECT_TRUE(x.hvs->AddVote(x.Prevote(0, 6), "A", false).first);
  EXPECT_EQ(x.hvs->AddVote(x.Prevote(0, 7), "A", false).second, ErrGotVoteFromUnwantedRound);
}

TEST(HeightVoteSet, CatchupRoundReachedBySetRoundKeepsItsVotes) {
  Fixture x;
  ASSERT_TRUE(x.hvs->AddVote(x.Prevote(2, 2), "A", false).first);
  auto opened = x.hvs->Prevotes(2);
  x.hvs->SetRound(3);
  // Compares pointers, not contents: SetRound has to step over a round that a vote already opened,
  // since opening it again would be fatal and a replacement would lose the votes.
  EXPECT_EQ(x.hvs->Prevotes(2), opened);
  EXPECT_TRUE(x.hvs->Prevotes(2)->GetByIndex(2));
}

TEST(HeightVoteSet, POLInfoSearchesFromTheTrackedRoundDown) {
  Fixture x;
  const auto block = tu::MakeBlockID('b');
  x.hvs->SetRound(2);
  // Three of the four validators make a majority in both rounds, for a block in round 1 and for
  // nil in round 2. The nil majority wins because its round is later, so a zero block ID with a
  // round of 0 or more differs from the (-1, zero) of no majority.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(x.hvs->AddVote(x.Prevote(i, 1, block), "", false).first);
    ASSERT_TRUE(x.hvs->AddVote(x.Prevote(i, 2, et::BlockID{}), "", false).first);
  }
  auto [round, bid] = x.hvs->POLInfo();
  EXPECT_EQ(round, 2);
  EXPECT_TRUE(bid.IsZero());

  // A majority in a catch-up round above the tracked one is not seen.
  Fixture y;
  // Only the first vote opens round 1 and is charged to its peer; the other two find it open. The
  // tracked round stays 0, where the search begins.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(y.hvs->AddVote(y.Prevote(i, 1, block), "p" + std::to_string(i), false).first);
  EXPECT_EQ(y.hvs->POLInfo().first, -1);
  // No vote is added here; moving the tracked round is enough to bring the same majority into the
  // search.
  y.hvs->SetRound(1);
  auto [r1, b1] = y.hvs->POLInfo();
  EXPECT_EQ(r1, 1);
  EXPECT_EQ(b1, block);
}

TEST(HeightVoteSet, SetPeerMaj23) {
  Fixture x;
  const auto block = tu::MakeBlockID('b');
  // A claim for a round that is not open is dropped without an error and, unlike a vote, does not
  // open the round.
  EXPECT_EQ(x.hvs->SetPeerMaj23(4, et::PrevoteType, "A", block), Error());
  EXPECT_EQ(x.hvs->Prevotes(4), nullptr);

  struct Case {
    int32_t type;
    std::string text;
  } bad[] = {{et::ProposalType, "setPeerMaj23: Invalid vote type 5349474E45445F4D53475F545950455F50524F504F53414C"},
             {3, "setPeerMaj23: Invalid vote type 33"}};
  for (const auto& tc : bad) EXPECT_EQ(x.hvs->SetPeerMaj23(0, tc.type, "A", block).Message(), tc.text);

  EXPECT_EQ(x.hvs->SetPeerMaj23(0, et::PrecommitType, "A", block), Error());
  // A second, different claim of one peer is the vote set's error.
  Error err = x.hvs->SetPeerMaj23(0, et::PrecommitType, "A", tu::MakeBlockID('c'));
  EXPECT_NE(err.Message().find("setPeerMaj23: Received conflicting blockID from peer A."), std::string::npos)
      << err.Message();
}

TEST(HeightVoteSet, JSONListsTrackedRoundsOnly) {
  Fixture x;
  x.hvs->SetRound(1);
  ASSERT_TRUE(x.hvs->AddVote(x.Prevote(1, 0), "", false).first);
  ASSERT_TRUE(x.hvs->AddVote(x.Prevote(1, 6), "A", false).first);  // catch-up: left out
  auto j = x.hvs->MarshalJSON();
  ASSERT_TRUE(j) << j.error().Message();
  std::string want = "[";
  for (int32_t r = 0; r <= 1; ++r) {
    // Quotes without escaping, so the expected text holds only while the vote strings contain
    // nothing that JSON would escape.
    auto quoted = [](const std::vector<std::string>& v) {
      std::string out = "[";
      for (size_t i = 0; i < v.size(); ++i) out += (i ? ",\"" : "\"") + v[i] + "\"";
      return out + "]";
    };
    auto pv = x.hvs->Prevotes(r), pc = x.hvs->Precommits(r);
    want += (r ? ",{" : "{") + std::string(R"("round":)") + std::to_string(r) + R"(,"prevotes":)" +
            quoted(pv->VoteStrings()) + R"(,"prevotes_bit_array":")" + pv->BitArrayString() + R"(","precommits":)" +
            quoted(pc->VoteStrings()) + R"(,"precommits_bit_array":")" + pc->BitArrayString() + "\"}";
  }
  want += "]";
  // A match of the whole text, which also fixes the key order and the absence of spaces.
  EXPECT_EQ(*j, want);
  // The expected text is built from the same vote sets, so it would also match if the vote were
  // missing from both; this line rules that out.
  EXPECT_NE(j->find("SIGNED_MSG_TYPE_PREVOTE"), std::string::npos);  // round 0's vote is in
}

TEST(HeightVoteSet, VoteExtensionsDecideThePrecommitSet) {
  const auto block = tu::MakeBlockID('b');
  {
    Fixture x;
    x.hvs = std::make_unique<HeightVoteSet>(tu::kChainID, kHeight, x.f.vals, true);
    auto plain = tu::SignedVote(x.f, 0, et::PrecommitType, block, kHeight, 0, false);
    // The flag passed matches the set's, so the error concerns the missing extension and is
    // returned, not thrown.
    EXPECT_TRUE(x.hvs->AddVote(plain, "", true).second);
    auto extended = tu::SignedVote(x.f, 0, et::PrecommitType, block, kHeight, 0, true);
    // The same validator can still vote, so the refused precommit above took up no place in the
    // set.
    EXPECT_TRUE(x.hvs->AddVote(extended, "", true).first);
  }
  {
    Fixture x;
    auto extended = tu::SignedVote(x.f, 0, et::PrecommitType, block, kHeight, 0, true);
    auto [added, err] = x.hvs->AddVote(extended, "", false);
    EXPECT_FALSE(added);
    EXPECT_NE(err.Message().find("unexpected vote extension data present in vote"), std::string::npos)
        << err.Message();
  }
}

TEST(HeightVoteSet, MisuseIsFatal) {
  Fixture x;
  try {
    // The vote itself is valid for round 0, which leaves the flag as the only cause of the panic.
    x.hvs->AddVote(x.Prevote(0, 0), "", true);
    ADD_FAILURE() << "mismatched flag accepted";
  } catch (const Panic& p) {
    EXPECT_EQ(p.text(), "extensions enabled general param does not match the one in HeightVoteSet false!=true");
  }
  try {
    // The constructor itself throws, because it opens round 0 and with it the first vote sets.
    HeightVoteSet zero(tu::kChainID, 0, x.f.vals, false);
    ADD_FAILURE() << "height 0 accepted";
  } catch (const Panic& p) {
    EXPECT_EQ(p.text(), "Cannot make VoteSet for height == 0, doesn't make sense.");
  }
  // A vote of neither type is silently not added.
  auto proposalTyped = x.Prevote(0, 0);
  // The type is changed after signing, yet no error comes back: the vote is dropped on its type
  // before a vote set judges it.
  proposalTyped->Type = et::ProposalType;
  auto [added, err] = x.hvs->AddVote(proposalTyped, "", false);
  EXPECT_FALSE(added);
  EXPECT_FALSE(err);
}

}  // namespace
}  // namespace engine::consensus::types
