/*
 * Checks the Lodex codec against byte strings and JSON texts worked out outside it, so a change in
 * the wire form shows up as a mismatch. Small types that implement Shape and Object cover the
 * value kinds: a flat record, a nested one with a list and an Any, and a value held as raw bytes.
 * A fixture registers them in a new Codec for each test. Most tests encode a value, compare the
 * output and decode it into a second object; others feed malformed input and expect a refusal, or
 * check registration panics and the nesting bound.
 */
#include "framework/codec/lodex/lodex.h"

#include <gtest/gtest.h>

#include <sstream>

#include "framework/codec/types/any.h"
#include "framework/core/bytes.h"
#include "framework/errors/panic.h"

namespace framework::codec::lodex {
namespace {

using core::HexDecode;
using core::HexUpper;

class Shape {
 public:
  // The virtual destructor makes Shape polymorphic, which InterfaceOf relies on: it casts sideways
  // from Shape to Object with dynamic_cast and reads the dynamic type with typeid.
  virtual ~Shape() = default;
};

struct Leaf final : Shape, Object {
  uint64_t N = 0;
  std::string S;
  core::Bytes B;
  void LodexFields(Visitor& v) override {
    v.Uint64("n", N);
    v.String("s", S);
    // With omit_empty an empty b disappears from the JSON, while an empty s above is still written
    // as "s":"".
    v.Bytes("b", B, /*omit_empty=*/true);
  }
};

struct Node final : Shape, Object {
  uint32_t K = 0;
  Leaf Inline;
  std::vector<std::shared_ptr<const Shape>> Children;
  // Read only while Children is empty: true gives JSON null, false gives []. A list with elements
  // is written in full whatever the flag says.
  bool ChildrenNull = true;
  types::Any Packed;
  // The order of calls fixes the field numbers: k is 1, inline 2, children 3 and packed 4, hence
  // the keys 08, 12, 1A and 22 in the expected bytes. Moving a line changes the wire form.
  void LodexFields(Visitor& v) override {
    v.Uint32("k", K);
    v.Record("inline", Inline);
    // Elements are visited under an empty name because the list field already carries it. A null
    // pointer becomes a slot with present false, so absent children are allowed.
    v.ListOf("children", Children, [](Visitor& vis, std::shared_ptr<const Shape>& s) { vis.InterfaceOf<Shape>("", s); },
             &ChildrenNull);
    v.Any("packed", Packed);
  }
};

// A value whose Lodex form is its bytes, of exactly 2.
struct Pair final : Shape, Object {
  core::Bytes Raw;
  bool LodexBytesForm() const override { return true; }
  core::Bytes MarshalLodex() const override { return Raw; }
  // The size is tested before Raw is assigned, which keeps the value unchanged on refusal as
  // Object requires. Encoding makes no such test, so a Pair built by hand must be given its two
  // bytes.
  errors::Error UnmarshalLodex(core::BytesView b) override {
    if (b.size() != 2) return errors::New("pair needs 2 bytes");
    Raw = b;
    return {};
  }
};

// GoogleTest builds a new fixture for every test, so sealing the codec or adding a type in one
// test cannot affect another.
class LodexCodecTest : public ::testing::Test {
 protected:
  LodexCodecTest() {
    cdc.RegisterInterface<Shape>("Shape");
    cdc.RegisterConcrete(Concrete<Leaf>("Leaf"), "test/Leaf");
    cdc.RegisterConcrete(Concrete<Node>("Node"), "test/Node");
    cdc.RegisterConcrete(Concrete<Pair>("Pair"), "test/Pair");
  }
  Codec cdc;
};

// Expects well-formed hexadecimal text, since the decoded result is dereferenced without a check.
core::Bytes Hex(std::string_view h) { return *HexDecode(h); }

// Prefixes from tests/oracles/lodex_vectors.py (hashlib).
TEST(LodexCodec, NamePrefixes) {
  struct Case {
    const char* name;
    const char* disamb;
    const char* prefix;
  } cases[] = {
      {"olvenar/PubKeySecp256k1", "5E24BB", "4FD1BD68"},
      {"olvenar/PubKeyEd25519", "FE0FAE", "D7B975CB"},
      {"olvenar/PubKeyMultisigThreshold", "104F51", "89CD8C32"},
      {"halvoro-sdk/StdTx", "EAACB6", "74803E95"},
  };
  // PrefixOfName depends on the name alone, so no codec or registration is involved here.
  for (const auto& c : cases) {
    auto p = PrefixOfName(c.name);
    EXPECT_EQ(HexUpper(p.disamb), c.disamb) << c.name;
    EXPECT_EQ(HexUpper(p.prefix), c.prefix) << c.name;
  }
}

TEST_F(LodexCodecTest, RecordBytesByHand) {
  // An unregistered record is its fields alone; zero fields are left out.
  struct Plain final : Object {
    // Leaf is registered, yet a field of its concrete type is written without a prefix; only a
    // value behind an interface, or the outermost value, carries one.
    Leaf L;
    void LodexFields(Visitor& v) override { v.Record("l", L); }
  } plain;
  EXPECT_EQ(*cdc.MarshalBinaryBare(plain), "");
  plain.L.N = 300;
  plain.L.S = "hi";
  // 0A is field 1 with a length, 07 the size of the Leaf. Inside, 08 AC02 is n = 300 (44 + 2 *
  // 128) and 12 02 6869 is s = "hi"; the empty b is left out.
  EXPECT_EQ(HexUpper(*cdc.MarshalBinaryBare(plain)), "0A0708AC0212026869");

  // A registered value carries its prefix; list elements repeat the field
  // and an absent element is written empty.
  Node n;
  n.K = 1;
  auto leaf = std::make_shared<Leaf>();
  leaf->N = 5;
  auto pair = std::make_shared<Pair>();
  pair->Raw = "\x01\x02";
  n.Children = {leaf, nullptr, pair};
  auto c = std::make_shared<types::AnyCompat>();
  c->LodexBinary = "\xAB";
  n.Packed.SetCompat(c);
  // 9A10FFF5 | 08 01 | 1A 06 342C1BE7 08 05 | 1A 00 | 1A 07 <Pair prefix> 02 01 02 | 22 01 AB
  const std::string pair_prefix = HexUpper(PrefixOfName("test/Pair").prefix);
  // Inline is all zero, so field 2 is missing. The null child still needs its 1A00, or the later
  // children would move up one place. The first child's length 06 is 4 prefix bytes plus 08 05;
  // the Pair's 07 is 4 prefix bytes, the length 02 and two bytes.
  EXPECT_EQ(HexUpper(*cdc.MarshalBinaryBare(n)),
            "9A10FFF5" "0801" "1A06342C1BE70805" "1A00" "1A07" + pair_prefix + "020102" "2201AB");
  auto lp = cdc.MarshalBinaryLengthPrefixed(n);
  // Comparing a single byte works because the message is 28 bytes long; from 128 on the length
  // would take two varint bytes.
  EXPECT_EQ(static_cast<uint8_t>((*lp)[0]), lp->size() - 1);

  Node back;
  ASSERT_FALSE(cdc.UnmarshalBinaryBare(*cdc.MarshalBinaryBare(n), back));
  EXPECT_EQ(back.K, 1u);
  ASSERT_EQ(back.Children.size(), 3u);
  // A cast to a reference throws std::bad_cast when the prefix led to another type, so the cast
  // itself checks the decoded type.
  EXPECT_EQ(dynamic_cast<const Leaf&>(*back.Children[0]).N, 5u);
  EXPECT_EQ(back.Children[1], nullptr);
  EXPECT_EQ(dynamic_cast<const Pair&>(*back.Children[2]).Raw, "\x01\x02");
  // The decoder only keeps the packed bytes for the Any's owner to restore.
  ASSERT_TRUE(back.Packed.GetCompat() && back.Packed.GetCompat()->LodexBinary);
  EXPECT_EQ(*back.Packed.GetCompat()->LodexBinary, "\xAB");
}

TEST_F(LodexCodecTest, BinaryDecodingRefusesBadInput) {
  // The prefix of test/Node. Starting with it gets a case past the type check and on to the field
  // it is about.
  const std::string node = "9A10FFF5";
  struct Case {
    const char* what;
    std::string hex;
  } cases[] = {
      {"wrong prefix", "342C1BE7"},
      {"unknown prefix", "01020304"},
      {"too short for a prefix", "9A10"},
      {"truncated varint", node + "08"},
      {"length beyond the input", node + "12FF01"},
      {"huge declared length", node + "12FFFFFFFFFFFFFFFFFF01"},
      {"field out of order", node + "12020801" "0801"},
      {"repeated scalar field", node + "0801" "0802"},
      {"unknown field", node + "2A00"},
      {"wrong wire type", node + "0A00"},
      {"uint32 overflow", node + "0880808080 10"},
      {"interface of unknown prefix", node + "1A0401020304"},
      {"bytes value of the wrong size", node + "1A07" + HexUpper(PrefixOfName("test/Pair").prefix) + "03010203"},
      {"trailing bytes in a bytes value", node + "1A08" + HexUpper(PrefixOfName("test/Pair").prefix) + "02010203"},
  };
  for (auto& c : cases) {
    // The uint32 case holds a space for legibility, which must go before decoding. Its varint 80
    // 80 80 80 10 is 16 * 2^28 = 2^32, one more than the field can hold.
    std::erase(c.hex, ' ');
    Node n;
    // An errors::Error is true when it holds a failure, so EXPECT_TRUE here means that the input
    // was refused.
    EXPECT_TRUE(cdc.UnmarshalBinaryBare(Hex(c.hex), n)) << c.what;
  }
  Node n;
  EXPECT_TRUE(cdc.UnmarshalBinaryLengthPrefixed("", n));
  // The length says 5 but only the 4 prefix bytes follow.
  EXPECT_TRUE(cdc.UnmarshalBinaryLengthPrefixed(Hex("05" + node), n));
}

TEST_F(LodexCodecTest, NestingIsBounded) {
  // Nodes nested through their first child, each one level deeper.
  auto nest = [&](int levels) {
    core::Bytes inner;
    const core::Bytes prefix = PrefixOfName("test/Node").prefix;
    for (int i = 0; i < levels; ++i) {
      core::Bytes body = prefix;
      // The innermost node is its prefix alone, with all fields zero. Each further pass wraps the
      // previous result as the only child.
      if (!inner.empty()) {
        body.push_back(0x1A);
        // lengths stay below 2^14 for these depths
        if (inner.size() < 128) {
          body.push_back(static_cast<char>(inner.size()));
        } else {
          // Low seven bits first, with the continuation bit set: an inner size of 130 becomes 82
          // 01.
          body.push_back(static_cast<char>((inner.size() & 0x7f) | 0x80));
          body.push_back(static_cast<char>(inner.size() >> 7));
        }
        body += inner;
      }
      inner = body;
    }
    return inner;
  };
  Node ok;
  // A child lies inside both a list and an interface value, so one node may use up more than one
  // level. The two counts, 32 and 66, therefore keep well away from the exact limit.
  EXPECT_FALSE(cdc.UnmarshalBinaryBare(nest(kMaxDepth / 2), ok));
  Node deep;
  auto err = cdc.UnmarshalBinaryBare(nest(kMaxDepth + 2), deep);
  ASSERT_TRUE(err);
  // Matching the message makes sure that the depth bound stopped the decoder and not a wrongly
  // built length.
  EXPECT_NE(err.Message().find("nesting deeper than"), std::string::npos);
}

TEST_F(LodexCodecTest, JSONForm) {
  Node n;
  n.K = 7;
  n.Inline.N = 18446744073709551615u;
  n.Inline.S = "<a>";
  auto c = std::make_shared<types::AnyCompat>();
  // Only the JSON half of the slot is filled, as this test never encodes to binary.
  c->JSON = R"({"x":1})";
  n.Packed.SetCompat(c);
  // uint64 as a string, uint32 as a number, HTML escaped, omitted empty
  // bytes, a null list.
  const std::string want =
      R"({"type":"test/Node","value":{"k":7,"inline":{"n":"18446744073709551615","s":"\u003ca\u003e"},"children":null,"packed":{"x":1}}})";
  EXPECT_EQ(*cdc.MarshalJSON(n), want);

  auto pair = std::make_shared<Pair>();
  pair->Raw = "\xFF\x01";
  n.Children = {pair, nullptr};
  n.ChildrenNull = false;
  auto json = *cdc.MarshalJSON(n);
  EXPECT_NE(json.find(R"("children":[{"type":"test/Pair","value":"/wE="},null])"), std::string::npos) << json;

  Node back;
  ASSERT_FALSE(cdc.UnmarshalJSON(json, back));
  EXPECT_EQ(back.Inline.N, n.Inline.N);
  EXPECT_EQ(back.Inline.S, "<a>");
  ASSERT_EQ(back.Children.size(), 2u);
  EXPECT_EQ(dynamic_cast<const Pair&>(*back.Children[0]).Raw, "\xFF\x01");
  EXPECT_EQ(*back.Packed.GetCompat()->JSON, R"({"x":1})");

  // An empty list that is not null is written as [].
  Node empty;
  empty.Packed.SetCompat(c);
  // Children was never filled, so this flag alone turns null into [].
  empty.ChildrenNull = false;
  EXPECT_NE(cdc.MarshalJSON(empty)->find(R"("children":[])"), std::string::npos);

  EXPECT_EQ(*cdc.MarshalJSONIndent(*pair, "", "  "), "{\n  \"type\": \"test/Pair\",\n  \"value\": \"/wE=\"\n}");
}

TEST_F(LodexCodecTest, JSONDecodingRefusesBadInput) {
  const char* cases[] = {
      R"({"type":"test/Leaf","value":{}})",                          // another type
      R"({"value":{}})",                                             // no type
      R"({"type":"test/Node","value":{"k":4294967296}})",            // uint32 overflow
      R"({"type":"test/Node","value":{"k":"-1"}})",                  // not unsigned
      R"({"type":"test/Node","value":{"inline":{"b":"***"}}})",      // not base64
      R"({"type":"test/Node","value":{"inline":{"s":5}}})",          // not a string
      R"({"type":"test/Node","value":{"children":{}}})",             // not a list
      R"({"type":"test/Node","value":{"children":[{"type":"x/Y","value":null}]}})",  // unknown name
      R"({"type":"test/Node","value":{"children":[{"type":"test/Pair","value":"AQID"}]}})",  // 3 bytes
      R"({"type":"test/Node")",                                      // malformed
  };
  // Apart from the malformed last text, each case is valid JSON, so the refusal has to come from
  // the codec's checks of type names and field values.
  for (const char* c : cases) {
    Node n;
    EXPECT_TRUE(cdc.UnmarshalJSON(c, n)) << c;
  }
}

TEST_F(LodexCodecTest, BareAnyGivesTheCompatibilityError) {
  // Without LegacyLodex nothing fills the Any's slot.
  Node n;
  n.Packed.TypeUrl = "/halvoro.crypto.secp256k1.PubKey";
  // Both calls must return the same type for this braced list to compile, which holds because
  // core::Bytes and std::string are one type.
  for (auto r : {cdc.MarshalBinaryBare(n), cdc.MarshalJSON(n)}) {
    // A Result is true on success, the reverse of an Error, so here false is the expected failure.
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Message().find("this is likely because lodex is being used directly (instead of "
                                       "codec.LegacyLodex which is preferred)"),
              std::string::npos);
  }
  // Finding the text with rfind at position 0 tests that the message starts with it; the prefix
  // names the operation that failed.
  EXPECT_EQ(cdc.MarshalBinaryBare(n).error().Message().rfind("lodex binary marshal marshaling error for", 0), 0u);
  EXPECT_EQ(cdc.MarshalJSON(n).error().Message().rfind("JSON marshal marshaling error for", 0), 0u);
}

TEST_F(LodexCodecTest, RegistrationFaultsPanic) {
  // The first call repeats a type under a new name, the second a name with a new type, so each
  // uniqueness rule is tested by itself.
  EXPECT_THROW(cdc.RegisterConcrete(Concrete<Leaf>("Leaf"), "test/Other"), errors::Panic);
  struct Other final : Object {};
  EXPECT_THROW(cdc.RegisterConcrete(Concrete<Other>("Other"), "test/Leaf"), errors::Panic);
  EXPECT_THROW(cdc.RegisterInterface<Shape>("Shape"), errors::Panic);
  cdc.Seal();
  // Neither this type nor this name was registered successfully before, which leaves Seal as the
  // cause of the panic. Printing the table below still works, since it only reads.
  EXPECT_THROW(cdc.RegisterConcrete(Concrete<Other>("Other"), "test/Other"), errors::Panic);

  std::ostringstream table;
  ASSERT_FALSE(cdc.PrintTypes(table));
  EXPECT_NE(table.str().find("| Leaf | test/Leaf | 0x342C1BE7 |"), std::string::npos) << table.str();
}

// Signed integers, instants, hex-text bytes and an optional record.
struct Timed final : Object {
  int64_t I = 0;
  int32_t J = 0;
  // Set to the epoch explicitly, because a default core::Time is year 1 and would be written out
  // instead of being left out.
  core::Time T = core::Time::Unix(0, 0);
  core::Bytes H;
  std::shared_ptr<Leaf> Opt;
  void LodexFields(Visitor& v) override {
    v.Int64("i", I);
    v.Int32("j", J);
    v.Time("t", T);
    v.HexBytes("h", H);
    // The callback runs only when a present record is decoded, so Opt stays null otherwise. It
    // replaces the pointer before returning the new Leaf to be filled.
    v.Optional("opt", Opt.get(), [this]() -> Object& {
      Opt = std::make_shared<Leaf>();
      return *Opt;
    });
  }
};

// Bytes by hand: signed values are the varint of their 64-bit two's
// complement; an instant is {1 seconds, 2 nanos} from the Unix epoch.
TEST_F(LodexCodecTest, SignedTimesHexAndOptional) {
  struct Case {
    int64_t i;
    int32_t j;
    core::Time t;
    const char* h;
    bool opt;
    const char* bin;
    const char* json;
  } cases[] = {
      {0, 0, core::Time::Unix(0, 0), "", false, "", R"({"i":"0","j":0,"t":"1970-01-01T00:00:00Z","h":"","opt":null})"},
      {-1, -2, core::Time::Unix(1, 5), "DEAD", true,
       "08FFFFFFFFFFFFFFFFFF01" "10FEFFFFFFFFFFFFFFFF01" "1A0408011005" "2202DEAD" "2A020807",
       R"({"i":"-1","j":-2,"t":"1970-01-01T00:00:01.000000005Z","h":"DEAD","opt":{"n":"7","s":""}})"},
      // The zero time is year 1, a negative count of seconds.
      {300, 2147483647, core::Time(), "", false, "08AC02" "10FFFFFFFF07" "1A0B088092B8C398FEFFFFFF01",
       R"({"i":"300","j":2147483647,"t":"0001-01-01T00:00:00Z","h":"","opt":null})"},
  };
  // Timed is not registered, so its bytes start with a field key and its JSON has no type wrapper.
  // In the second case j = -2 takes ten bytes although it is an int32, as it is widened to 64 bits
  // first.
  for (const auto& c : cases) {
    Timed v;
    v.I = c.i;
    v.J = c.j;
    v.T = c.t;
    v.H = Hex(c.h);
    if (c.opt) {
      v.Opt = std::make_shared<Leaf>();
      v.Opt->N = 7;
    }
    EXPECT_EQ(HexUpper(*cdc.MarshalBinaryBare(v)), c.bin) << c.json;
    EXPECT_EQ(*cdc.MarshalJSON(v), c.json);
    // Decoding starts from the expected literals, not from the encoder's output, so an error
    // shared by both directions cannot hide.
    for (bool json : {false, true}) {
      Timed back;
      back.T = core::Time::Unix(99, 0);  // an absent instant reads as the epoch, not as what was there
      auto err = json ? cdc.UnmarshalJSON(c.json, back) : cdc.UnmarshalBinaryBare(Hex(c.bin), back);
      ASSERT_FALSE(err) << c.json << ": " << err.Message();
      EXPECT_EQ(back.I, c.i);
      EXPECT_EQ(back.J, c.j);
      EXPECT_EQ(back.T, c.t);
      EXPECT_EQ(HexUpper(back.H), c.h);
      ASSERT_EQ(back.Opt != nullptr, c.opt);
      if (c.opt) {
        EXPECT_EQ(back.Opt->N, 7u);
      }
    }
  }
  // Times are shown in UTC.
  Timed east;
  east.T = core::Time::Unix(0, 0).In(3600);
  EXPECT_EQ(*cdc.MarshalJSON(east), R"({"i":"0","j":0,"t":"1970-01-01T00:00:00Z","h":"","opt":null})");
}

TEST_F(LodexCodecTest, SignedAndTimeDecodingRefusesBadInput) {
  const char* binary[] = {
      "108080808008",              // 2^31 in an int32
      "1A07088083D1FFAF07",        // 10000-01-01
      "1A0B08FF91B8C398FEFFFFFF01",  // one second before year 1
      "1A06108094EBDC03",          // 10^9 nanoseconds
      "1A0210FF",                  // truncated nanoseconds
  };
  // In the first case 80 80 80 80 08 is 8 * 2^28 = 2^31, one above the int32 maximum. The instants
  // fail on the range of their seconds or nanoseconds, or on a varint that ends early.
  for (const char* b : binary) {
    Timed v;
    EXPECT_TRUE(cdc.UnmarshalBinaryBare(Hex(b), v)) << b;
  }
  const char* json[] = {
      R"({"j":2147483648})",
      R"({"i":"9223372036854775808"})",
      R"({"i":"1.5"})",
      R"({"i":"+1"})",
      R"({"t":"yesterday"})",
      R"({"t":"10000-01-01T00:00:00Z"})",
      R"({"t":5})",
      R"({"h":"ABC"})",
      R"({"h":"ZZ"})",
  };
  // The i value 9223372036854775808 is 2^63, one too many for int64. "+1" is refused for its form,
  // not its size, and "ABC" for its odd number of digits.
  for (const char* j : json) {
    Timed v;
    EXPECT_TRUE(cdc.UnmarshalJSON(j, v)) << j;
  }
  // Nor is a time outside the years 1 to 9999 written.
  Timed far;
  far.T = core::Time::Date(10000, 1, 1, 0, 0, 0, 0);
  EXPECT_FALSE(cdc.MarshalBinaryBare(far).has_value());
  EXPECT_FALSE(cdc.MarshalJSON(far).has_value());
}

}  // namespace
}  // namespace framework::codec::lodex
