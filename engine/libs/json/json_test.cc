/*
 * Pins down the JSON package by comparing exact output text and exact error messages. Each record
 * type lists its members in JSONFields, and that list, not the struct, decides what is written and
 * read. The fixture first registers KeyA and Other under type names, because values held through a
 * Key pointer travel in a wrapper with "type" and "value" that is resolved by name. Later tests
 * cover types with their own hooks, base64 string fields and a check that runs after decoding.
 */
#include "engine/libs/json/json.h"

#include <gtest/gtest.h>

#include "engine/libs/bytes/hex_bytes.h"
#include "framework/errors/panic.h"

namespace engine::libs::json {
namespace {

namespace fe = framework::errors;
using framework::core::Time;

struct Key {
  virtual ~Key() = default;
  virtual std::string Kind() const = 0;
};

// Used in both positions: wrapped when held through a Key pointer, bare as Record::plain_key. Its
// four bytes take eight base64 characters, so {1, 2, 3, 4} is written as "AQIDBA==".
struct KeyA final : Key {
  std::array<uint8_t, 4> bytes{};
  std::string Kind() const override { return "a"; }
  bool operator==(const KeyA& o) const { return bytes == o.bytes; }
  static auto JSONFields() { return std::tuple{Field("bytes", &KeyA::bytes)}; }
};

// Registered, but not a Key.
struct Other {
  int32_t n = 0;
  static auto JSONFields() { return std::tuple{Field("n", &Other::n)}; }
};

// Derives from Key, so it fits a slot at compile time, but it has no registered name, so writing
// it must fail at run time.
struct Unregistered final : Key {
  std::string Kind() const override { return "u"; }
  static auto JSONFields() { return std::tuple{}; }
};

struct Inner {
  int64_t h = 0;
  std::string s;
  bool operator==(const Inner&) const = default;
  // An empty s is left out altogether, so Inner{3, ""} becomes {"h":"3"}.
  static auto JSONFields() { return std::tuple{Field("h", &Inner::h), Field("s", &Inner::s, kOmitEmpty)}; }
};

struct Record {
  int64_t i64 = 0;
  uint64_t u64 = 0;
  int32_t i32 = 0;
  uint8_t u8 = 0;
  bool b = false;
  double f = 0;
  std::string text;
  Time t;
  std::vector<uint8_t> bytes;
  std::optional<std::vector<uint8_t>> opt_bytes;
  std::array<uint8_t, 20> addr{};
  std::vector<int64_t> list;
  std::optional<std::vector<Inner>> opt_list;
  std::array<int32_t, 2> pair{};
  std::map<std::string, int64_t> m;
  std::shared_ptr<Inner> ref;
  std::optional<int64_t> opt;
  std::shared_ptr<const Key> key;
  std::vector<std::shared_ptr<const Key>> keys;
  KeyA plain_key;
  engine::libs::bytes::HexBytes hex;
  int64_t omit = 0;
  int64_t hidden = 7;  // not listed: never written or read

  static auto JSONFields() {
    // The order here is the member order of the output, so adding or moving an entry changes the
    // literal in WritesEveryKind. Only omit carries kOmitEmpty; the other members are written even
    // at their defaults.
    return std::tuple{Field("i64", &Record::i64),       Field("u64", &Record::u64),
                      Field("i32", &Record::i32),       Field("u8", &Record::u8),
                      Field("b", &Record::b),           Field("f", &Record::f),
                      Field("text", &Record::text),     Field("t", &Record::t),
                      Field("bytes", &Record::bytes),   Field("opt_bytes", &Record::opt_bytes),
                      Field("addr", &Record::addr),     Field("list", &Record::list),
                      Field("opt_list", &Record::opt_list), Field("pair", &Record::pair),
                      Field("m", &Record::m),           Field("ref", &Record::ref),
                      Field("opt", &Record::opt),       Field("key", &Record::key),
                      Field("keys", &Record::keys),     Field("plain_key", &Record::plain_key),
                      Field("hex", &Record::hex),       Field("omit", &Record::omit, kOmitEmpty)};
  }
};

class EngineJSON : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A static local runs its initialiser once per process. Registering a name or type again
    // panics, so a repeated suite set-up, as with gtest's repeat option, must not reach
    // RegisterType twice.
    static bool once = [] {
      RegisterType<KeyA>("olvenar/KeyA", TypeHooks<KeyA>{[](std::string_view raw, KeyA& out) -> Error {
                           // A key hook can refuse what the plain decoding would accept.
                           if (raw.find("\"bytes\"") == std::string_view::npos) return fe::New("key bytes missing");
                           auto tree = framework::core::ParseJSON(raw);
                           if (!tree) return tree.error();
                           return internal::Decode(*tree, out);
                         }});
      // Gives Other a valid name, so that decoding it into a Key slot gets past the name lookup
      // and fails on the type instead.
      RegisterType<Other>("olvenar/Other");
      return true;
    }();
    (void)once;
  }
};

TEST_F(EngineJSON, WritesEveryKind) {
  Record r;
  r.i64 = -5;
  r.u64 = 18446744073709551615u;
  r.i32 = 5;
  r.u8 = 255;
  r.b = true;
  r.f = 1.5;
  r.text = "<a&b>\n";
  // 08:07:08.5 at 7200 seconds east of UTC is 06:07:08.5 in UTC, the form expected below; the
  // trailing zeros of the fraction are dropped.
  r.t = Time::Date(2024, 3, 5, 8, 7, 8, 500'000'000, 2 * 3600);  // +02:00
  r.bytes = {1, 2, 3};
  r.opt_bytes = std::vector<uint8_t>{};
  // Twenty bytes make seven base64 groups, 28 characters with one "=" of padding; the leading 0xff
  // 0x00 0x00 gives "/wAA".
  r.addr[0] = 0xff;
  r.list = {1, 2};
  r.opt_list = std::vector<Inner>{};
  r.pair = {1, -1};
  r.m = {{"z", 1}, {"a", 2}};
  r.ref = std::make_shared<Inner>(Inner{3, ""});
  auto k = std::make_shared<KeyA>();
  k->bytes = {1, 2, 3, 4};
  // The same object goes into key and keys, and a copy into plain_key. The first two are written
  // with the type wrapper, the third without, as its declared type is KeyA itself.
  r.key = k;
  r.keys = {k};
  r.plain_key = *k;
  r.hex = engine::libs::bytes::HexBytes(std::string("\x0a\xff", 2));
  auto got = Marshal(r);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got,
            R"({"i64":"-5","u64":"18446744073709551615","i32":5,"u8":255,"b":true,"f":1.5,)"
            R"("text":"\u003ca\u0026b\u003e\n","t":"2024-03-05T06:07:08.5Z","bytes":"AQID","opt_bytes":"",)"
            R"("addr":"/wAAAAAAAAAAAAAAAAAAAAAAAAA=","list":["1","2"],"opt_list":[],"pair":[1,-1],)"
            R"("m":{"a":"2","z":"1"},"ref":{"h":"3"},"opt":null,)"
            R"("key":{"type":"olvenar/KeyA","value":{"bytes":"AQIDBA=="}},)"
            R"("keys":[{"type":"olvenar/KeyA","value":{"bytes":"AQIDBA=="}}],"plain_key":{"bytes":"AQIDBA=="},)"
            R"("hex":"0AFF"})");

  Record back;
  ASSERT_FALSE(Unmarshal(*got, &back));
  EXPECT_EQ(back.u64, r.u64);
  EXPECT_EQ(back.t, r.t);
  EXPECT_EQ(back.bytes, r.bytes);
  EXPECT_FALSE(back.opt_bytes.has_value());  // "" decodes to an absent byte list
  EXPECT_FALSE(back.opt_list.has_value());   // [] decodes to an absent list
  EXPECT_EQ(back.addr, r.addr);
  EXPECT_EQ(back.m, r.m);
  ASSERT_TRUE(back.ref);
  EXPECT_EQ(*back.ref, *r.ref);
  ASSERT_TRUE(back.key);
  // Casting to a reference throws std::bad_cast on a wrong type, so this checks the concrete type
  // restored from the wrapper as well as its bytes.
  EXPECT_EQ(dynamic_cast<const KeyA&>(*back.key), *k);
  ASSERT_EQ(back.keys.size(), 1u);
  EXPECT_EQ(back.hex, r.hex);
  EXPECT_EQ(back.hidden, 7);
  // Checked for success only. The text would differ from the first one: opt_bytes and opt_list
  // came back absent, and absent optionals are written as null rather than "" and [].
  auto again = Marshal(back);
  ASSERT_TRUE(again);
  EXPECT_EQ(Marshal(Record{}).value().find("\"omit\""), std::string::npos);
}

TEST_F(EngineJSON, DecodingErrors) {
  struct Case {
    const char* in;
    // The expected message; "" stands for success, as an Error without a failure has an empty
    // message.
    const char* err;
  } cases[] = {
      {R"({"i64":5})", R"(invalid 64-bit integer encoding "5", expected string)"},
      {R"({"i64":"1"})", ""},
      {R"({"u64":"\""})", R"(json: invalid number literal "\\\"")"},
      {R"({"i64":1.5})", R"(invalid 64-bit integer encoding "1.5", expected string)"},
      {R"({"u64":"-1"})", "json: cannot unmarshal number -1 into a value of type uint64"},
      {R"({"u64":"18446744073709551616"})", "json: cannot unmarshal number 18446744073709551616 into a value of type uint64"},
      {R"({"i64":""})", R"(json: invalid number literal "")"},
      {R"({"t":"2024-03-05T08:07:08+02:00"})",
       R"(JSON time must be UTC and end with 'Z', but got "\"2024-03-05T08:07:08+02:00\"")"},
      {R"({"t":5})", R"(JSON time must be an RFC3339 string, but got "5")"},
      {R"({"addr":"AQID"})", "got 3 bytes, expected 20"},
      {R"({"pair":[1]})", "got list of 1 elements, expected 2"},
      {R"({"key":{"type":"olvenar/Nope","value":{}}})", R"(unknown type "olvenar/Nope")"},
      {R"({"key":{"type":"olvenar/KeyA"}})", "interface value cannot be empty"},
      {R"({"key":{"value":{}}})", "interface type cannot be empty"},
      {R"({"key":{"type":"olvenar/Other","value":{"n":1}}})", R"(invalid type "olvenar/Other" for this value)"},
      {R"({"key":{"type":"olvenar/KeyA","value":{}}})", "key bytes missing"},
      {R"({"key":{"TYPE":"olvenar/KeyA","Value":{"bytes":"AQIDBA=="}}})", ""},
      {R"({"hex":"ABC"})", "odd length hex string"},
      {R"({"i32":"5"})", "json: cannot unmarshal string into a value of kind integer"},
      {R"({"u8":256})", "json: cannot unmarshal number 256 into a value of type uint"},
      {R"({"list":{}})", "json: cannot unmarshal object into a value of kind array"},
      {R"({"i64":)", "unexpected end of JSON input at offset 7"},
      {"", "cannot decode empty bytes"},
  };
  // A fresh Record keeps one input from affecting the next. The number cases sit right at the
  // limits: 18446744073709551616 is 2^64, one past the uint64 range, and 256 is one past uint8_t.
  // The cut-off input with only the "i64" name and colon is seven characters long, hence offset 7.
  for (const auto& c : cases) {
    Record r;
    Error err = Unmarshal(c.in, &r);
    EXPECT_EQ(err.Message(), c.err) << c.in;
  }
  // At the top level too, a token that is not a JSON string gets the
  // integer or time error, also where the whole input does not parse (a
  // lone double quote); references are followed, and null is absent.
  struct Top {
    const char* in;
    const char* err;
  } tops[] = {
      {"\"", R"(invalid 64-bit integer encoding "\"", expected string)"},
      {" 5 ", R"(invalid 64-bit integer encoding "5", expected string)"},
      {"\"5", R"(invalid 64-bit integer encoding "\"5", expected string)"},
      {"[\"5\"]", R"(invalid 64-bit integer encoding "[\"5\"]", expected string)"},
      {" \"5\" ", ""},
  };
  for (const auto& c : tops) {
    int64_t x = 0;
    uint64_t u = 0;
    std::optional<int64_t> opt;
    EXPECT_EQ(Unmarshal(c.in, &x).Message(), c.err) << c.in;
    EXPECT_EQ(Unmarshal(c.in, &u).Message(), c.err) << c.in;
    EXPECT_EQ(Unmarshal(c.in, &opt).Message(), c.err) << c.in;
  }
  // Starts with a value, so that null can be seen to clear it.
  std::optional<int64_t> opt = 3;
  ASSERT_FALSE(Unmarshal("null", &opt));
  EXPECT_FALSE(opt.has_value());
  Time t;
  EXPECT_EQ(Unmarshal("\"", &t).Message(), R"(JSON time must be an RFC3339 string, but got "\"")");
  EXPECT_EQ(Unmarshal<int64_t>("5", nullptr).Message(), "must decode into a pointer");
}

TEST_F(EngineJSON, AbsentEmptyAndOmitted) {
  Record r;
  r.list = {1};
  r.opt_list = std::vector<Inner>{{1, "x"}};
  r.omit = 9;
  r.opt = 4;
  // null and [] both give absent lists; a missing plain member zeroes its
  // field, a missing omit-empty member keeps it; unknown members are ignored,
  // names match case-sensitively.
  ASSERT_FALSE(Unmarshal(R"({"list":null,"opt_list":[],"Omit":1,"unknown":[1,2]})", &r));
  EXPECT_TRUE(r.list.empty());
  EXPECT_FALSE(r.opt_list.has_value());
  // "Omit" does not match "omit", so the member counts as missing, and kOmitEmpty makes missing
  // mean unchanged. opt is missing too, but without that option it is cleared from 4.
  EXPECT_EQ(r.omit, 9);
  EXPECT_FALSE(r.opt.has_value());
  Record z;
  auto out = Marshal(z);
  ASSERT_TRUE(out);
  EXPECT_NE(out->find(R"("bytes":null,"opt_bytes":null,)"), std::string::npos);
  EXPECT_NE(out->find(R"("list":null,"opt_list":null,)"), std::string::npos);
  EXPECT_NE(out->find(R"("m":{},"ref":null,"opt":null,"key":null,"keys":null,)"), std::string::npos);
  EXPECT_NE(out->find(R"("t":"0001-01-01T00:00:00Z")"), std::string::npos);
}

TEST_F(EngineJSON, WrappersOnlyInInterfacePositions) {
  KeyA k;
  k.bytes = {9, 9, 9, 9};
  // A registered value at the top level is wrapped, and expected wrapped.
  auto top = Marshal(k);
  ASSERT_TRUE(top);
  EXPECT_EQ(*top, R"({"type":"olvenar/KeyA","value":{"bytes":"CQkJCQ=="}})");
  KeyA back;
  ASSERT_FALSE(Unmarshal(*top, &back));
  EXPECT_EQ(back, k);
  // Bare members carry no "type", so the name is reported as empty although the bytes themselves
  // would decode. null fails the same way at the top level, unlike in a slot.
  EXPECT_EQ(Unmarshal(R"({"bytes":"CQkJCQ=="})", &back).Message(), "interface type cannot be empty");
  EXPECT_EQ(Unmarshal("null", &back).Message(), "interface type cannot be empty");
  // An unregistered concrete type in a slot cannot be written.
  Record r;
  r.key = std::make_shared<Unregistered>();
  auto bad = Marshal(r);
  ASSERT_FALSE(bad);
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(bad.error().Message().rfind("cannot encode unregistered type ", 0), 0u);
  // null for a slot is an absent slot.
  r.key = std::make_shared<KeyA>();
  ASSERT_FALSE(Unmarshal(R"({"key":null})", &r));
  EXPECT_FALSE(r.key);
}

TEST_F(EngineJSON, DuplicateRegistrationAborts) {
  // Inner is not registered, so only the taken name can cause this panic. In the next line the
  // name is free and the type is the duplicate.
  EXPECT_THROW(RegisterType<Inner>("olvenar/KeyA"), fe::Panic);
  EXPECT_THROW(RegisterType<KeyA>("olvenar/KeyA2"), fe::Panic);
  EXPECT_THROW(RegisterType<Inner>(""), fe::Panic);
}

TEST_F(EngineJSON, ScalarsAndTimes) {
  EXPECT_EQ(Marshal(int64_t{5}).value(), R"("5")");
  EXPECT_EQ(Marshal(int32_t{5}).value(), "5");
  // Both ends of plain notation: 1e21 and 1e-7 take an exponent, while 0.000001 is written out in
  // full.
  EXPECT_EQ(Marshal(1e21).value(), "1e+21");
  EXPECT_EQ(Marshal(1e-7).value(), "1e-7");
  EXPECT_EQ(Marshal(0.000001).value(), "0.000001");
  EXPECT_EQ(Marshal(100.0).value(), "100");
  EXPECT_FALSE(Marshal(std::nan("")));
  // The byte 0xff is not valid UTF-8 and is replaced by U+FFFD; U+2028 is valid but is still
  // written as an escape.
  EXPECT_EQ(Marshal(std::string("\xff\u2028")).value(), R"("\ufffd\u2028")");
  EXPECT_EQ(Marshal(Time::Date(10000, 1, 1, 0, 0, 0, 0)).error().Message(),
            "Time.MarshalJSON: year outside of range [0,9999]");
  Time t;
  ASSERT_FALSE(Unmarshal(R"("2024-03-05T06:07:08Z")", &t));
  EXPECT_EQ(t, Time::Date(2024, 3, 5, 6, 7, 8, 0));
}

// A type with its own hooks.
struct Hooked {
  // MarshalJSON hands out back as it stands, so a test can feed good or broken JSON into Marshal;
  // seen keeps the text that UnmarshalJSON was given.
  std::string out;
  std::string seen;
  Result<std::string> MarshalJSON() const { return out; }
  Error UnmarshalJSON(std::string_view raw) {
    seen = raw;
    return {};
  }
};

TEST_F(EngineJSON, HookOutputIsCheckedAndCompacted) {
  EXPECT_EQ(Marshal(Hooked{R"( { "a" : "<x&y>", "b" : [ 1 , 2 ] } )", ""}).value(), R"({"a":"\u003cx\u0026y\u003e","b":[1,2]})");
  EXPECT_FALSE(Marshal(Hooked{"{nope", ""}));
  Hooked h;
  ASSERT_FALSE(Unmarshal(R"( {"x": [1, 2]} )", &h));
  // Outer spaces are cut off before the hook is called, while the spacing inside the value stays
  // as written.
  EXPECT_EQ(h.seen, R"({"x": [1, 2]})");
}

TEST_F(EngineJSON, MarshalIndent) {
  Inner in{3, "x"};
  std::map<std::string, std::vector<int32_t>> m = {{"a", {}}, {"b", {1, 2}}};
  EXPECT_EQ(MarshalIndent(in, "", "  ").value(), "{\n  \"h\": \"3\",\n  \"s\": \"x\"\n}");
  // The prefix begins each line except the first and is followed by one indent per level: the
  // number 1 sits two levels deep, so its line is ">", two tabs, "1". The empty vector is still
  // null, not [].
  EXPECT_EQ(MarshalIndent(m, ">", "\t").value(), "{\n>\t\"a\": null,\n>\t\"b\": [\n>\t\t1,\n>\t\t2\n>\t]\n>}");
  EXPECT_EQ(MarshalIndent(std::map<std::string, int32_t>{}, "", "  ").value(), "{}");
  EXPECT_EQ(MarshalIndent(std::optional<std::vector<int32_t>>(std::vector<int32_t>{}), "", " ").value(), "[]");
}

// Byte strings held in std::string fields, written as base64.
struct Blob {
  std::string data;
  std::vector<std::string> list;
  std::string omitted;
  static auto JSONFields() {
    return std::tuple{BytesField("data", &Blob::data), BytesField("list", &Blob::list, kOmitEmpty),
                      BytesField("omitted", &Blob::omitted, kOmitEmpty)};
  }
};

struct Checked {
  int32_t n = 0;
  // Runs on a decoded record, and its error becomes the result of Unmarshal. In the two-element
  // list below the first passes, but the second, with n = -1, fails the whole call.
  Error CheckDecodedJSON() const { return n < 0 ? fe::New("negative n") : Error(); }
  static auto JSONFields() { return std::tuple{Field("n", &Checked::n)}; }
};

TEST_F(EngineJSON, DecodedRecordsAreChecked) {
  std::vector<Checked> v;
  EXPECT_FALSE(Unmarshal(R"([{"n":1}])", &v));
  EXPECT_EQ(Unmarshal(R"([{"n":1},{"n":-1}])", &v).Message(), "negative n");
  EXPECT_EQ(Unmarshal(R"({"n":"x"})", &v[0]).Message(), "json: cannot unmarshal string into a value of kind integer");
}

TEST_F(EngineJSON, BytesFields) {
  // The length is given because the data starts with a zero byte, where a plain C string would
  // end. Bytes 00 01 02 become "AAEC", and fb ff become "+/8=".
  Blob b{std::string("\x00\x01\x02\xfb\xff", 5), {"ab", ""}, ""};
  auto out = Marshal(b);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, R"({"data":"AAEC+/8=","list":["YWI=",null]})");
  Blob back;
  ASSERT_FALSE(Unmarshal(*out, &back));
  EXPECT_EQ(back.data, b.data);
  // The empty element was written as null and must come back as "", so the list keeps both
  // elements.
  EXPECT_EQ(back.list, b.list);
  EXPECT_EQ(*Marshal(Blob{}), R"({"data":null})");

  struct Case {
    const char* in;
    const char* err;
    std::string data;
  } cases[] = {
      {R"({"data":""})", "", ""},
      {R"({"data":null,"list":null})", "", ""},
      {R"({"data":"YWI=","list":["YWI=","",null]})", "", "ab"},
      {R"({"data":"YWI"})", "illegal base64 data: bad length", ""},
      {R"({"data":"Y*I="})", "illegal base64 data at input byte 1", ""},
      {R"({"data":5})", "json: cannot unmarshal number into a value of kind base64 string", ""},
      {R"({"list":"YWI="})", "json: cannot unmarshal string into a value of kind array", ""},
      {R"({"list":[1]})", "json: cannot unmarshal number into a value of kind base64 string", ""},
  };
  for (const auto& c : cases) {
    Blob r;
    EXPECT_EQ(Unmarshal(c.in, &r).Message(), c.err) << c.in;
    // What a failed decode leaves in the record is not pinned down, so data is compared only when
    // no error is expected.
    if (!*c.err) {
      EXPECT_EQ(r.data, c.data) << c.in;
    }
  }
}

}  // namespace
}  // namespace engine::libs::json
