/*
 * Checks the codec's text forms: protobuf messages written as JSON or YAML, and JSON read back
 * into messages. The tests go through ProtoMarshalJSON, a default ProtoCodec and MarshalYAML, and
 * compare exact text, so key order, quoting and digit counts are part of what they pin. The
 * duration test feeds one field of a staking message through reading, writing and reading again,
 * then lists texts that have to be refused.
 */
#include "framework/codec/proto_json.h"

#include <google/protobuf/any.pb.h>
#include <gtest/gtest.h>

#include "framework/codec/yaml.h"
#include "halvoro/base/v1beta1/coin.pb.h"
#include "halvoro/staking/v1beta1/staking.pb.h"

namespace framework::codec {
namespace {

TEST(ProtoJSON, DefaultsWrittenWithDeclaredNames) {
  halvoro::base::v1beta1::Coin c;
  auto j = ProtoMarshalJSON(c);
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ(*j, R"({"denom":"","amount":""})");
}

TEST(ProtoJSON, CodecAndYAML) {
  ProtoCodec cdc;
  auto nil = cdc.MarshalJSON(nullptr);
  ASSERT_FALSE(nil.has_value());
  EXPECT_EQ(nil.error().Message(), "cannot protobuf JSON encode nil");

  halvoro::base::v1beta1::Coin c;
  c.set_denom("stake");
  c.set_amount("10");
  auto y = MarshalYAML(cdc, c);
  ASSERT_TRUE(y.has_value());
  // The YAML keys come out in alphabetical order, amount before denom, while the JSON forms in
  // this file keep the declared order. The quotes keep the amount a string; a bare 10 would read
  // as a YAML number.
  EXPECT_EQ(*y, "amount: \"10\"\ndenom: stake\n");

  google::protobuf::Any unknown;
  unknown.set_type_url("/no.such.Type");
  unknown.set_value("x");
  // No message type exists for this URL, so the value bytes cannot be expanded and the whole
  // conversion fails.
  EXPECT_FALSE(MarshalYAML(cdc, unknown).has_value());

  // Packed values use "/" + full name as their type URL.
  google::protobuf::Any packed;
  packed.set_type_url("/halvoro.base.v1beta1.Coin");
  packed.set_value(c.SerializeAsString());
  auto pj = cdc.MarshalJSON(&packed);
  ASSERT_TRUE(pj.has_value()) << pj.error().Message();
  EXPECT_EQ(*pj, R"({"@type":"/halvoro.base.v1beta1.Coin","denom":"stake","amount":"10"})");
}

// Durations travel as seconds with up to nine fractional digits and an "s";
// the writer uses 0, 3, 6 or 9 digits, and what it writes reads back.
TEST(ProtoJSON, DurationsAsSecondsText) {
  ProtoCodec cdc;
  struct Case {
    const char* text;
    int64_t seconds;
    int32_t nanos;
    const char* written;
  };
  // Seconds and nanos carry the same sign: "-1.25s" is -1 and -250000000. With zero seconds the
  // sign survives in nanos alone, as in "-0.000000001s".
  const Case cases[] = {
      {"1814400s", 1814400, 0, "1814400s"},
      {"1.5s", 1, 500000000, "1.500s"},
      {"-0.000000001s", 0, -1, "-0.000000001s"},
      {"-1.25s", -1, -250000000, "-1.250s"},
      {"0s", 0, 0, "0s"},
      {"0.000001s", 0, 1000, "0.000001s"},
      {"315576000000.999999999s", 315576000000, 999999999, "315576000000.999999999s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    halvoro::staking::v1beta1::Params p;
    const std::string json = std::string(R"({"unbonding_time":")") + c.text + "\"}";
    auto err = cdc.UnmarshalJSON(json, &p);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(p.unbonding_time().seconds(), c.seconds);
    EXPECT_EQ(p.unbonding_time().nanos(), c.nanos);
    auto out = cdc.MarshalJSON(&p);
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    // Searching for the one pair leaves the rest of the written object out of the comparison.
    EXPECT_NE(out->find(std::string(R"("unbonding_time":")") + c.written + "\""), std::string::npos) << *out;
    halvoro::staking::v1beta1::Params back;
    ASSERT_FALSE(cdc.UnmarshalJSON(*out, &back));
    // Comparing serialised bytes covers the other fields of the message as well as the duration.
    EXPECT_EQ(back.SerializeAsString(), p.SerializeAsString());
  }
  // Refused: no unit, another unit, a number, ten fractional digits, an
  // empty text, beyond the ten-thousand-year bound.
  for (const char* bad : {R"("1814400")", R"("21d")", "1814400", R"("1.0000000001s")", R"("")", R"("s")",
                          R"("315576000001s")"}) {
    SCOPED_TRACE(bad);
    halvoro::staking::v1beta1::Params p;
    // Each bad text brings its own quotes, so that the bare number 1814400 can be tried too.
    auto err = cdc.UnmarshalJSON(std::string(R"({"unbonding_time":)") + bad + "}", &p);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find("unbonding_time"), std::string::npos) << err.Message();
  }
}

}  // namespace
}  // namespace framework::codec
