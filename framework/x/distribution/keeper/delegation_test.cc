// Delegation rewards across slashes, withdraw destinations and the payout
// of one delegation, amounts from the Python vectors.
#include <gtest/gtest.h>

#include "framework/types/errors.h"
#include "framework/x/distribution/keeper/rewards_testutil_test.h"
#include "framework/x/distribution/types/errors.h"

namespace framework::x::distribution::keeper {
namespace {

using testutil::Addr;
using testutil::Dec;
using testutil::PanicText;
using testutil::RewardsFixture;
namespace st = ::framework::x::staking::types;

// These tests check how a delegation's rewards are computed, where a payout is sent and which
// records it settles. The fixture stores one validator and one delegation, and its helpers write
// the ratio, starting info and slash records directly, so a test can set up a reward history
// without running blocks. Calculation tests then read the reward for an ending period, while
// withdrawal tests also mint coins to the module account and store outstanding rewards before
// paying. A starting info must exist before rewards are withdrawn, and its height and period
// decide which slash events count.
struct DelFixture : RewardsFixture {
  // Validator 'v' with `tokens` over `shares`, and delegator 'd' holding
  // `del_shares` of it.
  st::Validator v;
  st::Delegation d;
  // The defaults give one token per share, so the 100 shares of the delegation are a stake of 100.
  // Passing other tokens or shares changes that rate, and with it the current stake that a
  // calculated stake is compared with.
  DelFixture(const char* tokens = "100", const char* shares = "100", const char* del_shares = "100") {
    v = Val('v', 1);
    v.Tokens = math::NewIntFromString(tokens).first;
    v.DelegatorShares = math::LegacyMustNewDecFromStr(shares);
    // Setup failures are thrown because gtest's ASSERT macros return from the function and cannot
    // be used in a constructor.
    if (auto err = staking->SetValidator(ctx, v)) throw errors::Panic(err);
    d = st::NewDelegation(accCodec->BytesToString(Addr('d')).value(), valCodec->BytesToString(Addr('v')).value(),
                          math::LegacyMustNewDecFromStr(del_shares));
    if (auto err = staking->SetDelegation(ctx, d)) throw errors::Panic(err);
  }
  // Stores the cumulative reward per token as of the end of `period`. Rewards come from the
  // difference of two such ratios, so a test needs one for each period its calculation touches.
  // The count is the number of holders the record starts with.
  void Ratio(uint64_t period, const char* ratio, uint32_t count = 1) {
    ValidatorHistoricalRewards h;
    framework::types::DecCoinsToProto(Dec({{ratio, "stake"}}), h.mutable_cumulative_reward_ratio());
    h.set_reference_count(count);
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_FALSE(K().SetValidatorHistoricalRewards(ctx, Addr('v'), period, h));
  }
  // Records that the delegation began after `previous_period` ended, with this stake and height.
  // The stake is given separately from the delegation's shares, so a test can make the two
  // disagree.
  void Start(uint64_t period, const char* stake, uint64_t height) {
    DelegatorStartingInfo info;
    info.set_previous_period(period);
    info.set_stake(dt::DecToWire(math::LegacyMustNewDecFromStr(stake)));
    info.set_height(height);
    ASSERT_FALSE(K().SetDelegatorStartingInfo(ctx, Addr('v'), Addr('d'), info));
  }
  // Files a slash under both a height and a validator period. The height decides whether the walk
  // meets the event, and the period decides where the stake is cut.
  void Slash(uint64_t height, uint64_t period, const char* fraction) {
    ValidatorSlashEvent ev;
    ev.set_validator_period(period);
    ev.set_fraction(dt::DecToWire(math::LegacyMustNewDecFromStr(fraction)));
    ASSERT_FALSE(K().SetValidatorSlashEvent(ctx, Addr('v'), height, period, ev));
  }
  std::string Rewards(uint64_t ending) { return K().CalculateDelegationRewards(ctx, v, d, ending).value().String(); }
};

// Without slashes, the reward is the stake times the rise of the ratio: a rise from 1 to 2 on a
// stake of 100 earns 100.
TEST(DelegationRewards, RatioDifferenceTimesStake) {
  for (const auto& r : dt::testutil::Vectors("between")) {
    SCOPED_TRACE(r[1] + " to " + r[2]);
    DelFixture f;
    f.Ratio(1, r[1].c_str());
    f.Ratio(2, r[2].c_str());
    EXPECT_EQ(f.K().calculateDelegationRewardsBetween(f.ctx, f.v, 1, 2, math::LegacyMustNewDecFromStr(r[3]))
                  ->String(),
              r[4] + "stake");
  }
}

// Each stretch between slashes is paid on the stake held during it. With ratios 0, 1 and 2, a
// stake of 100 and a slash of 0.5 at period 1, the sum would be 100 for the first stretch and 50
// for the second, 150 in all.
TEST(DelegationRewards, SlashCutsTheStakeFromItsPeriodOn) {
  const auto rows = dt::testutil::Vectors("slashed");
  // Guards against a vector file that yields no rows, which would let the loop pass without
  // checking anything.
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows) {
    SCOPED_TRACE(r[4] + " slashed by " + r[5]);
    // Current stake just above the cut one: the walk's stake is used as is.
    DelFixture f("1000", r[4].c_str(), r[4].c_str());
    f.Ratio(0, r[1].c_str());
    f.Ratio(1, r[2].c_str());
    f.Ratio(2, r[3].c_str());
    // The start at height 5 puts the slash at height 10 inside the walk and the one at height 4
    // outside it.
    f.Start(0, r[4].c_str(), 5);
    f.Slash(10, 1, r[5].c_str());  // at the current height: still walked
    f.Slash(4, 2, "0.5");          // before the start: not walked
    EXPECT_EQ(f.Rewards(2), r[6] + "stake");
  }
}

// The slash at height 6 lies in the height range, but its period 3 is not later than the starting
// period. The full stake therefore earns (2 - 1) * 100 = 100; applying the cut would give 50.
TEST(DelegationRewards, EventsAtOrBeforeTheStartingPeriodAreSkipped) {
  DelFixture f;
  f.Ratio(3, "1");
  f.Ratio(4, "2");
  f.Start(3, "100", 5);
  f.Slash(6, 3, "0.5");
  EXPECT_EQ(f.Rewards(4), "100.000000000000000000stake");
}

// The calculated stake may exceed the current one by a few of the smallest decimal units, which
// rounding can cause. Within that margin the current stake is used; beyond it the calculation
// panics.
TEST(DelegationRewards, FinalStakeTolerance) {
  struct Case {
    const char* stake;
    const char* rewards;  // null: the panic
  };
  // The current stake is 100 and the ratio rises by 1, so the reward equals the stake that was
  // used. Excesses of 2 and 3 units are lowered to 100, a smaller stake of 99.5 is kept, and an
  // excess of 4 units is refused.
  for (const Case c : {Case{"100.000000000000000002", "100.000000000000000000stake"},
                       Case{"100.000000000000000003", "100.000000000000000000stake"},
                       Case{"99.5", "99.500000000000000000stake"}, Case{"100.000000000000000004", nullptr}}) {
    SCOPED_TRACE(c.stake);
    DelFixture f;
    f.Ratio(0, "0");
    f.Ratio(1, "1");
    f.Start(0, c.stake, 5);
    if (c.rewards != nullptr) {
      EXPECT_EQ(f.Rewards(1), c.rewards);
      continue;
    }
    // The text is matched in full, tabs and line breaks included, so both stakes must be printed
    // with all 18 decimals.
    EXPECT_EQ(PanicText([&] { f.Rewards(1); }),
              "calculated final stake for delegator " + f.accCodec->BytesToString(Addr('d')).value() +
                  " greater than current stake\n\tfinal stake:\t100.000000000000000004\n\tcurrent "
                  "stake:\t100.000000000000000000");
  }
}

TEST(DelegationRewards, SameHeightAndBadPeriods) {
  DelFixture f;
  f.Ratio(0, "0");
  f.Ratio(1, "1");
  // The start shares the context's height of 10, so the rise of the ratio from 0 to 1 has had no
  // later block to earn in.
  f.Start(0, "100", 10);
  EXPECT_EQ(f.Rewards(1), "");
  EXPECT_EQ(PanicText([&] { (void)f.K().calculateDelegationRewardsBetween(f.ctx, f.v, 2, 1, math::LegacyOneDec()); }),
            "startingPeriod cannot be greater than endingPeriod");
  // The periods are in order here, so the call gets past the period check and the stake of -1 is
  // what stops it.
  EXPECT_EQ(
      PanicText([&] { (void)f.K().calculateDelegationRewardsBetween(f.ctx, f.v, 0, 1, math::LegacyNewDec(-1)); }),
      "stake should not be negative");
  // No ratio was stored for period 7. That comes back as an error the caller can handle, unlike
  // the two misuses above, which panic.
  auto missing = f.K().calculateDelegationRewardsBetween(f.ctx, f.v, 0, 7, math::LegacyOneDec());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(errors::Is(missing.error(), dt::ErrNoValidatorDistInfo));
}

// ---- destinations ----

struct DestCase {
  const char* name;
  bool withdrawBlocked, ownerBlocked, strict;
  const char* want;  // "error", or "redirected resolved specified"
};

TEST(WithdrawDestinations, StrictAndFallback) {
  // The flags are withdraw address blocked, owner blocked and strict. A strict lookup fails as
  // soon as the withdraw address is blocked, whatever the owner's state; a lenient one tries the
  // owner and then the pool.
  for (const DestCase c : {DestCase{"open", false, false, false, "0 w w"},
                           DestCase{"open strict", false, false, true, "0 w w"},
                           DestCase{"blocked strict", true, false, true, "error"},
                           DestCase{"blocked lenient", true, false, false, "1 o w"},
                           DestCase{"both blocked", true, true, false, "1 community_pool w"},
                           DestCase{"both blocked strict", true, true, true, "error"}}) {
    SCOPED_TRACE(c.name);
    RewardsFixture f;
    const AccAddress owner(Addr('o')), w(Addr('w'));
    // The withdraw address is set before anything is blocked and differs from the owner, so the
    // two blocks can be told apart.
    ASSERT_FALSE(f.K().SetDelegatorWithdrawAddr(f.ctx, owner, w));
    if (c.withdrawBlocked) f.blocked->insert(w.String());
    if (c.ownerBlocked) f.blocked->insert(owner.String());
    auto d = f.K().resolveWithdrawDestination(f.ctx, owner, c.strict);
    if (std::string(c.want) == "error") {
      ASSERT_FALSE(d);
      EXPECT_TRUE(errors::Is(d.error(), framework::types::ErrUnauthorized));
      EXPECT_EQ(d.error().Message(), w.String() + " is not allowed to receive funds: unauthorized");
      continue;
    }
    ASSERT_TRUE(d) << d.error().Message();
    // Maps the two addresses back to the letters used in the table. Other text, such as
    // community_pool, passes through unchanged.
    auto name = [&](const std::string& t) {
      return t == owner.String() ? "o" : t == w.String() ? "w" : t;
    };
    EXPECT_EQ(std::to_string((*d)->IsRedirected()) + " " + name((*d)->ResolvedWithdrawAddress()) + " " +
                  name((*d)->SpecifiedWithdrawAddress()),
              c.want);
  }
}

// The address that was asked for is reported as the original, and the one that receives the funds
// as withdraw_address. The second event checks that the delegator attribute is left out when there
// is no delegator to name.
TEST(WithdrawDestinations, RedirectEventAttributes) {
  RewardsFixture f;
  const withdrawToAddr toOwner(AccAddress(Addr('o')), "O", AccAddress(Addr('w')), "W");
  Keeper::emitWithdrawDestinationRedirectedEvent(f.ctx, toOwner, "V", "D");
  Keeper::emitWithdrawDestinationRedirectedEvent(f.ctx, withdrawToCommunityPool(AccAddress(Addr('w')), "W"), "V",
                                                 "");
  EXPECT_EQ(f.Events(), (std::vector<std::string>{
                            "withdraw_addr_redirected(original_withdraw_address=W,withdraw_address=O,validator=V,"
                            "delegator=D)",
                            "withdraw_addr_redirected(original_withdraw_address=W,withdraw_address=community_pool,"
                            "validator=V)"}));
}

// A destination that is neither an account nor the pool, used to reach the error branch of
// sendCoinsToDestination.
class Elsewhere final : public withdrawDestination {
 public:
  bool IsRedirected() const override { return false; }
  std::string ResolvedWithdrawAddress() const override { return ""; }
  std::string SpecifiedWithdrawAddress() const override { return ""; }
};

// Only whole coins can leave through the bank, so 10.7 becomes 10 for the account and 0.7 for the
// community pool.
TEST(WithdrawDestinations, SendSplitsWholeCoinsFromRemainders) {
  const auto split = dt::testutil::Vectors("split")[0];  // 10.7
  RewardsFixture f;
  // The account payout is a real transfer out of the module account, so the coins must exist there
  // first.
  f.Mint("distribution", {framework::types::NewInt64Coin("stake", 100)});
  const AccAddress w(Addr('w'));
  const DecCoins amount = Dec({{split[1].c_str(), "stake"}});

  auto paid = f.K().sendCoinsToDestination(f.ctx, amount, withdrawToAddr(w, w.String(), w, w.String()));
  ASSERT_TRUE(paid);
  EXPECT_EQ(paid->String(), split[2] + "stake");
  EXPECT_EQ(f.Balance(w).String(), split[2] + "stake");
  EXPECT_EQ(f.Pool().String(), split[3] + "stake");

  // The pool takes everything and the whole coins are still answered.
  auto pooled = f.K().sendCoinsToDestination(f.ctx, amount, withdrawToCommunityPool(w, w.String()));
  ASSERT_TRUE(pooled);
  EXPECT_EQ(pooled->String(), split[2] + "stake");
  EXPECT_EQ(f.Balance(w).String(), split[2] + "stake");
  // The pool held 0.7 from the first payout and now takes the full 10.7, which makes 11.4. The
  // account still has its 10.
  EXPECT_EQ(f.Pool().String(), "11.400000000000000000stake");

  auto unknown = f.K().sendCoinsToDestination(f.ctx, amount, Elsewhere());
  ASSERT_FALSE(unknown);
  // The message carries the readable C++ name, which shows that the type name was demangled.
  EXPECT_EQ(unknown.error().Message(),
            "unknown withdraw destination type framework::x::distribution::keeper::(anonymous namespace)::Elsewhere");
}

// Runs a whole withdrawal: the period is ended, the reward calculated and paid, the outstanding
// amount reduced and the starting info removed.
TEST(WithdrawDestinations, WithdrawalCapsByOutstandingAndReleasesTheStart) {
  DelFixture f;
  f.Mint("distribution", {framework::types::NewInt64Coin("stake", 100)});
  f.Ratio(0, "0");
  f.Start(0, "100", 5);
  // Ratio stored period 0 with a count of 1, and this raises it to 2. The withdrawal gives up the
  // hold of the starting info, and the other has to go when the period is ended for the count to
  // reach 0.
  ASSERT_FALSE(f.K().incrementReferenceCount(f.ctx, Addr('v'), 0));
  // Period 1 will end with 0.107 per token over 100 tokens: 10.7 stake.
  auto cur = f.K().GetValidatorCurrentRewards(f.ctx, Addr('v')).value();
  framework::types::DecCoinsToProto(Dec({{"10.7", "stake"}}), cur.mutable_rewards());
  ASSERT_FALSE(f.K().SetValidatorCurrentRewards(f.ctx, Addr('v'), cur));
  ValidatorOutstandingRewards out;
  framework::types::DecCoinsToProto(Dec({{"10.7", "stake"}}), out.mutable_rewards());
  ASSERT_FALSE(f.K().SetValidatorOutstandingRewards(f.ctx, Addr('v'), out));

  const AccAddress del(Addr('d'));
  auto paid = f.K().withdrawDelegationRewards(f.ctx, f.v, f.d, withdrawToAddr(del, del.String(), del, del.String()));
  ASSERT_TRUE(paid) << paid.error().Message();
  // The ratio rises by 0.107 on a stake of 100, which is 10.7: 10 is paid out and the remaining
  // 0.7 shows up in the pool below.
  EXPECT_EQ(paid->String(), "10stake");
  EXPECT_EQ(f.Pool().String(), "0.700000000000000000stake");
  // The full 10.7 is taken off, not just the 10 paid, because the fraction has left the
  // validator's share as well.
  EXPECT_TRUE(f.Outstanding(Addr('v')).empty());
  EXPECT_FALSE(*f.K().HasDelegatorStartingInfo(f.ctx, Addr('v'), Addr('d')));
  EXPECT_EQ(f.K().GetValidatorHistoricalRewards(f.ctx, Addr('v'), 0)->reference_count(), 0u);  // released
  // The withdrawal event is the last one emitted, after the payout and the record updates.
  EXPECT_EQ(f.Events().back(), "withdraw_rewards(amount=10stake,validator=" + f.v.GetOperator() +
                                   ",delegator=" + del.String() + ")");

  // Without a starting info there is nothing to withdraw.
  auto again = f.K().withdrawDelegationRewards(f.ctx, f.v, f.d, withdrawToAddr(del, "", del, ""));
  ASSERT_FALSE(again);
  EXPECT_TRUE(errors::Is(again.error(), dt::ErrEmptyDelegationDistInfo));
}

// The validator holds less than the ratios promise, so the payout is limited to what it holds and
// the difference is logged.
TEST(WithdrawDestinations, RoundingAboveOutstandingIsCappedAndLogged) {
  DelFixture f;
  auto logger = std::make_shared<staking::keeper::testutil::RecLogger>();
  f.ctx = f.ctx.WithLogger(logger);
  f.Mint("distribution", {framework::types::NewInt64Coin("stake", 100)});
  f.Ratio(0, "0");
  f.Ratio(1, "0.2");
  f.Start(0, "100", 5);
  ASSERT_FALSE(f.K().incrementReferenceCount(f.ctx, Addr('v'), 0));
  ValidatorOutstandingRewards out;
  framework::types::DecCoinsToProto(Dec({{"15.5", "stake"}}), out.mutable_rewards());
  ASSERT_FALSE(f.K().SetValidatorOutstandingRewards(f.ctx, Addr('v'), out));
  // Period 2 runs: its end carries period 1's ratio, 0.2 a token.
  auto cur = f.K().GetValidatorCurrentRewards(f.ctx, Addr('v')).value();
  // The starting info refers to period 0, so the reward is (0.2 - 0) * 100 = 20, above the 15.5
  // outstanding.
  cur.set_period(2);
  ASSERT_FALSE(f.K().SetValidatorCurrentRewards(f.ctx, Addr('v'), cur));

  const AccAddress del(Addr('d'));
  auto paid = f.K().withdrawDelegationRewards(f.ctx, f.v, f.d, withdrawToAddr(del, "", del, ""));
  ASSERT_TRUE(paid) << paid.error().Message();
  EXPECT_EQ(paid->String(), "15stake");  // 20 earned, 15.5 held
  EXPECT_TRUE(f.Outstanding(Addr('v')).empty());
  // The flag makes the test fail if the message is missing, since the checks inside the loop would
  // then never run.
  bool logged = false;
  for (const auto& l : logger->Lines()) {
    if (l.msg == "rounding error withdrawing rewards from validator") {
      logged = true;
      EXPECT_EQ(l.fields.at("got"), "15.500000000000000000stake");
      EXPECT_EQ(l.fields.at("expected"), "20.000000000000000000stake");
    }
  }
  EXPECT_TRUE(logged);
}

// A withdrawal with no reward still succeeds and answers one coin with a zero amount, so that the
// result and the event name a denomination.
TEST(WithdrawDestinations, NothingEarnedPaysOneZeroCoin) {
  DelFixture f;
  f.Ratio(0, "0");
  f.Start(0, "100", 10);  // this block
  ASSERT_FALSE(f.K().incrementReferenceCount(f.ctx, Addr('v'), 0));
  const AccAddress del(Addr('d'));
  auto paid = f.K().withdrawDelegationRewards(f.ctx, f.v, f.d, withdrawToAddr(del, "", del, ""));
  ASSERT_TRUE(paid) << paid.error().Message();
  // The size is checked as well as the text, because an ordinary coin set holds no zero amounts
  // and would be empty here.
  ASSERT_EQ(paid->size(), 1u);
  EXPECT_EQ(paid->String(), "0stake");
  EXPECT_EQ(f.Events().back(), "withdraw_rewards(amount=0stake,validator=" + f.v.GetOperator() +
                                   ",delegator=" + del.String() + ")");
}

// A distribution has to be covered by the pool in every denomination; otherwise nothing is sent
// and the pool stays as it was.
TEST(CommunityPoolOps, DistributeFromFeePool) {
  RewardsFixture f;
  const AccAddress to(Addr('r'));
  // The lambda runs while the arguments are evaluated, so the depositor has its 5 stake before the
  // deposit begins.
  ASSERT_FALSE(f.K().FundCommunityPool(f.ctx, {framework::types::NewInt64Coin("stake", 5)},
                                       [&] {
                                         f.MintTo(AccAddress(Addr('s')), {framework::types::NewInt64Coin("stake", 5)});
                                         return AccAddress(Addr('s'));
                                       }()));
  // The 2 stake are covered, but the pool has no atom. The whole request fails, and the receiver
  // does not get the stake part either.
  const errors::Error err = f.K().DistributeFromFeePool(
      f.ctx, framework::types::NewCoins(framework::types::NewInt64Coin("atom", 1), framework::types::NewInt64Coin("stake", 2)), to);
  EXPECT_TRUE(errors::Is(err, dt::ErrBadDistribution));
  EXPECT_EQ(err.Message(), "community pool does not have sufficient coins to distribute");
  EXPECT_EQ(f.Pool().String(), "5.000000000000000000stake");
  EXPECT_TRUE(f.Balance(to).empty());

  // The same receiver is then paid from the untouched pool: 5 - 2 leaves 3.
  ASSERT_FALSE(f.K().DistributeFromFeePool(f.ctx, {framework::types::NewInt64Coin("stake", 2)}, to));
  EXPECT_EQ(f.Pool().String(), "3.000000000000000000stake");
  EXPECT_EQ(f.Balance(to).String(), "2stake");
}

}  // namespace
}  // namespace framework::x::distribution::keeper
