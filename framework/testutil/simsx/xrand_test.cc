// XRand's range helpers: bounds, errors and aborts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/errors/panic.h"
#include "framework/testutil/simsx/testing_test.h"
#include "framework/testutil/simsx/xrand.h"
#include "framework/types/simulation/rand_util.h"

namespace framework::testutil::simsx {
namespace {

// Checks the helpers in three ways: against their bounds, against the primitives they stand for,
// and by the text of the Panic they throw.
TEST(SimFactories, XRandRanges) {
  simtypes::Rand r(8);
  XRand x(&r);
  const math::Int min = math::NewInt(1000);
  // The gap is 1, so the draw can only be 1, and the result is the upper bound itself.
  EXPECT_EQ(x.PositiveSDKIntInRange(min, min.AddRaw(1))->String(), "1001");
  EXPECT_EQ(x.PositiveSDKIntInRange(min, min).error().Message(), "min value must not be greater or equal to max");
  EXPECT_EQ(x.PositiveSDKIntInRange(min, math::NewInt(3)).error().Message(),
            "min value must not be greater or equal to max");
  // Repeated draws make a wrong bound likely to show. The narrow ranges matter most:
  // Uint32InRange(7, 9) has just two legal results, 7 and 8.
  for (int i = 0; i < 300; ++i) {
    auto v = x.PositiveSDKIntInRange(min, min.AddRaw(5));
    ASSERT_TRUE(v->GTE(min.AddRaw(1)) && v->LTE(min.AddRaw(4))) << v->String();
    uint64_t u = x.Uint64InRange(1, 1000);
    ASSERT_TRUE(u >= 1 && u <= 999);
    uint32_t w = x.Uint32InRange(7, 9);
    ASSERT_TRUE(w == 7 || w == 8);
    int64_t k = x.IntInRange(-3, 3);
    ASSERT_TRUE(k >= -3 && k <= 2);
  }
  EXPECT_EQ(x.StringN(17).size(), 17u);
  EXPECT_EQ(x.Coin(testing::C({{"only", 4}})).String(), "4only");

  // Each helper draws as the primitive it names.
  simtypes::Rand a(9), b(9);
  // a and b start from the same seed, and each comparison below draws once through xa and once
  // directly from b. The order must match on both sides: a helper that drew more or less than its
  // primitive would also upset the comparisons after it.
  XRand xa(&a);
  EXPECT_EQ(xa.Timestamp(), simtypes::RandTimestamp(b));
  EXPECT_EQ(xa.Amount(math::NewInt(77)), simtypes::RandomAmount(b, math::NewInt(77)));
  EXPECT_EQ(xa.Bool(), b.Intn(100) > 50);
  EXPECT_EQ(xa.Uint64InRange(10, 20), 10 + static_cast<uint64_t>(b.Int63n(10)));

  struct Case {
    std::string text;
    std::function<void()> call;
  };
  std::vector<Case> aborts = {
      {"min must be less than max", [&] { x.Uint64InRange(5, 5); }},
      {"min must be less than max", [&] { x.Uint32InRange(9, 2); }},
      {"span too large", [&] { x.Uint64InRange(0, UINT64_MAX); }},
      {"XRand.Coin: no coins", [&] { x.Coin({}); }},
  };
  // EXPECT_THROW would check the type alone. Catching the Panic by hand lets the text be compared,
  // and ADD_FAILURE reports a call that returns normally.
  for (const auto& c : aborts) {
    try {
      c.call();
      ADD_FAILURE() << c.text;
    } catch (const errors::Panic& p) {
      EXPECT_EQ(p.text(), c.text);
    }
  }
  // Overflow of the span aborts too.
  EXPECT_THROW(x.PositiveSDKIntInRange(math::NewIntFromString("-" + std::string(77, '9')).first,
                                       math::NewIntFromString(std::string(77, '9')).first),
               errors::Panic);
}

}  // namespace
}  // namespace framework::testutil::simsx
