/*
 * Checks that HexBytes turns raw bytes into upper-case hex text and quoted JSON and back, that its
 * protobuf hooks pass bytes through unencoded, and that Fingerprint yields six bytes. The tests
 * share no state.
 */
#include "engine/libs/bytes/hex_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace engine::libs::bytes {
namespace {

TEST(HexBytesTest, TextAndJson) {
  // The length is passed because the leading zero byte would end a plain C string.
  const HexBytes h(std::string("\x00\xAB\x1f", 3));
  EXPECT_EQ(h.String(), "00AB1F");
  EXPECT_EQ(h.MarshalJSON(), "\"00AB1F\"");
  EXPECT_EQ(HexBytes().String(), "");
  EXPECT_EQ(HexBytes().MarshalJSON(), "\"\"");
  // Any conversion prints upper-case digits, flags and width ignored.
  EXPECT_EQ(fmt::format("{}|{:x}|{:>20}", h, h, h), "00AB1F|00AB1F|00AB1F");
}

TEST(HexBytesTest, UnmarshalJson) {
  HexBytes h;
  ASSERT_FALSE(h.UnmarshalJSON("\"0aFF\""));
  EXPECT_EQ(h.Bytes(), std::string("\x0a\xff", 2));
  ASSERT_FALSE(h.UnmarshalJSON("\"\""));
  EXPECT_EQ(h.Bytes(), "");

  // A known value that every failing input below must leave untouched.
  h = HexBytes("keep");
  struct Case {
    const char* input;
    const char* want;
  };
  // Positions count digits, not the opening quote: in 0G the G (0x47) is at 1. A lone quote fails
  // although it both starts and ends the input.
  const Case cases[] = {
      {"\"ABC\"", "odd length hex string"},
      {"\"0G\"", "invalid hex byte 0x47 at position 1"},
      {"null", "invalid hex string: null"},
      {"1234", "invalid hex string: 1234"},
      {"\"", "invalid hex string: \""},
      {"", "invalid hex string: "},
      {"\"AB", "invalid hex string: \"AB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(h.UnmarshalJSON(c.input).Message(), c.want) << c.input;
    EXPECT_EQ(h.Bytes(), "keep") << "value changed by " << c.input;
  }
}

TEST(HexBytesTest, ProtobufHooksAreRawBytes) {
  HexBytes h;
  EXPECT_FALSE(h.Unmarshal(std::string("\x00\x01", 2)));
  EXPECT_EQ(h.Marshal(), std::string("\x00\x01", 2));
  EXPECT_EQ(h, HexBytes(std::string("\x00\x01", 2)));
  // A leading zero byte counts: 00 01 is not 01.
  EXPECT_NE(h, HexBytes("\x01"));
}

TEST(FingerprintTest, PadsOrTruncatesToSix) {
  EXPECT_EQ(Fingerprint("\x01\x02\x03"), std::string("\x01\x02\x03\x00\x00\x00", 6));
  EXPECT_EQ(Fingerprint(std::string(32, 'x')), "xxxxxx");
  EXPECT_EQ(Fingerprint(""), std::string(6, '\0'));
}

}  // namespace
}  // namespace engine::libs::bytes
