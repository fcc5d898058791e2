// Maps, items, key sets and sequences over a real store branch.
#include <gtest/gtest.h>

#include "collections/map.h"
#include "collections/pair.h"
#include "collections/testing_fixture.h"
#include "framework/types/collections.h"
#include "framework/errors/panic.h"

namespace collections {
namespace {

using framework::core::HexDecode;
using framework::core::HexLower;

// Prefixes come from an integer or from text. 255 is the largest integer taken and becomes the
// single byte FF, while text is kept byte for byte.
TEST(Collections, PrefixValues) {
  EXPECT_EQ(NewPrefix(255).bytes(), "\xff");
  EXPECT_EQ(NewPrefix(std::string("ab")).bytes(), "ab");
  // One comparison refuses both values: 256 is just above the limit, and -1 turns into 4294967295
  // when converted to unsigned.
  for (int bad : {256, -1}) {
    try {
      (void)NewPrefix(bad);
      ADD_FAILURE() << bad;
    } catch (const errors::Panic& p) {
      EXPECT_EQ(p.text(), "invalid integer prefix value: must be between 0 and 255");
    }
  }
}

// Checks the raw bytes as well as the typed results, since the stored form must stay readable. An
// Error tests true when it holds a failure, so ASSERT_FALSE on Set means success; a Result tests
// true when it holds a value.
TEST(Collections, MapStoredBytesAndErrors) {
  testing::Fixture f;
  auto sb = f.Builder();
  auto m = NewMap(sb, 1, "m", StringKey, Uint64Value);
  auto s = NewMap(sb, 2, "s", Uint64Key, StringValue);
  ASSERT_TRUE(sb.Build());

  ASSERT_FALSE(m.Set(f.ctx, "k", 5));
  // The stored key is the prefix 01 followed by 6b, the letter k, with no terminator because the
  // string is the last part. The value 5 fills eight bytes, highest byte first, which keeps
  // numeric order when such bytes are compared.
  EXPECT_EQ(HexLower(*f.Store()->Get(*HexDecode("016b"))), "0000000000000005");
  EXPECT_EQ(*m.Get(f.ctx, "k"), 5u);
  EXPECT_TRUE(*m.Has(f.ctx, "k"));

  auto missing = m.Get(f.ctx, "zz");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(errors::Is(missing.error(), ErrNotFound));
  EXPECT_EQ(missing.error().Message(), "collections: not found: key 'zz' of type uint64");
  EXPECT_FALSE(m.Remove(f.ctx, "zz"));  // absent: no error

  // A present empty value is no absence.
  ASSERT_FALSE(s.Set(f.ctx, 1, ""));
  auto empty = s.Get(f.ctx, 1);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");

  // An undecodable stored value.
  f.Store()->Set(*HexDecode("016c"), std::string("abc"));
  auto bad = m.Get(f.ctx, "l");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(errors::Is(bad.error(), ErrEncoding));
  EXPECT_TRUE(bad.error().Message().starts_with("collections: encoding error: value decode: "));

  // A value that cannot be encoded writes nothing.
  auto sb2 = f.Builder();
  // A pair serves as the value here, so its first part is encoded in non-terminal form. The 256
  // bytes in that position are refused, and the check on 036b shows that the failure comes before
  // any write.
  auto refusing = NewMap(sb2, 3, "r", StringKey, codec::KeyToValueCodec(NewPairKeyCodec(BytesKey, StringKey)));
  auto err = refusing.Set(f.ctx, "k", NewPair(Bytes(256, 'a'), std::string("x")));
  ASSERT_TRUE(err);
  EXPECT_TRUE(errors::Is(err, ErrEncoding));
  EXPECT_TRUE(err.Message().starts_with("collections: encoding error: value encode: "));
  EXPECT_FALSE(f.Store()->Has(*HexDecode("036b")));
}

// Maps write their stored keys through the key codec bound to its type
// (NewMap with a final codec), through the interface (NewMapOf), and open
// the store through the service or through any accessor: the same bytes
// and errors each way.
TEST(Collections, StoredKeysAlikeOverEveryPath) {
  testing::Fixture f;
  using P = Pair<std::string, Bytes>;
  auto sb = f.Builder();
  auto bound = NewMap(sb, 1, "b", NewPairKeyCodec(StringKey, BytesKey), Uint64Value);
  auto erased = NewMapOf<P, uint64_t>(sb, 2, "e", codec::KeyCodecRef<P>(NewPairKeyCodec(StringKey, BytesKey)),
                                      codec::ValueCodecRef<uint64_t>(Uint64Value));
  ASSERT_TRUE(sb.Build());
  // The lambda is not a ServiceAccessor, so this map opens its store through the general accessor
  // call. It captures the fixture by reference, so f must outlive every map built from it.
  auto asb = NewSchemaBuilderFromAccessor([&f](const Context& ctx) { return f.service->OpenKVStore(ctx); });
  auto through_accessor = NewMap(asb, 3, "a", NewPairKeyCodec(StringKey, BytesKey), Uint64Value);
  ASSERT_TRUE(asb.Build());

  // The stored form is 61 62, a 00 that ends the string, then 01 02. The last part needs no
  // terminator.
  const P key = NewPair(std::string("ab"), Bytes("\x01\x02", 2));
  // The explicit length 3 keeps the embedded zero byte in the string. Since 00 marks the end of a
  // non-terminal string, such a key has to be refused.
  const P refused = NewPair(std::string("a\0b", 3), Bytes("\x01", 1));
  const std::vector<std::pair<const Map<P, uint64_t>*, std::string>> maps = {
      {&bound, "01"}, {&erased, "02"}, {&through_accessor, "03"}};
  for (const auto& [m, prefix] : maps) {
    ASSERT_FALSE(m->Set(f.ctx, key, 7)) << prefix;
    EXPECT_EQ(HexLower(f.Store()->Get(*HexDecode(prefix + "6162000102")).value_or("")), "0000000000000007") << prefix;
    // The fallback given to value_or is a wrong answer in each of these checks, so an error shows
    // up as a failed expectation instead of an access to a missing value. That is why Has falls
    // back to false here and to true after Remove.
    EXPECT_EQ(m->Get(f.ctx, key).value_or(0), 7u) << prefix;
    EXPECT_TRUE(m->Has(f.ctx, key).value_or(false)) << prefix;
    ASSERT_FALSE(m->Remove(f.ctx, key)) << prefix;
    EXPECT_FALSE(m->Has(f.ctx, key).value_or(true)) << prefix;
    const auto err = m->Set(f.ctx, refused, 1);
    ASSERT_TRUE(err) << prefix;
    EXPECT_TRUE(errors::Is(err, ErrEncoding)) << prefix;
    EXPECT_TRUE(err.Message().starts_with("collections: encoding error: key encode: collections: encoding error: "
                                          "string is not allowed"))
        << err.Message();
  }
}

// A text codec whose stack path takes texts of up to four bytes only.
class ShortOnStack final : public codec::ValueCodec<std::string>, public codec::HasEncodeTo<std::string> {
 public:
  errors::Result<std::string> Decode(BytesView b) const override { return std::string(b); }
  errors::Result<std::string> DecodeJSON(std::string_view j) const override { return std::string(j); }
  errors::Result<Bytes> Encode(const std::string& v) const override { return v; }
  errors::Result<std::string> EncodeJSON(const std::string& v) const override { return v; }
  std::string Stringify(const std::string& v) const override { return v; }
  std::string ValueType() const override { return "short"; }
  // nullopt declines the value and leaves buf untouched; the caller then has to use Encode. Both
  // sizes are checked before the copy, because std::copy does not check the end of buf.
  std::optional<size_t> EncodeTo(std::span<char> buf, const std::string& v) const override {
    if (v.size() > 4 || v.size() > buf.size()) return std::nullopt;
    std::copy(v.begin(), v.end(), buf.begin());
    return v.size();
  }
};

// Values written from the map's stack buffer are the codec's Encode bytes;
// a value the stack path declines goes through Encode.
TEST(Collections, StackEncodedValuesAreTheEncodeBytes) {
  testing::Fixture f;
  auto sb = f.Builder();
  auto ints = NewMap(sb, 1, "i", Uint64Key, framework::types::IntValue);
  auto texts = NewMap(sb, 2, "t", Uint64Key, ShortOnStack());
  ASSERT_TRUE(sb.Build());
  // 2^256 - 1: the widest text, 78 digits.
  const auto max = framework::math::NewIntFromString("0x" + std::string(64, 'f')).first;
  // Covers a default-constructed Int beside an explicit zero, a negative number, and the largest
  // magnitude with both signs.
  const std::vector<framework::math::Int> values = {framework::math::Int(), framework::math::NewInt(0),
                                                    framework::math::NewInt(-5), framework::math::NewInt(123456789),
                                                    max, max.Neg()};
  for (uint64_t i = 0; i < values.size(); ++i) {
    ASSERT_FALSE(ints.Set(f.ctx, i, values[i]));
    // The key is built without the map, from prefix 01 and the index, so the stored bytes can be
    // compared with what Encode returns directly.
    const auto stored = f.Store()->Get(*EncodeKeyWithPrefix("\x01", Uint64Key, i));
    ASSERT_TRUE(stored.has_value()) << i;
    EXPECT_EQ(*stored, *framework::types::IntValue.Encode(values[i])) << i;
  }
  // Lengths 0 and 4 fit the limit of ShortOnStack, while 5 and 200 exceed it and need the
  // fallback. Each length also serves as the key, so no entry overwrites another.
  for (const std::string& v : std::vector<std::string>{"", "abcd", "abcde", std::string(200, 'x')}) {
    ASSERT_FALSE(texts.Set(f.ctx, v.size(), v));
    EXPECT_EQ(texts.Get(f.ctx, v.size()).value_or("<absent>"), v);
  }
}

// These three kinds share one store and are kept apart by their prefix bytes. The test follows
// each from its unset state through writes and checks the raw entries.
TEST(Collections, ItemKeySetSequence) {
  testing::Fixture f;
  auto sb = f.Builder();
  auto item = NewItem(sb, 0, "item", StringValue);
  auto set = NewKeySet(sb, 1, "set", Uint64Key);
  auto seq = NewSequence(sb, 2, "seq");
  auto seqBad = NewSequence(sb, 3, "seq_bad");
  ASSERT_TRUE(sb.Build());

  auto unset = item.Get(f.ctx);
  ASSERT_FALSE(unset);
  EXPECT_TRUE(errors::Is(unset.error(), ErrNotFound));
  // The item has no key of its own, so the message shows the text its key codec gives, no_key.
  EXPECT_EQ(unset.error().Message(), "collections: not found: key 'no_key' of type string");
  EXPECT_FALSE(*item.Has(f.ctx));
  EXPECT_FALSE(item.Remove(f.ctx));
  ASSERT_FALSE(item.Set(f.ctx, "v"));
  // The item codec adds no bytes, so the whole stored key is the prefix byte 00. It is built with
  // a count because the literal "\0" converted to a string would be empty.
  EXPECT_EQ(*f.Store()->Get(std::string(1, '\0')), "v");

  ASSERT_FALSE(set.Set(f.ctx, 7));
  auto member = f.Store()->Get(*HexDecode("010000000000000007"));
  ASSERT_TRUE(member.has_value());
  // Membership lies in the key alone. The entry must exist with an empty value, so has_value is
  // checked first to tell that from an absent key.
  EXPECT_EQ(*member, "");
  EXPECT_TRUE(*set.Has(f.ctx, 7));
  EXPECT_FALSE(set.Remove(f.ctx, 7));
  // Removing a member that is already gone is not an error.
  EXPECT_FALSE(set.Remove(f.ctx, 7));
  EXPECT_FALSE(*set.Has(f.ctx, 7));

  // Peek reads without advancing, so the first Next still returns 0. Next returns the current
  // number and stores the following one: after Set to 10 it returns 10 and leaves 11, stored as 0b
  // in the last byte.
  EXPECT_EQ(*seq.Peek(f.ctx), 0u);
  EXPECT_EQ(*seq.Next(f.ctx), 0u);
  EXPECT_EQ(*seq.Next(f.ctx), 1u);
  EXPECT_EQ(*seq.Next(f.ctx), 2u);
  ASSERT_FALSE(seq.Set(f.ctx, 10));
  EXPECT_EQ(*seq.Next(f.ctx), 10u);
  EXPECT_EQ(*seq.Peek(f.ctx), 11u);
  EXPECT_EQ(HexLower(*f.Store()->Get(*HexDecode("02"))), "000000000000000b");

  // Nine bytes are one more than a uint64 takes, so Peek reports an encoding error rather than
  // reading the first eight.
  f.Store()->Set(*HexDecode("03"), std::string(9, '\0'));
  auto nine = seqBad.Peek(f.ctx);
  ASSERT_FALSE(nine);
  EXPECT_TRUE(errors::Is(nine.error(), ErrEncoding));
}

// Both sets hold a member whose stored value is the stray byte 78, the letter x. Only the strict
// set looks at it, and only when the value is read: opening the iterator still succeeds.
TEST(Collections, KeySetValueChecks) {
  testing::Fixture f;
  auto sb = f.Builder();
  auto strict = NewKeySet(sb, 1, "strict", Uint64Key);
  auto lax = NewKeySet(sb, 2, "lax", Uint64Key, {WithKeySetUncheckedValue()});
  ASSERT_TRUE(sb.Build());
  f.Store()->Set(*HexDecode("010000000000000001"), std::string("x"));
  f.Store()->Set(*HexDecode("020000000000000001"), std::string("x"));
  auto it = strict.Iterate(f.ctx);
  ASSERT_TRUE(it);
  // AsMap gives access to the value, which a key set otherwise has no use for.
  auto v = strict.AsMap().Iterate(f.ctx)->Value();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().Message(), "collections: encoding error: invalid value, wanted an empty non-nil byte slice, got: 78");
  EXPECT_TRUE(lax.AsMap().Iterate(f.ctx)->Value());
  // Writes stay zero-length.
  ASSERT_FALSE(lax.Set(f.ctx, 2));
  EXPECT_EQ(*f.Store()->Get(*HexDecode("020000000000000002")), "");
}

// Changes a local copy of the prefix, then checks that the collection found through the schema and
// the map itself still report 09. The handle from the schema also names its value type without
// knowing the map's C++ type.
TEST(Collections, CollectionPrefixIsACopy) {
  testing::Fixture f;
  auto sb = f.Builder();
  auto m = NewMap(sb, 9, "m", Uint64Key, Uint64Value);
  auto schema = sb.Build();
  ASSERT_TRUE(schema);
  auto c = *schema->GetCollection("m");
  Bytes p = c->GetPrefix();
  p[0] = 'x';
  EXPECT_EQ(c->GetPrefix(), "\x09");
  EXPECT_EQ(m.GetPrefix(), "\x09");
  EXPECT_EQ(c->ValueCodec().ValueType(), "uint64");
  EXPECT_FALSE(c->IsSecondaryIndex());
}

}  // namespace
}  // namespace collections
