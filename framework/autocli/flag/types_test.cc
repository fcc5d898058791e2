// The value types of custom flags, each through its holder.
#include "framework/autocli/flag/types.h"

#include <google/protobuf/any.pb.h>
#include <google/protobuf/duration.pb.h>
#include <google/protobuf/timestamp.pb.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "framework/autocli/flag/binary.h"
#include "framework/autocli/flag/dec.h"
#include "framework/autocli/flag/duration.h"
#include "framework/autocli/flag/enum.h"
#include "framework/autocli/flag/json_message.h"
#include "framework/autocli/flag/pubkey.h"
#include "framework/autocli/flag/testutil_test.h"
#include "framework/autocli/flag/timestamp.h"
#include "halvoro/staking/v1beta1/staking.pb.h"
#include "testpb/autocli.pb.h"

namespace framework::autocli::flag {
namespace {

namespace pb = ::google::protobuf;

// One input with its expected outcome: either the shown text or the start of the error, chosen by
// whether the error is empty.
struct TypeCase {
  std::string in;
  std::string shown;  // String() after Set; empty with `error`
  std::string error;  // the start of Set's error
};

// Each case on a new holder: Set, then String (or the error).
void runCases(const Type& t, const std::vector<TypeCase>& cases) {
  auto b = testutil::NewBuilder();
  for (const auto& c : cases) {
    // The slot's Context stays null, as for a flag parsed before its command fills it, so the
    // types run here must not need one.
    auto v = t.NewValue(std::make_shared<CtxSlot>(), *b);
    auto err = v->Set(c.in);
    if (!c.error.empty()) {
      // A fatal assertion leaves only this helper: the remaining cases of the table are skipped,
      // but the calling test goes on.
      ASSERT_TRUE(err) << c.in;
      EXPECT_TRUE(err.Message().starts_with(c.error)) << c.in << ": " << err.Message();
      continue;
    }
    ASSERT_FALSE(err) << c.in << ": " << err.Message();
    EXPECT_EQ(v->String(), c.shown) << c.in;
  }
}

// The message a holder delivers, copied into its generated class. M must be the type held. An
// absent value gives an empty M without failing, so tests of the unset state look at Get itself.
template <typename M>
M messageOf(const Value& v) {
  auto got = v.Get(FieldValue());
  EXPECT_TRUE(got);
  M out;
  if (auto* m = std::get_if<FieldValue::Message>(&got->V); m != nullptr && *m) out.CopyFrom(**m);
  return out;
}

// The scale is 18 decimal places: 1.5 becomes 15 followed by 17 zeros, and the smallest step,
// 0.000000000000000001, becomes 1. One more place is refused rather than rounded.
TEST(FlagTypes, DecimalsAsScaledIntegers) {
  // Scaled values from testdata/gen_vectors.py.
  runCases(*decType(), {
                           {"1.5", "1500000000000000000", ""},
                           {"0.000000000000000001", "1", ""},
                           {"12", "12000000000000000000", ""},
                           {"-0.5", "-500000000000000000", ""},
                           {"1.0000000000000000001", "", "value '1.0000000000000000001' exceeds max precision"},
                           {"abc", "", "failed to set decimal string"},
                           {"", "", "decimal string cannot be empty"},
                       });
  auto v = decType()->NewValue(nullptr, *testutil::NewBuilder());
  // An unset decimal delivers an empty string, not an absent value, and the default "0" is text
  // for help that never reaches the holder.
  EXPECT_EQ(std::get<std::string>(v->Get(FieldValue())->V), "");
  EXPECT_EQ(decType()->DefaultValue(), "0");
}

// Seconds and nanos carry the same sign, as protobuf's Duration requires: -1.5s is -1 and
// -500000000, not -2 and +500000000. The text shown is normalised, so 1.5h comes back as 1h30m0s
// and "us" as "µs".
TEST(FlagTypes, Durations) {
  struct Case {
    std::string in;
    int64_t seconds;
    int32_t nanos;
    std::string shown;
  } cases[] = {
      {"1h30m", 5400, 0, "1h30m0s"},   {"-1.5s", -1, -500000000, "-1.5s"}, {"0", 0, 0, "0s"},
      {"300ms", 0, 300000000, "300ms"}, {"1us", 0, 1000, "1µs"},           {"2µs", 0, 2000, "2µs"},
      {"+1.5h", 5400, 0, "1h30m0s"},
  };
  auto b = testutil::NewBuilder();
  for (const auto& c : cases) {
    auto v = durationType()->NewValue(nullptr, *b);
    ASSERT_FALSE(v->Set(c.in)) << c.in;
    auto d = messageOf<pb::Duration>(*v);
    EXPECT_EQ(d.seconds(), c.seconds) << c.in;
    EXPECT_EQ(d.nanos(), c.nanos) << c.in;
    EXPECT_EQ(v->String(), c.shown);
  }
  // A bare number needs a unit, with "0" in the table above as the exception.
  runCases(*durationType(), {{"5", "", "time: missing unit"}, {"", "", "time: invalid duration"}, {"1x", "", "time:"}});
  // Unlike the decimal, an unset duration delivers nothing, so the field stays unset.
  auto unset = durationType()->NewValue(nullptr, *b);
  EXPECT_FALSE(unset->Get(FieldValue())->Valid());
  EXPECT_EQ(unset->String(), "");
}

TEST(FlagTypes, Timestamps) {
  auto v = timestampType()->NewValue(nullptr, *testutil::NewBuilder());
  ASSERT_FALSE(v->Set("2024-01-02T03:04:05.5+01:00"));
  auto t = messageOf<pb::Timestamp>(*v);
  // 03:04:05.5 at +01:00 is 02:04:05.5 UTC. The half second is kept in nanos but left out of the
  // text shown below.
  EXPECT_EQ(t.seconds(), 1704161045);  // python3 datetime
  EXPECT_EQ(t.nanos(), 500000000);
  EXPECT_EQ(v->String(), "2024-01-02T02:04:05Z");
  EXPECT_EQ(v->Type(), "timestamp (RFC 3339)");
  // A date without a time and a time without an offset are both refused; no zone is assumed.
  runCases(*timestampType(), {{"1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z", ""},
                              {"2024-01-02", "", "parsing time"},
                              {"2024-01-02T03:04:05", "", "parsing time"}});
}

TEST(FlagTypes, EnumsByValueName) {
  const pb::EnumDescriptor& status = *halvoro::staking::v1beta1::BondStatus_descriptor();
  auto t = enumType(status);
  EXPECT_EQ(t->DefaultValue(), "unspecified");
  auto v = t->NewValue(nullptr, *testutil::NewBuilder());
  EXPECT_EQ(v->Type(), "BondStatus (unspecified | unbonded | unbonding | bonded)");
  // Before any Set the holder delivers number 0 as a present value, which matches the default
  // name.
  EXPECT_EQ(std::get<EnumNumber>(v->Get(FieldValue())->V).Number, 0);
  ASSERT_FALSE(v->Set("bonded"));
  EXPECT_EQ(std::get<EnumNumber>(v->Get(FieldValue())->V).Number, 3);
  EXPECT_EQ(v->String(), "bonded");
  // Names match by exact case. The error lists them in alphabetical order, while Type above gives
  // them in order of their numbers.
  EXPECT_EQ(v->Set("BONDED").Message(),
            "BONDED is not a valid value for enum halvoro.staking.v1beta1.BondStatus. Valid values are: bonded, "
            "unbonded, unbonding, unspecified");
  // Neither the number nor the full name of a value is accepted, only the short name.
  EXPECT_TRUE(v->Set("3"));
  EXPECT_TRUE(v->Set("BOND_STATUS_BONDED"));
  // Values without the enumeration's prefix keep their whole name.
  const pb::EnumDescriptor& e = *testpb::autocli::Enum_descriptor();
  EXPECT_EQ(enumValueName(e, *e.FindValueByNumber(5)), "five");
}

TEST(FlagTypes, BinaryFromFileHexOrBase64) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "autocli-binary-XXXXXX").string();
  const std::string dir = ::mkdtemp(tmpl.data());
  // The file is named like a hexadecimal text, so that the same word can be read both ways further
  // down.
  std::ofstream(dir + "/deadbeef") << "from the file";
  // Creates a file with no content, which must give empty bytes and not an error.
  std::ofstream(dir + "/empty");
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  struct Case {
    std::string in, bytes;
  } cases[] = {
      {"deadbeef", "\xde\xad\xbe\xef"},
      {"DEADBEEF", "\xde\xad\xbe\xef"},
      {"abcd", "\xab\xcd"},  // valid hexadecimal is never read as base64
      {"aGk=", "hi"},
      {dir + "/deadbeef", "from the file"},
      {dir + "/empty", ""},
  };
  // These cases run in the original working directory, which must hold no file named "deadbeef" or
  // the first one would read it.
  auto b = testutil::NewBuilder();
  for (const auto& c : cases) {
    auto v = binaryType()->NewValue(nullptr, *b);
    ASSERT_FALSE(v->Set(c.in)) << c.in;
    EXPECT_EQ(std::get<std::string>(v->Get(FieldValue())->V), c.bytes) << c.in;
  }
  // A file of that name wins over the hexadecimal text.
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  auto v = binaryType()->NewValue(nullptr, *b);
  const auto err = v->Set("deadbeef");
  // The working directory belongs to the whole process. It is restored before the result of Set is
  // checked, so a failure there cannot leave later tests in a directory about to be removed.
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_FALSE(err);
  EXPECT_EQ(v->String(), "from the file");
  std::filesystem::remove_all(dir);
  // "abc" has an odd number of digits for hexadecimal and is not a multiple of four characters for
  // base64. The directory is already removed at this point, so its path names nothing and is
  // refused like any other text.
  runCases(*binaryType(), {{"zz", "", "input string is neither a valid file path, hex, or base64 encoded"},
                           {"abc", "", "input string is neither"},
                           {dir, "", "input string is neither"}});
}

TEST(FlagTypes, JSONMessages) {
  const pb::Descriptor& d = *testpb::autocli::AMessage::descriptor();
  auto t = jsonMessageFlagType(d);
  auto b = testutil::NewBuilder();
  auto v = t->NewValue(nullptr, *b);
  EXPECT_EQ(v->Type(), "testpb.autocli.AMessage (json)");
  // Nothing is delivered before the first Set, so an unused flag leaves its message field unset.
  EXPECT_FALSE(v->Get(FieldValue())->Valid());
  ASSERT_FALSE(v->Set(R"({"bar":"x","baz":3,"items":["a"]})"));
  EXPECT_EQ(messageOf<testpb::autocli::AMessage>(*v).ShortDebugString(), "bar: \"x\" baz: 3 items: \"a\"");
  EXPECT_EQ(v->String(), R"({"bar":"x","baz":3,"items":["a"]})");

  std::string tmpl = (std::filesystem::temp_directory_path() / "autocli-json-XXXXXX").string();
  const std::string dir = ::mkdtemp(tmpl.data());
  std::ofstream(dir + "/m.json") << R"({"baz": 7})";
  // Same valid content as the lower-case file, so the failure below can only come from the name.
  std::ofstream(dir + "/m.JSON") << R"({"baz": 7})";
  ASSERT_FALSE(v->Set(dir + "/m.json"));
  // The holder still had baz 3 from the inline JSON; a later Set replaces it.
  EXPECT_EQ(messageOf<testpb::autocli::AMessage>(*v).baz(), 7);
  // Only a lower-case ".json" names a file: this is read as JSON and fails.
  EXPECT_TRUE(v->Set(dir + "/m.JSON"));
  EXPECT_TRUE(v->Set(dir + "/missing.json"));
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(v->Set(R"({"nope":1})"));  // unknown fields are refused
  // baz is a number, and this string does not parse as one.
  EXPECT_TRUE(v->Set(R"({"baz":"x"})"));
  EXPECT_TRUE(v->Set("{"));
}

TEST(FlagTypes, PublicKeysPacked) {
  auto v = pubkeyType()->NewValue(nullptr, *testutil::NewBuilder());
  EXPECT_EQ(v->Type(), "pubkey");
  EXPECT_FALSE(v->Get(FieldValue())->Valid());
  ASSERT_FALSE(v->Set(testutil::kEdKeyJSON));
  auto any = messageOf<pb::Any>(*v);
  EXPECT_EQ(any.type_url(), "/halvoro.crypto.ed25519.PubKey");
  // The packed bytes are the key message in wire format: 0x0a opens field 1 as length-delimited,
  // 0x20 is the length 32, and the key bytes 0 to 31 follow.
  std::string want = "\x0a\x20";
  for (int i = 0; i < 32; ++i) want += static_cast<char>(i);
  EXPECT_EQ(any.value(), want);
  // A JSON without a type, a text that is no JSON, and a message that is not a key all report the
  // same prefix.
  for (const char* bad : {"{}", "not json", R"({"@type":"/halvoro.bank.v1beta1.MsgSend"})"}) {
    auto err = v->Set(bad);
    ASSERT_TRUE(err) << bad;
    EXPECT_TRUE(err.Message().starts_with("input isn't a pubkey: ")) << err.Message();
  }
}

TEST(FlagTypes, SetFieldRefusesCutAndMismatchedValues) {
  testpb::autocli::EchoRequest req;
  const pb::Descriptor& d = *req.GetDescriptor();
  const auto* uint32s = d.FindFieldByName("uint32s");
  // 4294967296 is the one value that only the range check refuses.
  EXPECT_EQ(SetField(req, *uint32s, FieldValue(ListValue{FieldValue(uint64_t{4294967295}),
                                                         FieldValue(uint64_t{4294967296})}))
                .Message(),
            "value 4294967296 out of range for uint32s");
  // The item before the failing one stays: SetField does not roll back.
  EXPECT_EQ(req.uint32s_size(), 1);
  EXPECT_EQ(req.uint32s(0), 4294967295u);
  // An int64 is not converted for a string field, and a repeated field takes a list even for a
  // single item.
  EXPECT_TRUE(SetField(req, *d.FindFieldByName("a_string"), FieldValue(int64_t{1})));
  EXPECT_TRUE(SetField(req, *d.FindFieldByName("strings"), FieldValue(std::string("x"))));
  // An absent value succeeds and changes nothing.
  EXPECT_FALSE(SetField(req, *d.FindFieldByName("a_string"), FieldValue()));
  EXPECT_FALSE(req.has_a_message());
}

}  // namespace
}  // namespace framework::autocli::flag
