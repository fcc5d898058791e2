#include "framework/codec/proto_json.h"

#include <google/protobuf/any.pb.h>
#include <gtest/gtest.h>

#include "framework/codec/yaml.h"
#include "halvoro/base/v1beta1/coin.pb.h"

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
  EXPECT_EQ(*y, "amount: \"10\"\ndenom: stake\n");

  google::protobuf::Any unknown;
  unknown.set_type_url("/no.such.Type");
  unknown.set_value("x");
  EXPECT_FALSE(MarshalYAML(cdc, unknown).has_value());

  // Packed values use "/" + full name as their type URL.
  google::protobuf::Any packed;
  packed.set_type_url("/halvoro.base.v1beta1.Coin");
  packed.set_value(c.SerializeAsString());
  auto pj = cdc.MarshalJSON(&packed);
  ASSERT_TRUE(pj.has_value()) << pj.error().Message();
  EXPECT_EQ(*pj, R"({"@type":"/halvoro.base.v1beta1.Coin","denom":"stake","amount":"10"})");
}

}  // namespace
}  // namespace framework::codec
