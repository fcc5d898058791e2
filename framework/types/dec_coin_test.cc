/*
 * Pins down the observable behaviour of decimal coins: exact panic and error texts, rounding,
 * ordering, text parsing, JSON and protobuf bytes. Small helpers build coins by plain aggregate
 * initialisation, so a test can hand the library amounts and denominations that the checked
 * constructors would refuse. Expected values are compared through operator==, which is IsEqual for
 * decimal coins, so amounts match by value and not by spelling. The tests keep their data local,
 * except that one temporarily replaces the process-wide denomination pattern on which parsing
 * depends and must put it back.
 */
#include "framework/types/dec_coin.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/types/coin_proto.h"

namespace framework::types {
namespace {

using math::LegacyDec;
using math::NewInt;

// Amounts are written as text because a double could not hold values such as 0.000000000000000001
// next to large integers exactly.
LegacyDec D(const char* s) { return math::LegacyMustNewDecFromStr(s); }
// Skips NewDecCoinFromDec and its checks, which lets tests build coins like DC("1stake", "1") or
// DC("stake", "-1").
DecCoin DC(const char* denom, const char* amount) { return DecCoin{denom, D(amount)}; }
Coin CoinOf(const char* denom, int64_t amount) { return Coin{denom, NewInt(amount)}; }

// Passes only when f throws errors::Panic with exactly this text. A normal return records a
// non-fatal failure, so the rest of the test still runs; an exception of another type is not
// caught here and fails the test through the framework.
template <typename F>
void ExpectDecPanic(F&& f, const std::string& text) {
  try {
    f();
    ADD_FAILURE() << "no panic, expected: " << text;
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.text(), text);
  }
}

TEST(DecCoin, Construction) {
  const DecCoin c = NewDecCoinFromDec("stake", D("1.5"));
  EXPECT_EQ(c.String(), "1.500000000000000000stake");
  // The newline belongs to the panic text, and the amount is printed with all 18 decimals.
  ExpectDecPanic([] { NewDecCoinFromDec("stake", D("-0.5")); }, "negative decimal coin amount: -0.500000000000000000\n");
  ExpectDecPanic([] { NewDecCoinFromDec("s", D("1")); }, "invalid denom: s");
  EXPECT_EQ(NewDecCoinFromCoin(CoinOf("stake", 3)), DC("stake", "3"));
  // The text is the one for whole coins, since the Coin is validated before it is converted.
  ExpectDecPanic([] { NewDecCoinFromCoin(CoinOf("stake", -3)); }, "negative coin amount: -3");

  EXPECT_TRUE(NewDecCoinsFromCoins(Coins{}).empty());
  // The zero aaa coin stands out of order after bbb, yet does no harm: NewCoins drops it.
  EXPECT_EQ(NewDecCoinsFromCoins(Coins{CoinOf("bbb", 2), CoinOf("aaa", 0), CoinOf("ccc", 1)}),
            (DecCoins{DC("bbb", "2"), DC("ccc", "1")}));
  // Duplicates are refused here, not summed to 3 as MapCoins would do.
  EXPECT_THROW(NewDecCoinsFromCoins(Coins{CoinOf("aaa", 1), CoinOf("aaa", 2)}), errors::Panic);
}

TEST(DecCoin, ValidateAndQueries) {
  // An Error converts to true when it holds an error, so EXPECT_FALSE means valid. Zero is
  // accepted for a single coin, although a set containing it is invalid.
  EXPECT_FALSE(DC("stake", "0").Validate());
  EXPECT_EQ(DC("stake", "-1").Validate().Message(), "decimal coin -1.000000000000000000stake amount cannot be negative");
  EXPECT_EQ(DC("1stake", "1").Validate().Message(), "invalid denom: 1stake");
  // A default LegacyDec is nil, which differs from zero: all three sign queries answer false, so
  // !IsPositive() does not imply zero or negative.
  const DecCoin nil{"stake", LegacyDec()};
  EXPECT_EQ(nil.Validate().Message(), "amount is nil");
  EXPECT_FALSE(nil.IsZero());
  EXPECT_FALSE(nil.IsPositive());
  EXPECT_FALSE(nil.IsNegative());

  EXPECT_TRUE(DC("aaa", "2").IsGTE(DC("aaa", "2")));
  EXPECT_TRUE(DC("aaa", "1").IsLT(DC("aaa", "1.000000000000000001")));
  // Ordering two denominations has no answer and throws, whereas IsEqual simply returns false for
  // them.
  ExpectDecPanic([] { (void)DC("aaa", "1").IsLT(DC("bbb", "1")); }, "invalid coin denominations; aaa, bbb");
  EXPECT_FALSE(DC("aaa", "1").IsEqual(DC("bbb", "1")));
  EXPECT_TRUE(DC("aaa", "1").IsEqual(DC("aaa", "1.0")));
}

TEST(DecCoin, Arithmetic) {
  EXPECT_EQ(DC("aaa", "1.25").Add(DC("aaa", "0.75")), DC("aaa", "2"));
  EXPECT_EQ(DC("aaa", "1.25").Sub(DC("aaa", "0.25")), DC("aaa", "1"));
  ExpectDecPanic([] { DC("aaa", "1").Add(DC("bbb", "1")); }, "coin denom different: aaa bbb\n");
  ExpectDecPanic([] { DC("aaa", "1").Sub(DC("bbb", "1")); }, "coin denom different: aaa bbb\n");
  ExpectDecPanic([] { DC("aaa", "1").Sub(DC("aaa", "2")); }, "negative decimal coin amount");
}

TEST(DecCoin, TruncateDecimal) {
  auto [whole, change] = DC("stake", "2.75").TruncateDecimal();
  EXPECT_EQ(whole, CoinOf("stake", 2));
  EXPECT_EQ(change, DC("stake", "0.75"));
  // A single coin keeps a zero whole part, giving 0stake and 0.5stake; the set version below
  // leaves such zeros out.
  auto [w0, c0] = DC("stake", "0.5").TruncateDecimal();
  EXPECT_EQ(w0, CoinOf("stake", 0));
  EXPECT_EQ(c0, DC("stake", "0.5"));
  // Truncation goes toward zero, so -2.75 becomes -2 and not -3, and NewCoin then rejects that -2.
  ExpectDecPanic([] { DC("stake", "-2.75").TruncateDecimal(); }, "negative coin amount: -2");

  // One coin for each outcome: 2.75 lands in both results, 3 only among the whole coins, 0.25 only
  // in the remainders.
  const DecCoins set{DC("aaa", "2.75"), DC("bbb", "3"), DC("ccc", "0.25")};
  auto [coins, rest] = set.TruncateDecimal();
  EXPECT_EQ(coins, (Coins{CoinOf("aaa", 2), CoinOf("bbb", 3)}));
  EXPECT_EQ(rest, (DecCoins{DC("aaa", "0.75"), DC("ccc", "0.25")}));
  EXPECT_TRUE((DecCoins{DC("aaa", "4")}).TruncateDecimal().second.empty());
}

TEST(DecCoins, Validate) {
  struct Case {
    DecCoins coins;
    const char* err;  // nullptr: valid
  };
  // Several rows break two rules at once to fix which error wins. In the last one "1a" is both
  // malformed and sorted before "bbb", and the denomination error is reported ahead of the order
  // error.
  const Case cases[] = {
      {{}, nullptr},
      {{DC("aaa", "0.1"), DC("bbb", "2")}, nullptr},
      {{DC("aaa", "0")}, "coin 0.000000000000000000aaa amount is not positive"},
      {{DC("aaa", "1"), DC("bbb", "0")}, "coin bbb amount is not positive"},
      {{DC("bbb", "1"), DC("aaa", "1")}, "denomination aaa is not sorted"},
      {{DC("aaa", "1"), DC("aaa", "1")}, "duplicate denomination aaa"},
      {{DC("aa", "1")}, "invalid denom: aa"},
      // The duplicate test comes first and sees every earlier denomination.
      {{DC("aaa", "1"), DC("bbb", "1"), DC("aaa", "1")}, "duplicate denomination aaa"},
      {{DC("aaa", "1"), DC("ccc", "1"), DC("bbb", "1")}, "denomination bbb is not sorted"},
      {{DC("aaa", "1"), DC("aaa", "0")}, "duplicate denomination aaa"},
      {{DC("bbb", "1"), DC("1a", "1")}, "invalid denom: 1a"},
  };
  for (const auto& c : cases) {
    const auto err = c.coins.Validate();
    if (c.err == nullptr) {
      EXPECT_FALSE(err) << c.coins.String() << ": " << err.Message();
    } else {
      EXPECT_EQ(err.Message(), c.err) << c.coins.String();
    }
  }
}

TEST(DecCoins, AddAndSub) {
  struct Case {
    DecCoins a, b, want;
  };
  // Add does not validate its inputs, so negative and zero amounts may go in. In the third row 1.5
  // + (-1.5) is 0 and aaa disappears; in the fourth, zeros without a partner are dropped from
  // either side.
  const Case cases[] = {
      {{}, {}, {}},
      {{DC("aaa", "1"), DC("ccc", "1")}, {DC("bbb", "2")}, {DC("aaa", "1"), DC("bbb", "2"), DC("ccc", "1")}},
      {{DC("aaa", "1.5")}, {DC("aaa", "-1.5"), DC("bbb", "1")}, {DC("bbb", "1")}},
      {{DC("aaa", "0"), DC("bbb", "1")}, {DC("ccc", "0")}, {DC("bbb", "1")}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a.Add(c.b), c.want) << c.a.String() << " + " << c.b.String();

  const DecCoins a{DC("aaa", "2"), DC("bbb", "1")};
  // aaa has no counterpart and passes through; bbb gives 1 - 1.5 = -0.5, which stays in the result
  // and sets the flag.
  auto [diff, neg] = a.SafeSub(DecCoins{DC("bbb", "1.5")});
  EXPECT_TRUE(neg);
  EXPECT_EQ(diff, (DecCoins{DC("aaa", "2"), DC("bbb", "-0.5")}));
  EXPECT_EQ(a.Sub(DecCoins{DC("aaa", "2")}), (DecCoins{DC("bbb", "1")}));
  // A denomination found only in the subtrahend counts as 0 on the left, so 0 - 1 is negative and
  // throws.
  ExpectDecPanic([&] { a.Sub(DecCoins{DC("ccc", "1")}); }, "negative coin amount");

  // The integer part is 2^256 - 1 and all 18 decimals are nines, so adding one smallest unit
  // carries up to 2^256 and leaves the range.
  const LegacyDec max = D(
      "115792089237316195423570985008687907853269984665640564039457584007913129639935.999999999999999999");
  ExpectDecPanic([&] { (DecCoins{DecCoin{"aaa", max}}).Add(DecCoins{DC("aaa", "0.000000000000000001")}); },
              "Int overflow");
}

TEST(DecCoins, Intersect) {
  const DecCoins a{DC("ccc", "5"), DC("aaa", "1"), DC("bbb", "3")};
  const DecCoins b{DC("aaa", "2"), DC("ccc", "4")};
  // ccc gives min(5, 4) = 4 and aaa min(1, 2) = 1. bbb is absent from b, counts as 0 there and is
  // left out. The receiver may be unsorted, and the result then is too.
  EXPECT_EQ(a.Intersect(b), (DecCoins{DC("ccc", "4"), DC("aaa", "1")}));  // receiver's order
  EXPECT_TRUE(a.Intersect(DecCoins{}).empty());
}

TEST(DecCoins, MulQuoDec) {
  const DecCoins unsorted{DC("bbb", "3"), DC("aaa", "1"), DC("bbb", "1")};
  // The two bbb entries are scaled one by one and then merged: 1.5 + 0.5 = 2.
  EXPECT_EQ(unsorted.MulDec(D("0.5")), (DecCoins{DC("aaa", "0.5"), DC("bbb", "2")}));
  EXPECT_TRUE(unsorted.MulDecTruncate(D("0")).empty());
  EXPECT_TRUE(unsorted.MulDec(D("0")).empty());

  // Rounding: one unit times 0.5 ties to the even 0 and is left out;
  // truncation keeps nothing either, three units give two.
  const DecCoins tiny{DC("aaa", "0.000000000000000001"), DC("bbb", "0.000000000000000003")};
  // Three units times 0.5 is 1.5 units, a tie that goes to the even 2; truncation in the next
  // check gives 1.
  EXPECT_EQ(tiny.MulDec(D("0.5")), (DecCoins{DC("bbb", "0.000000000000000002")}));
  EXPECT_EQ(tiny.MulDecTruncate(D("0.5")), (DecCoins{DC("bbb", "0.000000000000000001")}));

  const DecCoins two{DC("aaa", "2")};
  // 2/3 continues with a 6 after the 18th decimal, so rounding lifts the last digit to 7 while
  // truncation keeps 6.
  EXPECT_EQ(two.QuoDec(D("3")), (DecCoins{DC("aaa", "0.666666666666666667")}));
  EXPECT_EQ(two.QuoDecTruncate(D("3")), (DecCoins{DC("aaa", "0.666666666666666666")}));
  ExpectDecPanic([&] { two.QuoDec(D("0")); }, "invalid zero decimal");
  ExpectDecPanic([&] { two.QuoDecTruncate(D("0")); }, "invalid zero decimal");
}

TEST(DecCoins, Queries) {
  const DecCoins a{DC("aaa", "1"), DC("bbb", "2"), DC("ccc", "3")};
  EXPECT_EQ(a.AmountOf("bbb"), D("2"));
  EXPECT_TRUE(a.AmountOf("zzz").IsZero());
  // "!!" is no valid denomination, but AmountOf does not check and answers zero as for a missing
  // one.
  EXPECT_TRUE(a.AmountOf("!!").IsZero());
  EXPECT_EQ(a.String(), "1.000000000000000000aaa,2.000000000000000000bbb,3.000000000000000000ccc");
  EXPECT_EQ(DecCoins{}.String(), "");
  EXPECT_TRUE(DecCoins{}.IsZero());
  EXPECT_TRUE((DecCoins{DC("aaa", "0")}).IsZero());
  EXPECT_FALSE(a.IsZero());
  EXPECT_TRUE(a.IsAllPositive());
  // An empty set is IsZero but not IsAllPositive, so callers need no separate check for emptiness
  // before relying on the latter.
  EXPECT_FALSE(DecCoins{}.IsAllPositive());
  EXPECT_TRUE((DecCoins{DC("aaa", "-1")}).IsAnyNegative());
  EXPECT_EQ(a.GetDenomByIndex(2), "ccc");
  EXPECT_THROW((void)a.GetDenomByIndex(3), errors::Panic);

  DecCoins x{DC("bbb", "2"), DC("aaa", "1")}, y{DC("aaa", "1"), DC("bbb", "2")};
  // Both sets are non-const, so this picks the overload that sorts them in place; the next line
  // observes that x was reordered.
  EXPECT_TRUE(x.Equal(y));
  EXPECT_EQ(x.front().Denom, "aaa");
  // a is const, which selects the overload that changes neither set; lengths 2 and 3 already
  // differ.
  EXPECT_FALSE(x.Equal(a));
}

TEST(DecCoins, JSON) {
  EXPECT_EQ(DecCoins{}.MarshalJSON(), "[]");
  EXPECT_EQ((DecCoins{DC("aaa", "1.5")}).MarshalJSON(), R"([{"denom":"aaa","amount":"1.500000000000000000"}])");
  EXPECT_EQ(DC("", "0").MarshalJSON(), R"({"amount":"0.000000000000000000"})");
  // A nil amount is written as "0" without decimals, unlike a real zero, which has 18 of them.
  EXPECT_EQ((DecCoin{"abc", LegacyDec()}).MarshalJSON(), R"({"denom":"abc","amount":"0"})");
}

TEST(ParseDecCoin, Cases) {
  struct Case {
    const char* text;
    const char* want;  // the coin's text, or nullptr
    const char* err;   // the error's text when want is nullptr
  };
  // Two stages can fail. The pattern rejects signs, a point without digits after it and
  // denominations that are too short; ".5stake" and the amount with 19 decimals get past it and
  // are refused by the decimal reader, hence the different error text.
  const Case cases[] = {
      {"1.5stake", "1.500000000000000000stake", nullptr},
      {"  10 stake\t", "10.000000000000000000stake", nullptr},
      {"0.000000000000000001ibc/ABC-1", "0.000000000000000001ibc/ABC-1", nullptr},
      // A digit run followed by a letter: the letter starts the denomination.
      {"1e5stake", "1.000000000000000000e5stake", nullptr},
      {"\xc2\xa0" "3atom\xe3\x80\x80", "3.000000000000000000atom", nullptr},  // Unicode spaces trimmed
      {"stake", nullptr, "invalid decimal coin expression: stake"},
      {"1", nullptr, "invalid decimal coin expression: 1"},
      {"", nullptr, "invalid decimal coin expression: "},
      {"-1stake", nullptr, "invalid decimal coin expression: -1stake"},
      {"1.stake", nullptr, "invalid decimal coin expression: 1.stake"},
      {"1ab", nullptr, "invalid decimal coin expression: 1ab"},
      {"1stake\xc2\xa0x", nullptr, "invalid decimal coin expression: 1stake\xc2\xa0x"},
      {".5stake", nullptr, "failed to parse decimal coin amount: .5: invalid decimal length"},
      {"0.1234567890123456789stake", nullptr,
       "failed to parse decimal coin amount: 0.1234567890123456789: value '0.1234567890123456789' exceeds max "
       "precision by 1 decimal places: max precision 18"},
  };
  for (const auto& c : cases) {
    auto r = ParseDecCoin(c.text);
    if (c.want != nullptr) {
      // Has to be an ASSERT: on failure it leaves the test before r is dereferenced.
      ASSERT_TRUE(r) << c.text << ": " << r.error().Message();
      EXPECT_EQ(r->String(), c.want);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().Message(), c.err);
    }
  }
  // The amount error keeps the decimal reader's error as its cause.
  auto r = ParseDecCoin(".5stake");
  ASSERT_FALSE(r);
  EXPECT_TRUE(errors::Is(r.error(), math::ErrLegacyInvalidDecimalLength));
}

TEST(ParseDecCoins, Cases) {
  struct Case {
    const char* text;
    const char* want;  // the set's text, or nullptr
    const char* err;
  };
  // Only a text that is blank as a whole means an empty set; a blank piece next to a comma is an
  // error. Zero amounts go before validation, which would otherwise reject "0stake,1atom" as not
  // positive.
  const Case cases[] = {
      {" \t\n ", "", nullptr},
      {"", "", nullptr},
      {"2.5stake , 1 atom", "1.000000000000000000atom,2.500000000000000000stake", nullptr},
      {"0stake,1atom", "1.000000000000000000atom", nullptr},
      {"0stake", "", nullptr},
      {"1stake,2stake", nullptr, "duplicate denomination stake"},
      {"1stake,2atom,0.5stake", nullptr, "duplicate denomination stake"},
      {"1stake,", nullptr, "invalid decimal coin expression: "},
      {",1stake", nullptr, "invalid decimal coin expression: "},
      {"1stake,,2atom", nullptr, "invalid decimal coin expression: "},
      {"1stake;2atom", nullptr, "invalid decimal coin expression: 1stake;2atom"},
  };
  for (const auto& c : cases) {
    auto r = ParseDecCoins(c.text);
    if (c.want != nullptr) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().Message();
      EXPECT_EQ(r->String(), c.want) << c.text;
      EXPECT_FALSE(r->Validate());
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().Message(), c.err) << c.text;
    }
  }
}

TEST(ParseNormalized, TruncatesToWholeCoins) {
  auto c = ParseCoinNormalized("1.9stake");
  ASSERT_TRUE(c);
  // 1.9 is cut to 1, not rounded to 2.
  EXPECT_EQ(*c, CoinOf("stake", 1));
  EXPECT_EQ(ParseCoinNormalized("x").error().Message(), "invalid decimal coin expression: x");

  auto cs = ParseCoinsNormalized("0.5stake");
  ASSERT_TRUE(cs);
  EXPECT_EQ(*cs, (Coins{CoinOf("stake", 0)}));  // the zero coin from truncation is kept
  cs = ParseCoinsNormalized("2.5bbb,1aaa");
  ASSERT_TRUE(cs);
  EXPECT_EQ(*cs, (Coins{CoinOf("aaa", 1), CoinOf("bbb", 2)}));
  cs = ParseCoinsNormalized("  ");
  ASSERT_TRUE(cs);
  EXPECT_TRUE(cs->empty());
  // Both pieces are bad, "1a" and the empty one after the comma; the first is reported.
  EXPECT_EQ(ParseCoinsNormalized("1a,").error().Message(), "invalid decimal coin expression: 1a");
}

TEST(ParseDecCoin, FollowsInstalledPattern) {
  // The pattern is global to the process. With it "3x" parses and "3abc" does not, the reverse of
  // the default.
  SetCoinDenomRegex([] { return std::string("[a-z]{1,2}"); });
  auto r = ParseDecCoin("3x");
  auto bad = ParseDecCoin("3abc");
  // Restored before the assertions, because a failing ASSERT returns at once and would leave the
  // short pattern in force for later tests.
  SetCoinDenomRegex(DefaultCoinDenomRegex);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Denom, "x");
  EXPECT_FALSE(bad);
}

TEST(DenomUnits, RegistryIsEmpty) {
  auto [unit, ok] = GetDenomUnit("stake");
  EXPECT_FALSE(ok);
  EXPECT_TRUE(unit.IsZero());
  EXPECT_FALSE(GetDenomUnit("!").second);
  EXPECT_EQ(GetBaseDenom().error().Message(), "no denom is registered");
  EXPECT_EQ(ConvertDecCoin(DC("stake", "1"), "atom").error().Message(), "source denom not registered: stake");
  // Neither denomination is registered, yet the malformed target is reported: it is validated
  // before the lookups.
  EXPECT_EQ(ConvertDecCoin(DC("stake", "1"), "a").error().Message(), "invalid denom: a");
  EXPECT_EQ(NormalizeDecCoin(DC("stake", "1.5")), DC("stake", "1.5"));
  EXPECT_TRUE(NormalizeCoins(DecCoins{}).empty());
  // Input order and the zero coin survive, so the result need not be a valid sorted set.
  EXPECT_EQ(NormalizeCoins(DecCoins{DC("bbb", "0.5"), DC("aaa", "2.5")}), (Coins{CoinOf("bbb", 0), CoinOf("aaa", 2)}));
  ExpectDecPanic([] { NormalizeCoins(DecCoins{DC("aaa", "-2.5")}); }, "negative coin amount: -2");
}

TEST(MapCoins, SumsByDenomination) {
  MapCoins m;
  EXPECT_TRUE(m.ToCoins().empty());
  m.Add(Coins{CoinOf("ccc", 2), CoinOf("aaa", 1)});
  m.Add(CoinOf("ccc", 3));
  m.Add(CoinOf("bbb", 5));
  m.Add(CoinOf("bbb", -5));  // sums to zero: left out
  // ccc sums to 2 + 3 = 5, and the order comes from the map, not from the order of the Add calls.
  EXPECT_EQ(m.ToCoins(), (Coins{CoinOf("aaa", 1), CoinOf("ccc", 5)}));

  MapCoins zeros;
  zeros.Add(CoinOf("aaa", 0));
  EXPECT_TRUE(zeros.ToCoins().empty());

  MapCoins neg;
  // Add accepts a negative amount; the sign is checked only in ToCoins, so a sum may dip below
  // zero in between.
  neg.Add(CoinOf("aaa", -1));
  ExpectDecPanic([&] { neg.ToCoins(); }, "negative coin amount: -1");
}

TEST(DecCoinProto, WireBytesAndDecode) {
  // 1.5 travels as its scaled integer: 15 followed by 17 zeros (19 bytes).
  const std::string want = std::string("\x0a\x05stake\x12\x13", 9) + "15" + std::string(17, '0');
  EXPECT_EQ(DecCoinToProto(DC("stake", "1.5")).SerializeAsString(), want);
  // The empty denomination is omitted from the bytes, while a nil amount is still sent as "0".
  EXPECT_EQ(DecCoinToProto(DecCoin{"", LegacyDec()}).SerializeAsString(), std::string("\x12\x01" "0", 3));

  halvoro::base::v1beta1::DecCoin msg;
  ASSERT_TRUE(msg.ParseFromString(want));
  auto c = DecCoinFromProto(msg);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, DC("stake", "1.5"));
  // A missing amount decodes without error to nil, so a decoded coin still needs Validate.
  msg.clear_amount();
  c = DecCoinFromProto(msg);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->Amount.IsNil());
  EXPECT_FALSE(c->IsValid());
  // The wire amount must be the scaled integer, so a text with a decimal point is refused.
  msg.set_amount("1.5");
  EXPECT_FALSE(DecCoinFromProto(msg));

  google::protobuf::RepeatedPtrField<halvoro::base::v1beta1::DecCoin> rep;
  DecCoinsToProto(DecCoins{DC("aaa", "0.1"), DC("bbb", "2")}, &rep);
  auto back = DecCoinsFromProto(rep);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (DecCoins{DC("aaa", "0.1"), DC("bbb", "2")}));
}

}  // namespace
}  // namespace framework::types
