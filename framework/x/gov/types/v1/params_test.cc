// The defaults, and each of the thirty checks met first by an input that
// passes every earlier one; the exact comparison of the two voting periods.
#include "framework/x/gov/types/v1/params.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "framework/types/helpers.h"

namespace framework::x::gov::types::v1 {
namespace {

using Mutate = std::function<void(Params&)>;

// Clearing first leaves the list with exactly one coin, replacing the default deposit.
// Denomination and amount are stored as plain text, so a value such as "-1" gets into the
// parameters unparsed and it is ValidateBasic that has to reject it.
void SetCoin(google::protobuf::RepeatedPtrField<::halvoro::base::v1beta1::Coin>* list, const char* denom,
             const char* amount) {
  list->Clear();
  auto* c = list->Add();
  c->set_denom(denom);
  c->set_amount(amount);
}

// Callers pass a mutable_ accessor, which marks the field as present even when both numbers are 0.
// A zero duration therefore differs from a cleared one: the first reaches the "must be positive"
// check, the second the "must not be nil" check before it.
void SetDuration(google::protobuf::Duration* d, int64_t s, int32_t nanos = 0) {
  d->set_seconds(s);
  d->set_nanos(nanos);
}

constexpr char kAddr[] = "halvoro1qyqszqgpqyqszqgpqyqszqgpqyqszqgpgqp2an";

// Compares the defaults field by field as text, so a decimal with the right value but fewer than
// 18 fractional digits would fail here. The second half changes the process-wide bond denomination
// to show that DefaultParams reads it on each call instead of keeping the first one.
TEST(GovParams, DefaultsPassAndUseTheBondDenominationAtCallTime) {
  const Params p = DefaultParams();
  EXPECT_FALSE(ValidateBasic(p)) << ValidateBasic(p).Message();
  EXPECT_EQ(p.quorum(), "0.334000000000000000");
  EXPECT_EQ(p.threshold(), "0.500000000000000000");
  EXPECT_EQ(p.veto_threshold(), "0.334000000000000000");
  EXPECT_EQ(p.expedited_threshold(), "0.667000000000000000");
  EXPECT_EQ(p.min_initial_deposit_ratio(), "0.000000000000000000");
  EXPECT_EQ(p.proposal_cancel_ratio(), "0.500000000000000000");
  EXPECT_EQ(p.min_deposit_ratio(), "0.010000000000000000");
  EXPECT_EQ(p.proposal_cancel_dest(), "");
  EXPECT_EQ(p.max_deposit_period().seconds(), 172800);
  EXPECT_EQ(p.voting_period().seconds(), 172800);
  EXPECT_EQ(p.expedited_voting_period().seconds(), 86400);
  EXPECT_FALSE(p.burn_vote_quorum());
  EXPECT_FALSE(p.burn_proposal_deposit_prevote());
  EXPECT_TRUE(p.burn_vote_veto());
  // ASSERT rather than EXPECT, because the next lines read element 0 and must not run on an empty
  // list.
  ASSERT_EQ(p.min_deposit_size(), 1);
  EXPECT_EQ(p.min_deposit(0).denom(), framework::types::DefaultBondDenom());
  EXPECT_EQ(p.min_deposit(0).amount(), "10000000");
  ASSERT_EQ(p.expedited_min_deposit_size(), 1);
  EXPECT_EQ(p.expedited_min_deposit(0).amount(), "50000000");

  // A copy held by value, so the old denomination can be put back after the change. It is restored
  // before the expectations below, so a failing one cannot leave "uqvn" behind for other tests;
  // the table in the next test expects texts with "stake".
  const std::string before = framework::types::DefaultBondDenom();
  framework::types::SetDefaultBondDenom("uqvn");
  const Params other = DefaultParams();
  framework::types::SetDefaultBondDenom(before);
  EXPECT_EQ(other.min_deposit(0).denom(), "uqvn");
  EXPECT_EQ(other.expedited_min_deposit(0).denom(), "uqvn");
}

// Every row starts from the defaults and changes only what is needed to get past the earlier
// checks; a leading number in its name is the position of the check it aims at. The texts also pin
// which form of a value is printed: quorum "1.5" appears as it was set, while threshold "1.1"
// appears as the parsed decimal 1.100000000000000000. Rows without a number show accepted limits,
// fields that are not checked, or which of two checks fires first.
TEST(GovParams, EachCheckInOrder) {
  // A new row needs a name for the failure trace, a change to make and the expected text. With
  // threshold "1", for example, the default 0.667 fails check 15 because it is not greater, but
  // raising the expedited threshold to 1.01 fails check 14 first, so the two rows together fix the
  // order of those checks.
  struct Case {
    const char* name;
    Mutate mutate;
    std::string want;  // empty: passes; a trailing %w: the parser's text follows
  } cases[] = {
      {"1 min deposit empty", [](Params& p) { p.clear_min_deposit(); }, "invalid minimum deposit: "},
      {"1 min deposit invalid", [](Params& p) { SetCoin(p.mutable_min_deposit(), "stake", "-1"); },
       "invalid minimum deposit: -1stake"},
      {"2 expedited empty", [](Params& p) { p.clear_expedited_min_deposit(); }, "invalid expedited minimum deposit: "},
      {"3 expedited equal to regular",
       [](Params& p) { *p.mutable_expedited_min_deposit() = p.min_deposit(); },
       "expedited minimum deposit must be greater than minimum deposit: 10000000stake"},
      {"3 expedited in a denomination the regular lacks",
       [](Params& p) { SetCoin(p.mutable_expedited_min_deposit(), "other", "1"); }, ""},
      {"4 max deposit period absent", [](Params& p) { p.clear_max_deposit_period(); },
       "maximum deposit period must not be nil: 0"},
      {"5 max deposit period zero", [](Params& p) { SetDuration(p.mutable_max_deposit_period(), 0); },
       "maximum deposit period must be positive: 0s"},
      {"5 max deposit period negative", [](Params& p) { SetDuration(p.mutable_max_deposit_period(), -3600); },
       "maximum deposit period must be positive: -1h0m0s"},
      {"6 quorum not a decimal", [](Params& p) { p.set_quorum("abc"); }, "invalid quorum string: %w"},
      {"7 quorum negative", [](Params& p) { p.set_quorum("-0.1"); },
       "quorom cannot be negative: -0.100000000000000000"},
      {"8 quorum just above 1", [](Params& p) { p.set_quorum("1.000000000000000001"); },
       "quorom too large: 1.000000000000000001"},
      {"8 quorum text kept", [](Params& p) { p.set_quorum("1.5"); }, "quorom too large: 1.5"},
      {"quorum 0", [](Params& p) { p.set_quorum("0"); }, ""},
      {"quorum 1", [](Params& p) { p.set_quorum("1"); }, ""},
      {"9 threshold not a decimal", [](Params& p) { p.set_threshold(""); }, "invalid threshold string: %w"},
      {"10 threshold zero", [](Params& p) { p.set_threshold("0"); },
       "vote threshold must be positive: 0.000000000000000000"},
      {"11 threshold above 1", [](Params& p) { p.set_threshold("1.1"); },
       "vote threshold too large: 1.100000000000000000"},
      {"threshold 1 fails at 15", [](Params& p) { p.set_threshold("1"); },
       "expedited vote threshold 0.667000000000000000, must be greater than the regular threshold "
       "1.000000000000000000"},
      {"threshold 1 fails at 14", [](Params& p) { p.set_threshold("1"), p.set_expedited_threshold("1.01"); },
       "expedited vote threshold too large: 1.010000000000000000"},
      {"12 expedited threshold not a decimal", [](Params& p) { p.set_expedited_threshold("x"); },
       "invalid expedited threshold string: %w"},
      {"13 expedited threshold negative", [](Params& p) { p.set_expedited_threshold("-1"); },
       "expedited vote threshold must be positive: -1.000000000000000000"},
      {"15 expedited threshold equal", [](Params& p) { p.set_expedited_threshold("0.5"); },
       "expedited vote threshold 0.500000000000000000, must be greater than the regular threshold "
       "0.500000000000000000"},
      {"16 veto not a decimal", [](Params& p) { p.set_veto_threshold("1/3"); }, "invalid vetoThreshold string: %w"},
      {"17 veto zero", [](Params& p) { p.set_veto_threshold("0"); },
       "veto threshold must be positive: 0.000000000000000000"},
      {"18 veto above 1", [](Params& p) { p.set_veto_threshold("2"); },
       "veto threshold too large: 2.000000000000000000"},
      {"19 voting period absent", [](Params& p) { p.clear_voting_period(); }, "voting period must not be nil"},
      {"20 voting period zero", [](Params& p) { SetDuration(p.mutable_voting_period(), 0); },
       "voting period must be positive: 0s"},
      {"21 expedited period absent", [](Params& p) { p.clear_expedited_voting_period(); },
       "expedited voting period must not be nil: 0"},
      {"22 expedited period negative", [](Params& p) { SetDuration(p.mutable_expedited_voting_period(), -1); },
       "expedited voting period must be positive: -1s"},
      {"23 expedited period equal", [](Params& p) { SetDuration(p.mutable_expedited_voting_period(), 172800); },
       "expedited voting period 48h0m0s must be strictly less than the regular voting period 48h0m0s"},
      {"24 initial ratio not a decimal", [](Params& p) { p.set_min_initial_deposit_ratio("."); },
       "invalid minimum initial deposit ratio of proposal: %w"},
      {"25 initial ratio negative", [](Params& p) { p.set_min_initial_deposit_ratio("-0.5"); },
       "minimum initial deposit ratio of proposal must be positive: -0.500000000000000000"},
      {"26 initial ratio 1.5", [](Params& p) { p.set_min_initial_deposit_ratio("1.5"); },
       "minimum initial deposit ratio of proposal is too large: 1.500000000000000000"},
      {"27 cancel ratio not a decimal", [](Params& p) { p.set_proposal_cancel_ratio("one"); },
       "invalid burn rate of cancel proposal: %w"},
      {"28 cancel ratio negative", [](Params& p) { p.set_proposal_cancel_ratio("-1"); },
       "burn rate of cancel proposal must be positive: -1.000000000000000000"},
      {"29 cancel ratio 1.5", [](Params& p) { p.set_proposal_cancel_ratio("1.5"); },
       "burn rate of cancel proposal is too large: 1.500000000000000000"},
      {"both ratios 0", [](Params& p) { p.set_proposal_cancel_ratio("0"), p.set_min_initial_deposit_ratio("0"); }, ""},
      {"30 cancel destination not bech32", [](Params& p) { p.set_proposal_cancel_dest("nobody"); },
       "deposits destination address is invalid: nobody"},
      {"30 cancel destination bech32", [](Params& p) { p.set_proposal_cancel_dest(kAddr); }, ""},
      {"min deposit ratio unchecked", [](Params& p) { p.set_min_deposit_ratio("any text"); }, ""},
      {"burn flags unchecked", [](Params& p) { p.set_burn_vote_quorum(true), p.set_burn_vote_veto(false); }, ""},
  };
  // Each round builds its own parameters, so a change made by one row never reaches the next and
  // the rows can be reordered freely.
  for (const auto& c : cases) {
    // All rows share the expectations below, so without the trace a failure would not tell which
    // row caused it.
    SCOPED_TRACE(c.name);
    Params p = DefaultParams();
    c.mutate(p);
    // An Error is true when it holds a failure, the opposite of a Result, which is true on
    // success. EXPECT_FALSE(err) therefore means that the set passed.
    const errors::Error err = ValidateBasic(p);
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else if (c.want.ends_with("%w")) {
      // A parse failure: the text then carries the parser's own words.
      const std::string head = c.want.substr(0, c.want.size() - 2);
      // A failed ASSERT leaves the whole test function, so the remaining rows are not run after
      // it.
      ASSERT_TRUE(err);
      // Searching backwards from position 0 can only match at the very start, which makes this a
      // prefix test; the message is printed when it fails.
      EXPECT_EQ(err.Message().rfind(head, 0), 0u) << err.Message();
      // The parser must add at least one character of its own. For "invalid quorum string: ",
      // which has 23 characters, the message needs 24 or more.
      EXPECT_GT(err.Message().size(), head.size());
    } else {
      // The whole text is compared, so a different check firing earlier fails the row just as a
      // wrong value in the message would.
      EXPECT_EQ(err.Message(), c.want);
    }
  }
}

// Above 2^23 seconds a double no longer holds nanoseconds: a period a
// nanosecond shorter must still count as shorter.
TEST(GovParams, VotingPeriodsCompareExactly) {
  // 200 days are 17280000 seconds, which lies between 2^24 and 2^25. Doubles in that range are
  // 2^-28 seconds apart, about 3.7 nanoseconds, so a single nanosecond is rounded away.
  constexpr int64_t kDays200 = 200 * 86400;
  Params p = DefaultParams();
  // 2 ns against 1 ns. Even as doubles these two differ, since 2 ns rounds up to the next step and
  // 1 ns rounds down, so this pair alone would not reveal a comparison in floating point.
  SetDuration(p.mutable_voting_period(), kDays200, 2);
  SetDuration(p.mutable_expedited_voting_period(), kDays200, 1);
  EXPECT_FALSE(ValidateBasic(p)) << ValidateBasic(p).Message();
  // As seconds in a double, 200 days and 200 days + 1 ns are one value.
  SetDuration(p.mutable_voting_period(), kDays200, 1);
  // 1 ns against 0 ns is the pair that does reveal it: only a comparison of whole nanoseconds sees
  // the expedited period as shorter.
  SetDuration(p.mutable_expedited_voting_period(), kDays200, 0);
  EXPECT_FALSE(ValidateBasic(p)) << ValidateBasic(p).Message();
  // Back to 2 ns, so that the expedited period can next be set equal to it and then one nanosecond
  // longer.
  SetDuration(p.mutable_voting_period(), kDays200, 2);

  // Equal periods must fail, because the rule is strictly less. The expected text also shows that
  // the nanoseconds survive the formatting: 200 days print as 4800h0m0.000000002s.
  SetDuration(p.mutable_expedited_voting_period(), kDays200, 2);
  EXPECT_EQ(ValidateBasic(p).Message(),
            "expedited voting period 4800h0m0.000000002s must be strictly less than the regular voting period "
            "4800h0m0.000000002s");
  // One nanosecond too long is rejected as well, so the comparison is exact in both directions.
  SetDuration(p.mutable_expedited_voting_period(), kDays200, 3);
  EXPECT_TRUE(ValidateBasic(p));
}

}  // namespace
}  // namespace framework::x::gov::types::v1
