/*
 * Pins the exact bytes, JSON text and error messages of the address, integer and time codecs, then
 * checks the key slicing and deferred logging helpers. Most tests encode a known value, compare it
 * with a literal written by hand, and decode it back. Literal expectations matter because a round
 * trip alone would still pass if both directions changed together, and stored keys would then no
 * longer match.
 */
#include "framework/types/collections.h"

#include <gtest/gtest.h>

#include "framework/errors/panic.h"

namespace framework::types {
namespace {

using collections::codec::EncodeKey;
using collections::codec::EncodeKeyNonTerminal;
using collections::codec::ErrEncoding;

// Builds an address of n equal bytes, so a test can choose any length, including ones at the limit
// of the length byte.
AccAddress Addr(size_t n, char fill = '\x01') { return AccAddress(core::Bytes(n, fill)); }

TEST(AccAddressKey, TerminalAndNonTerminalForms) {
  AccAddress a = Addr(20);
  auto t = EncodeKey(AccAddressKey, a);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(*t, core::Bytes(20, '\x01'));
  auto nt = EncodeKeyNonTerminal(AccAddressKey, a);
  ASSERT_TRUE(nt.has_value());
  EXPECT_EQ(nt->size(), 21u);
  // The length byte: 0x14 is 20, which with the 20 address bytes makes the 21 checked above.
  EXPECT_EQ((*nt)[0], '\x14');

  // The trailing text stands for the next key part. Decoding must stop after 1 + 20 bytes and
  // report 21, leaving it unread.
  auto d = AccAddressKey.DecodeNonTerminal(*nt + "rest");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->first, 21u);
  EXPECT_EQ(d->second, a);
  // The terminal form has no length byte, so the whole buffer is the address and any length is
  // taken.
  auto whole = AccAddressKey.Decode("abc");
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->first, 3u);
  EXPECT_EQ(AccAddressKey.KeyType(), "sdk.AccAddress");
}

TEST(AccAddressKey, NonTerminalErrors) {
  struct Case {
    core::Bytes buf;
    const char* text;
  } cases[] = {
      {"", "collections: encoding error: bytes key non terminal decoding cannot have an empty buffer"},
      {core::Bytes("\x14") + core::Bytes(10, 'x'),
       "collections: encoding error: bytes key non terminal decoding isn't big enough, want at least: 20, got: 10"},
  };
  // The first case has no length byte to read; the second announces 20 bytes but supplies 10. Both
  // the text and the ErrEncoding identity are checked, since callers can match on either.
  for (const auto& c : cases) {
    auto r = AccAddressKey.DecodeNonTerminal(c.buf);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.text);
    EXPECT_TRUE(errors::Is(r.error(), ErrEncoding));
  }
  // One length byte can hold at most 255, so 256 must fail and 255, tried below, must still
  // encode.
  auto big = EncodeKeyNonTerminal(AccAddressKey, Addr(256));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().Message(), "collections: encoding error: bytes key non terminal size cannot exceed: 255, got: 256");
  EXPECT_TRUE(EncodeKeyNonTerminal(AccAddressKey, Addr(255)).has_value());
  // A buffer smaller than the key is refused, not overrun.
  char small[4];
  EXPECT_FALSE(AccAddressKey.Encode(small, Addr(20)).has_value());
}

TEST(LengthPrefixedAddressKey, WritesLengthAsLastPart) {
  auto k = LengthPrefixedAddressKey(AccAddressKey);
  EXPECT_EQ(k.KeyType(), "index_key/sdk.AccAddress");
  auto t = EncodeKey(k, Addr(3));
  ASSERT_TRUE(t.has_value());
  // Length 3 comes first even though this is the last key part; plain AccAddressKey would write
  // just the three address bytes.
  EXPECT_EQ(*t, core::Bytes("\x03\x01\x01\x01"));
  auto d = k.Decode(*t);
  ASSERT_TRUE(d.has_value());
  // The count includes the length byte: 1 + 3.
  EXPECT_EQ(d->first, 4u);
  EXPECT_EQ(d->second, Addr(3));
}

TEST(TimeKey, SortableTextBytes) {
  Time t = Time::Date(2024, 3, 5, 6, 7, 8, 9);
  auto b = EncodeKey(TimeKey, t);
  ASSERT_TRUE(b.has_value());
  // Fixed by hand: 2024-03-05T06:07:08.000000009
  const char expected[] = {'2', '0', '2', '4', '-', '0', '3', '-', '0', '5', 'T', '0', '6', ':', '0',
                           '7', ':', '0', '8', '.', '0', '0', '0', '0', '0', '0', '0', '0', '9'};
  // The array has no terminating null, so sizeof is exactly the 29 text bytes.
  EXPECT_EQ(*b, core::Bytes(expected, sizeof(expected)));
  // The width is fixed, so the non-terminal form needs no length prefix and both forms are
  // identical.
  EXPECT_EQ(EncodeKeyNonTerminal(TimeKey, t).value(), *b);
  // The same instant at +02:00 encodes its UTC text.
  EXPECT_EQ(EncodeKey(TimeKey, Time::Date(2024, 3, 5, 8, 7, 8, 9, 7200)).value(), *b);
  // A default Time is the first instant of year 1, and its year is still padded to four digits.
  EXPECT_EQ(FormatTimeString(Time()), "0001-01-01T00:00:00.000000000");
  EXPECT_EQ(FormatTimeString(Time()).size(), kTimeSize);
  // Byte order is time order.
  EXPECT_LT(FormatTimeString(Time::Date(999, 12, 31, 23, 59, 59, 999999999)),
            FormatTimeString(Time::Date(1000, 1, 1, 0, 0, 0, 0)));
  // A short buffer is filled with the leading text, here 2024-03-05, and reported as 10 bytes,
  // unlike the address key, which returns an error.
  char part[10];
  EXPECT_EQ(TimeKey.Encode(part, t).value(), 10u);
}

TEST(TimeKey, DecodeSizes) {
  std::string text = "2024-03-05T06:07:08.000000009";
  // One byte either side of 29. The message shows that the size check rejects these before the
  // text parser, whose error is worded differently.
  for (size_t n : {28u, 30u}) {
    auto r = TimeKey.Decode(core::Bytes(n, '0'));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "invalid time buffer size");
  }
  // The same 30-byte size that Decode refuses is accepted here, because only the first 29 bytes
  // are read.
  auto nt = TimeKey.DecodeNonTerminal(text + "x");
  ASSERT_TRUE(nt.has_value());
  EXPECT_EQ(nt->first, 29u);
  EXPECT_EQ(nt->second, Time::Date(2024, 3, 5, 6, 7, 8, 9));
  auto short_nt = TimeKey.DecodeNonTerminal(text.substr(0, 20));
  ASSERT_FALSE(short_nt.has_value());
  EXPECT_EQ(short_nt.error().Message(), "invalid time buffer size, wanted: 29 at least, got: 20");
}

TEST(TimeKey, JSONAndText) {
  Time t = Time::Date(2024, 3, 5, 6, 7, 8, 500000000);
  // JSON drops trailing zeros from the fraction and ends in Z, so it differs from the fixed-width
  // key text.
  EXPECT_EQ(TimeKey.EncodeJSON(t).value(), "\"2024-03-05T06:07:08.5Z\"");
  EXPECT_EQ(TimeKey.DecodeJSON("\"2024-03-05T06:07:08.5Z\"").value(), t);
  EXPECT_TRUE(TimeKey.DecodeJSON("null").value().IsZero());
  // A bare number is valid JSON but not a string, so it is refused.
  EXPECT_FALSE(TimeKey.DecodeJSON("5").has_value());
  EXPECT_EQ(TimeKey.Stringify(Time::Date(2024, 3, 5, 6, 7, 8, 0)), "2024-03-05 06:07:08 +0000 UTC");
  EXPECT_EQ(TimeKey.KeyType(), "sdk/time.Time");
}

TEST(ParseTime, ExactLayoutOnly) {
  auto ok = ParseTime(std::string_view("2024-03-05T06:07:08.000000009"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, Time::Date(2024, 3, 5, 6, 7, 8, 9));
  // In order: one digit short, one character too long, a sign in the last digit position, a day
  // February lacks, a space in place of T, and empty text.
  for (const char* bad : {"2024-03-05T06:07:08.00000009", "2024-03-05T06:07:08.000000009Z",
                          "2024-03-05T06:07:08.00000000+", "2024-02-30T06:07:08.000000009",
                          "2024-03-05 06:07:08.000000009", ""}) {
    EXPECT_FALSE(ParseTime(std::string_view(bad)).has_value()) << bad;
  }
  // 06:07:08 at +01:00 is 05:07:08 UTC. The offset becomes 0, yet the result equals the original,
  // so equality compares instants.
  Time local = Time::Date(2024, 3, 5, 6, 7, 8, 0, 3600);
  EXPECT_EQ(ParseTime(local).Offset(), 0);
  EXPECT_EQ(ParseTime(local), local);
}

TEST(IntValue, Encodings) {
  EXPECT_EQ(IntValue.Encode(math::NewInt(0)).value(), "0");
  EXPECT_EQ(IntValue.Encode(math::NewInt(-5)).value(), "-5");
  // A nil Int is stored as 0, while empty bytes below decode to nil, so nil does not survive a
  // round trip.
  EXPECT_EQ(IntValue.Encode(math::Int()).value(), "0");
  auto empty = IntValue.Decode("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->IsNil());
  EXPECT_EQ(IntValue.Decode("123").value(), math::NewInt(123));
  EXPECT_FALSE(IntValue.Decode("12a").has_value());
  EXPECT_EQ(IntValue.EncodeJSON(math::NewInt(7)).value(), "\"7\"");
  EXPECT_EQ(IntValue.DecodeJSON("\"7\"").value(), math::NewInt(7));
  EXPECT_FALSE(IntValue.DecodeJSON("7x").has_value());
  // Stringify keeps nil distinct from zero, unlike the stored form.
  EXPECT_EQ(IntValue.Stringify(math::Int()), "<nil>");
  EXPECT_EQ(IntValue.ValueType(), "math.Int");
}

TEST(ParseLengthPrefixedBytes, SliceAndBrokenInvariant) {
  auto [b, end] = ParseLengthPrefixedBytes("abcdef", 1, 3);
  EXPECT_EQ(b, "bcd");
  // The index is that of the last byte taken, not one past it: 1 + 3 - 1.
  EXPECT_EQ(end, 3);
  try {
    ParseLengthPrefixedBytes("abc", 2, 5);
    // Without this line the test would pass silently if nothing were thrown. The expected text
    // below uses 2 + 5 = 7.
    ADD_FAILURE() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.text(), "expected key of length at least 7, got 3");
  }
}

// Keeps each log call in memory so the test can check level, text and field count.
class RecordingLogger final : public core::Logger {
 public:
  void Log(core::LogLevel level, std::string_view msg, std::span<const core::LogField> fields) override {
    // The message is copied because the string_view need not outlive the call.
    lines.push_back({level, std::string(msg), fields.size()});
  }
  std::shared_ptr<core::Logger> With(std::vector<core::LogField>) override { return nullptr; }
  struct Line {
    core::LogLevel level;
    std::string msg;
    size_t fields;
  };
  std::vector<Line> lines;
};

TEST(LogDeferred, LogsOnlyFailures) {
  RecordingLogger log;
  // A default Error means success and must leave no line, so the count of 1 below belongs to the
  // failing call.
  LogDeferred(log, [] { return errors::Error(); });
  LogDeferred(log, [] { return errors::New("close failed"); });
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].level, core::LogLevel::kError);
  EXPECT_EQ(log.lines[0].msg, "close failed");
  EXPECT_EQ(log.lines[0].fields, 0u);
}

}  // namespace
}  // namespace framework::types
