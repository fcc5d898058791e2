// The slashing registrations: the messages sign in legacy Lodex JSON under
// their "halvor-sdk/" names (documents written by hand), MsgUnjail's field
// as "address" even when empty, and both resolve by type URL.
#include "framework/x/slashing/types/codec.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/types/tx/tx.h"
#include "framework/x/slashing/types/params.h"
#include "framework/x/tx/signing/lodexjson/encoder.h"

namespace framework::x::slashing::types {
namespace {

std::string SignJSON(const google::protobuf::Message& msg) {
  google::protobuf::Any any;
  any.set_type_url("/" + msg.GetDescriptor()->full_name());
  any.set_value(msg.SerializeAsString());
  auto r = x::tx::signing::lodexjson::Encoder().Marshal(any);
  return r ? *r : "error: " + r.error().Message();
}

TEST(SlashingMsgServer, MessagesSignUnderTheirLodexNames) {
  EXPECT_EQ(SignJSON(NewMsgUnjail("halvorovaloper1xyz")),
            R"({"type":"halvor-sdk/MsgUnjail","value":{"address":"halvorovaloper1xyz"}})");
  EXPECT_EQ(SignJSON(NewMsgUnjail("")), R"({"type":"halvor-sdk/MsgUnjail","value":{"address":""}})");
  MsgUpdateParams update;
  update.set_authority("gov");
  *update.mutable_params() = DefaultParams();
  const std::string json = SignJSON(update);
  EXPECT_EQ(json.rfind(R"({"type":"halvor-sdk/x/slashing/MsgUpdateParams","value":{"authority":"gov",)", 0), 0u)
      << json;

  auto reg = codec::types::NewInterfaceRegistry();
  reg->RegisterInterface("halvoro.base.v1beta1.Msg", framework::types::tx::MsgInterface());
  RegisterInterfaces(*reg);
  EXPECT_TRUE(reg->Resolve("/halvoro.slashing.v1beta1.MsgUnjail").has_value());
  EXPECT_TRUE(reg->Resolve("/halvoro.slashing.v1beta1.MsgUpdateParams").has_value());
}

}  // namespace
}  // namespace framework::x::slashing::types
