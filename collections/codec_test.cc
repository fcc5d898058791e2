// Key and value codec vectors. Expected bytes are typed in by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collections/collections.h"
#include "collections/pair.h"
#include "collections/range.h"

namespace collections {
namespace {

using framework::core::HexDecode;
using framework::core::HexLower;

// Dereferences the result without a check, so the argument must be valid hex.
Bytes Hex(std::string_view h) { return *HexDecode(h); }

// Encodes in terminal form. A failure is recorded without ending the test, and the empty fallback
// lets the caller's comparison go on without opening a failed result.
template <typename K>
Bytes Enc(const codec::KeyCodec<K>& c, const K& k) {
  auto r = codec::EncodeKey(c, k);
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  return r.value_or("");
}
// Same as Enc, for the form a key takes when other parts follow it.
template <typename K>
Bytes EncNT(const codec::KeyCodec<K>& c, const K& k) {
  auto r = codec::EncodeKeyNonTerminal(c, k);
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  return r.value_or("");
}

TEST(KeyCodecs, IntegerVectorsRoundTripAndOrder) {
  EXPECT_EQ(HexLower(Enc(Uint64Key, uint64_t{1})), "0000000000000001");
  // -1 is all ones in two's complement; inverting the top bit turns the leading ff into 7f, just
  // below the 80 that starts the encoding of 0.
  EXPECT_EQ(HexLower(Enc(Int64Key, int64_t{-1})), "7fffffffffffffff");
  EXPECT_EQ(HexLower(Enc(Int64Key, int64_t{1})), "8000000000000001");
  EXPECT_EQ(HexLower(Enc(Int64Key, int64_t{0})), "8000000000000000");
  // The two extremes map to all zeros and all ones, so they bound every other int64 key in byte
  // order.
  EXPECT_EQ(HexLower(Enc(Int64Key, INT64_MIN)), "0000000000000000");
  EXPECT_EQ(HexLower(Enc(Int64Key, INT64_MAX)), "ffffffffffffffff");
  EXPECT_EQ(HexLower(Enc(Int32Key, int32_t{-2})), "7ffffffe");
  // Distinct bytes make a swapped byte order visible, which a value such as 0x0101 would hide.
  EXPECT_EQ(HexLower(Enc(Uint16Key, uint16_t{0x0102})), "0102");
  EXPECT_EQ(HexLower(Enc(Uint32Key, uint32_t{0x01020304})), "01020304");
  // A fixed width needs no end marker, so the non-terminal bytes equal the terminal ones.
  EXPECT_EQ(HexLower(EncNT(Int32Key, int32_t{-2})), "7ffffffe");

  auto d = Int64Key.Decode(Hex("7fffffffffffffff"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->first, 8u);
  EXPECT_EQ(d->second, -1);
  auto d32 = Int32Key.Decode(Hex("7ffffffe"));
  ASSERT_TRUE(d32);
  EXPECT_EQ(d32->second, -2);

  // Byte order is numeric order across the sign.
  EXPECT_LT(Enc(Int64Key, int64_t{-5}), Enc(Int64Key, int64_t{-1}));
  // The pair that straddles zero, 7fff... against 8000...; with the sign bit left as it was, -1
  // would start with ff and sort last. std::string compares its chars as unsigned, which is the
  // order meant here.
  EXPECT_LT(Enc(Int64Key, int64_t{-1}), Enc(Int64Key, int64_t{0}));
  EXPECT_LT(Enc(Int32Key, int32_t{-1}), Enc(Int32Key, int32_t{3}));
  EXPECT_EQ(Uint64Key.KeyType(), "uint64");
  EXPECT_EQ(Int32Key.KeyType(), "int32");
}

TEST(KeyCodecs, ShortBuffersAndFullConsumption) {
  struct Case {
    errors::Error err;
    std::string text;
  };
  // Whole messages are compared, so rewording an error in a codec means changing its row here. The
  // Uint32Value rows go through KeyToValue: three bytes fail in the key codec itself, six fail the
  // full consumption check. In 050102 the length byte claims 5 and only 2 bytes follow it.
  std::vector<Case> cases = {
      {Uint16Key.Decode(Hex("01")).error(), "collections: encoding error: invalid buffer size, wanted at least 2"},
      {Uint32Key.Decode(Hex("010203")).error(), "collections: encoding error: expected buffer of size 4"},
      {Uint64Key.Decode(Hex("0102")).error(), "collections: encoding error: wanted at least 8, got: 2"},
      {Int32Key.Decode(Hex("01")).error(), "collections: encoding error: invalid buffer size, wanted: 4"},
      {Int64Key.Decode(Hex("01")).error(), "collections: encoding error: invalid buffer size, wanted: 8"},
      {BoolKey.Decode("").error(), "collections: encoding error: wanted size to be at least 1"},
      {BoolKey.Decode(Hex("02")).error(), "collections: encoding error: invalid bool value: 2"},
      {Uint32Value.Decode(Hex("010203")).error(), "collections: encoding error: expected buffer of size 4"},
      {Uint32Value.Decode(Hex("010203040506")).error(),
       "collections: encoding error: was supposed to fully consume the key '010203040506', consumed 4 out of 6"},
      {BytesKey.DecodeNonTerminal(Hex("050102")).error(),
       "collections: encoding error: bytes key non terminal decoding isn't big enough, want at least: 5, got: 2"},
      {BytesKey.DecodeNonTerminal("").error(),
       "collections: encoding error: bytes key non terminal decoding cannot have an empty buffer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.Message(), c.text);
    EXPECT_TRUE(errors::Is(c.err, ErrEncoding)) << c.text;
  }
  // The same six bytes that Uint32Value refuses are fine for the key codec, which reads four and
  // leaves 0506 to whatever follows.
  auto six = Uint32Key.Decode(Hex("010203040506"));
  ASSERT_TRUE(six);
  EXPECT_EQ(six->first, 4u);
  EXPECT_EQ(six->second, 0x01020304u);
}

TEST(KeyCodecs, Strings) {
  EXPECT_EQ(Enc(StringKey, std::string()), "");
  // The lone delimiter tells an empty string apart from no bytes at all.
  EXPECT_EQ(HexLower(EncNT(StringKey, std::string())), "00");
  auto e = StringKey.DecodeNonTerminal(Hex("00"));
  ASSERT_TRUE(e);
  // The consumed count includes the delimiter although the value is empty.
  EXPECT_EQ(e->first, 1u);
  EXPECT_EQ(e->second, "");
  // The explicit length keeps the inner zero byte; built from the bare literal, the string would
  // stop after "a".
  std::string withNul("a\0b", 3);
  // The terminal form runs to the end of the buffer, so an inner zero byte is harmless there and
  // only the non-terminal form refuses it.
  EXPECT_EQ(Enc(StringKey, withNul), withNul);
  auto refused = codec::EncodeKeyNonTerminal(StringKey, withNul);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errors::Is(refused.error(), ErrEncoding));
  // The message holds the raw zero byte, so the expected text is joined from std::string pieces
  // instead of one literal that would end at it.
  EXPECT_EQ(refused.error().Message(),
            "collections: encoding error: string is not allowed to have the string delimiter (" + std::string(1, '\0') +
                ") in non terminal encodings of strings");
  auto noDelim = StringKey.DecodeNonTerminal("abc");
  ASSERT_FALSE(noDelim);
  EXPECT_EQ(noDelim.error().Message(),
            "collections: encoding error: not a valid non terminal buffer, no instances of the string delimiter " +
                std::string(1, '\0') + " found");
  // UTF-8 uses only bytes from 0x80 up inside multi-byte characters, so they cannot contain the
  // delimiter.
  const std::string utf8 = "\xc3\xa9\xe2\x82\xac";  // é€
  EXPECT_EQ(HexLower(EncNT(StringKey, utf8)), "c3a9e282ac00");
  EXPECT_EQ(StringKey.DecodeNonTerminal(Hex("c3a9e282ac00"))->second, utf8);
  // A non-terminal string sorts before its extensions.
  EXPECT_LT(EncNT(StringKey, std::string("ab")), EncNT(StringKey, std::string("abc")));
}

TEST(KeyCodecs, ByteStrings) {
  // 255 is the largest length that fits the single length byte, giving 1 + 255 = 256 bytes; the
  // 256-byte key below is the first one refused.
  Bytes b255(255, '\x07');
  Bytes nt = EncNT(BytesKey, b255);
  ASSERT_EQ(nt.size(), 256u);
  EXPECT_EQ(static_cast<unsigned char>(nt[0]), 0xFF);
  auto refused = codec::EncodeKeyNonTerminal(BytesKey, Bytes(256, 'x'));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errors::Is(refused.error(), ErrEncoding));
  EXPECT_EQ(refused.error().Message(),
            "collections: encoding error: bytes key non terminal size cannot exceed: 255, got: 256");
  EXPECT_EQ(HexLower(EncNT(BytesKey, Bytes())), "00");
  EXPECT_EQ(*BytesKey.EncodeJSON(Hex("010203")), "\"AQID\"");
  EXPECT_EQ(*BytesKey.DecodeJSON("\"AQID\""), Hex("010203"));
  // An empty byte string writes "" while null is also read as empty, so null does not survive a
  // round trip.
  EXPECT_EQ(*BytesKey.EncodeJSON(Bytes()), "\"\"");
  EXPECT_EQ(*BytesKey.DecodeJSON("null"), Bytes());
  // The slash and, below, the plus sign pin the standard base64 alphabet rather than the URL one.
  EXPECT_EQ(*BytesKey.EncodeJSON(Hex("ff")), "\"/w==\"");
  EXPECT_EQ(*BytesKey.DecodeJSON("\"/+8=\""), Hex("ffef"));
  EXPECT_FALSE(BytesKey.DecodeJSON("\"AQI\""));   // no padding
  EXPECT_FALSE(BytesKey.DecodeJSON("\"AQ=D\""));  // misplaced padding
  EXPECT_FALSE(BytesKey.DecodeJSON("\"A!==\""));
  EXPECT_EQ(BytesKey.Stringify(Hex("dead")), "hexBytes:dead");
  // Decoded bytes own their storage.
  std::string buf = Hex("0201020303");
  auto d = BytesKey.DecodeNonTerminal(buf);
  // Overwrites the source after decoding. A result that still pointed into buf would now show
  // zeros instead of 0102.
  buf.assign(buf.size(), '\0');
  EXPECT_EQ(d->second, Hex("0102"));
}

// Every length the short-copy paths distinguish (0..40, 255), through the
// bytes key both ways, the string key's non-terminal form and stored keys;
// expected bytes are plain concatenations of distinct bytes.
TEST(KeyCodecs, ByteStringLengths) {
  std::vector<size_t> lengths(41);
  for (size_t i = 0; i < lengths.size(); ++i) lengths[i] = i;
  lengths.push_back(255);
  for (size_t n : lengths) {
    Bytes b(n, '\0');
    // Even at n = 255 the bytes run from 1 to 255 and never wrap to zero.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>(i + 1);  // no zero: a valid string key
    EXPECT_EQ(Enc(BytesKey, b), b) << n;
    // The length byte is n itself, so 255 gives ff and 0 gives a lone 00.
    EXPECT_EQ(EncNT(BytesKey, b), Bytes(1, static_cast<char>(n)) + b) << n;
    EXPECT_EQ(EncNT(StringKey, std::string(b)), b + Bytes(1, '\0')) << n;
    EXPECT_EQ(*EncodeKeyWithPrefix("\x09", BytesKey, b), "\x09" + b) << n;
    detail::StoredKey k;  // on the stack up to 96 bytes, beyond on the heap
    // The call returns an error that tests false on success. With the one-byte prefix, lengths up
    // to 40 need at most 41 bytes, so only 255 goes past the 96-byte limit to the heap.
    ASSERT_FALSE(detail::EncodeStoredKey(k, "\x09", BytesKey, b));
    EXPECT_EQ(k.View(), "\x09" + b) << n;
    // Encodes into the same k again, so the second key must fully replace the first. The two-byte
    // prefix also shifts the key to another offset.
    ASSERT_FALSE(detail::EncodeStoredKey(k, "\x0a\x0b", StringKey, std::string(b)));
    EXPECT_EQ(k.View(), "\x0a\x0b" + b) << n;
  }
}

TEST(KeyCodecs, JSONForms) {
  // 70000 is above the uint16 limit of 65535. Range and syntax errors from the integer parser do
  // not wrap ErrEncoding, unlike those of the binary decoders.
  auto big = Uint16Key.DecodeJSON("\"70000\"");
  ASSERT_FALSE(big);
  EXPECT_FALSE(errors::Is(big.error(), ErrEncoding));
  // A bare JSON number is refused; integer keys must be quoted.
  EXPECT_FALSE(Uint16Key.DecodeJSON("5"));
  // Leading zeros are accepted, so several texts can read as one key, although EncodeJSON writes
  // only "7".
  EXPECT_EQ(*Uint16Key.DecodeJSON("\"007\""), 7);
  EXPECT_EQ(*Int64Key.DecodeJSON("\"+42\""), 42);
  EXPECT_EQ(*Int64Key.DecodeJSON("\"-42\""), -42);
  EXPECT_FALSE(Uint64Key.DecodeJSON("\"+42\""));
  EXPECT_FALSE(Uint64Key.DecodeJSON("\"-1\""));
  // Once the plus is stripped, "-1" would parse on its own; ParseIntegerJSON empties the digits in
  // that case so that two signs fail.
  EXPECT_FALSE(Int64Key.DecodeJSON("\"+-1\""));
  EXPECT_FALSE(Int64Key.DecodeJSON("\"\""));
  // null reads as the empty text, which has no digits and fails here. A string key takes the same
  // null as "" and a bool key takes it as false, as checked below.
  EXPECT_FALSE(Int64Key.DecodeJSON("null"));
  EXPECT_EQ(*Int64Key.EncodeJSON(-3), "\"-3\"");
  EXPECT_EQ(*Uint64Key.EncodeJSON(18446744073709551615ull), "\"18446744073709551615\"");
  EXPECT_EQ(*StringKey.EncodeJSON("a<b>&"), "\"a\\u003cb\\u003e\\u0026\"");
  EXPECT_EQ(*StringKey.DecodeJSON("null"), "");
  EXPECT_EQ(*BoolKey.EncodeJSON(true), "true");
  EXPECT_EQ(*BoolKey.DecodeJSON("false"), false);
  EXPECT_EQ(*BoolKey.DecodeJSON("null"), false);
  EXPECT_FALSE(BoolKey.DecodeJSON("\"true\""));
}

TEST(KeyCodecs, ValueAdapters) {
  EXPECT_EQ(HexLower(*Uint64Value.Encode(5)), "0000000000000005");
  EXPECT_EQ(Uint64Value.ValueType(), "uint64");
  EXPECT_EQ(HexLower(*BoolValue.Encode(true)), "01");
  // Zero bytes are a complete string value: the key codec consumes 0 out of 0, which passes the
  // full consumption check.
  EXPECT_EQ(*StringValue.Decode(""), "");

  // The alternative accepts only "x", so a result of 99 or the text "alternative failed" shows
  // that it ran.
  auto failing = codec::NewAltValueCodec(Uint64Value, [](BytesView b) -> errors::Result<uint64_t> {
    if (b == "x") return uint64_t{99};
    return errors::Fail(errors::New("alternative failed"));
  });
  // One byte is too short for a uint64, so the canonical codec fails and the alternative answers.
  // Eight bytes decode canonically and never reach the lambda, which would have refused them.
  EXPECT_EQ(*failing.Decode("x"), 99u);
  EXPECT_EQ(*failing.Decode(Hex("0000000000000002")), 2u);
  // When both decoders fail, the caller sees the alternative's error, not the canonical one.
  EXPECT_EQ(failing.Decode("yy").error().Message(), "alternative failed");
  EXPECT_EQ(failing.ValueType(), "uint64");

  auto untyped = codec::NewUntypedValueCodec(Uint64Value);
  EXPECT_EQ(untyped.ValueType(), "uint64");
  // The explicit uint64_t matters: std::any(1) would hold an int and be refused.
  EXPECT_EQ(HexLower(*untyped.Encode(std::any(uint64_t{1}))), "0000000000000001");
  auto wrong = untyped.Encode(std::any(std::string("a")));
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(errors::Is(wrong.error(), ErrEncoding));
  // Only the start is compared, because the text after "got " is a typeid name, which differs
  // between compilers.
  EXPECT_TRUE(wrong.error().Message().starts_with("collections: encoding error: expected value of type uint64, got "));
  EXPECT_EQ(std::any_cast<uint64_t>(*untyped.Decode(Hex("0000000000000003"))), 3u);
  EXPECT_EQ(*untyped.Stringify(std::any(uint64_t{9})), "9");

  auto named = Uint64Key.WithName("height");
  EXPECT_EQ(named.name, "height");
  EXPECT_EQ(named.codec->KeyType(), "uint64");
}

// A pair made from final part codecs calls them bound to their types; one
// made from codec handles calls them through the interface. Both give the
// same sizes, bytes and errors in both forms, absent parts included.
TEST(KeyCodecs, PairBoundPartsEncodeAsTheInterface) {
  using P = Pair<std::string, Bytes>;
  // Built from the concrete codecs, so the part types are known at compile time; the pair below
  // receives KeyCodecRef handles instead.
  const auto bound = NewPairKeyCodec(StringKey, BytesKey);
  const PairKeyCodec<std::string, Bytes> erased{codec::KeyCodecRef<std::string>(StringKey),
                                                codec::KeyCodecRef<Bytes>(BytesKey)};
  // The length is passed because the literal contains a zero byte. It counts every character, the
  // zero included, so editing the text means recounting it.
  const std::string delimiter = std::string(
      "collections: encoding error: string is not allowed to have the string delimiter (\0) in non terminal "
      "encodings of strings", 120);
  const std::string too_long = "collections: encoding error: bytes key non terminal size cannot exceed: 255, got: 256";
  struct Case {
    P key;
    // Hex of the bytes, or the error text after "!"; "~" is success with
    // bytes too long to list.
    std::string terminal, non_terminal;
  };
  // An absent part writes nothing, while an empty one still writes its marker: P() gives no bytes,
  // but an empty string with empty bytes gives 00, or 0000 when non-terminal. The 256-byte part
  // fits in last position and fails only where it needs a length byte.
  for (const Case& c : std::vector<Case>{
           {NewPair(std::string("ab"), Hex("0102")), "6162000102", "616200020102"},
           {P(std::string("ab"), std::nullopt), "616200", "616200"},
           {P(std::nullopt, Hex("ff")), "ff", "01ff"},
           {P(), "", ""},
           {NewPair(std::string(), Bytes()), "00", "0000"},
           {NewPair(std::string("a\0b", 3), Hex("01")), "!" + delimiter, "!" + delimiter},
           {NewPair(std::string("x"), Bytes(256, 'a')), "~", "!" + too_long},
       }) {
    for (const bool terminal : {true, false}) {
      const std::string& want = terminal ? c.terminal : c.non_terminal;
      const P& k = c.key;
      // Sizes are compared before encoding, so they must agree even for the rows whose encoding
      // fails.
      const size_t size = terminal ? bound.Size(k) : bound.SizeNonTerminal(k);
      EXPECT_EQ(size, terminal ? erased.Size(k) : erased.SizeNonTerminal(k));
      std::string a(size, '\0'), b(size, '\0');
      auto na = terminal ? bound.Encode(std::span<char>(a), k) : bound.EncodeNonTerminal(std::span<char>(a), k);
      auto nb = terminal ? erased.Encode(std::span<char>(b), k) : erased.EncodeNonTerminal(std::span<char>(b), k);
      if (want.starts_with("!")) {
        ASSERT_FALSE(na) << want;
        ASSERT_FALSE(nb) << want;
        EXPECT_EQ(na.error().Message(), want.substr(1));
        EXPECT_EQ(nb.error().Message(), want.substr(1));
        // A refused key has no bytes to compare, so the row ends after the error texts.
        continue;
      }
      ASSERT_TRUE(na) << na.error().Message();
      ASSERT_TRUE(nb) << nb.error().Message();
      // The returned count must equal the size computed beforehand, as both buffers were allocated
      // with exactly that many bytes.
      EXPECT_EQ(*na, size);
      EXPECT_EQ(*nb, size);
      EXPECT_EQ(a, b);
      if (want != "~") {
        EXPECT_EQ(HexLower(a), want) << terminal;
      }
    }
  }
}

TEST(KeyCodecs, PairAndTriple) {
  auto pc = NewPairKeyCodec(StringKey, Uint64Key);
  auto p = NewPair(std::string("ab"), uint64_t{1});
  // 2 bytes of text, 1 delimiter and 8 for the integer.
  EXPECT_EQ(pc.Size(p), 11u);
  EXPECT_EQ(HexLower(Enc(pc, p)), "6162000000000000000001");
  // A pair with only its first part encodes to 616200, the leading bytes of the full key above, so
  // it can serve as a prefix for all keys that share "ab".
  EXPECT_EQ(HexLower(Enc(pc, PairPrefix<std::string, uint64_t>("ab"))), "616200");
  auto d = pc.Decode(Hex("6162000000000000000001"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->first, 11u);
  EXPECT_EQ(d->second, p);
  EXPECT_EQ(pc.KeyType(), "Pair[string, uint64]");
  EXPECT_EQ(pc.Stringify(NewPair(std::string("abc"), uint64_t{5})), "(\"abc\", \"5\")");
  EXPECT_EQ(pc.Stringify(PairPrefix<std::string, uint64_t>("ab")), "(\"ab\", <nil>)");
  EXPECT_EQ(*pc.EncodeJSON(NewPair(std::string("ab"), uint64_t{5})), "[\"ab\",\"5\"]");
  // Elements past the second are ignored, while an array that is too short or a JSON object is
  // refused.
  EXPECT_EQ(*pc.DecodeJSON("[\"ab\",\"5\",\"ignored\"]"), NewPair(std::string("ab"), uint64_t{5}));
  EXPECT_FALSE(pc.DecodeJSON("[\"ab\"]"));
  EXPECT_FALSE(pc.DecodeJSON("{}"));

  auto bc = NewPairKeyCodec(BytesKey, StringKey);
  // As first part, the byte string carries its length 02 and then 0102; the string comes last and
  // has no delimiter, leaving 78.
  EXPECT_EQ(HexLower(Enc(bc, NewPair(Hex("0102"), std::string("x")))), "02010278");
  auto bad = bc.Decode(Hex("030102"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(),
            "collections: encoding error: bytes key non terminal decoding isn't big enough, want at least: 3, got: 2");
  // The limit of 255 depends on position: 256 bytes fail as the first part, while 300 bytes pass
  // as the last one.
  EXPECT_FALSE(codec::EncodeKey(bc, NewPair(Bytes(256, 'a'), std::string("x"))));
  EXPECT_TRUE(codec::EncodeKey(NewPairKeyCodec(StringKey, BytesKey), NewPair(std::string("x"), Bytes(300, 'a'))));
  // An absent byte string part writes null, unlike a present empty one, which would write "".
  EXPECT_EQ(*bc.EncodeJSON(Pair<Bytes, std::string>(std::nullopt, std::string("x"))), "[null,\"x\"]");

  auto tc = NewTripleKeyCodec(BytesKey, BytesKey, BytesKey);
  auto t = NewTriple(Hex("01"), Hex("02"), Hex("0304"));
  // The first two parts carry a length byte and the last does not: 01 01, 01 02, 0304. In
  // non-terminal form the last part gains its own length, 02.
  EXPECT_EQ(HexLower(Enc(tc, t)), "010101020304");
  EXPECT_EQ(HexLower(EncNT(tc, t)), "01010102020304");
  EXPECT_EQ(tc.KeyType(), "Triple[bytes,bytes,bytes]");
  auto td = tc.Decode(Hex("010101020304"));
  ASSERT_TRUE(td);
  // All six bytes are consumed, the last part having taken everything that the first two left.
  EXPECT_EQ(td->first, 6u);
  EXPECT_EQ(td->second, t);
  EXPECT_EQ(*tc.EncodeJSON(t), "[\"AQ==\",\"Ag==\",\"AwQ=\"]");
  EXPECT_EQ(*tc.DecodeJSON("[\"AQ==\",\"Ag==\",\"AwQ=\"]"), t);
}

}  // namespace
}  // namespace collections
