// How each allowance kind accepts or refuses a fee and what it leaves: the
// expiry edge, the absent limit, periodic refills and phase, and the gas of
// the allowed-message check.
#include "framework/x/feegrant/allowances.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "framework/core/logger.h"
#include "framework/x/feegrant/errors.h"
#include "framework/x/feegrant/testutil_test.h"
#include "halvoro/bank/v1beta1/tx.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::x::feegrant {
namespace {

using framework::types::NewInt64Coin;
using testutil::At;
using testutil::C;
using testutil::Text;

// The 500 nanoseconds leave room for a time one nanosecond earlier within the same second, which
// the expiry cases need: 499 is expired, 500 is still valid.
const Time kNow = Time::Unix(1'700'000'000, 500);
// One hour in nanoseconds, the unit PeriodicAllowance takes for its period.
constexpr int64_t kHour = 3600LL * 1'000'000'000;

// Results are compared through String(), so expected values built here must list the denominations
// in the same order as the allowance does.
Coins C2(int64_t a, int64_t b) { return Coins{NewInt64Coin("atom", a), NewInt64Coin("stake", b)}; }


// Each row gets a fresh allowance, so no spending carries over between cases. The expected
// remainder is compared only for accepted fees, because a refused allowance must not be stored.
TEST(FeegrantAllowances, BasicAccept) {
  struct Case {
    std::string name;
    std::optional<Coins> limit;
    std::optional<Time> exp;
    Coins fee;
    bool remove;
    std::string err;
    std::optional<Coins> left;
  } cases[] = {
      {"no limit, no expiry: keep, unchanged", std::nullopt, std::nullopt, C(1000), false, "", std::nullopt},
      {"exactly the limit: remove", C(100), std::nullopt, C(100), true, "", Coins()},
      {"one above the limit", C(100), std::nullopt, C(101), false, "basic allowance: fee limit exceeded", C(100)},
      {"a denomination the limit lacks", C(100), std::nullopt, C(1, "atom"), false,
       "basic allowance: fee limit exceeded", C(100)},
      {"part of the limit", C2(5, 100), std::nullopt, C(40), false, "", C2(5, 60)},
      {"expiry equal to the block time: still valid", C(100), kNow, C(10), false, "", C(90)},
      {"expired a nanosecond ago", C(100), Time::Unix(1'700'000'000, 499), C(10), true,
       "basic allowance: fee allowance expired", C(100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BasicAllowance a(c.limit, c.exp);
    auto r = a.Accept(At(kNow), c.fee, {});
    EXPECT_EQ(r.Remove, c.remove);
    EXPECT_EQ(Text(r.Err), c.err);
    if (!r.Err) {
      // An absent limit and a used-up one are different states: the no-limit row must stay without
      // a value, while paying 100 out of 100 must leave a limit that is present but empty.
      ASSERT_EQ(a.SpendLimit().has_value(), c.left.has_value());
      if (c.left) {
        EXPECT_EQ(a.SpendLimit()->String(), c.left->String());
      }
      // The stored form follows the state.
      auto back = BasicAllowance::FromProto(a.Proto());
      ASSERT_TRUE(back.has_value());
      // FromProto reads an empty list as absent, so a used-up limit comes back without a value.
      // Replacing an absent limit by empty Coins on both sides makes the two forms compare equal.
      EXPECT_EQ((*back)->SpendLimit().value_or(Coins()).String(), c.left.value_or(Coins()).String());
    }
  }
}

// The reset stays at kNow and the block time moves around it. A refill adds one period to the old
// reset if that lies after the block: half an hour late gives reset + 1h. At 3h and 5ns late,
// reset + 1h is already past, so the next reset is counted from the block: reset + 4h + 5ns. When
// the basic limit (5atom, 10stake) falls short of the 20stake period limit, the refill hands out
// all of it, and a fee of 3atom leaves 2atom and 10stake.
TEST(FeegrantAllowances, PeriodicAccept) {
  const Time reset = kNow;
  struct Case {
    std::string name;
    std::optional<Coins> basic;
    std::optional<Time> exp;
    Coins periodLimit, canSpend;
    Time block;
    Coins fee;
    bool remove;
    std::string err;
    Coins wantCanSpend;
    Time wantReset;
  } cases[] = {
      {"within the period", C(100), std::nullopt, C(10), C(10), AddNanos(reset, -1), C(3), false, "", C(7), reset},
      {"above what the period has left", C(100), std::nullopt, C(10), C(2), AddNanos(reset, -1), C(3), false,
       "period limit: fee limit exceeded", C(2), reset},
      {"block time equal to the reset refills first", C(100), std::nullopt, C(10), Coins(), reset, C(4), false, "", C(6), AddNanos(reset, kHour)},
      {"three periods late: the next reset is one period after the block", C(100), std::nullopt, C(10), Coins(),
       AddNanos(reset, 3 * kHour + 5), C(1), false, "", C(9), AddNanos(reset, 4 * kHour + 5)},
      {"refill keeps the phase within one period", C(100), std::nullopt, C(10), Coins(), AddNanos(reset, kHour / 2),
       C(1), false, "", C(9), AddNanos(reset, kHour)},
      {"basic limit short of the period limit: the whole basic limit", C2(5, 10), std::nullopt, C(20), Coins(), reset, C(3, "atom"), false, "", C2(2, 10),
       AddNanos(reset, kHour)},
      {"fits the period, not the basic limit", C(5), std::nullopt, C(10), C(10), AddNanos(reset, -1), C(6), false,
       "absolute limit: fee limit exceeded", C(10), reset},
      {"uses up the basic limit", C(5), std::nullopt, C(10), C(10), AddNanos(reset, -1), C(5), true, "", C(5), reset},
      {"no basic limit", std::nullopt, std::nullopt, C(10), C(10), AddNanos(reset, -1), C(10), false, "", Coins(), reset},
      {"expired", C(100), AddNanos(kNow, -1), C(10), C(10), kNow, C(1), true, "absolute limit: fee allowance expired",
       C(10), reset},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PeriodicAllowance a(BasicAllowance(c.basic, c.exp), kHour, c.periodLimit, c.canSpend, reset);
    auto r = a.Accept(At(c.block), c.fee, {});
    // Checked before the error rows are skipped, since an expired allowance reports both an error
    // and Remove, while one over its limit reports only the error.
    EXPECT_EQ(r.Remove, c.remove);
    EXPECT_EQ(Text(r.Err), c.err);
    if (r.Err) continue;
    EXPECT_EQ(a.PeriodCanSpend().String(), c.wantCanSpend.String());
    EXPECT_EQ(a.PeriodReset(), c.wantReset);
    // The cast is valid because this kind's AsMessage() returns its own fpb::PeriodicAllowance.
    // Decoding it again shows that the refill and the spending both reached the stored form.
    auto back = PeriodicAllowance::FromProto(*static_cast<const fpb::PeriodicAllowance*>(a.AsMessage()));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ((*back)->PeriodCanSpend().String(), c.wantCanSpend.String());
    EXPECT_EQ((*back)->PeriodReset(), c.wantReset);
  }
}

// Gas is 10 for each of the two list entries plus 10 for each message examined. Send then multi
// costs 20 + 20 = 40; with multi first the check stops there, 20 + 10 = 30.
TEST(FeegrantAllowances, AllowedMessagesGasAndInnerState) {
  // Both messages stay empty: the cases differ only in message type, which is what the list is
  // matched against.
  auto send = std::make_shared<halvoro::bank::v1beta1::MsgSend>();
  auto multi = std::make_shared<halvoro::bank::v1beta1::MsgMultiSend>();
  const std::vector<std::string> allowed{"/halvoro.bank.v1beta1.MsgSend", "/halvoro.gov.v1beta1.MsgVote"};
  struct Case {
    std::string name;
    std::vector<MsgPtr> msgs;
    uint64_t gas;
    std::string err;
  } cases[] = {
      {"allowed, then refused", {send, multi}, 40, "message does not exist in allowed messages: message not allowed"},
      {"refused first", {multi, send}, 30, "message does not exist in allowed messages: message not allowed"},
      {"all allowed", {send, send}, 40, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = AllowedMsgAllowance::New(BasicAllowance(C(100), std::nullopt), allowed);
    ASSERT_TRUE(a.has_value());
    const std::string before = (*a)->AsMessage()->SerializeAsString();
    Context ctx = At(kNow);
    // Only the difference is compared, so gas already on the meter does not matter.
    const uint64_t start = ctx.GasMeter()->GasConsumed();
    auto r = (*a)->Accept(ctx, C(10), c.msgs);
    EXPECT_EQ(ctx.GasMeter()->GasConsumed() - start, c.gas);
    EXPECT_EQ(Text(r.Err), c.err);
    // A message outside the list refuses this fee but leaves the grant in place, unlike an expired
    // inner allowance.
    EXPECT_FALSE(r.Remove);
    // Unpacks the Any inside the message instead of asking GetAllowance(), because the packed form
    // is what would be stored.
    auto inner = UnpackAllowance(static_cast<const fpb::AllowedMsgAllowance*>((*a)->AsMessage())->allowance());
    ASSERT_TRUE(inner.has_value());
    // The packed inner state moves only when the fee is paid.
    EXPECT_EQ(static_cast<BasicAllowance&>(**inner).SpendLimit()->String(), c.err.empty() ? "90stake" : "100stake");
    if (!c.err.empty()) {
      EXPECT_EQ((*a)->AsMessage()->SerializeAsString(), before);
    }
  }

  // An inner allowance used up by the fee removes the whole wrapper.
  auto a = AllowedMsgAllowance::New(BasicAllowance(C(10), std::nullopt), allowed);
  ASSERT_TRUE(a.has_value());
  auto r = (*a)->Accept(At(kNow), C(10), {send});
  EXPECT_TRUE(r.Remove);
  EXPECT_FALSE(r.Err);
  // An expired inner allowance: remove with the inner error.
  auto e = AllowedMsgAllowance::New(BasicAllowance(C(10), AddNanos(kNow, -1)), allowed);
  ASSERT_TRUE(e.has_value());
  r = (*e)->Accept(At(kNow), C(1), {send});
  EXPECT_TRUE(r.Remove);
  // Tests the error kind and not its text, so the description added by the inner allowance does
  // not matter.
  EXPECT_TRUE(errors::Is(r.Err, ErrFeeLimitExpired));
}

}  // namespace
}  // namespace framework::x::feegrant
