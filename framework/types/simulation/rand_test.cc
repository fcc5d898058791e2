// The seeded source and the random functions against the Python oracle's
// committed draws (testdata/sim_oracle.py), and their edge cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/errors/panic.h"
#include "framework/types/simulation/golden_test.h"
#include "framework/types/simulation/rand.h"
#include "framework/types/simulation/rand_util.h"

namespace framework::types::simulation {
namespace {

using testing::Join;

// The file is read once, on the first call, and both oracle tests then share the map. A file that
// cannot be opened makes ReadGolden throw, and the next call tries again.
const std::map<std::string, std::string>& Golden() {
  static const auto g = testing::ReadGolden(std::string(QV_SIM_TESTDATA) + "/sim_oracle.txt");
  return g;
}

// Keeps only the first part of what NewIntFromString returns, so this suits literals known to
// parse.
math::Int BigFromText(const std::string& s) { return math::NewIntFromString(s).first; }

std::string DecText(const math::LegacyDec& d) { return d.String(); }

// The brackets show where one set ends and the next begins once Join has put spaces between them.
std::string CoinsText(const Coins& c) { return "[" + c.String() + "]"; }

// Each case seeds its own Rand, so the cases do not depend on their order. A case name is also the
// key of its line in the oracle's output and has to match it exactly.
TEST(SimPrimitives, SourceDrawsMatchOracle) {
  struct Case {
    std::string name;
    std::function<std::string()> run;
  };
  // This is 2^200, and the next value is 2^64; both need more than one 64-bit word.
  const math::Int two200 = BigFromText("1606938044258990275541962092341162602522202993782792835301376");
  const math::Int two64 = BigFromText("18446744073709551616");
  std::vector<Case> cases = {
      {"uint64 seed=1",
       [] {
         Rand r(1);
         std::vector<uint64_t> v;
         for (int i = 0; i < 4; ++i) v.push_back(r.Uint64());
         return Join(v);
       }},
      {"int63 seed=-1",
       [] {
         // The seed is cast to unsigned, so -1 starts the generator from 2^64 - 1.
         Rand r(-1);
         std::vector<int64_t> v;
         for (int i = 0; i < 4; ++i) v.push_back(r.Int63());
         return Join(v);
       }},
      {"intn seed=7 n=10",
       [] {
         Rand r(7);
         std::vector<int64_t> v;
         for (int i = 0; i < 20; ++i) v.push_back(r.Intn(10));
         return Join(v);
       }},
      {"intn seed=7 n=2^62+1",
       [] {
         Rand r(7);
         std::vector<int64_t> v;
         // With n = 2^62 + 1, 2^64 is 4n - 4, so the rejection limit (2^64 - n) mod n is n - 4 =
         // 2^62 - 3. About a quarter of the low halves fall below it, which makes redraws far more
         // likely than with n = 10.
         for (int i = 0; i < 6; ++i) v.push_back(r.Int63n((int64_t{1} << 62) + 1));
         return Join(v);
       }},
      {"perm seed=7 n=10", [] { Rand r(7); return Join(r.Perm(10)); }},
      {"perm seed=7 n=1 then intn 100",
       [] {
         Rand r(7);
         auto p = r.Perm(1);
         // Perm(1) draws nothing, so this number must come from the first output of seed 7. A
         // stray draw in Perm would change it.
         p.push_back(r.Intn(100));
         return Join(p);
       }},
      {"intbelow seed=9 n=2^200+12345",
       [&] {
         Rand r(9);
         std::vector<std::string> v;
         // The bound has 201 bits: four words are drawn and the top one keeps 201 - 192 = 9 bits.
         // Candidates therefore range up to 2^201 - 1, and about half of them are rejected.
         for (int i = 0; i < 3; ++i) v.push_back(r.IntBelow(two200.AddRaw(12345)).String());
         return Join(v);
       }},
      {"intbelow seed=9 n=2^64",
       [&] {
         Rand r(9);
         std::vector<std::string> v;
         // 2^64 has 65 bits, so two words are drawn and the top one keeps a single bit. A
         // candidate passes only when that bit is 0.
         for (int i = 0; i < 3; ++i) v.push_back(r.IntBelow(two64).String());
         return Join(v);
       }},
      {"intbelow seed=9 n=1 then intn 100",
       [] {
         Rand r(9);
         // A bound of 1 still draws: one bit is kept of each word, and words are taken until that
         // bit is 0. The Intn that follows shows how many were used.
         std::string first = r.IntBelow(math::NewInt(1)).String();
         return first + " " + std::to_string(r.Intn(100));
       }},
  };
  for (const auto& c : cases) {
    // A missing key stops the test here with the case name, before at() could throw.
    ASSERT_TRUE(Golden().count(c.name)) << c.name;
    EXPECT_EQ(c.run(), Golden().at(c.name)) << c.name;
  }
}

TEST(SimPrimitives, RandomFunctionsMatchOracle) {
  struct Case {
    std::string name;
    std::function<std::string()> run;
  };
  // The amounts take different paths through RandPositiveInt: 1 returns without a draw, 2 draws
  // below a bound of 1 and so always gives 1, and 10^30 needs two words.
  const Coins four{std::vector<Coin>{{"aaa", math::NewInt(1)},
                                     {"bbb", math::NewInt(2)},
                                     {"ccc", math::NewInt(1000)},
                                     {"ddd", BigFromText("1000000000000000000000000000000")}}};
  // Zero amounts sit among the others so that the walk over the permutation has coins to pass
  // over. A fee is 1 to 4 of bbb or 1 to 99 of ddd.
  const Coins fees{std::vector<Coin>{{"aaa", math::NewInt(0)},
                                     {"bbb", math::NewInt(5)},
                                     {"ccc", math::NewInt(0)},
                                     {"ddd", math::NewInt(100)}}};
  std::vector<Case> cases = {
      {"string seed=3 n=0,1,15,100",
       [] {
         Rand r(3);
         std::vector<std::string> v;
         // One source serves all four lengths, so the Int63 taken for length 0 shifts the later
         // texts. Length 15 needs at least a second Int63, since one yields ten chunks.
         for (int n : {0, 1, 15, 100}) v.push_back("[" + RandStringOfLength(r, n) + "]");
         return Join(v);
       }},
      {"positiveint seed=5 max=10",
       [] {
         Rand r(5);
         std::vector<std::string> v;
         for (int i = 0; i < 30; ++i) v.push_back(RandPositiveInt(r, math::NewInt(10))->String());
         return Join(v);
       }},
      {"positiveint seed=5 max=1 then intn 100",
       [] {
         Rand r(5);
         // A maximum of 1 takes no draw, so the Intn below must match the first output of seed 5.
         std::string one = RandPositiveInt(r, math::NewInt(1))->String();
         return one + " " + std::to_string(r.Intn(100));
       }},
      {"positiveint seed=5 max=10^40",
       [] {
         Rand r(5);
         std::vector<std::string> v;
         // 10^40 has 133 bits: three words, with 5 bits kept of the top one.
         for (int i = 0; i < 3; ++i)
           v.push_back(RandPositiveInt(r, BigFromText("10000000000000000000000000000000000000000"))->String());
         return Join(v);
       }},
      {"amount seed=11 max=1000",
       [] {
         Rand r(11);
         std::vector<std::string> v;
         for (int i = 0; i < 30; ++i) v.push_back(RandomAmount(r, math::NewInt(1000)).String());
         return Join(v);
       }},
      {"decamount seed=11 max=2.5",
       [] {
         Rand r(11);
         std::vector<std::string> v;
         // The draw is made on the scaled integer 2500000000000000000, which has 62 bits and fits
         // one word.
         for (int i = 0; i < 12; ++i) v.push_back(DecText(RandomDecAmount(r, math::LegacyMustNewDecFromStr("2.5"))));
         return Join(v);
       }},
      {"timestamp seed=13",
       [] {
         Rand r(13);
         std::vector<std::string> v;
         for (int i = 0; i < 3; ++i) v.push_back(RandTimestamp(r).FormatRFC3339Nano());
         return Join(v);
       }},
      {"intbetween seed=17 min=-5 max=5",
       [] {
         Rand r(17);
         std::vector<int64_t> v;
         // The upper bound is exclusive, so the values run from -5 to 4.
         for (int i = 0; i < 20; ++i) v.push_back(RandIntBetween(r, -5, 5));
         return Join(v);
       }},
      {"subset seed=19 coins=1aaa,2bbb,1000ccc,10^30ddd",
       [&] {
         Rand r(19);
         std::vector<std::string> v;
         for (int i = 0; i < 6; ++i) v.push_back(CoinsText(RandSubsetCoins(r, four)));
         return Join(v);
       }},
      {"subset seed=19 coins=1aaa",
       [] {
         Rand r(19);
         const Coins one{std::vector<Coin>{{"aaa", math::NewInt(1)}}};
         std::vector<std::string> v;
         // The index draw Intn(1) happens even for a single coin. The amount of 1 then takes no
         // draw, and the loop skips the coin already chosen.
         for (int i = 0; i < 3; ++i) v.push_back(CoinsText(RandSubsetCoins(r, one)));
         return Join(v);
       }},
      {"fees seed=23 coins=0aaa,5bbb,0ccc,100ddd",
       [&] {
         Rand r(23);
         std::vector<std::string> v;
         // The result is dereferenced unchecked because the set holds non-zero amounts, so a fee
         // is found whatever the permutation.
         for (int i = 0; i < 6; ++i) v.push_back(CoinsText(*RandomFees(r, nullptr, fees)));
         return Join(v);
       }},
      {"fees seed=23 coins=0aaa,0bbb then intn 100",
       [] {
         Rand r(23);
         const Coins zeros{std::vector<Coin>{{"aaa", math::NewInt(0)}, {"bbb", math::NewInt(0)}}};
         // The error comes only after Perm(2) has used the source, and the Intn(100) below pins
         // down how far it moved.
         auto f = RandomFees(r, nullptr, zeros);
         std::string text = f ? CoinsText(*f) : "[error: " + f.error().Message() + "]";
         return text + " " + std::to_string(r.Intn(100));
       }},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Golden().count(c.name)) << c.name;
    EXPECT_EQ(c.run(), Golden().at(c.name)) << c.name;
  }
}

TEST(SimPrimitives, BoundsAndEmptyInputs) {
  Rand r(99);
  // max below 1 is refused; max 10 never gives 10.
  for (int64_t bad : {0, -3}) EXPECT_EQ(RandPositiveInt(r, math::NewInt(bad)).error().Message(), "max too small");
  // The range is checked over many draws because a single one could miss an end value. The valid
  // results for a maximum of 10 are 1 to 9.
  for (int i = 0; i < 500; ++i) {
    auto v = RandPositiveInt(r, math::NewInt(10));
    ASSERT_TRUE(v->GTE(math::NewInt(1)) && v->LTE(math::NewInt(9))) << v->String();
  }
  // Empty spendable coins: no fees, no error, no draw.
  Rand a(5), b(5);
  auto none = RandomFees(a, nullptr, Coins{});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // b has the same seed and was never used, so equal outputs prove that RandomFees left a where it
  // started.
  EXPECT_EQ(a.Uint64(), b.Uint64());
  EXPECT_TRUE(RandSubsetCoins(r, Coins{}).empty());
  // A non-positive bound gives zero or the bound itself, never a draw from
  // an empty range.
  for (int i = 0; i < 50; ++i) {
    auto v = RandomAmount(r, math::NewInt(-4));
    EXPECT_TRUE(v.IsZero() || v.Equal(math::NewInt(-4)));
  }
  // The timestamp is an instant in UTC, in whole seconds.
  auto t = RandTimestamp(r);
  EXPECT_EQ(t.Offset(), 0);
  EXPECT_EQ(t.Nanosecond(), 0);
}

// Each text is the whole expected panic message, compared for equality, so rewording a message in
// the code breaks this test.
TEST(SimPrimitives, EmptyRangesAbortWithTheirNames) {
  Rand r(1);
  struct Case {
    std::string text;
    std::function<void()> call;
  };
  // The bounds sit at the edge of what is refused or just past it: a maximum equal to the minimum,
  // 0, and -1.
  std::vector<Case> cases = {
      {"RandomAcc: no accounts", [&] { RandomAcc(r, {}); }},
      {"RandIntBetween: max must be above min", [&] { RandIntBetween(r, 5, 5); }},
      {"Intn: n must be positive", [&] { r.Intn(0); }},
      {"Int63n: n must be positive", [&] { r.Int63n(-1); }},
      {"IntBelow: bound must be positive", [&] { r.IntBelow(math::ZeroInt()); }},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      // Reached only when the call returned normally. ADD_FAILURE does not leave the test, so the
      // remaining cases still run.
      ADD_FAILURE() << c.text << ": no abort";
    } catch (const errors::Panic& p) {
      EXPECT_EQ(p.text(), c.text);
    }
  }
}

}  // namespace
}  // namespace framework::types::simulation
