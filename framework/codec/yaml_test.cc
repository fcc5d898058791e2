#include "framework/codec/yaml.h"

#include <gtest/gtest.h>

namespace framework::codec {
namespace {

std::string Y(std::string_view json) {
  auto y = JSONToYAML(json);
  EXPECT_TRUE(y.has_value()) << (y ? "" : y.error().Message());
  return y ? *y : "";
}

TEST(YAML, ScalarStyles) {
  struct Case {
    const char* json;
    const char* yaml;
  } cases[] = {
      {R"({"k":"abc"})", "k: abc\n"},
      {R"({"k":""})", "k: \"\"\n"},
      {R"({"k":"0"})", "k: \"0\"\n"},            // would read back as an int
      {R"({"k":"1.5"})", "k: \"1.5\"\n"},        // float
      {R"({"k":"true"})", "k: \"true\"\n"},      // bool
      {R"({"k":"yes"})", "k: \"yes\"\n"},        // YAML 1.1 bool
      {R"({"k":"null"})", "k: \"null\"\n"},
      {R"({"k":"2024-03-05"})", "k: \"2024-03-05\"\n"},  // timestamp
      {R"({"k":"0.1.0"})", "k: 0.1.0\n"},
      {R"({"k":"n"})", "k: \"n\"\n"},          // YAML 1.1 bool
      {R"({"k":"a: b"})", "k: 'a: b'\n"},        // plain cannot carry ": "
      {R"({"k":" lead"})", "k: ' lead'\n"},
      {R"({"k":"protobuf@3.21.12"})", "k: protobuf@3.21.12\n"},
      {R"({"k":7})", "k: 7\n"},
      {R"({"k":false})", "k: false\n"},
      {R"({"k":null})", "k: null\n"},
      {R"({"k":[]})", "k: []\n"},
      {R"({"k":{}})", "k: {}\n"},
      {R"({"k":"a\nb"})", "k: |-\n  a\n  b\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Y(c.json), c.yaml) << c.json;
}

TEST(YAML, SortsKeysAndNestsBlocks) {
  EXPECT_EQ(Y(R"({"version":"v","build_deps":["a@1","b@2"],"name":"nm","extra":{"z":"1x","a":"b"}})"),
            "build_deps:\n- a@1\n- b@2\nextra:\n  a: b\n  z: 1x\nname: nm\nversion: v\n");
  EXPECT_EQ(Y(R"([{"b":1,"a":2}])"), "- a: 2\n  b: 1\n");
}

TEST(YAML, KeyOrder) {
  // Other characters before letters; digit runs by value.
  EXPECT_TRUE(YAMLKeyLess("a", "b"));
  EXPECT_TRUE(YAMLKeyLess("a_", "ab"));
  EXPECT_TRUE(YAMLKeyLess("k2", "k10"));
  EXPECT_TRUE(YAMLKeyLess("a", "ab"));
  EXPECT_FALSE(YAMLKeyLess("b", "a"));
  // Digit runs longer than 64 bits wrap instead of overflowing.
  EXPECT_TRUE(YAMLKeyLess("k1", "k99999999999999999999"));
  EXPECT_FALSE(YAMLKeyLess("k99999999999999999999", "k1"));
}

TEST(YAML, BadJSONIsAnError) { EXPECT_FALSE(JSONToYAML("{").has_value()); }

TEST(YAML, BytesThatAreNotUTF8ReadAsReplacementCharacters) {
  // The JSON reader turns each stray byte into U+FFFD, as the standard reader
  // does, so the emitter only ever sees valid text.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\"\xff\xffY\"", "\xef\xbf\xbd\xef\xbf\xbdY\n"},
      {"{\"k\":\"a\xc3\"}", "k: a\xef\xbf\xbd\n"},
  };
  for (const auto& [json, want] : cases) {
    auto y = JSONToYAML(json);
    ASSERT_TRUE(y.has_value()) << json << ": " << y.error().Message();
    EXPECT_EQ(*y, want) << json;
  }
}

}  // namespace
}  // namespace framework::codec
