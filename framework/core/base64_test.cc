#include "framework/core/base64.h"

#include <string>

#include <gtest/gtest.h>

namespace framework::core {
namespace {

std::string AllBytes() {
  std::string b;
  for (int i = 0; i < 256; ++i) b += static_cast<char>(i);
  return b;
}

// RFC 4648's vectors, and every byte value once (text from Python's
// base64.b64encode(bytes(range(256)))).
TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {AllBytes(),
       "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9Q"
       "UVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6Ch"
       "oqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy"
       "8/T19vf4+fr7/P3+/w=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    EXPECT_EQ(Base64EncodedLen(c.bytes.size()), c.text.size());
    std::string out = "prefix:";
    AppendBase64(out, c.bytes);
    EXPECT_EQ(out, "prefix:" + c.text);
    for (bool canonical : {false, true}) {
      auto back = Base64Decode(c.text, {.canonical = canonical});
      ASSERT_TRUE(back) << c.text << ": " << back.error().Message();
      EXPECT_EQ(*back, c.bytes) << c.text;
    }
  }
}

TEST(Base64, RefusesWithTheOffendingOffset) {
  struct Case {
    const char* text;
    const char* err;
  } cases[] = {
      {"Zm9", "illegal base64 data: bad length"},
      {"Zm9vY", "illegal base64 data: bad length"},
      {"Zm9v*mFy", "illegal base64 data at input byte 4"},
      {"Zm9vYmF!", "illegal base64 data at input byte 7"},
      {"Y*I=", "illegal base64 data at input byte 1"},
      {"Zg==Zm9v", "illegal base64 data at input byte 2"},  // padding before the end
      {"Zm=v", "illegal base64 data at input byte 2"},
      {"Z===", "illegal base64 data at input byte 1"},
      {"====", "illegal base64 data at input byte 0"},
      {"Zm9v\nYmF", "illegal base64 data at input byte 4"},  // line breaks only when asked
      {"Zm 9v", "illegal base64 data: bad length"},
      {"Zm-_", "illegal base64 data at input byte 2"},  // the URL alphabet is another one
  };
  for (const auto& c : cases) {
    auto r = Base64Decode(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().Message(), c.err) << c.text;
  }
}

TEST(Base64, OptionsLineBreaksAndUnusedBits) {
  // Line breaks anywhere are skipped when asked; offsets count without them.
  EXPECT_EQ(Base64Decode("Zm9v\r\nYm\nFy", {.skip_line_breaks = true}).value(), "foobar");
  EXPECT_EQ(Base64Decode("\n", {.skip_line_breaks = true}).value(), "");
  EXPECT_EQ(Base64Decode("Zm\n9v*mFy", {.skip_line_breaks = true}).error().Message(),
            "illegal base64 data at input byte 4");
  // "Zh==" and "Zm9=" carry set bits below their last byte: read as "f" and
  // "fo" unless the text must be canonical.
  EXPECT_EQ(Base64Decode("Zh==").value(), "f");
  EXPECT_EQ(Base64Decode("Zm9=").value(), "fo");
  EXPECT_EQ(Base64Decode("Zh==", {.canonical = true}).error().Message(), "illegal base64 data at input byte 1");
  EXPECT_EQ(Base64Decode("Zm9=", {.canonical = true}).error().Message(), "illegal base64 data at input byte 2");
}

}  // namespace
}  // namespace framework::core
