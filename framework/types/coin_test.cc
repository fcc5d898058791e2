/*
 * Checks denomination matching, coin and coin-set operations, their JSON text and the protobuf
 * conversions, mostly with literal inputs and exact expected texts. Coins are mainly built through
 * a small helper that skips validation, so invalid, unsorted and negative inputs can reach the
 * code under test. Panics are mostly compared by text through a shared helper. The denomination
 * pattern is process-wide state: the tests that replace it put the default back at their end,
 * because the other tests rely on it.
 */
#include "framework/types/coin.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "framework/types/coin_proto.h"

namespace framework::types {
namespace {

using math::Int;
using math::NewInt;

// Fills the struct directly instead of calling NewCoin, which would throw on the negative amounts
// and bad denominations many cases need.
Coin C(const char* denom, int64_t amount) { return Coin{denom, NewInt(amount)}; }

// Runs f, expecting a Panic whose text is `text`.
template <typename F>
void ExpectPanic(F&& f, const std::string& text) {
  try {
    f();
    // Reached only when f returns normally. An exception of another type is not caught below and
    // goes on to gtest, which by default reports it as a test failure.
    ADD_FAILURE() << "no panic, expected: " << text;
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.text(), text);
  }
}

TEST(Denom, PatternEdges) {
  struct Case {
    std::string denom;
    bool valid;
  };
  // "ab" falls one short of the three-character minimum. The "stake\n" case matters because some
  // regex dialects let "$" match before a final newline, which must not happen here.
  const Case cases[] = {
      {"ab", false},
      {"abc", true},
      {"a" + std::string(127, 'b'), true},  // 128
      {"a" + std::string(128, 'b'), false},  // 129
      {"1abc", false},
      {"ibc/27394FB092D2ECCD56123C74F36E4C1F926001CEADA9CA97EA622B25F41E5EB2", true},
      {"a/b:c.d_e-f", true},
      {"Stake9", true},
      {"st ake", false},
      {"stake\n", false},
      {" stake", false},
      {"", false},
      {"sta+ke", false},
      {"st\xc3\xa9ke", false},
  };
  for (const auto& c : cases) {
    const auto err = ValidateDenom(c.denom);
    EXPECT_EQ(!err, c.valid) << c.denom;
    if (err) {
      EXPECT_EQ(err.Message(), "invalid denom: " + c.denom);
    }
  }
}

// The default pattern has a hand-written matcher; the same language installed
// under a different text goes through RE2. Both must agree.
TEST(Denom, HandMatcherAgreesWithRegex) {
  // A fixed seed used with plain remainders, not library distributions, gives the same samples on
  // every run and platform, so a mismatch can be reproduced.
  std::mt19937 rng(7);
  // Half the samples use only characters the pattern allows, so that long
  // valid and just-too-long texts occur too.
  const std::string allowed = "aZ09/:._-";
  const std::string any = allowed + "+ \n\x01\xc3\xa9";
  std::vector<std::string> samples;
  for (int i = 0; i < 4000; ++i) {
    const std::string& alphabet = i % 2 ? allowed : any;
    // Lengths run from 0 to 131, which crosses both the lower limit of 3 and the upper limit of
    // 128.
    const size_t len = rng() % 132;
    std::string s;
    for (size_t k = 0; k < len; ++k) s += alphabet[rng() % alphabet.size()];
    // Only 2 of the 9 allowed characters are letters, so most samples would fail on their first
    // character alone. Forcing a letter into about half of them lets the later characters and the
    // length decide.
    if (!s.empty() && rng() % 2) s[0] = 'q';
    samples.push_back(s);
  }
  // These answers have to be collected while the default pattern is installed; after the swap
  // below ValidateDenom takes the other path.
  std::vector<bool> fast;
  size_t valid = 0;
  for (const auto& s : samples) {
    fast.push_back(!ValidateDenom(s));
    valid += fast.back();
  }
  EXPECT_GT(valid, 500u);  // the sample must hold both answers

  // The non-capturing group changes the pattern's text but not the set of strings it matches, so
  // any difference in the answers is a disagreement between the two matchers.
  SetCoinDenomRegex([] { return "(?:" + DefaultCoinDenomRegex() + ")"; });
  for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(!ValidateDenom(samples[i]), fast[i]) << samples[i];
  // EXPECT failures do not leave the test, so this restore still runs after a mismatch.
  SetCoinDenomRegex(DefaultCoinDenomRegex);
}

TEST(Denom, CustomPatternAndBadPattern) {
  // ValidateDenom returns an error, so EXPECT_FALSE means accepted. Under this pattern "x" passes
  // and "abc" fails, the reverse of the default, which shows which pattern is active.
  SetCoinDenomRegex([] { return std::string("[a-z]{1,2}"); });
  EXPECT_FALSE(ValidateDenom("x"));
  EXPECT_TRUE(ValidateDenom("abc"));
  // A pattern that does not compile panics and leaves the current one.
  EXPECT_THROW(SetCoinDenomRegex([] { return std::string("[a-"); }), errors::Panic);
  // "x" is valid under the custom pattern but not under the default, so this shows that the failed
  // call neither changed the pattern nor fell back to the default.
  EXPECT_FALSE(ValidateDenom("x"));
  SetCoinDenomRegex(DefaultCoinDenomRegex);
  EXPECT_TRUE(ValidateDenom("x"));
  EXPECT_FALSE(ValidateDenom("abc"));
}

TEST(Coin, Validate) {
  // Zero is valid for a single coin, although the same coin makes a set invalid.
  EXPECT_FALSE(C("stake", 0).Validate());
  EXPECT_EQ((Coin{"stake", Int()}).Validate().Message(), "amount is nil");
  EXPECT_EQ(C("stake", -1).Validate().Message(), "negative coin amount: -1");
  EXPECT_EQ(C("s", 1).Validate().Message(), "invalid denom: s");
  ExpectPanic([] { NewInt64Coin("stake", -5); }, "negative coin amount: -5");
  ExpectPanic([] { NewCoin("1x", NewInt(1)); }, "invalid denom: 1x");
  EXPECT_EQ(NewInt64Coin("stake", 7).String(), "7stake");
  EXPECT_EQ((Coin{"stake", Int()}).String(), "<nil>stake");
}

TEST(Coin, NilAmountQueriesDoNotThrow) {
  const Coin nil{"stake", Int()};
  EXPECT_TRUE(nil.IsNil());
  EXPECT_FALSE(nil.IsZero());
  EXPECT_FALSE(nil.IsPositive());
  EXPECT_FALSE(nil.IsNegative());
  EXPECT_TRUE(nil.IsEqual((Coin{"stake", Int()})));
  // Nil and zero stay distinct here even though both are written as "0" in JSON and protobuf.
  EXPECT_FALSE(nil.IsEqual(C("stake", 0)));
}

TEST(Coin, Arithmetic) {
  EXPECT_EQ(C("a1c", 1).Add(C("a1c", 2)), (C("a1c", 3)));
  // AddAmount does not check the sign: 5 + (-7) gives a coin of -2, whereas SubAmount throws on a
  // negative result.
  EXPECT_EQ(C("a1c", 5).AddAmount(NewInt(-7)), (C("a1c", -2)));
  ExpectPanic([] { C("aaa", 1).Add(C("bbb", 1)); }, "invalid coin denominations; aaa, bbb");
  ExpectPanic([] { (void)C("aaa", 1).IsGTE(C("bbb", 1)); }, "invalid coin denominations; aaa, bbb");

  EXPECT_EQ(C("aaa", 3).SafeSub(C("bbb", 1)).error().Message(), "invalid coin denoms: aaa, bbb");
  // The message carries the whole difference as a coin, 1 - 3 = -2 giving "-2aaa", unlike
  // Validate, which prints the amount alone.
  EXPECT_EQ(C("aaa", 1).SafeSub(C("aaa", 3)).error().Message(), "negative coin amount: -2aaa");
  // A difference of exactly zero is the boundary and still succeeds.
  EXPECT_EQ(*C("aaa", 3).SafeSub(C("aaa", 3)), C("aaa", 0));
  ExpectPanic([] { C("aaa", 1).Sub(C("aaa", 3)); }, "negative coin amount: -2aaa");
  ExpectPanic([] { C("aaa", 1).SubAmount(NewInt(2)); }, "negative coin amount");

  // Adding one to this amount must overflow, so it has to stay at the very top of the Int range.
  const Int max =
      math::NewIntFromString("115792089237316195423570985008687907853269984665640564039457584007913129639935").first;
  try {
    Coin{"aaa", max}.Add(C("aaa", 1));
    ADD_FAILURE() << "no overflow panic";
  } catch (const errors::Panic& p) {
    // Overflow is recognised by the identity of the carried error, not by its text, which is why
    // ExpectPanic is not used here.
    EXPECT_TRUE(errors::Is(p.error(), math::ErrIntOverflow));
  }

  EXPECT_FALSE(C("aaa", 1).IsEqual(C("bbb", 1)));
  EXPECT_TRUE(C("aaa", 2).IsGT(C("aaa", 1)));
  EXPECT_TRUE(C("aaa", 2).IsGTE(C("aaa", 2)));
  EXPECT_TRUE(C("aaa", 1).IsLT(C("aaa", 2)));
  EXPECT_TRUE(C("aaa", 2).IsLTE(C("aaa", 2)));
  EXPECT_FALSE(C("aaa", 2).IsLT(C("aaa", 2)));
}

TEST(Coins, Validate) {
  struct Case {
    Coins coins;
    const char* err;  // nullptr: valid
  };
  // Several cases break more than one rule to pin which error wins. In {1aaa, 01b} the second
  // denomination is malformed, out of order and has a zero amount, yet the pattern error is the
  // one reported.
  const Case cases[] = {
      {{}, nullptr},
      {{C("aaa", 1), C("bbb", 2)}, nullptr},
      {{C("aaa", 0)}, "coin 0aaa amount is not positive"},
      {{C("aaa", -1)}, "coin -1aaa amount is not positive"},
      {{Coin{"aaa", Int()}}, "coin <nil>aaa amount is not positive"},
      {{C("aaa", 1), C("bbb", 0)}, "coin bbb amount is not positive"},
      {{C("bbb", 1), C("aaa", 1)}, "denomination aaa is not sorted"},
      {{C("aaa", 1), C("aaa", 1)}, "duplicate denomination aaa"},
      {{C("aa", 1)}, "invalid denom: aa"},
      {{C("aaa", 1), C("1b", 0)}, "invalid denom: 1b"},
      // The pattern test comes first, then order, then duplicates, then amount.
      {{C("bbb", 1), C("aaa", 0)}, "denomination aaa is not sorted"},
      {{C("aaa", 1), C("aaa", 0)}, "duplicate denomination aaa"},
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

TEST(Coins, NewCoins) {
  const Coins got = NewCoins(C("ccc", 3), C("aaa", 0), C("bbb", 2));
  EXPECT_EQ(got, (Coins{C("bbb", 2), C("ccc", 3)}));
  EXPECT_TRUE(NewCoins().empty());

  try {
    // NewCoins does not sum duplicates as Add does; two entries of one denomination are an error.
    NewCoins(C("stake", 1), C("stake", 2));
    ADD_FAILURE() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.text(), "invalid coin set 1stake,2stake: duplicate denomination stake");
    // The assertions end the test before an absent error or cause would be dereferenced.
    ASSERT_TRUE(p.error());
    ASSERT_TRUE(p.error()->HasCause());
    EXPECT_EQ(p.error()->Cause().Message(), "duplicate denomination stake");
  }
  // Negative amounts are not sanitised away.
  ExpectPanic([] { NewCoins(C("aaa", -1)); }, "invalid coin set -1aaa: coin -1aaa amount is not positive");
}

TEST(Coins, AddMerge) {
  struct Case {
    Coins a, b, want;
  };
  // Sums are taken over all entries of a denomination on both sides: {1aaa, 2aaa} + {3aaa} is one
  // coin of 6. Only exact zeros are dropped, so 1 + (-3) stays as -2 and the result need not be a
  // valid set.
  const Case cases[] = {
      {{}, {}, {}},
      {{C("aaa", 1)}, {}, {C("aaa", 1)}},
      {{}, {C("aaa", 1)}, {C("aaa", 1)}},
      {{C("aaa", 1), C("ccc", 3)}, {C("bbb", 2), C("ddd", 4)}, {C("aaa", 1), C("bbb", 2), C("ccc", 3), C("ddd", 4)}},
      {{C("aaa", 1), C("bbb", 2)}, {C("bbb", 3)}, {C("aaa", 1), C("bbb", 5)}},
      // Equal neighbours in a sorted (non-strict) operand are summed.
      {{C("aaa", 1), C("aaa", 2)}, {C("aaa", 3)}, {C("aaa", 6)}},
      {{C("aaa", 1)}, {C("bbb", 1), C("bbb", 1)}, {C("aaa", 1), C("bbb", 2)}},
      // Zero sums vanish, zero inputs too; negative sums stay.
      {{C("aaa", 1), C("bbb", 2)}, {C("aaa", -1)}, {C("bbb", 2)}},
      {{C("aaa", 0)}, {C("bbb", 0)}, {}},
      {{C("aaa", 1)}, {C("aaa", -3)}, {C("aaa", -2)}},
  };
  for (const auto& c : cases) {
    const Coins got = c.a.Add(c.b);
    EXPECT_EQ(got, c.want) << c.a.String() << " + " << c.b.String() << " = " << got.String();
  }
  // The receiver's order is checked even when the argument is empty and there is nothing to merge.
  ExpectPanic([] { (Coins{C("bbb", 1), C("aaa", 1)}).Add(Coins{}); }, "Coins (self) must be sorted");
  ExpectPanic([] { (Coins{C("aaa", 1)}).Add(Coins{C("ccc", 1), C("bbb", 1)}); },
              "Wrong argument: coins must be sorted");
  const Coins a{C("aaa", 1)};
  EXPECT_EQ(a.Add(C("aaa", 2)), (Coins{C("aaa", 3)}));
  EXPECT_EQ(a, (Coins{C("aaa", 1)}));  // operands unchanged
}

TEST(Coins, Sub) {
  const Coins a{C("aaa", 5), C("bbb", 2)};
  EXPECT_EQ(a.Sub(Coins{C("aaa", 5)}), (Coins{C("bbb", 2)}));
  EXPECT_EQ(a.Sub(C("bbb", 1)), (Coins{C("aaa", 5), C("bbb", 1)}));
  // bbb gives 2 - 3 = -1, and ccc, absent from the receiver, counts as zero and gives -1. The
  // negative coins are returned beside the flag, so a caller must look at the flag before using
  // the set.
  auto [diff, neg] = a.SafeSub(Coins{C("bbb", 3), C("ccc", 1)});
  EXPECT_TRUE(neg);
  EXPECT_EQ(diff, (Coins{C("aaa", 5), C("bbb", -1), C("ccc", -1)}));
  ExpectPanic([&] { a.Sub(Coins{C("bbb", 3)}); }, "negative coin amount");
  // The subtrahend is sanitised: unsorted is sorted, zeros are dropped, a
  // duplicate panics.
  EXPECT_EQ(a.SafeSub(Coins{C("bbb", 1), C("aaa", 1), C("ddd", 0)}).first, (Coins{C("aaa", 4), C("bbb", 1)}));
  EXPECT_THROW(a.SafeSub(Coins{C("aaa", 1), C("aaa", 1)}), errors::Panic);
}

TEST(Coins, MulQuoInt) {
  const Coins a{C("aaa", 1), C("bbb", 4)};
  EXPECT_EQ(a.MulInt(NewInt(3)), (Coins{C("aaa", 3), C("bbb", 12)}));
  // aaa gives 1 / 2 = 0 and stays in the result, which therefore would not pass Validate.
  EXPECT_EQ(a.QuoInt(NewInt(2)), (Coins{C("aaa", 0), C("bbb", 2)}));  // zero quotient kept
  EXPECT_FALSE(a.SafeMulInt(NewInt(0)).second);
  EXPECT_TRUE(a.SafeMulInt(NewInt(0)).first.empty());
  EXPECT_FALSE(a.SafeQuoInt(NewInt(0)).second);
  ExpectPanic([&] { a.MulInt(NewInt(0)); }, "multiplying by zero is an invalid operation on coins");
  ExpectPanic([&] { a.QuoInt(NewInt(0)); }, "dividing by zero is an invalid operation on coins");
  // The product goes through NewCoin, so the first coin, 1 * -1, already throws and bbb's -4 is
  // never reported.
  ExpectPanic([&] { a.MulInt(NewInt(-1)); }, "negative coin amount: -1");
}

TEST(Coins, MaxMin) {
  const Coins a{C("aaa", 1), C("bbb", 5), C("ccc", 2)};
  const Coins b{C("bbb", 3), C("ccc", 7), C("ddd", 4)};
  // bbb takes 5 from the receiver and ccc takes 7 from the argument, while aaa and ddd, each held
  // by one side only, are kept. Min drops those two.
  EXPECT_EQ(a.Max(b), (Coins{C("aaa", 1), C("bbb", 5), C("ccc", 7), C("ddd", 4)}));
  EXPECT_EQ(a.Min(b), (Coins{C("bbb", 3), C("ccc", 2)}));
  EXPECT_TRUE(a.Min(Coins{}).empty());
  EXPECT_EQ(Coins{}.Max(b), b);
}

TEST(Coins, SetComparisons) {
  const Coins empty;
  const Coins a{C("aaa", 2), C("bbb", 3)};
  const Coins small{C("aaa", 1)};
  const Coins other{C("ccc", 1)};
  // Against an empty argument both "all" comparisons hold for a non-empty receiver; with both
  // sides empty, only the non-strict one does.
  EXPECT_TRUE(a.IsAllGTE(empty));
  EXPECT_TRUE(empty.IsAllGTE(empty));
  EXPECT_FALSE(empty.IsAllGTE(small));
  EXPECT_FALSE(empty.IsAllGT(empty));
  EXPECT_TRUE(a.IsAllGT(empty));
  EXPECT_TRUE(empty.DenomsSubsetOf(a));
  EXPECT_TRUE(small.DenomsSubsetOf(a));
  EXPECT_FALSE(a.DenomsSubsetOf(small));
  EXPECT_FALSE(other.DenomsSubsetOf(a));

  // The argument's denominations decide: aaa is compared as 2 > 1, and bbb, which the argument
  // lacks, does not count against the receiver.
  EXPECT_TRUE(a.IsAllGT(small));
  EXPECT_FALSE(a.IsAllGT(Coins{C("aaa", 2)}));
  EXPECT_TRUE(a.IsAllGTE(Coins{C("aaa", 2)}));
  EXPECT_FALSE(a.IsAllGT(other));  // ccc is not held
  EXPECT_FALSE(a.IsAllGTE(other));
  EXPECT_TRUE(small.IsAllLT(a));
  EXPECT_TRUE(small.IsAllLTE(a));

  EXPECT_FALSE(a.IsAnyGT(empty));
  EXPECT_TRUE(a.IsAnyGT(Coins{C("bbb", 2)}));
  EXPECT_FALSE(a.IsAnyGT(Coins{C("bbb", 3)}));
  EXPECT_TRUE(a.IsAnyGTE(Coins{C("bbb", 3)}));
  EXPECT_FALSE(a.IsAnyGT(other));  // absent in the other set does not count
}

TEST(Coins, EqualSortsInPlace) {
  Coins a{C("bbb", 1), C("aaa", 2)};
  Coins b{C("aaa", 2), C("bbb", 1)};
  // Both sets are non-const, so this picks the overload that sorts in place; the check below sees
  // that side effect.
  EXPECT_TRUE(a.Equal(b));
  EXPECT_EQ(a.front().Denom, "aaa");

  Coins longer{C("ccc", 1), C("bbb", 1), C("aaa", 2)};
  Coins c{C("bbb", 1), C("aaa", 2)};
  EXPECT_FALSE(c.Equal(longer));
  EXPECT_EQ(longer.front().Denom, "ccc");  // not sorted: lengths differ
  EXPECT_EQ(c.front().Denom, "bbb");

  // Constness selects the other overload. The amounts of aaa differ, 3 against 2, so the sets are
  // unequal in any order.
  const Coins x{C("bbb", 1), C("aaa", 3)}, y{C("aaa", 2), C("bbb", 1)};
  EXPECT_FALSE(x.Equal(y));
  EXPECT_EQ(x.front().Denom, "bbb");  // the const form leaves it as it was
}

TEST(Coins, FindAndAmountOf) {
  // Every size exercises another shape of the halving search.
  for (int n = 0; n <= 7; ++n) {
    Coins set;
    // Names run "dax", "dbx" and so on, already ascending as the binary search needs, and the
    // amounts i + 1 differ so that a wrong hit shows.
    for (int i = 0; i < n; ++i) set.push_back(C(std::string("d").append(1, static_cast<char>('a' + i)).append("x").c_str(), i + 1));
    for (int i = 0; i < n; ++i) {
      const auto [found, coin] = set.Find(set[static_cast<size_t>(i)].Denom);
      EXPECT_TRUE(found);
      EXPECT_EQ(coin, set[static_cast<size_t>(i)]);
    }
    // "dzx" sorts after every stored name and "a" before, so misses at both ends are covered, as
    // is the empty set when n is 0.
    EXPECT_FALSE(set.Find("dzx").first);
    EXPECT_FALSE(set.Find("a").first);
    EXPECT_TRUE(set.AmountOf("dzx").IsZero());
  }
  const Coins a{C("aaa", 4)};
  EXPECT_EQ(a.AmountOf("aaa"), NewInt(4));
  EXPECT_TRUE(a.AmountOf("1 not a denom").IsZero());
  EXPECT_EQ(a.Find("bbb").second.Denom, "");
}

TEST(Coins, Queries) {
  // The mix of one positive and one zero amount makes both IsAllPositive and IsZero false.
  const Coins a{C("aaa", 1), C("bbb", 0)};
  EXPECT_EQ(a.Denoms(), (std::vector<std::string>{"aaa", "bbb"}));
  EXPECT_EQ(a.GetDenomByIndex(1), "bbb");
  EXPECT_THROW((void)a.GetDenomByIndex(2), errors::Panic);
  EXPECT_FALSE(a.IsAllPositive());
  // An empty set is not all positive, yet it does count as zero below; the two queries are not
  // opposites.
  EXPECT_FALSE(Coins{}.IsAllPositive());
  EXPECT_TRUE((Coins{C("aaa", 1)}).IsAllPositive());
  EXPECT_TRUE((Coins{C("aaa", 0)}).IsZero());
  EXPECT_TRUE(Coins{}.IsZero());
  EXPECT_FALSE(a.IsZero());
  EXPECT_TRUE((Coins{C("aaa", 1), C("bbb", -1)}).IsAnyNegative());
  EXPECT_FALSE(a.IsAnyNegative());
  EXPECT_TRUE((Coins{Coin{"aaa", Int()}}).IsAnyNil());
  EXPECT_FALSE(a.IsAnyNil());
  EXPECT_TRUE(Coins{}.Empty());
}

TEST(Coins, TextAndJSON) {
  EXPECT_EQ(Coins{}.String(), "");
  EXPECT_EQ(Coins{}.MarshalJSON(), "[]");
  const Coins a{C("aaa", 1), C("bbb", 22)};
  EXPECT_EQ(a.String(), "1aaa,22bbb");
  EXPECT_EQ(a.MarshalJSON(), R"([{"denom":"aaa","amount":"1"},{"denom":"bbb","amount":"22"}])");
  // An empty denomination removes its key altogether, while the amount is still written.
  EXPECT_EQ(C("", 5).MarshalJSON(), R"({"amount":"5"})");
  EXPECT_EQ((Coin{"abc", Int()}).MarshalJSON(), R"({"denom":"abc","amount":"0"})");
  // Text that is not a valid denomination still gives well-formed JSON.
  EXPECT_EQ(C("a\"b\\<\n\x01\xff", 1).MarshalJSON(),
            R"({"denom":"a\"b\\\u003c\n\u0001\ufffd","amount":"1"})");
  // The line separator U+2028 is escaped, but an ordinary non-ASCII letter passes through as its
  // UTF-8 bytes.
  EXPECT_EQ(C("\xc3\xa9\xe2\x80\xa8", 1).MarshalJSON(), "{\"denom\":\"\xc3\xa9\\u2028\",\"amount\":\"1\"}");
}

// Wire bytes written out by hand from the protobuf encoding rules:
// field 1 (denom) tag 0x0a, field 2 (amount) tag 0x12, then length and text.
TEST(CoinProto, WireBytes) {
  // The literal is split before "10" because a hex escape takes in all hex digits that follow it.
  // The length is 2 + 5 for the denomination and 2 + 2 for the amount, 11 bytes in all.
  EXPECT_EQ(CoinToProto(C("stake", 10)).SerializeAsString(), std::string("\x0a\x05stake\x12\x02" "10", 11));
  // The empty denomination is left out; a nil amount is written as 0.
  EXPECT_EQ(CoinToProto(Coin{"", Int()}).SerializeAsString(), std::string("\x12\x01" "0", 3));
  // A zero amount is still written as the text "0", so the field is present: 2 + 3 + 2 + 1 = 8
  // bytes.
  EXPECT_EQ(CoinToProto(C("abc", 0)).SerializeAsString(), std::string("\x0a\x03" "abc\x12\x01" "0", 8));
}

TEST(CoinProto, Decode) {
  halvoro::base::v1beta1::Coin msg;
  ASSERT_TRUE(msg.ParseFromString(std::string("\x0a\x05stake\x12\x03-12", 12)));
  auto c = CoinFromProto(msg);
  ASSERT_TRUE(c);
  // A negative amount decodes without error; only Validate would refuse it.
  EXPECT_EQ(*c, C("stake", -12));

  msg.clear_amount();  // absent amount: nil
  c = CoinFromProto(msg);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->IsNil());
  EXPECT_EQ(c->Validate().Message(), "amount is nil");

  // The bad texts are a trailing letter, a leading space, a fraction, a sign without digits and a
  // number too large for Int.
  for (const char* bad : {"12a", " 1", "1.5", "-", "1157920892373161954235709850086879078532699846656405640394575840079131296399360"}) {
    msg.set_amount(bad);
    EXPECT_FALSE(CoinFromProto(msg)) << bad;
  }

  google::protobuf::RepeatedPtrField<halvoro::base::v1beta1::Coin> rep;
  CoinsToProto(Coins{C("aaa", 1), C("bbb", 2)}, &rep);
  ASSERT_EQ(rep.size(), 2);
  auto back = CoinsFromProto(rep);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (Coins{C("aaa", 1), C("bbb", 2)}));
  // The first element is still well-formed, so this shows that a later bad one fails the whole
  // list.
  rep.Mutable(1)->set_amount("x");
  EXPECT_FALSE(CoinsFromProto(rep));
}

}  // namespace
}  // namespace framework::types
