// The module codec: the logical schema of a module's collections and the
// decoding of its raw store writes.
#include "collections/module_codec.h"

#include <gtest/gtest.h>

#include "collections/indexes/testing_bank.h"
#include "collections/map.h"
#include "framework/codec/collections.h"
#include "framework/codec/proto_json.h"
#include "framework/codec/types/interface_registry.h"
#include "testpb/testpb.pb.h"

namespace collections {
namespace {

using framework::math::NewInt;
using schema::Value;
using schema::ValueList;
using testing::Addr;

// Gives success a text of its own, so an unexpected success shows up as a readable mismatch.
std::string Msg(const errors::Error& e) { return e ? e.Message() : std::string("<ok>"); }

framework::codec::ProtoCodec Cdc() { return framework::codec::ProtoCodec(framework::codec::types::NewInterfaceRegistry()); }

// The callback returns true to go on to the next type, the reverse of Map::Walk, where true stops.
std::vector<std::string> ObjectNames(const schema::ModuleSchema& s) {
  std::vector<std::string> out;
  s.StateObjectTypes([&](const schema::StateObjectType& t) {
    out.push_back(t.Name);
    return true;
  });
  return out;
}

// Checks the bank fixture's schema by type names, by one looked-up type and as full JSON, then
// builds it again with retained deletions.
TEST(ModuleCodec, FixtureSchema) {
  testing::Bank b;
  auto mc = b.schema.ModuleCodec();
  ASSERT_TRUE(mc) << mc.error().Message();
  // The reverse-pair key set is a secondary index and left out; the unique
  // index's map is not.
  EXPECT_EQ(ObjectNames(mc->Schema),
            (std::vector<std::string>{"account_by_number", "accounts", "balances", "next_number", "params"}));
  const auto* balances = mc->Schema.LookupStateObjectType("balances");
  ASSERT_TRUE(balances);
  // Both names come from the pair's key codec. The address has kind string because its schema
  // value is its JSON text.
  EXPECT_EQ(balances->KeyFields,
            (std::vector<schema::Field>{{"address", schema::StringKind}, {"denom", schema::StringKind}}));
  // Even a sequence or an item has a key field: it is unnamed in the codec, so it gets the default
  // "key", and its kind is string because the empty key is written as JSON. With no enums found,
  // enum_types is null and not an empty list.
  EXPECT_EQ(*mc->Schema.MarshalJSON(),
            R"({"object_types":[)"
            R"({"name":"account_by_number","key_fields":[{"name":"key","kind":"uint64"}],"value_fields":[{"name":"value","kind":"string"}]},)"
            R"({"name":"accounts","key_fields":[{"name":"key","kind":"string"}],"value_fields":[{"name":"value","kind":"uint64"}]},)"
            R"({"name":"balances","key_fields":[{"name":"address","kind":"string"},{"name":"denom","kind":"string"}],"value_fields":[{"name":"value","kind":"string"}]},)"
            R"({"name":"next_number","key_fields":[{"name":"key","kind":"string"}],"value_fields":[{"name":"value","kind":"uint64"}]},)"
            R"({"name":"params","key_fields":[{"name":"key","kind":"string"}],"value_fields":[{"name":"value","kind":"string"}]}],)"
            R"("enum_types":null})");

  // Retained deletions for the named collection only; unknown names ignored.
  auto retained = b.schema.ModuleCodec({{"accounts", "nope"}});
  ASSERT_TRUE(retained);
  retained->Schema.StateObjectTypes([](const schema::StateObjectType& t) {
    // Checks both directions: the flag must be set on accounts and clear on the other four types.
    EXPECT_EQ(t.RetainDeletions, t.Name == "accounts") << t.Name;
    return true;
  });
}

// Feeds the decoder store keys built by hand, from a full success through partial failures to keys
// that belong to no collection.
TEST(ModuleCodec, DecodesWrites) {
  testing::Bank b;
  auto mc = b.schema.ModuleCodec();
  ASSERT_TRUE(mc);
  auto addr = Addr(1);
  const std::string addrJSON = addr.MarshalJSON();
  // 02 is the prefix of balances and 0x14 the length of the 20-byte address after it. The denom
  // comes last, so it needs no length and runs to the end of the key.
  const Bytes balanceKey = Bytes("\x02\x14", 2) + addr.Bytes() + "atom";

  // Uses EXPECT_EQ because the fatal ASSERT_EQ can't be used in a lambda that returns a value.
  auto one = [&](schema::KeyValueUpdate u) {
    auto r = mc->KVDecoder(u);
    EXPECT_EQ(r.updates.size(), 1u);
    return r;
  };
  auto set = one({balanceKey, "17"});
  EXPECT_FALSE(set.err);
  // The stored text 17 comes out as a JSON string, so the quotes are part of the expected value.
  EXPECT_EQ(set.updates[0], (schema::StateObjectUpdate{"balances", ValueList{addrJSON, "atom"}, "\"17\""}));
  // An empty error means that the update fits the kinds the schema declares.
  EXPECT_FALSE(mc->Schema.ValidateObjectUpdate(set.updates[0]));

  // A removal: Delete set, the value bytes not read.
  auto del = one({balanceKey, "not an int", true});
  EXPECT_FALSE(del.err);
  EXPECT_EQ(del.updates[0], (schema::StateObjectUpdate{"balances", ValueList{addrJSON, "atom"}, Value(), true}));

  // Undecodable value: the type and the key beside the error.
  auto badValue = one({balanceKey, "zz"});
  EXPECT_TRUE(badValue.err);
  EXPECT_EQ(badValue.updates[0], (schema::StateObjectUpdate{"balances", ValueList{addrJSON, "atom"}}));
  // Undecodable key (a length byte past the end): the type alone.
  auto badKey = one({Bytes("\x02\x30\x01", 3), "1"});
  // With the prefix stripped, 30 01 is left: the length byte 0x30 asks for 48 bytes and only one
  // follows.
  EXPECT_EQ(Msg(badKey.err),
            "collections: encoding error: bytes key non terminal decoding isn't big enough, want at least: 48, got: 1");
  EXPECT_EQ(badKey.updates[0], schema::StateObjectUpdate{"balances"});

  // Item and sequence keys are the empty record.
  auto item = one({Bytes("\x06"), "p"});
  // An item's stored key is the prefix alone, so the key decoder is given zero bytes here and must
  // accept them.
  EXPECT_EQ(item.updates[0], (schema::StateObjectUpdate{"params", "{}", "p"}));
  // The explicit length 8 is needed because the literal starts with zero bytes, which would
  // otherwise end the string at once. The bytes are big-endian, so the counter is 7.
  auto seq = one({Bytes("\x05"), Bytes("\0\0\0\0\0\0\0\x07", 8)});
  EXPECT_EQ(seq.updates[0], (schema::StateObjectUpdate{"next_number", "{}", uint64_t{7}}));

  // Prefixes of no included collection: nothing, no error.
  for (const Bytes& key : {Bytes("\x03") + "atom", Bytes("\x07\x01"), Bytes("\x00", 1), Bytes()}) {
    // 07 01 steps back to 06, which does not begin it; 00 and the empty key sort before the
    // prefixes, so the walk in DecodeKV never starts.
    auto r = mc->KVDecoder({key, ""});
    // No update and no error together mean "not ours", so a caller can pass in writes without
    // filtering them first.
    EXPECT_TRUE(r.updates.empty());
    EXPECT_FALSE(r.err);
  }
}

// Puts an item, two maps and a key set into one schema, checks where their field names come from,
// then decodes a write to three of them.
TEST(ModuleCodec, CollectionKindsAndNames) {
  testing::Fixture f;
  auto sb = f.Builder();
  auto cdc = Cdc();
  // Each constructor registers its collection in sb, and the number given is the first byte of the
  // stored keys used further down.
  auto item = NewItem(sb, 0x01, "config", framework::codec::CollValue<testpb::MsgSend>(cdc));
  // WithName replaces the default "key" with "id"; the value codec is left unnamed and so falls
  // back to "value".
  auto ids = NewMap(sb, 0x02, "ids", Uint64Key.WithName("id"), BytesValue);
  auto names = NewKeySet(sb, 0x03, "names", StringKey);
  auto triples = NewMap(sb, 0x04, "triples", NewNamedTripleKeyCodec("n", Uint32Key, "on", BoolKey, "s", StringKey),
                        Int64Value.WithName("amount"));
  auto schema = sb.Build();
  ASSERT_TRUE(schema);
  auto mc = schema->ModuleCodec();
  ASSERT_TRUE(mc) << mc.error().Message();
  EXPECT_EQ(ObjectNames(mc->Schema), (std::vector<std::string>{"config", "ids", "names", "triples"}));
  using schema::Field;
  // Copies the two field lists. The name must be one in the schema, since the looked-up pointer is
  // used unchecked.
  auto fields = [&](const char* n) {
    const auto* t = mc->Schema.LookupStateObjectType(n);
    return std::pair(t->KeyFields, t->ValueFields);
  };
  // A message value has the single kind string, as it is shown as JSON text and not split into its
  // fields.
  EXPECT_EQ(fields("config"), std::pair(std::vector<Field>{{"key", schema::StringKind}},
                                        std::vector<Field>{{"value", schema::StringKind}}));
  EXPECT_EQ(fields("ids"), std::pair(std::vector<Field>{{"id", schema::Uint64Kind}},
                                     std::vector<Field>{{"value", schema::BytesKind}}));
  // A key set still has a value field, although its stored values are empty.
  EXPECT_EQ(fields("names"), std::pair(std::vector<Field>{{"key", schema::StringKind}},
                                       std::vector<Field>{{"value", schema::StringKind}}));
  // Each part of the triple gives one key field, in key order, under the name given to that part.
  EXPECT_EQ(fields("triples"),
            std::pair(std::vector<Field>{{"n", schema::Uint32Kind}, {"on", schema::BoolKind}, {"s", schema::StringKind}},
                      std::vector<Field>{{"amount", schema::Int64Kind}}));
  // Without names the parts' fields are unnamed (a module schema refuses them).
  auto ts = NewTripleKeyCodec(Uint32Key, BoolKey, StringKey).SchemaCodec();
  ASSERT_TRUE(ts);
  EXPECT_EQ(ts->Fields, (std::vector<Field>{{"", schema::Uint32Kind}, {"", schema::BoolKind}, {"", schema::StringKind}}));
  (void)triples;

  testpb::MsgSend send;
  send.set_from_address("a");
  auto bytes = *cdc.Marshal(&send);
  auto r = mc->KVDecoder({Bytes("\x01"), bytes});
  ASSERT_EQ(r.updates.size(), 1u);
  EXPECT_EQ(r.updates[0].Key, Value("{}"));
  // The stored bytes are binary protobuf but the update holds JSON; the expected text is computed,
  // so the test does not fix the JSON layout.
  EXPECT_EQ(r.updates[0].Value, Value(*framework::codec::ProtoMarshalJSON(send)));
  // After the prefix 02 come seven zero bytes and 09, which is the eight-byte big-endian form of
  // 9.
  auto ir = mc->KVDecoder({Bytes("\x02") + Bytes(7, '\0') + "\x09", "\x01\x02"});
  ASSERT_EQ(ir.updates.size(), 1u);
  EXPECT_EQ(ir.updates[0], (schema::StateObjectUpdate{"ids", uint64_t{9}, schema::ByteString{"\x01\x02"}}));
  EXPECT_FALSE(mc->Schema.ValidateObjectUpdate(ir.updates[0]));
  auto kr = mc->KVDecoder({Bytes("\x03") + "x", ""});
  ASSERT_EQ(kr.updates.size(), 1u);
  // The zero-length value decodes to the empty record, written as "{}" like an item's key.
  EXPECT_EQ(kr.updates[0], (schema::StateObjectUpdate{"names", "x", "{}"}));
}

// Composite keys refused at three stages: when the module schema is compiled, when a collection's
// codec is made, and in the key codec itself.
TEST(ModuleCodec, CompositeKeyFailures) {
  {
    testing::Fixture f;
    auto sb = f.Builder();
    NewMap(sb, 0x01, "balances", NewPairKeyCodec(framework::types::AccAddressKey, StringKey), framework::types::IntValue);
    auto mc = sb.Build()->ModuleCodec();
    ASSERT_FALSE(mc);
    // The unnamed pair still supplies a list of empty names, which EnsureFieldNames copies over
    // the fields instead of using "key1" and "key2". The schema then refuses the first of them.
    EXPECT_EQ(mc.error().Message(),
              "invalid key field \"\" in type \"balances\": field name cannot be empty, might be missing the named key "
              "codec");
  }
  {
    testing::Fixture f;
    auto sb = f.Builder();
    auto pair = NewNamedPairKeyCodec("a", StringKey, "b", StringKey);
    // Gives one name to the pair as a whole. Such a name suits a key with a single field, and this
    // pair has two.
    NewMap(sb, 0x01, "pairs", codec::NamedKeyCodec<Pair<std::string, std::string>>(pair, "ab"), StringValue);
    auto mc = sb.Build()->ModuleCodec();
    ASSERT_FALSE(mc);
    EXPECT_EQ(mc.error().Message(), "expected exactly one field to be named, got 2");
  }
  // Each part of a composite key must give exactly one field; the inner pair gives two, so this
  // fails before any collection is involved.
  auto nested = NewPairKeyCodec(NewPairKeyCodec(StringKey, StringKey), StringKey).SchemaCodec();
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().Message(),
            "error getting key1 field: key schema in composite key has more than one field, got [{ string false } { "
            "string false }]");
}

// Takes pairs and triples to their schema values and back, then checks which malformed values are
// refused and with what text.
TEST(ModuleCodec, CompositeSchemaForms) {
  auto pc = NewNamedPairKeyCodec("address", framework::types::AccAddressKey, "n", Uint64Key).SchemaCodec();
  ASSERT_TRUE(pc);
  auto p = NewPair(Addr(2), uint64_t{5});
  auto v = codec::ToSchemaValue(*pc, p);
  ASSERT_TRUE(v);
  // One list entry for each part, in key order: the address as JSON text, the number as a plain
  // uint64.
  EXPECT_EQ(*v, Value(ValueList{Addr(2).MarshalJSON(), uint64_t{5}}));
  EXPECT_EQ(*pc->FromSchemaType(*v), p);
  // An absent part converts as its zero value.
  EXPECT_EQ(*codec::ToSchemaValue(*pc, PairPrefix<framework::types::AccAddress, uint64_t>(Addr(2))),
            Value(ValueList{Addr(2).MarshalJSON(), uint64_t{0}}));
  struct Case {
    Value in;
    std::string err;
  };
  // The length is checked before the parts, and int64 is not converted to uint64 even for a value
  // that fits. The wording tells the path taken: "expected type uint64" comes from a part with a
  // kind of its own, "expected string" from one that goes through JSON.
  const std::vector<Case> pairCases = {
      {ValueList{"a", "b", "c"}, "expected slice of length 2, got []any"},
      {"a", "expected slice of length 2, got string"},
      {ValueList{Addr(2).MarshalJSON(), int64_t{5}}, "expected type uint64, got int64"},
      {ValueList{uint64_t{1}, uint64_t{5}}, "expected string, got uint64"},
  };
  for (const auto& c : pairCases) EXPECT_EQ(Msg(pc->FromSchemaType(c.in).error()), c.err) << c.err;

  auto tc = NewNamedTripleKeyCodec("a", StringKey, "b", BytesKey, "c", framework::types::AccAddressKey).SchemaCodec();
  ASSERT_TRUE(tc);
  EXPECT_EQ(tc->Fields, (std::vector<schema::Field>{{"a", schema::StringKind}, {"b", schema::BytesKind}, {"c", schema::StringKind}}));
  auto t = NewTriple(std::string("x"), Bytes("\x01"), Addr(3));
  auto tv = codec::ToSchemaValue(*tc, t);
  ASSERT_TRUE(tv);
  // The bytes part is a ByteString, a type apart from string, so the two kinds can't be confused.
  EXPECT_EQ(*tv, Value(ValueList{"x", schema::ByteString{"\x01"}, Addr(3).MarshalJSON()}));
  EXPECT_EQ(*tc->FromSchemaType(*tv), t);
  // The last case shows that plain text is not accepted for a bytes part.
  const std::vector<Case> tripleCases = {
      {ValueList{"x", "y"}, "expected slice of length 3, got []any"},
      {ValueList{uint32_t{1}, schema::ByteString{}, Addr(3).MarshalJSON()}, "expected type string, got uint32"},
      {ValueList{"x", "raw", Addr(3).MarshalJSON()}, "expected type []byte, got string"},
  };
  for (const auto& c : tripleCases) EXPECT_EQ(Msg(tc->FromSchemaType(c.in).error()), c.err) << c.err;
}

// Types with no schema kind of their own become one string field holding their JSON; a type that
// already is a schema kind passes through unchanged.
TEST(ModuleCodec, FallbackJSONRoundTrips) {
  auto ic = codec::FallbackSchemaCodec<framework::math::Int>();
  // The codec leaves the field unnamed; EnsureFieldNames fills the name in when the collection's
  // codec is made.
  EXPECT_EQ(ic.Fields, (std::vector<schema::Field>{{"", schema::StringKind}}));
  EXPECT_EQ(*ic.ToSchemaType(NewInt(-42)), Value("\"-42\""));
  EXPECT_EQ(*ic.FromSchemaType(Value("\"-42\"")), NewInt(-42));
  EXPECT_EQ(Msg(ic.FromSchemaType(Value(int64_t{1})).error()), "expected string, got int64");
  auto nk = codec::FallbackSchemaCodec<NoKey>();
  EXPECT_TRUE(nk.FromSchemaType(Value("{}")));
  // The text is really parsed: an array is valid JSON but not an empty record.
  EXPECT_FALSE(nk.FromSchemaType(Value("[]")));
  auto mc = codec::FallbackSchemaCodec<testpb::MsgSend>();
  testpb::MsgSend m;
  m.set_to_address("b");
  auto j = mc.ToSchemaType(m);
  ASSERT_TRUE(j);
  EXPECT_EQ(mc.FromSchemaType(*j)->to_address(), "b");
  // Schema representations are their own schema values.
  EXPECT_EQ(codec::FallbackSchemaCodec<bool>().Fields, (std::vector<schema::Field>{{"", schema::BoolKind}}));
  // Tests the function object itself, which is empty for such types; nothing is called here.
  EXPECT_FALSE(codec::FallbackSchemaCodec<bool>().ToSchemaType);
}

// Enums are found through the message type of a collection's values and must end up in the
// compiled schema.
TEST(ModuleCodec, EnumDiscovery) {
  auto cdc = Cdc();
  {
    testing::Fixture f;
    auto sb = f.Builder();
    NewMap(sb, 0x01, "tallies", Uint64Key, framework::codec::CollValue<testpb::Tally>(cdc));
    auto mc = sb.Build()->ModuleCodec();
    ASSERT_TRUE(mc) << mc.error().Message();
    std::vector<schema::EnumType> enums;
    mc->Schema.EnumTypes([&](const schema::EnumType& e) {
      enums.push_back(e);
      return true;
    });
    // Top-level enum fields (the repeated one too), not the nested message's.
    EXPECT_EQ(enums, (std::vector<schema::EnumType>{
                         {"testpb_Status", {{"STATUS_UNSPECIFIED", 0}, {"STATUS_OPEN", 1}, {"STATUS_CLOSED", 3}}},
                         {"testpb_Tally_Phase", {{"PHASE_NONE", 0}, {"PHASE_VOTING", 2}}}}));
    // Only the tail of the JSON is compared, so the object types before it don't matter here.
    EXPECT_TRUE(mc->Schema.MarshalJSON()->ends_with(
        R"("enum_types":[{"name":"testpb_Status","values":[{"name":"STATUS_UNSPECIFIED","value":0},)"
        R"({"name":"STATUS_OPEN","value":1},{"name":"STATUS_CLOSED","value":3}]},)"
        R"({"name":"testpb_Tally_Phase","values":[{"name":"PHASE_NONE","value":0},{"name":"PHASE_VOTING","value":2}]}]})"));
  }
  {
    testing::Fixture f;
    auto sb = f.Builder();
    NewMap(sb, 0x01, "a", Uint64Key, framework::codec::CollValue<testpb::Tally>(cdc));
    // Both maps hold the same message type and each adds its enums. They are not merged, so the
    // schema refuses the first repeated name.
    NewMap(sb, 0x02, "b", Uint64Key, framework::codec::CollValue<testpb::Tally>(cdc));
    auto mc = sb.Build()->ModuleCodec();
    ASSERT_FALSE(mc);
    EXPECT_EQ(mc.error().Message(), "duplicate type \"testpb_Status\"");
  }
}

// The helper's error is how Schema::ModuleCodec learns that a value is no message, in which case
// it looks for no enums.
TEST(ModuleCodec, ToProtoMessage) {
  EXPECT_EQ(Msg(codec::ToProtoMessage<testpb::Tally>(std::any()).error()), "value is nil");
  std::any a{testpb::Tally()};
  auto r = codec::ToProtoMessage<testpb::Tally>(a);
  ASSERT_TRUE(r);
  // The result points at the message inside the any, not at a copy, so the any must outlive it.
  EXPECT_EQ(*r, std::any_cast<testpb::Tally>(&a));
  EXPECT_EQ(Msg(codec::ToProtoMessage<uint64_t>(std::any(uint64_t{1})).error()), "value does not implement proto.Message");
  // A pointer to something other than a message has its own error text.
  EXPECT_EQ(Msg(codec::ToProtoMessage<std::shared_ptr<int>>(std::any(std::make_shared<int>(1))).error()),
            "value is a pointer but does not implement proto.Message");
  auto p = std::make_shared<const testpb::Tally>();
  // For a shared pointer the result is the object pointed to. The any here is a temporary, and p
  // keeps the message alive.
  EXPECT_EQ(*codec::ToProtoMessage<std::shared_ptr<const testpb::Tally>>(std::any(p)), p.get());
}

}  // namespace
}  // namespace collections
