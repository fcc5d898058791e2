/*
 * Checks hexadecimal conversion in both directions, and that View keeps absent and empty bytes
 * apart.
 */
#include "framework/core/bytes.h"

#include <gtest/gtest.h>

namespace framework::core {
namespace {

TEST(Bytes, HexRoundTrip) {
  // The explicit length is needed: the literal starts with a zero byte, where a C string would
  // end.
  const Bytes raw("\x00\x01\xab\xff", 4);
  EXPECT_EQ(HexLower(raw), "0001abff");
  EXPECT_EQ(HexUpper(raw), "0001ABFF");
  EXPECT_EQ(HexDecode("0001AbFf"), raw);
  EXPECT_EQ(HexDecode(""), Bytes());
  EXPECT_FALSE(HexDecode("abc").has_value());
  EXPECT_FALSE(HexDecode("zz").has_value());
}

TEST(Bytes, AbsentIsNotEmpty) {
  OptBytes absent;
  OptBytes empty = Bytes();
  EXPECT_FALSE(View(absent).has_value());
  ASSERT_TRUE(View(empty).has_value());
  EXPECT_TRUE(View(empty)->empty());
}

}  // namespace
}  // namespace framework::core
