/*
 * Checks the bech32 functions against known texts and exact error messages. Valid texts go through
 * Decode and then Encode, which must give back the lower-case form; invalid ones must fail with
 * the message of the first check they break. The remaining tests cover the length parameter,
 * Encode's own input checks, and ConvertBits in both directions with its failures.
 */
#include "framework/types/bech32/bech32.h"

#include <gtest/gtest.h>

#include <string>

namespace framework::types::bech32 {
namespace {

// The valid checksums published with BIP-173.
TEST(Bech32Test, PublishedValidStringsDecodeAndReencode) {
  // The list covers an upper-case text, empty data, a 90-character text, data using the whole
  // alphabet, and a prefix that is itself the digit 1, which works only if the last 1 is taken as
  // the separator.
  const std::string kValid[] = {
      "A12UEL5L",
      "a12uel5l",
      "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs",
      "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
      "11qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqc8247j",
      "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w",
      "?1ezyfcl",
  };
  for (const std::string& text : kValid) {
    SCOPED_TRACE(text);
    auto decoded = Decode(text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Message();
    std::string lower = text;
    // Encode writes lower case only, so the expected text is lowered before comparing; the cast is
    // needed because tolower is undefined for negative values.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(decoded->hrp, lower.substr(0, lower.rfind('1')));
    auto again = Encode(decoded->hrp, decoded->data);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, lower);
  }
}

TEST(Bech32Test, PublishedInvalidStringsFailWithTheirReason) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The leading escapes are separate strings because a hex escape takes in any hex digits that
  // follow: "\x201" would be read as one escape. The cases also pin the order of checks: 10a06t8
  // has seven characters and fails on length before its separator is looked at, and li1dgmt3 has
  // only five characters after its separator.
  const Case kInvalid[] = {
      {std::string("\x20") + "1nwldj5", "invalid character in string: ' '"},
      {std::string("\x7f") + "1axkwrx", "invalid character in string: '\x7f'"},
      {std::string("\x80") + "1eym55h", "invalid character in string: '\xc2\x80'"},
      {"an84characterslonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1569pvx",
       "invalid bech32 string length 91"},
      {"pzry9x0s0muk", "invalid separator index -1"},
      {"1pzry9x0s0muk", "invalid separator index 0"},
      {"x1b4n0q5v", "invalid character not part of charset: 98"},
      {"li1dgmt3", "invalid separator index 2"},
      {std::string("de1lg7wt") + "\xff", "invalid character in string: '\xc3\xbf'"},
      {"A1G7SGD8", "invalid checksum (expected 2uel5l got g7sgd8)"},
      {"10a06t8", "invalid bech32 string length 7"},
      {"1qzzfhee", "invalid separator index 0"},
      {"a12UEL5L", "string not all lowercase or all uppercase"},
  };
  for (const Case& c : kInvalid) {
    SCOPED_TRACE(c.text);
    auto decoded = Decode(c.text);
    // Stops the test here on an unexpected success, since error() is read next.
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().Message(), c.error);
  }
}

TEST(Bech32Test, LengthLimitIsAParameter) {
  // 90 characters pass the BIP-173 limit and fail a tighter one.
  const std::string text =
      "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs";
  EXPECT_TRUE(Decode(text).has_value());
  auto tight = Decode(text, 89);
  ASSERT_FALSE(tight.has_value());
  EXPECT_EQ(tight.error().Message(), "invalid bech32 string length 90");

  // 1023 characters (checksum computed independently) pass a limit of 1023.
  const std::string long_text = "a1" + std::string(1015, 'q') + "9r5pwa";
  ASSERT_EQ(long_text.size(), 1023u);
  EXPECT_FALSE(Decode(long_text).has_value());
  auto decoded = Decode(long_text, 1023);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Message();
  // The letter q stands for 0, and 2 + 1015 + 6 makes the 1023 characters.
  EXPECT_EQ(decoded->data, std::string(1015, '\0'));
}

TEST(Bech32Test, EncodeLowerCasesThePrefixAndRefusesBadInput) {
  // The explicit length is needed because the data begins with a zero byte, which would otherwise
  // end the string.
  auto text = Encode("ABCDEF", std::string("\x00\x01\x02", 3));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->substr(0, 7), "abcdef1");
  EXPECT_TRUE(Decode(*text).has_value());

  // 0x20 is 32, the first value that does not fit in five bits.
  auto wide = Encode("a", std::string(1, '\x20'));
  ASSERT_FALSE(wide.has_value());
  EXPECT_EQ(wide.error().Message(), "invalid data byte: 32");

  auto space = Encode("a b", "");
  ASSERT_FALSE(space.has_value());
  EXPECT_EQ(space.error().Message(), "invalid character in string: ' '");
}

TEST(Bech32Test, ConvertBits) {
  // 0xff 0x00 in 5-bit groups: 11111 11100 00000 0(0000 padding).
  auto five = ConvertBits(std::string("\xff\x00", 2), 8, 5, true);
  ASSERT_TRUE(five.has_value());
  EXPECT_EQ(*five, std::string("\x1f\x1c\x00\x00", 4));
  // Four groups hold 20 bits: two bytes and 4 zero bits, few enough to be dropped as padding.
  auto back = ConvertBits(*five, 5, 8, false);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, std::string("\xff\x00", 2));

  // Without padding: non-zero left-over bits, or a whole spare group, fail.
  struct Case {
    std::string in;
    std::string error;
  };
  // In the second case nine groups hold 45 bits, and five bytes use 40. The 5 left over make a
  // whole group, so they are refused although they are zero.
  const Case kBad[] = {
      {std::string("\x1f\x1c\x00\x01", 4), "invalid incomplete group"},  // left-over bit set
      {std::string("\x00\x00\x00\x00\x00\x00\x00\x00\x00", 9), "invalid incomplete group"},  // 5 bits over
      {std::string("\x20", 1), "invalid data byte: 32"},
  };
  for (const Case& c : kBad) {
    auto r = ConvertBits(c.in, 5, 8, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.error);
  }
  // One pair breaks the lower bound through from_bits, the other the upper bound through to_bits.
  for (auto [from, to] : {std::pair{0u, 5u}, std::pair{8u, 9u}}) {
    auto r = ConvertBits("a", from, to, true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "only bit groups between 1 and 8 allowed");
  }
  // Empty input stays empty either way.
  EXPECT_EQ(ConvertBits("", 8, 5, true).value(), "");
  EXPECT_EQ(ConvertBits("", 5, 8, false).value(), "");
}

}  // namespace
}  // namespace framework::types::bech32
