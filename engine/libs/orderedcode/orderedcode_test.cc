/*
 * Checks the encoding against stored vectors and against the properties it must have. The vector
 * tests encode a value, compare its hex with the expected column and parse the bytes back. The
 * others cover mixed items with bytes left over, malformed input, and byte order. Parsing advances
 * a string_view past what it reads, so the tests look at the view as well as at the result.
 */
#include "engine/libs/orderedcode/orderedcode.h"

#include <algorithm>
#include <random>
#include <tuple>

#include <gtest/gtest.h>

#include "engine/state/indexer/vectors_test.h"
#include "framework/core/bytes.h"

namespace engine::libs::orderedcode {
namespace {

using framework::core::HexDecode;
using framework::core::HexUpper;
using engine::state::indexer::testing::Vectors;

TEST(OrderedCode, IntegersMatchTheOracle) {
  auto vectors = Vectors("int");
  ASSERT_GT(vectors.size(), 30u);
  for (const auto& v : vectors) {
    const int64_t x = std::stoll(v[0]);
    std::string enc;
    AppendInt64(enc, x);
    EXPECT_EQ(HexUpper(enc), v[1]) << x;
    std::string_view in = enc;
    int64_t back = 0;
    ASSERT_FALSE(ParseInt64(in, back)) << x;
    EXPECT_EQ(back, x);
    EXPECT_TRUE(in.empty());
  }
}

TEST(OrderedCode, TextsMatchTheOracle) {
  auto vectors = Vectors("str");
  ASSERT_GT(vectors.size(), 5u);
  for (const auto& v : vectors) {
    // The text column is itself hex, so a vector can hold zero bytes and bytes that are not
    // printable.
    const std::string text = *HexDecode(v[0]);
    std::string enc;
    AppendString(enc, text);
    EXPECT_EQ(HexUpper(enc), v[1]) << v[0];
    std::string_view in = enc;
    std::string back;
    ASSERT_FALSE(ParseString(in, back)) << v[0];
    EXPECT_EQ(back, text);
    EXPECT_TRUE(in.empty());
  }
}

TEST(OrderedCode, ParseReadsItemsAndLeavesTheRest) {
  std::string enc = Append({}, "mint.amount", std::string("5"), int64_t{7}, int64_t{-3});
  enc += "tail";
  std::string_view in = enc;
  std::string tag, value;
  int64_t h = 0, s = 0;
  ASSERT_FALSE(Parse(in, &tag, &value, &h, &s));
  EXPECT_EQ(std::tie(tag, value, h, s), std::make_tuple(std::string("mint.amount"), std::string("5"), 7, -3));
  EXPECT_EQ(in, "tail");
}

TEST(OrderedCode, MalformedItemsFailAndConsumeNothing) {
  struct Case {
    std::string hex;
    bool text;  // parse as a text, else as an integer
    std::string err;
  } cases[] = {
      {"", true, "ordered code: text without terminator"},
      {"6162", true, "ordered code: text without terminator"},
      {"6100", true, "ordered code: text without terminator"},
      {"610002", true, "ordered code: invalid escape 00 02 in text"},
      {"61FF01", true, "ordered code: invalid escape FF 01 in text"},
      {"", false, "ordered code: integer needs 1 byte, 0 left"},
      {"C0", false, "ordered code: integer needs 2 bytes, 1 left"},
      {"E100", false, "ordered code: integer needs 3 bytes, 2 left"},
      {"FF", false, "ordered code: integer needs 8 bytes, 1 left"},
      {"3F", false, "ordered code: integer needs 2 bytes, 1 left"},
      {"FFE0", false, "ordered code: integer length above 10 bytes"},
      // Ten bytes whose 69 value bits exceed an int64.
      {"FFC0FFFFFFFFFFFFFFFF", false, "ordered code: integer does not fit 64 bits"},
  };
  for (const auto& c : cases) {
    const std::string bytes = *HexDecode(c.hex);
    std::string_view in = bytes;
    Error err;
    if (c.text) {
      // The output starts with a recognizable value, so a parser that stores part of a result
      // before it fails is caught.
      std::string out = "kept";
      err = ParseString(in, out);
      EXPECT_EQ(out, "kept") << c.hex;
    } else {
      int64_t out = 42;
      err = ParseInt64(in, out);
      EXPECT_EQ(out, 42) << c.hex;
    }
    ASSERT_TRUE(err) << c.hex;
    EXPECT_EQ(err.Message(), c.err) << c.hex;
    EXPECT_EQ(in.size(), bytes.size()) << c.hex;
  }
}

// Byte order of encodings is tuple order: texts byte-wise (a proper prefix
// first), integers numerically, field by field.
TEST(OrderedCode, ByteOrderIsTupleOrder) {
  std::mt19937_64 rng(7);
  using namespace std::string_literals;
  // The s suffix takes the length from the literal, so "a\0"s has two bytes; a plain literal would
  // end at its first zero. Zero and 0xFF bytes are included because the encoding escapes them, and
  // an escape must not disturb the order.
  const std::vector<std::string> texts = {"", "a", "a\0"s, "a\0b"s, "a\xff"s, "ab", "b", "\0"s, "\xff"s, "\xff\xff"s,
                                          "\0\x01"s};
  // Neighbours such as 63 and 64 or 8191 and 8192 lie on both sides of a change in encoded length,
  // where the larger number must still give the larger bytes.
  const std::vector<int64_t> ints = {INT64_MIN, -(int64_t{1} << 40), -65537, -64, -63, -1, 0, 1, 63, 64, 8191,
                                     8192, 65537, int64_t{1} << 55, INT64_MAX};
  using T = std::tuple<std::string, int64_t, std::string>;
  std::vector<T> tuples;
  for (int i = 0; i < 2000; ++i) {
    // Small pools make equal leading fields frequent: with 11 texts, about one pair of neighbours
    // in 11 shares the first field and is decided by a later one.
    tuples.emplace_back(texts[rng() % texts.size()], ints[rng() % ints.size()], texts[rng() % texts.size()]);
  }
  auto enc = [](const T& t) { return Append({}, std::get<0>(t), std::get<1>(t), std::get<2>(t)); };
  for (size_t i = 0; i + 1 < tuples.size(); ++i) {
    const T& a = tuples[i];
    const T& b = tuples[i + 1];
    // Comparing the two truth values checks both directions. std::string orders its bytes as
    // unsigned, so 0xFF sorts after 'a'.
    EXPECT_EQ(a < b, enc(a) < enc(b)) << i;
    EXPECT_EQ(a == b, enc(a) == enc(b)) << i;
  }
  // A leading part of a tuple encodes to a prefix of the whole.
  const T& t = tuples[0];
  EXPECT_TRUE(enc(t).starts_with(Append({}, std::get<0>(t), std::get<1>(t))));
}

}  // namespace
}  // namespace engine::libs::orderedcode
