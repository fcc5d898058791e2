/*
 * Checks the schema rules from the smallest unit outwards: kinds and the value types they accept,
 * names, fields, enums, object types, whole modules, and last the text form of values. Most tests
 * are tables whose rows pair an input with the exact error text, so rewording a message in the
 * library breaks them. Msg turns an error into comparable text, and Compile builds the module
 * schema that field and object checks need to resolve enum references. The tables reuse one schema
 * per test and do not change it.
 */
#include "schema/schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace schema {
namespace {

// An Error is true when it holds a failure, so EXPECT_FALSE on a validator means the input was
// accepted. The "<ok>" text lets accepted and refused rows share one string column.
std::string Msg(const errors::Error& e) { return e ? e.Message() : std::string("<ok>"); }

TEST(Kind, NamesValidationAndJSON) {
  EXPECT_EQ(InvalidKind.String(), "invalid(0)");
  EXPECT_EQ(Kind(21).String(), "invalid(21)");
  // Zero and negative numbers are "unknown", while a number above the last kind is "invalid".
  // Callers see two different messages for the same mistake, and both are fixed here.
  EXPECT_EQ(Msg(InvalidKind.Validate()), "unknown type: 0");
  EXPECT_EQ(Msg(Kind(-3).Validate()), "unknown type: -3");
  EXPECT_EQ(Msg(Kind(21).Validate()), "invalid type: 21");
  EXPECT_FALSE(JSONKind.Validate());
  EXPECT_EQ(Msg(InvalidKind.MarshalJSON().error()), "unknown type: 0");
  EXPECT_EQ(*StringKind.MarshalJSON(), "\"string\"");
  Kind k;
  EXPECT_FALSE(k.UnmarshalJSON("\"json\""));
  EXPECT_EQ(k, JSONKind);
  // Kind names match by exact case, and text that is no kind name is refused. The bare number
  // below fails too, so JSON has to carry a kind as a quoted name.
  EXPECT_EQ(Msg(k.UnmarshalJSON("\"String\"")), "invalid kind: String");
  EXPECT_EQ(Msg(k.UnmarshalJSON("\"none\"")), "invalid kind: none");
  EXPECT_TRUE(k.UnmarshalJSON("7"));
  for (Kind nk : {Float32Kind, Float64Kind, JSONKind}) EXPECT_FALSE(nk.ValidKeyKind()) << nk.String();
  // The range starts at 0, which is InvalidKind, so ValidKeyKind answers true even for a kind that
  // Validate refuses. Code that needs a real key kind has to call both.
  for (int32_t i = 0; i <= 15; ++i) EXPECT_TRUE(Kind(i).ValidKeyKind()) << i;
  EXPECT_TRUE(AddressKind.ValidKeyKind());
  EXPECT_TRUE(EnumKind.ValidKeyKind());
}

// Each row gives one accepted value and one of a near but different type, such as int16 for int8
// or a plain string for bytes. Nothing is converted, even where the number would fit.
TEST(Kind, ValueRepresentationIsExact) {
  struct Case {
    Kind kind;
    Value good;
    Value bad;
    std::string err;
  };
  const std::vector<Case> cases = {
      {StringKind, "a", ByteString{"a"}, "expected string, got []byte"},
      {BytesKind, ByteString{"a"}, "a", "expected []byte, got string"},
      {AddressKind, ByteString{"a"}, int64_t{1}, "expected []byte, got int64"},
      {Int8Kind, int8_t{1}, int16_t{1}, "expected int8, got int16"},
      {Uint8Kind, uint8_t{1}, int8_t{1}, "expected uint8, got int8"},
      {Int16Kind, int16_t{1}, int32_t{1}, "expected int16, got int32"},
      {Uint16Kind, uint16_t{1}, uint32_t{1}, "expected uint16, got uint32"},
      {Int32Kind, int32_t{1}, int64_t{1}, "expected int32, got int64"},
      {Uint32Kind, uint32_t{1}, uint64_t{1}, "expected uint32, got uint64"},
      {Int64Kind, int64_t{1}, uint64_t{1}, "expected int64, got uint64"},
      {Uint64Kind, uint64_t{1}, int64_t{1}, "expected uint64, got int64"},
      {IntegerKind, "12", int64_t{12}, "expected string, got int64"},
      {DecimalKind, "1.5", 1.5, "expected string, got float64"},
      {BoolKind, true, "true", "expected bool, got string"},
      {TimeKind, Time{}, Duration{}, "expected time.Time, got time.Duration"},
      {DurationKind, Duration{5}, int64_t{5}, "expected time.Duration, got int64"},
      {Float32Kind, 1.0f, 1.0, "expected float32, got float64"},
      {Float64Kind, 1.0, 1.0f, "expected float64, got float32"},
      {EnumKind, "A", Value(), "expected string, got <nil>"},
      {JSONKind, RawJSON{"{}"}, "{}", "expected json.RawMessage, got string"},
  };
  // The wrong type must give the same message from both calls, which shows that ValidateValue
  // tests the representation before it looks at the content.
  for (const auto& c : cases) {
    EXPECT_FALSE(c.kind.ValidateValueType(c.good)) << c.kind.String();
    EXPECT_EQ(Msg(c.kind.ValidateValueType(c.bad)), c.err) << c.kind.String();
    EXPECT_EQ(Msg(c.kind.ValidateValue(c.bad)), c.err) << c.kind.String();
    // KindForGoValue sees only the held type, so kinds that share one cannot be told apart: an
    // address comes back as BytesKind and an enum as StringKind. JSON has a type of its own and is
    // checked after the loop.
    if (c.kind != IntegerKind && c.kind != DecimalKind && c.kind != JSONKind) {
      EXPECT_EQ(KindForGoValue(c.good), c.kind == AddressKind ? BytesKind : c.kind == IntegerKind || c.kind == DecimalKind || c.kind == EnumKind ? StringKind : c.kind);
    }
  }
  EXPECT_EQ(Msg(Kind(21).ValidateValueType("a")), "invalid type: 21");
  // Null and a list of values belong to no single field kind, so both map to InvalidKind.
  EXPECT_EQ(KindForGoValue(Value()), InvalidKind);
  EXPECT_EQ(KindForGoValue(ValueList{}), InvalidKind);
  EXPECT_EQ(KindForGoValue(RawJSON{"1"}), JSONKind);
}

TEST(Kind, ContentChecks) {
  // The explicit lengths keep the NUL, at which a plain literal would end. The expected text is 48
  // bytes: 45 of message and the 3 of the value, which is echoed unescaped.
  EXPECT_EQ(Msg(StringKind.ValidateValue(std::string("a\0b", 3))),
            std::string("expected string without null characters, got a\0b", 48));
  EXPECT_EQ(Msg(StringKind.ValidateValue("\xff")), "expected valid utf-8 string, got \xff");
  // UTF-8 is tested before NUL.
  EXPECT_EQ(Msg(StringKind.ValidateValue(std::string("\xc0\x80\0", 3))).substr(0, 29), "expected valid utf-8 string, ");
  // Two-byte and four-byte sequences pass. The next value encodes U+D800, which has the shape of a
  // three-byte sequence but is not legal in UTF-8.
  EXPECT_FALSE(StringKind.ValidateValue("h\xc3\xa9llo \xf0\x9f\x98\x80"));
  EXPECT_TRUE(StringKind.ValidateValue("\xed\xa0\x80"));  // a surrogate

  // The limit is 100 digits and the minus sign is not counted: "-" with 100 zeros is 101
  // characters and passes, while 101 digits fail. Leading zeros are accepted.
  const std::string d100(100, '7');
  for (const std::string& ok : {std::string("0"), "-" + std::string(100, '0'), d100}) {
    EXPECT_FALSE(IntegerKind.ValidateValue(ok)) << ok;
  }
  // No plus sign, blank, empty text or fraction is accepted, not even "1.0", whose value is whole.
  for (const std::string& bad : {std::string(101, '1'), std::string("+1"), std::string(" 1"), std::string(""),
                                 std::string("1 "), std::string("1.0")}) {
    EXPECT_EQ(Msg(IntegerKind.ValidateValue(bad)), "expected base10 integer, got " + bad);
  }
  // Up to 50 digits may stand on each side of the point, and the exponent may have two digits with
  // either sign and either case of the letter. A plus sign is fine in the exponent but not in
  // front of the number.
  for (const std::string& ok : {std::string("1"), std::string("-1.5"), std::string("1e5"), std::string("1.25E-10"), std::string("-0.0e+99"), std::string(50, '1') + "." + std::string(50, '2')}) {
    EXPECT_FALSE(DecimalKind.ValidateValue(ok)) << ok;
  }
  // Each row breaks one rule: a point needs digits on both sides, an exponent needs one or two
  // digits, and 51 whole digits are one too many.
  for (const std::string& bad : std::vector<std::string>{"1.", ".5", "1e100", "1.5e", "+1", "1..2", std::string(51, '1'), "1e-"}) {
    EXPECT_EQ(Msg(DecimalKind.ValidateValue(bad)), "expected decimal number, got " + bad);
  }
  EXPECT_FALSE(JSONKind.ValidateValue(RawJSON{"{\"a\":[1,null]}"}));
  EXPECT_EQ(Msg(JSONKind.ValidateValue(RawJSON{"{"})), "expected valid JSON, got {");
}

TEST(Names, Pattern) {
  // ValidateName returns true for a good name, the reverse of the validators that return an Error.
  // The bound lies between 64 and 65 characters.
  EXPECT_TRUE(ValidateName(std::string(64, 'a')));
  EXPECT_FALSE(ValidateName(std::string(65, 'a')));
  EXPECT_TRUE(ValidateName("_x1"));
  EXPECT_FALSE(ValidateName("1x"));
  EXPECT_FALSE(ValidateName(""));
  EXPECT_FALSE(ValidateName("a-b"));
  // The whole text has to match; a pattern whose end tolerates a final line break would let this
  // name through.
  EXPECT_FALSE(ValidateName("a\n"));
}

// A Result is true on success, unlike an Error. A failed compile is recorded without ending the
// test, and the empty schema returned then makes later lookups fail as well, so the first failure
// reported is the one to read.
ModuleSchema Compile(const std::vector<Type>& types) {
  auto s = CompileModuleSchema(types);
  EXPECT_TRUE(s) << (s ? "" : s.error().Message());
  return s ? *s : ModuleSchema();
}

// InvalidKind in the last place does not name a numeric kind, and the enum still compiles.
EnumType Color() { return EnumType{"color", {{"red", 1}, {"blue", 2}}, InvalidKind}; }

TEST(Field, ValidateAndValues) {
  auto s = Compile({Color()});
  struct Case {
    Field f;
    std::string err;
  };
  // The members are name, kind, nullable and referenced type. The rows show that an enum field
  // needs a reference which resolves in the schema, and that a field of another kind may not have
  // one even when the enum exists.
  const std::vector<Case> cases = {
      {{"", StringKind}, "field name cannot be empty, might be missing the named key codec"},
      {{"a b", StringKind}, "invalid field name \"a b\""},
      {{"a", InvalidKind}, "invalid field kind for \"a\": unknown type: 0"},
      {{"a", EnumKind}, "enum field \"a\" must have a referenced type"},
      {{"a", EnumKind, false, "shade"}, "can't find enum type \"shade\" referenced by field \"a\""},
      {{"a", StringKind, false, "color"}, "field \"a\" with kind \"string\" cannot have a referenced type"},
      {{"a", EnumKind, false, "color"}, "<ok>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Msg(c.f.Validate(s)), c.err) << c.f.Name;

  Field str{"s", StringKind};
  EXPECT_FALSE(str.ValidateValue(std::string("a\0", 2), s));  // representation only
  // Null is settled before the type: it is refused for a plain field and accepted for the nullable
  // one below, though neither holds a string.
  EXPECT_EQ(Msg(str.ValidateValue(Value(), s)), "field \"s\" cannot be null");
  EXPECT_FALSE(Field({"s", StringKind, true}).ValidateValue(Value(), s));
  EXPECT_EQ(Msg(str.ValidateValue(int32_t{1}, s)), "invalid value for field \"s\": expected string, got int32");
  Field e{"e", EnumKind, false, "color"};
  // Enum values travel as their names, not their numbers, and the match is by exact case.
  EXPECT_FALSE(e.ValidateValue("blue", s));
  EXPECT_EQ(Msg(e.ValidateValue("Blue", s)),
            "invalid value for enum field \"e\": value \"Blue\" is not a valid enum value for color");
  // This field was never validated against the schema, so the missing enum first shows up when a
  // value is checked.
  EXPECT_EQ(Msg(Field({"e", EnumKind, false, "shade"}).ValidateValue("x", s)),
            "enum field \"e\" references unknown type \"shade\"");
}

TEST(EnumType, Validate) {
  ModuleSchema s;
  struct Case {
    EnumType e;
    std::string err;
  };
  // The index in the message counts from 0, so the second value is "at index 1". Both names and
  // numbers must be unique within an enum. The range rows sit just past a limit, such as 256 and
  // -129, or exactly on it, such as 0 and 255 for uint8.
  const std::vector<Case> cases = {
      {{"bad name", {{"a", 1}}}, "invalid enum definition name \"bad name\""},
      {{"e", {}}, "enum definition values cannot be empty"},
      {{"e", {{"a", 1}, {"b c", 2}}}, "invalid enum definition value {Name:\"b c\" Value:2} at index 1 for enum e"},
      {{"e", {{"a", 1}, {"a", 2}}}, "duplicate enum value name \"a\" for enum e"},
      {{"e", {{"a", 1}, {"b", 1}}}, "duplicate enum numeric value 1 for enum e"},
      {{"e", {{"a", -1}}, Uint8Kind}, "enum value \"a\" for enum e is out of range for Uint8Kind"},
      {{"e", {{"a", 256}}, Uint8Kind}, "enum value \"a\" for enum e is out of range for Uint8Kind"},
      {{"e", {{"a", 0}, {"b", 255}}, Uint8Kind}, "<ok>"},
      {{"e", {{"a", -129}}, Int8Kind}, "enum value \"a\" for enum e is out of range for Int8Kind"},
      {{"e", {{"a", 32768}}, Int16Kind}, "enum value \"a\" for enum e is out of range for Int16Kind"},
      {{"e", {{"a", 65536}}, Uint16Kind}, "enum value \"a\" for enum e is out of range for Uint16Kind"},
      {{"e", {{"a", INT32_MIN}, {"b", INT32_MAX}}}, "<ok>"},
      {{"e", {{"a", 1}}, StringKind}, "invalid numeric kind string for enum e"},
  };
  for (const auto& c : cases) EXPECT_EQ(Msg(c.e.Validate(s)), c.err) << c.e.Name;
  // An enum that names no numeric kind is treated as int32, which is why the row with INT32_MIN
  // and INT32_MAX passes without one.
  EXPECT_EQ(EnumType{}.GetNumericKind(), Int32Kind);
}

TEST(StateObjectType, Validate) {
  auto s = Compile({Color()});
  struct Case {
    StateObjectType t;
    std::string err;
  };
  // Key fields carry extra rules: no floating point or JSON kind and no null. Names are unique
  // across key and value fields together, so "k" in both lists is a duplicate. Either list may be
  // empty, but not both.
  const std::vector<Case> cases = {
      {{"1obj", {{"k", StringKind}}}, "invalid object type name \"1obj\""},
      {{"o", {{"", StringKind}}},
       "invalid key field \"\" in type \"o\": field name cannot be empty, might be missing the named key codec"},
      {{"o", {{"k", Float64Kind}}}, "key field \"k\" of kind \"float64\" uses an invalid key field kind"},
      {{"o", {{"k", StringKind, true}}}, "key field \"k\" cannot be nullable"},
      {{"o", {{"k", StringKind}, {"k", Int32Kind}}}, "duplicate key field name \"k\" for stateObjectType: o"},
      {{"o", {}, {{"v", EnumKind}}}, "invalid value field \"v\": enum field \"v\" must have a referenced type"},
      {{"o", {{"k", StringKind}}, {{"k", StringKind}}}, "duplicate field name \"k\" for stateObjectType: o"},
      {{"o", {}, {{"v", Float64Kind}, {"v", StringKind}}}, "duplicate field name \"v\" for stateObjectType: o"},
      {{"o"}, "object type \"o\" has no key or value fields"},
      {{"o", {{"k", EnumKind, false, "color"}}, {{"v", JSONKind, true}}}, "<ok>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Msg(c.t.Validate(s)), c.err) << c.t.Name;
}

TEST(StateObjectType, ValidateObjectUpdate) {
  // With two key fields and two value fields, key and value must each come as a ValueList in
  // declaration order. The single-field form is tested further down.
  StateObjectType t{"bal", {{"address", BytesKind}, {"denom", StringKind}}, {{"amount", IntegerKind}, {"note", StringKind, true}}};
  auto s = Compile({t});
  ValueList key{ByteString{"\x01"}, "atom"};
  struct Case {
    StateObjectUpdate u;
    std::string err;
  };
  // Key errors name the object type, value errors do not. The count message speaks of "key fields"
  // even when it is the value that is short, as in the row that passes one value for two fields.
  const std::vector<Case> cases = {
      {{"bal", key, ValueList{"5", Value()}}, "<ok>"},
      {{"other", key, ValueList{"5", Value()}}, "object type name \"bal\" does not match update type name \"other\""},
      {{"bal", "atom", Value()}, "invalid key for object type \"bal\": expected slice of values for key fields, got string"},
      {{"bal", ValueList{ByteString{}, "a", "b"}}, "invalid key for object type \"bal\": expected 2 key fields, got 3 values"},
      {{"bal", ValueList{"a", "b"}},
       "invalid key for object type \"bal\": invalid value for field \"address\": expected []byte, got string"},
      // A deletion is valid whatever its value.
      {{"bal", key, int8_t{3}, true}, "<ok>"},
      {{"bal", key, int8_t{3}}, "expected slice of values for key fields, got int8"},
      {{"bal", key, ValueList{"5"}}, "expected 2 key fields, got 1 values"},
      {{"bal", key, ValueList{"5", int32_t{1}}}, "invalid value for field \"note\": expected string, got int32"},
  };
  for (const auto& c : cases) EXPECT_EQ(Msg(t.ValidateObjectUpdate(c.u, s)), c.err) << c.err;

  // The cast to the base pointer is needed because Value takes only the exact types of its
  // variant; a shared_ptr to ValueUpdateList would not compile.
  auto updates = [](std::vector<std::pair<std::string, Value>> u) -> Value {
    return std::shared_ptr<const ValueUpdates>(std::make_shared<ValueUpdateList>(std::move(u)));
  };
  // Missing fields are not required; a later pair replaces an earlier one.
  EXPECT_FALSE(t.ValidateObjectUpdate({"bal", key, updates({{"amount", int8_t{1}}, {"amount", "7"}})}, s));
  // Fields that are present are still checked by type, although the absent "amount" is not missed.
  EXPECT_EQ(Msg(t.ValidateObjectUpdate({"bal", key, updates({{"note", int8_t{1}}})}, s)),
            "invalid value for field \"note\": expected string, got int8");
  // Unknown names are collected and reported together, sorted by name: "extra" comes first though
  // "zz" was passed first. The bytes 01 02 print as [1 2].
  EXPECT_EQ(Msg(t.ValidateObjectUpdate({"bal", key, updates({{"zz", "1"}, {"amount", "2"}, {"extra", ByteString{"\x01\x02"}}})}, s)),
            "unexpected values in ValueUpdates: map[extra:[1 2] zz:1]");

  // The module finds the object type by the name in the update. An unknown name and a name that
  // belongs to an enum give different errors.
  EXPECT_EQ(Msg(s.ValidateObjectUpdate({"nope", key})), "object type \"nope\" not found in module schema");
  auto withEnum = Compile({t, Color()});
  EXPECT_EQ(Msg(withEnum.ValidateObjectUpdate({"color", key})), "type \"color\" is not an object type");
  EXPECT_FALSE(withEnum.ValidateObjectUpdate({"bal", key, Value(), true}));

  // One field: the value itself; no fields: anything.
  StateObjectType single{"single", {{"id", Uint64Kind}}};
  // A one-field key is passed bare. Wrapping it in a list of one is an error, because the list
  // itself is then checked as the uint64.
  EXPECT_FALSE(ValidateObjectKey(single.KeyFields, uint64_t{1}, s));
  EXPECT_EQ(Msg(ValidateObjectKey(single.KeyFields, ValueList{uint64_t{1}}, s)),
            "invalid value for field \"id\": expected uint64, got []any");
  EXPECT_FALSE(ValidateObjectValue({}, "anything", s));
}

TEST(ModuleSchema, CompileLookupAndOrder) {
  StateObjectType c{"c_obj", {{"k", EnumKind, false, "a_enum"}}};
  StateObjectType b{"b_obj", {}, {{"v", StringKind}}};
  EnumType a{"a_enum", {{"x", 0}}};
  // The enum comes after the field that refers to it: validation runs once
  // every type is bound.
  auto s = Compile({c, b, a});
  std::vector<std::string> seen;
  // The types were passed as c, b, a and come back sorted by name, with enums and objects mixed.
  s.AllTypes([&](const Type& t) {
    seen.push_back(TypeName(t));
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a_enum", "b_obj", "c_obj"}));
  seen.clear();
  // Returning false stops the walk, so only the first name is recorded.
  s.AllTypes([&](const Type& t) {
    seen.push_back(TypeName(t));
    return false;
  });
  EXPECT_EQ(seen, std::vector<std::string>{"a_enum"});
  seen.clear();
  s.StateObjectTypes([&](const StateObjectType& t) {
    seen.push_back(t.Name);
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"b_obj", "c_obj"}));
  int enums = 0;
  // The comma operator counts the type and then returns true to go on.
  s.EnumTypes([&](const EnumType&) { return ++enums, true; });
  EXPECT_EQ(enums, 1);
  // The typed lookups match the sort of type as well as the name: "b_obj" exists but is no enum,
  // and "a_enum" is no object.
  EXPECT_TRUE(s.LookupEnumType("a_enum"));
  EXPECT_FALSE(s.LookupEnumType("b_obj"));
  EXPECT_FALSE(s.LookupStateObjectType("a_enum"));
  EXPECT_EQ(s.LookupStateObjectType("b_obj")->ValueFields.size(), 1u);
  EXPECT_FALSE(s.LookupType("zz"));

  // Names must be unique within a module, even when the two definitions are identical. The second
  // case takes the type that compiled above and leaves out its enum.
  EXPECT_EQ(Msg(CompileModuleSchema({b, b}).error()), "duplicate type \"b_obj\"");
  EXPECT_EQ(Msg(CompileModuleSchema({c}).error()),
            "invalid key field \"k\" in type \"c_obj\": can't find enum type \"a_enum\" referenced by field \"k\"");
}

TEST(ModuleSchema, JSON) {
  StateObjectType c{"c_obj", {{"k", EnumKind, false, "a_enum"}}, {{"v", JSONKind, true}}, true};
  StateObjectType b{"b_obj", {}, {{"v", StringKind}}};
  EnumType a{"a_enum", {{"x", 0}, {"y", -4}}, Int8Kind};
  auto s = Compile({c, b, a});
  // Types are written in name order, but fields and enum values keep their declared order. Empty
  // field lists, false flags and empty references are left out, so "b_obj" has no "key_fields"
  // entry.
  const std::string want =
      R"({"object_types":[{"name":"b_obj","value_fields":[{"name":"v","kind":"string"}]},)"
      R"({"name":"c_obj","key_fields":[{"name":"k","kind":"enum","referenced_type":"a_enum"}],)"
      R"("value_fields":[{"name":"v","kind":"json","nullable":true}],"retain_deletions":true}],)"
      R"("enum_types":[{"name":"a_enum","values":[{"name":"x","value":0},{"name":"y","value":-4}],"numeric_kind":"int8"}]})";
  EXPECT_EQ(*s.MarshalJSON(), want);

  ModuleSchema back;
  // A fatal assertion, because the lines after it dereference lookups that would find nothing if
  // parsing had failed.
  ASSERT_FALSE(back.UnmarshalJSON(want)) ;
  EXPECT_EQ(*back.MarshalJSON(), want);
  EXPECT_EQ(*back.LookupStateObjectType("c_obj"), c);
  EXPECT_EQ(*back.LookupEnumType("a_enum"), a);

  // A module with no types of one sort writes null for that list, not an empty array.
  EXPECT_EQ(*Compile({b}).MarshalJSON(),
            R"({"object_types":[{"name":"b_obj","value_fields":[{"name":"v","kind":"string"}]}],"enum_types":null})");
  EXPECT_EQ(*ModuleSchema().MarshalJSON(), R"({"object_types":null,"enum_types":null})");

  // An invalid schema is kept and its error returned; malformed JSON fails.
  ModuleSchema bad;
  // After an error the schema may therefore hold types that break the rules, so a caller has to
  // test the returned error before using it. The same object is then reused for the malformed
  // inputs.
  EXPECT_EQ(Msg(bad.UnmarshalJSON(R"({"object_types":[{"name":"o"}]})")), "object type \"o\" has no key or value fields");
  EXPECT_TRUE(bad.LookupStateObjectType("o"));
  EXPECT_TRUE(bad.UnmarshalJSON("{"));
  EXPECT_EQ(Msg(bad.UnmarshalJSON(R"({"object_types":[{"name":"o","key_fields":[{"name":"k","kind":"Float"}]}]})")),
            "invalid kind: Float");
  // The number is valid JSON but far too large for an enum value, and it is refused rather than
  // cut down.
  EXPECT_TRUE(bad.UnmarshalJSON(R"({"enum_types":[{"name":"e","values":[{"name":"a","value":1e99}]}]})"));
}

TEST(Value, Renderings) {
  // The int8 and uint8 values print as numbers, not characters, and null inside a list prints as
  // "<nil>". Strings get no quotes.
  EXPECT_EQ(Value(ValueList{"a", ByteString{"\x01\xff"}, int8_t{-1}, uint8_t{7}, true, Value()}).String(),
            "[a [1 255] -1 7 true <nil>]");
  // 1500000000 ns is one second and 500000000 ns, and the fraction keeps all nine digits. The next
  // line goes one second before the epoch, into the previous day and year.
  EXPECT_EQ(Value(Time(std::chrono::nanoseconds(1500000000))).String(), "1970-01-01T00:00:01.500000000Z");
  EXPECT_EQ(Value(Time(std::chrono::seconds(-1))).String(), "1969-12-31T23:59:59.000000000Z");
  EXPECT_EQ(Value(Duration(-3)).String(), "-3ns");
}

}  // namespace
}  // namespace schema
