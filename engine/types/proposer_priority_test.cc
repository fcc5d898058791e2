/*
 * Pins how validators take turns as proposer. In each step a validator gains its voting power as
 * priority, the highest priority proposes, and that proposer pays back the total power. The tests
 * follow this through whole turns, through change sets that add or remove validators, and through
 * the rescaling, centring and clipping that keep priorities in range. Priorities are listed in the
 * set's own order: higher power first, then smaller address.
 */
#include <gtest/gtest.h>

#include "engine/types/validator_set.h"
#include "engine/types/validator_test_util.h"
#include "framework/errors/panic.h"

namespace engine::types {
namespace {

using testutil::ValAt;

std::vector<int64_t> Priorities(const ValidatorSet& vs) {
  std::vector<int64_t> out;
  for (const auto& v : vs.Validators) out.push_back(v->ProposerPriority);
  return out;
}

TEST(ProposerPriority, WeightedRoundRobinOfOneAndThree) {
  auto vs = NewValidatorSet({ValAt('A', 1), ValAt('B', 3)});
  ASSERT_TRUE(vs.has_value());
  auto& s = **vs;
  ASSERT_EQ(s.Validators[0]->Address.Bytes()[0], 'B');  // by power
  EXPECT_EQ(s.GetProposer()->Address.Bytes()[0], 'B');
  EXPECT_EQ(Priorities(s), (std::vector<int64_t>{-1, 1}));
  std::string seq = "B";
  // The total power is 4. From B -1, A 1 a step gives 2 and 2; the tie goes to A, which drops to
  // -2. B then wins three times, ending at -1 with A at 1 again, so the pattern repeats every 4
  // steps.
  for (int i = 0; i < 7; ++i) {
    s.IncrementProposerPriority(1);
    seq += s.GetProposer()->Address.Bytes()[0];
  }
  EXPECT_EQ(seq, "BABBBABB");
}

TEST(ProposerPriority, EqualPowersGoInAddressOrder) {
  auto vs = *NewValidatorSet({ValAt('C', 5), ValAt('A', 5), ValAt('B', 5)});
  std::string seq;
  for (int i = 0; i < 6; ++i) {
    // Read before the increment, because building the set has already chosen the first proposer.
    seq += vs->GetProposer()->Address.Bytes()[0];
    vs->IncrementProposerPriority(1);
  }
  EXPECT_EQ(seq, "ABCABC");
}

TEST(ProposerPriority, JoiningValidatorStartsBehind) {
  // C joins at -(160 + 160 / 8) = -180, where 160 is the new total power. The average of -40, 40
  // and -180 is -60, and subtracting it gives A 20, B 100 and C -120.
  ValidatorSet vs;
  vs.Validators = {ValAt('A', 60, -40), ValAt('B', 40, 40)};
  ASSERT_TRUE(vs.UpdateWithChangeSet({ValAt('C', 60)}).IsAbsent());
  std::string order;
  for (const auto& v : vs.Validators) order += v->Address.Bytes()[0];
  EXPECT_EQ(order, "ACB");
  EXPECT_EQ(Priorities(vs), (std::vector<int64_t>{20, -120, 100}));
  EXPECT_EQ(vs.TotalVotingPower(), 160);
}

TEST(ProposerPriority, RescaleAndCentre) {
  struct Case {
    std::vector<int64_t> in;
    int64_t diff_max;
    std::vector<int64_t> want;
  };
  // The divisor is the spread over the window, rounded up. In the first case 14 / 4 becomes 4, and
  // 7 / 4 is cut to 1; in the second 2000 / 100 is 20, and 1000 / 20 is 50.
  std::vector<Case> cases = {
      {{-7, 7}, 4, {-1, 1}},
      {{1000, -1000}, 100, {50, -50}},
      {{5, -5}, 10, {5, -5}},   // spread equal to the window: untouched
      {{5, -5}, 0, {5, -5}},    // no window
  };
  for (const auto& c : cases) {
    ValidatorSet vs;
    for (size_t i = 0; i < c.in.size(); ++i) vs.Validators.push_back(ValAt(static_cast<unsigned char>(i + 1), 1, c.in[i]));
    vs.RescalePriorities(c.diff_max);
    EXPECT_EQ(Priorities(vs), c.want) << c.diff_max;
  }
  ValidatorSet vs;
  vs.Validators = {ValAt(1, 1, -3), ValAt(2, 1, 0)};
  // The average of -3 and 0 is rounded down from -1.5 to -2, so the shift adds 2 to both.
  EXPECT_EQ(vs.computeAvgProposerPriority(), -2);
  vs.shiftByAvgProposerPriority();
  EXPECT_EQ(Priorities(vs), (std::vector<int64_t>{-1, 2}));
  // The exact sum: two maximal priorities average to the maximum, not to a
  // wrapped value.
  vs.Validators = {ValAt(1, 1, INT64_MAX), ValAt(2, 1, INT64_MAX), ValAt(3, 1, INT64_MIN)};
  EXPECT_EQ(vs.computeAvgProposerPriority(), 3074457345618258602);
}

TEST(ProposerPriority, ChangeSetErrors) {
  auto base = [] {
    ValidatorSet vs;
    vs.Validators = {ValAt('A', 10), ValAt('B', 10)};
    return vs;
  };
  {
    auto vs = base();
    // Z is not in the set, yet the error is about an empty set: two removals from a set of two are
    // refused before Z is looked up.
    auto err = vs.UpdateWithChangeSet({ValAt('A', 0), ValAt('Z', 0)});
    EXPECT_EQ(err.Message(), "applying the validator changes would result in empty set");
  }
  {
    auto vs = base();
    auto d1 = ValAt('C', 3), d2 = ValAt('C', 4), e = ValAt('B', 1);
    auto err = vs.UpdateWithChangeSet({d2, e, d1});
    // In address order B, C(4), C(3): the second C is the duplicate.
    EXPECT_EQ(err.Message(), "duplicate entry " + d1->String() + " in [" + e->String() + " " + d2->String() + " " +
                                 d1->String() + "]");
  }
  {
    auto vs = base();
    EXPECT_EQ(vs.UpdateWithChangeSet({ValAt('C', -1)}).Message(), "voting power can't be negative: -1");
    EXPECT_EQ(vs.UpdateWithChangeSet({ValAt('C', MaxTotalVotingPower + 1)}).Message(),
              "to prevent clipping/overflow, voting power can't be higher than 1152921504606846975, got "
              "1152921504606846976");
    EXPECT_EQ(vs.UpdateWithChangeSet({ValAt('Z', 0)}).Message(),
              "failed to find validator 5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A to remove");
    EXPECT_EQ(Priorities(vs), (std::vector<int64_t>{0, 0}));
  }
  {
    ValidatorSet vs;
    vs.Validators = {ValAt('A', MaxTotalVotingPower - 25), ValAt('B', 20)};
    // A's new power plus B's 20 would be 5 above the maximum. The later call makes the same change
    // but also removes B, and it passes because the removed power is not counted.
    EXPECT_TRUE(vs.UpdateWithChangeSet({ValAt('A', MaxTotalVotingPower - 15)}) == ErrTotalVotingPowerOverflow());
    EXPECT_EQ(vs.Validators[0]->VotingPower, MaxTotalVotingPower - 25);  // unchanged
    EXPECT_TRUE(vs.UpdateWithChangeSet({ValAt('A', MaxTotalVotingPower - 15), ValAt('B', 0)}).IsAbsent());
    EXPECT_EQ(vs.Size(), 1);
    EXPECT_EQ(vs.TotalVotingPower(), MaxTotalVotingPower - 15);
  }
  auto bad = NewValidatorSet({ValAt('A', 1), ValAt('B', 0)});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message().rfind("Cannot create validator set: cannot process validators with voting power 0: [",
                                        0),
            0u);
  auto dup = NewValidatorSet({ValAt('A', 1), ValAt('A', 2)});
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().Message().rfind("Cannot create validator set: duplicate entry", 0), 0u);
  auto empty = NewValidatorSet({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ((*empty)->Size(), 0);
  EXPECT_EQ((*empty)->Proposer, nullptr);
}

TEST(ProposerPriority, ContractBreachesAndCopies) {
  auto vs = *NewValidatorSet({ValAt('A', 1), ValAt('B', 3)});
  EXPECT_THROW(vs->IncrementProposerPriority(0), framework::errors::Panic);
  ValidatorSet empty;
  EXPECT_THROW(empty.IncrementProposerPriority(1), framework::errors::Panic);
  auto before = Priorities(*vs);
  auto proposer = vs->GetProposer()->Address;
  auto c = vs->CopyIncrementProposerPriority(2);
  EXPECT_EQ(Priorities(*vs), before);
  EXPECT_EQ(vs->GetProposer()->Address, proposer);
  // Two steps move the priorities from -1, 1 to 1, -1. Four steps would bring back the starting
  // values, and this comparison would fail.
  EXPECT_NE(Priorities(*c), before);
}

TEST(ProposerPriority, Saturates) {
  struct Case {
    int64_t a, b, add, sub;
  };
  std::vector<Case> cases = {
      {INT64_MAX, 1, INT64_MAX, INT64_MAX - 1},
      {INT64_MIN, -1, INT64_MIN, INT64_MIN + 1},
      {INT64_MIN, 1, INT64_MIN + 1, INT64_MIN},
      {INT64_MAX, -1, INT64_MAX - 1, INT64_MAX},
      {3, 4, 7, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safeAddClip(c.a, c.b), c.add);
    EXPECT_EQ(safeSubClip(c.a, c.b), c.sub);
  }
  // Adding 1 takes A to INT64_MAX exactly, and adding 10 clips B to the same value, which makes
  // the tie. A then pays back the total power of 11. This single step does no centring, so the
  // clipped values stay visible.
  ValidatorSet vs;
  vs.Validators = {ValAt('A', 1, INT64_MAX - 1), ValAt('B', 10, INT64_MAX - 2)};
  auto p = vs.incrementProposerPriority();
  EXPECT_EQ(p->Address.Bytes()[0], 'A');  // tie at the top goes to the smaller address
  EXPECT_EQ(Priorities(vs), (std::vector<int64_t>{INT64_MAX - 11, INT64_MAX}));
}

}  // namespace
}  // namespace engine::types
