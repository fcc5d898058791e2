/*
 * Feeds hand-encoded bytes to WireCursor and checks the result, the error and the final position
 * together. The position matters because a failed varint or length stays consumed, while a failed
 * fixed-size skip consumes nothing. The error cases are tables, with each case starting a new
 * cursor at zero.
 */
#include "engine/internal/protowire/wire_cursor.h"

#include <string>

#include <gtest/gtest.h>

namespace engine::internal::protowire {
namespace {

using framework::errors::Is;

// Takes ints so that bytes above 0x7F can be listed without a narrowing error where char is
// signed.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TEST(WireCursorTest, TagThenBody) {
  // 0x0A is field 1 shifted left by three, plus wire type 2; 0x03 is the body length.
  std::string buf = B({0x0A, 0x03, 'a', 'b', 'c'});
  WireCursor c(buf);
  auto t = c.ReadTag();
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->field, 1);
  EXPECT_EQ(t->wire_type, 2);
  auto body = c.ReadLengthDelimited();
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(*body, "abc");
  EXPECT_EQ(body->data(), buf.data() + 2);  // a view, not a copy
  EXPECT_EQ(c.pos(), 5);
}

TEST(WireCursorTest, TagErrors) {
  struct Case {
    std::string name, buf;
    Error want;
    std::string text;
    int64_t pos;
  } cases[] = {
      {"field zero", B({0x00}), ErrIllegalFieldNumber, "illegal field number: 0", 1},
      // 2^31 << 3: the cut to 32 bits makes the number negative.
      {"negative after cut", B({0x80, 0x80, 0x80, 0x80, 0x40}), ErrIllegalFieldNumber,
       "illegal field number: -2147483648", 5},
      {"ten 0xFF", std::string(10, '\xFF'), ErrVarintOverflow, "varint overflow", 10},
      {"ten 0xFF then more", std::string(10, '\xFF') + B({0x01}), ErrVarintOverflow, "varint overflow", 10},
      {"single 0x80", B({0x80}), ErrTruncatedVarint, "truncated varint", 1},
      {"empty", "", ErrTruncatedVarint, "truncated varint", 0},
  };
  // A tag that fails the field number check has already been read in full, so its position is
  // after the tag; the overflow cases stop at ten even when an eleventh byte follows.
  for (const auto& tc : cases) {
    WireCursor c(tc.buf);
    auto t = c.ReadTag();
    ASSERT_FALSE(t.has_value()) << tc.name;
    EXPECT_TRUE(Is(t.error(), tc.want)) << tc.name;
    EXPECT_EQ(t.error().Message(), tc.text) << tc.name;
    EXPECT_EQ(c.pos(), tc.pos) << tc.name;
  }
}

TEST(WireCursorTest, LargeFieldNumbersPass) {
  // Field 2^29 (above the protobuf maximum), wire type 0.
  std::string buf = B({0x80, 0x80, 0x80, 0x80, 0x10});
  // The last byte adds 0x10 << 28, which is 2^32; shifting out the three type bits leaves 2^29.
  WireCursor c(buf);
  auto t = c.ReadTag();
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->field, 1 << 29);
  // An 11th-byte-free 10-byte varint drops bits past 64 silently.
  std::string ten = std::string(9, '\xFF') + B({0x7F});
  // The tenth byte lands at shift 63, so just its lowest bit fits. Its clear top bit ends the
  // varint before the overflow check is reached.
  WireCursor d(ten);
  EXPECT_TRUE(d.SkipField(0).IsAbsent());
  EXPECT_EQ(d.pos(), 10);
}

TEST(WireCursorTest, LengthDelimitedErrors) {
  struct Case {
    std::string name, buf;
    int64_t pos;
  } cases[] = {
      {"length 10, 3 left", B({0x0A, 1, 2, 3}), 1},
      {"length near 2^64", B({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 1}), 10},
      {"length 2^63-1", B({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1}), 9},
  };
  // In the second case the length is 2^64 - 2 and the body starts at 10, so the end wraps to 8,
  // below the start. In the third, 9 + 2^63 - 1 turns negative as a signed value. Both are caught
  // by the end < start test, and the first by the buffer size: 1 + 10 is past 4.
  for (const auto& tc : cases) {
    WireCursor c(tc.buf);
    auto r = c.ReadLengthDelimited();
    ASSERT_FALSE(r.has_value()) << tc.name;
    EXPECT_TRUE(Is(r.error(), ErrOutOfBounds)) << tc.name;
    EXPECT_EQ(r.error().Message(), "length out of bounds");
    EXPECT_EQ(c.pos(), tc.pos) << tc.name;
  }
}

TEST(WireCursorTest, SkipField) {
  struct Case {
    std::string name, buf;
    int wire_type;
    std::string err;  // empty: success
    int64_t pos;
  } cases[] = {
      {"varint", B({0x96, 0x01, 0x00}), 0, "", 2},
      {"fixed64", std::string(8, 'x'), 1, "", 8},
      {"fixed64 short", std::string(7, 'x'), 1, "length out of bounds", 0},
      {"bytes", B({0x02, 'a', 'b', 'c'}), 2, "", 3},
      {"bytes short", B({0x05, 'a'}), 2, "length out of bounds", 1},
      {"fixed32", std::string(4, 'x'), 5, "", 4},
      {"fixed32 short", std::string(3, 'x'), 5, "length out of bounds", 0},
      {"group start", "", 3, "unsupported wire type: 3", 0},
      {"group end", "", 4, "unsupported wire type: 4", 0},
      {"type 6", "", 6, "unsupported wire type: 6", 0},
      {"type 7", "", 7, "unsupported wire type: 7", 0},
  };
  // The cases with wire types 3, 4, 6 and 7 use empty buffers: the type is refused before a byte
  // is read, so the error is not a truncation.
  for (const auto& tc : cases) {
    WireCursor c(tc.buf);
    Error e = c.SkipField(tc.wire_type);
    EXPECT_EQ(e.Message(), tc.err) << tc.name;
    if (tc.wire_type == 3 || tc.wire_type == 4 || tc.wire_type > 5) {
      EXPECT_TRUE(Is(e, ErrUnsupportedWireType));
    }
    EXPECT_EQ(c.pos(), tc.pos) << tc.name;
  }
}

}  // namespace
}  // namespace engine::internal::protowire
