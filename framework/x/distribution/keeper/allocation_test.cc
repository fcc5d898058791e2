// Fee allocation at block begin against the Python vectors: the order of
// truncation, the commission split, the pool's share, the two events, and
// the begin-block hook's height rule.
#include <gtest/gtest.h>

#include "framework/x/distribution/keeper/rewards_testutil_test.h"
#include "framework/x/staking/types/errors.h"
#include "olvenar/types/types.pb.h"

namespace framework::x::distribution::keeper {
namespace {

using testutil::Addr;
using testutil::Parse;
using testutil::RewardsFixture;
using testutil::Split;

// Reads "amount:denom" items separated by semicolons, so "60:stake" becomes 60stake. The amount
// comes first in the item but second in the coin's constructor.
Coins Fees(const std::string& text) {
  Coins out;
  for (const auto& item : Split(text, ';')) {
    const auto parts = Split(item, ':');
    out.push_back(framework::types::NewInt64Coin(parts[1], std::stoll(parts[0])));
  }
  return framework::types::NewCoins(out);
}

// Column 1 labels the row, 2 holds the fees, 3 goes to the fixture, 4 has the two powers, 5 goes
// to both validators, 6 holds "reward/commission" for each validator and 7 the pool.
TEST(FeeAllocation, SharesMatchTheVectors) {
  const auto rows = dt::testutil::Vectors("alloc");
  // Pinning the row count keeps a shortened or empty vector set from passing because the loop had
  // little or nothing to check.
  ASSERT_EQ(rows.size(), 5u);
  for (const auto& r : rows) {
    SCOPED_TRACE(r[1]);
    RewardsFixture f(r[3].c_str());
    const auto powers = Split(r[4], ',');
    const auto a = f.Val('a', 100, r[5].c_str());
    const auto b = f.Val('b', 100, r[5].c_str());
    const Coins fees = Fees(r[2]);
    f.Mint("fee_collector", fees);
    const int64_t pa = std::stoll(powers[0]), pb = std::stoll(powers[1]);
    // Validator a votes before b. The expected events below are built in the same order, so
    // swapping the votes would break the comparison.
    ASSERT_FALSE(f.K().AllocateTokens(f.ctx, pa + pb, f.Votes({{&a, pa}, {&b, pb}})));

    const auto cols = Split(r[6], ';');
    std::vector<std::string> events;
    for (size_t i = 0; i < 2; ++i) {
      const Bytes val = Addr(i == 0 ? 'a' : 'b');
      const auto parts = Split(cols[i], '/');
      const DecCoins reward = Parse(parts[0]), commission = Parse(parts[1]);
      EXPECT_EQ(f.Outstanding(val).String(), reward.String());
      EXPECT_EQ(f.Commission(val).String(), commission.String());
      // The delegators' part has no column of its own; it is derived from the other two, which
      // also checks that commission and shared rewards add up to the reward.
      EXPECT_EQ(f.Current(val).String(), reward.Sub(commission).String());
      const std::string op = f.valCodec->BytesToString(val).value();
      events.push_back("commission(amount=" + commission.String() + ",validator=" + op + ")");
      events.push_back("rewards(amount=" + reward.String() + ",validator=" + op + ")");
    }
    EXPECT_EQ(f.Events(), events);
    // The pool starts empty in the fixture, so its balance after one allocation is exactly the tax
    // plus the rounding remainders.
    EXPECT_EQ(f.Pool().String(), Parse(r[7]).String());
    EXPECT_TRUE(f.Balance(f.ModuleAddr("fee_collector")).empty());
    EXPECT_EQ(f.Balance(f.ModuleAddr("distribution")).String(), fees.String());
    // Nothing created or lost.
    EXPECT_EQ(f.Pool().Add(f.K().GetTotalRewards(f.ctx)).String(),
              framework::types::NewDecCoinsFromCoins(fees).String());
  }
}

// A total of zero is reached in two ways, with no votes at all and with a known validator of power
// 0. In both the validator must get no record and no event, not even one with an empty amount.
TEST(FeeAllocation, NoVotingPowerSendsEverythingToThePool) {
  struct Case {
    const char* name;
    bool emptyList;
  };
  for (const Case c : {Case{"empty list", true}, Case{"power 0", false}}) {
    SCOPED_TRACE(c.name);
    RewardsFixture f;
    const auto a = f.Val('a', 100);
    f.Mint("fee_collector", Fees("7:stake"));
    // The tax is not read: a store without parameters still allocates.
    ASSERT_FALSE(f.K().Params.Remove(f.ctx));
    const auto votes = c.emptyList ? framework::types::VoteInfos() : f.Votes({{&a, 0}});
    ASSERT_FALSE(f.K().AllocateTokens(f.ctx, 0, votes));
    EXPECT_EQ(f.Pool().String(), "7.000000000000000000stake");
    EXPECT_TRUE(f.Outstanding(Addr('a')).empty());
    EXPECT_TRUE(f.Events().empty());
  }
}

// The second vote is a copy of the first with an address that no validator has, so the failure
// comes inside the loop after a valid vote. The staking module's own error must come through, not
// one of the distribution module's.
TEST(FeeAllocation, UnknownValidatorFailsTheAllocation) {
  RewardsFixture f;
  const auto a = f.Val('a', 100);
  f.Mint("fee_collector", Fees("10:stake"));
  framework::types::VoteInfos votes = f.Votes({{&a, 1}});
  votes.push_back(votes[0]);
  votes[1].mutable_validator()->set_address(Bytes(20, 'z'));
  const errors::Error err = f.K().AllocateTokens(f.ctx, 2, votes);
  EXPECT_TRUE(errors::Is(err, staking::types::ErrNoValidatorFound)) << err.Message();
}

// Runs the hook at heights 1 and 2 with different proposers, to separate what happens in every
// block from what waits for the second.
TEST(FeeAllocation, BeginBlockerAllocatesFromHeightTwo) {
  RewardsFixture f;
  const auto a = f.Val('a', 100);
  const auto b = f.Val('b', 100);
  olvenar::types::Header header;
  header.set_proposer_address(Bytes(20, 'p'));
  // Voters that did not sign count towards the total as well.
  auto votes = f.Votes({{&a, 1}, {&b, 3}});
  // Only b is flagged, yet its power of 3 must still count. If it were dropped, the total would be
  // 1 and a would receive the full 98 instead of 24.5.
  votes[1].set_block_id_flag(olvenar::types::BlockIDFlag(1));

  f.Mint("fee_collector", Fees("60:stake"));
  Context h1 = f.ctx.WithBlockHeader(header).WithBlockHeight(1).WithVoteInfos(votes);
  ASSERT_FALSE(f.K().BeginBlocker(h1));
  EXPECT_EQ(f.Balance(f.ModuleAddr("fee_collector")).String(), "60stake");
  // The proposer is stored although nothing was allocated. Reading through f.ctx works because h1
  // was derived from it and shares its store.
  EXPECT_EQ(f.K().GetPreviousProposerConsAddr(f.ctx)->Bytes(), Bytes(20, 'p'));

  f.Mint("fee_collector", Fees("40:stake"));
  header.set_proposer_address(Bytes(20, 'q'));
  Context h2 = f.ctx.WithBlockHeader(header).WithBlockHeight(2).WithVoteInfos(votes);
  ASSERT_FALSE(f.K().BeginBlocker(h2));
  // The quarter row of the vectors: 100 stake over powers 1 and 3.
  EXPECT_EQ(f.Outstanding(Addr('a')).String(), "24.500000000000000000stake");
  // 100 less the 2% tax is 98, and three quarters of that is 73.5. The 60 left from height 1 is
  // part of the 100.
  EXPECT_EQ(f.Outstanding(Addr('b')).String(), "73.500000000000000000stake");
  EXPECT_EQ(f.Pool().String(), "2.000000000000000000stake");
  EXPECT_EQ(f.K().GetPreviousProposerConsAddr(f.ctx)->Bytes(), Bytes(20, 'q'));
}

}  // namespace
}  // namespace framework::x::distribution::keeper
