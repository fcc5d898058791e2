// Stateless checks of allowances, grants and genesis in their orders, the
// packed form of each kind, and the registered errors.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <google/protobuf/duration.pb.h>

#include "framework/types/errors.h"
#include "framework/x/feegrant/allowances.h"
#include "framework/x/feegrant/errors.h"
#include "framework/x/feegrant/grant.h"
#include "framework/x/feegrant/testutil_test.h"

namespace framework::x::feegrant {
namespace {

using framework::types::Coin;
using framework::types::NewInt64Coin;

using testutil::Addr;
using testutil::C;
using testutil::Text;

TEST(FeegrantTypes, ValidateBasicInOrder) {
  const Time t = Time::Unix(1'700'000'000, 0);
  // Valid coins are ordered by denomination, and "stake" before "atom" breaks that. The list is
  // built directly so that the wrong order survives into the check and its message.
  Coins unsorted{NewInt64Coin("stake", 1), NewInt64Coin("atom", 1)};
  Coins zero{Coin{"stake", math::ZeroInt()}};
  // `basic` tells nullopt (no limit given) from an empty Coins (a given limit that is refused).
  // `period` is in nanoseconds, and `t` serves as the reset time in each row.
  auto periodic = [&](std::optional<Coins> basic, Coins limit, Coins can, int64_t period) {
    return std::make_shared<PeriodicAllowance>(BasicAllowance(basic, std::nullopt), period, limit, can, t);
  };
  // Some rows break two rules at once to pin the order of checks. "periodic, basic first" has both
  // an empty basic limit and a period of -1, and the error of the basic limit must win.
  struct Case {
    std::string name;
    AllowancePtr a;
    std::string err;
  } cases[] = {
      {"basic, nothing given", std::make_shared<BasicAllowance>(std::nullopt, std::nullopt), ""},
      {"basic, given empty limit", std::make_shared<BasicAllowance>(Coins(), std::nullopt),
       "spend limit must be positive: invalid coins"},
      {"basic, unsorted limit", std::make_shared<BasicAllowance>(unsorted, std::nullopt),
       "send amount is invalid: 1stake,1atom: invalid coins"},
      {"basic, zero amount", std::make_shared<BasicAllowance>(zero, std::nullopt),
       "send amount is invalid: 0stake: invalid coins"},
      {"basic, expiry before 1970", std::make_shared<BasicAllowance>(C(1), Time::Unix(-1, 0)),
       "expiration time cannot be negative: invalid duration"},
      {"periodic, zero period passes", periodic(C(10), C(5), C(5), 0), ""},
      {"periodic, period -1ns", periodic(C(10), C(5), C(5), -1), "negative clock step: invalid duration"},
      {"periodic, basic first", periodic(Coins(), C(5), C(5), -1), "spend limit must be positive: invalid coins"},
      {"periodic, invalid period limit", periodic(std::nullopt, unsorted, Coins(), 1),
       "spend amount is invalid: 1stake,1atom: invalid coins"},
      {"periodic, empty period limit", periodic(std::nullopt, Coins(), Coins(), 1),
       "spend limit must be positive: invalid coins"},
      {"periodic, invalid can-spend", periodic(std::nullopt, C(5), unsorted, 1),
       "can spend amount is invalid: 1stake,1atom: invalid coins"},
      {"periodic, empty can-spend passes", periodic(std::nullopt, C(5), Coins(), 1), ""},
      {"periodic, other currency", periodic(C(10), C(5, "atom"), Coins(), 1),
       "period spend limit has different currency than basic spend limit: invalid coins"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Text(c.a->ValidateBasic()), c.err);
  }

  // Allowed-message checks.
  fpb::AllowedMsgAllowance none;
  none.add_allowed_messages("/x");
  // Decoding accepts a filter without an inner allowance. The absence is reported later, by
  // ValidateBasic.
  auto noInner = AllowedMsgAllowance::FromProto(none, 0);
  ASSERT_TRUE(noInner.has_value());
  EXPECT_EQ(Text((*noInner)->ValidateBasic()), "allowance should not be empty: no allowance");
  // The inner allowance is valid here, so the one thing left to refuse is the empty list.
  auto noList = AllowedMsgAllowance::New(BasicAllowance(C(1), std::nullopt), {});
  ASSERT_TRUE(noList.has_value());
  EXPECT_EQ(Text((*noList)->ValidateBasic()), "allowed messages shouldn't be empty: allowed messages are empty");
  // The list holds a duplicate and an unregistered name, yet the expected error concerns the inner
  // limit: neither of them is refused ahead of it.
  auto badInner = AllowedMsgAllowance::New(BasicAllowance(Coins(), std::nullopt), {"/a", "/a", "/not.registered"});
  ASSERT_TRUE(badInner.has_value());
  EXPECT_EQ(Text((*badInner)->ValidateBasic()), "spend limit must be positive: invalid coins");
  fpb::AllowedMsgAllowance unknown;
  unknown.add_allowed_messages("/x");
  // The type URL names a message that is not an allowance. Unlike a missing inner allowance, this
  // already fails while decoding.
  unknown.mutable_allowance()->set_type_url("/halvoro.bank.v1beta1.MsgSend");
  EXPECT_FALSE(AllowedMsgAllowance::FromProto(unknown, 0).has_value());
}

TEST(FeegrantTypes, PackedKindsRoundTrip) {
  // The 7 nanoseconds make a loss of precision visible: a time cut to whole seconds would fail the
  // expiry comparison at the end of the round trip.
  const Time t = Time::Unix(1'700'000'000, 7);
  // The period is 60,000,000,000 ns, one minute. The limit of 5 and the remaining 3 differ, so
  // swapping the two fields in packing would show up as "5stake" below.
  PeriodicAllowance p(BasicAllowance(C(100), t), 60'000'000'000LL, C(5), C(3), t);
  auto wrapped = AllowedMsgAllowance::New(p, {"/halvoro.bank.v1beta1.MsgSend"});
  ASSERT_TRUE(wrapped.has_value());
  auto any = PackAllowance(**wrapped);
  ASSERT_TRUE(any.has_value());
  EXPECT_EQ(any->type_url(), "/halvoro.feegrant.v1beta1.AllowedMsgAllowance");
  auto back = UnpackAllowance(*any);
  ASSERT_TRUE(back.has_value());
  // The cast gives a borrowed pointer into the object that `back` owns, so `back` must outlive
  // `w`. The same holds for `inner` and `pp`.
  auto* w = dynamic_cast<AllowedMsgAllowance*>(back->get());
  ASSERT_NE(w, nullptr);
  auto inner = w->GetAllowance();
  ASSERT_TRUE(inner.has_value());
  auto* pp = dynamic_cast<PeriodicAllowance*>(inner->get());
  ASSERT_NE(pp, nullptr);
  EXPECT_EQ(pp->PeriodNanos(), 60'000'000'000LL);
  EXPECT_EQ(pp->PeriodCanSpend().String(), "3stake");
  // The result has two layers: the outer one can hold an error, the inner optional says whether
  // there is an expiry at all. The time was set on the basic part alone, and the filter has to
  // pass it up through both levels.
  auto exp = w->ExpiresAt();
  ASSERT_TRUE(exp.has_value());
  EXPECT_EQ(*exp, std::optional<Time>(t));

  // Nesting is bounded; unknown kinds and bad bytes are errors.
  google::protobuf::Any deep = *any;
  // Each turn wraps the previous value in one more filter, so 12 turns on top of the existing one
  // give 13 levels. `deep` must be copied into `m` before its own type and value are overwritten.
  for (int i = 0; i < 12; ++i) {
    fpb::AllowedMsgAllowance m;
    *m.mutable_allowance() = deep;
    deep.set_type_url("/halvoro.feegrant.v1beta1.AllowedMsgAllowance");
    deep.set_value(m.SerializeAsString());
  }
  EXPECT_FALSE(UnpackAllowance(deep).has_value());
  google::protobuf::Any bad;
  bad.set_type_url("/halvoro.feegrant.v1beta1.BasicAllowance");
  // Both bytes have the varint continuation bit set, so the first field tag never ends and parsing
  // fails.
  bad.set_value("\xff\xff");
  EXPECT_FALSE(UnpackAllowance(bad).has_value());
}

TEST(FeegrantTypes, GrantAndGenesisChecks) {
  BasicAllowance ok(C(10), std::nullopt);
  auto g = NewGrant(Addr(1), Addr(2), ok);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->granter(), Addr(1).String());
  EXPECT_FALSE(ValidateGrant(*g));
  // The names "a" and "b" are not real addresses. The row without an allowance still reports the
  // allowance, which shows that the texts are not decoded before that check.
  struct Case {
    std::string name;
    std::string granter, grantee;
    bool allowance;
    std::string err;
  } cases[] = {
      {"no granter", "", "b", true, "missing granter address: invalid address"},
      {"no grantee", "a", "", true, "missing grantee address: invalid address"},
      {"self", "a", "a", true, "cannot self-grant fee authorization: invalid address"},
      {"no allowance", "a", "b", false, "failed to get allowance: no allowance"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from a copy of the valid grant keeps what a row does not change valid.
    Grant x = *g;
    x.set_granter(c.granter);
    x.set_grantee(c.grantee);
    if (!c.allowance) x.clear_allowance();
    EXPECT_EQ(Text(ValidateGrant(x)), c.err);
  }

  GenesisState gs;
  *gs.add_allowances() = *g;
  Grant swapped = *g;
  swapped.set_granter(g->grantee());
  swapped.set_grantee(g->granter());
  *gs.add_allowances() = swapped;
  // A pair is ordered: 1 to 2 and 2 to 1 are separate grants.
  EXPECT_FALSE(ValidateGenesis(gs)) << "the exchanged pair is no duplicate";
  *gs.add_allowances() = *g;
  // The third entry repeats the first with the exchanged pair between them, so a comparison of
  // neighbours alone would miss it.
  EXPECT_EQ(Text(ValidateGenesis(gs)), "duplicate feegrant found from granter \"" + g->granter() +
                                           "\" to grantee \"" + g->grantee() + "\"");
  // Kept: texts are compared, so the upper-case form passes here.
  GenesisState upper;
  *upper.add_allowances() = *g;
  Grant up = *g;
  std::string t = up.granter();
  // The cast to unsigned char is required because toupper is undefined for negative values, which
  // a plain char may hold.
  for (auto& ch : t) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  up.set_granter(t);
  *upper.add_allowances() = up;
  EXPECT_FALSE(ValidateGenesis(upper));
  GenesisState invalid;
  // A packed empty limit is an absent one; a zero amount stays refused.
  auto empty = NewGrant(Addr(1), Addr(2), BasicAllowance(Coins(), std::nullopt));
  *invalid.add_allowances() = *empty;
  EXPECT_FALSE(ValidateGenesis(invalid));
  // NewGrant packs the zero amount, and ValidateGenesis is what refuses it. It stands second in
  // the list, so the check has to go on past the accepted first grant.
  auto bad = NewGrant(Addr(1), Addr(3), BasicAllowance(Coins{Coin{"stake", math::ZeroInt()}}, std::nullopt));
  *invalid.add_allowances() = *bad;
  EXPECT_EQ(Text(ValidateGenesis(invalid)), "send amount is invalid: 0stake: invalid coins");
}

TEST(FeegrantTypes, RegisteredErrors) {
  struct Case {
    // A reference, so the row examines the registered error object itself and not a copy.
    const errors::Error& e;
    uint32_t code;
    std::string text;
  } cases[] = {
      {ErrFeeLimitExceeded, 2, "fee limit exceeded"}, {ErrFeeLimitExpired, 3, "fee allowance expired"},
      {ErrInvalidDuration, 4, "invalid duration"},    {ErrNoAllowance, 5, "no allowance"},
      {ErrNoMessages, 6, "allowed messages are empty"}, {ErrMessageNotAllowed, 7, "message not allowed"},
  };
  for (const auto& c : cases) {
    auto info = errors::ACIInfo(c.e, false);
    EXPECT_EQ(info.codespace, "feegrant");
    // Clients recognise an error by its codespace and code together, so the numbers are pinned
    // here as well as the texts.
    EXPECT_EQ(info.code, c.code);
    EXPECT_EQ(info.log, c.text);
  }
}

}  // namespace
}  // namespace framework::x::feegrant
