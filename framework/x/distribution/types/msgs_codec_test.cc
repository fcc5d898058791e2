// The distribution registrations: the messages pack and unpack by type URL,
// sign in legacy Lodex JSON under their "halvor-sdk/" names (documents
// written by hand), the spend proposal resolves as governance Content, and
// the proposal's own checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "framework/codec/legacy/proto_object.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/types/coin_proto.h"
#include "framework/types/tx/tx.h"
#include "framework/x/distribution/types/codec.h"
#include "framework/x/distribution/types/errors.h"
#include "framework/x/distribution/types/msgs.h"
#include "framework/x/distribution/types/params.h"
#include "framework/x/distribution/types/proposal.h"
#include "framework/x/gov/types/v1beta1/codec.h"
#include "framework/x/tx/signing/lodexjson/encoder.h"

namespace framework::x::distribution::types {
namespace {

namespace ft = ::framework::types;

// Wraps the message in an Any by hand, using "/" plus the full protobuf name as the type URL, and
// runs it through the Lodex JSON encoder. A failure comes back as a text starting with "error: ",
// so the comparison with the wanted document fails and shows the cause.
std::string SignJSON(const google::protobuf::Message& msg) {
  google::protobuf::Any any;
  any.set_type_url("/" + msg.GetDescriptor()->full_name());
  any.set_value(msg.SerializeAsString());
  auto r = x::tx::signing::lodexjson::Encoder().Marshal(any);
  return r ? *r : "error: " + r.error().Message();
}

// The base Msg and MsgResponse interfaces are declared first, then governance's types, because the
// spend proposal is unpacked as governance Content, and last the distribution types under test.
std::shared_ptr<codec::types::InterfaceRegistry> Registry() {
  auto reg = codec::types::NewInterfaceRegistry();
  reg->RegisterInterface("halvoro.base.v1beta1.Msg", ft::tx::MsgInterface());
  reg->RegisterInterface("halvoro.tx.v1beta1.MsgResponse", ft::tx::MsgResponseInterface());
  gov::types::v1beta1::RegisterInterfaces(*reg);
  RegisterInterfaces(*reg);
  return reg;
}

// Each table entry is checked for its signing document, its listing as a Msg implementation and a
// pack and unpack round trip. MsgSetWithdrawAddress is not in the table: its registration is
// checked at the end, and its legacy name in the next test.
TEST(DistributionMsgsCodec, MessagesSignUnderTheirLodexNames) {
  const ft::Coins five{ft::NewInt64Coin("stake", 5)};
  auto update = std::make_shared<MsgUpdateParams>();
  update->set_authority("gov");
  *update->mutable_params() = DefaultParams();
  // The amount is left unset, so the wanted document for this message has "amount":[] as well.
  auto spend = std::make_shared<MsgCommunityPoolSpend>();
  spend->set_authority("gov");
  spend->set_recipient("r1");
  auto deposit = std::make_shared<MsgDepositValidatorRewardsPool>();
  deposit->set_depositor("d1");
  deposit->set_validator_address("v1");
  ft::CoinsToProto(five, deposit->mutable_amount());
  // Keys in the wanted documents stand in alphabetical order at every level, whatever the protobuf
  // field order: "amount" precedes "denom" in a coin, and "base_proposer_reward" precedes
  // "community_tax" in the parameters. A new case has to be written the same way, because the
  // texts are compared exactly.
  const struct {
    std::shared_ptr<google::protobuf::Message> msg;
    std::string json;
  } cases[] = {
      {std::make_shared<MsgWithdrawDelegatorReward>(NewMsgWithdrawDelegatorReward("d1", "v1")),
       R"({"type":"halvor-sdk/MsgWithdrawDelegationReward","value":{"delegator_address":"d1","validator_address":"v1"}})"},
      {std::make_shared<MsgWithdrawValidatorCommission>(NewMsgWithdrawValidatorCommission("v1")),
       R"({"type":"halvor-sdk/MsgWithdrawValCommission","value":{"validator_address":"v1"}})"},
      // An empty amount is still written, as a list.
      {std::make_shared<MsgFundCommunityPool>(NewMsgFundCommunityPool({}, "d1")),
       R"({"type":"halvor-sdk/MsgFundCommunityPool","value":{"amount":[],"depositor":"d1"}})"},
      {std::make_shared<MsgFundCommunityPool>(NewMsgFundCommunityPool(five, "d1")),
       R"({"type":"halvor-sdk/MsgFundCommunityPool","value":{"amount":[{"amount":"5","denom":"stake"}],"depositor":"d1"}})"},
      {update,
       R"({"type":"halvor-sdk/distribution/MsgUpdateParams","value":{"authority":"gov","params":{)"
       R"("base_proposer_reward":"0.000000000000000000","bonus_proposer_reward":"0.000000000000000000",)"
       R"("community_tax":"0.020000000000000000","withdraw_addr_enabled":true}}})"},
      {spend, R"({"type":"halvor-sdk/distr/MsgCommunityPoolSpend","value":{"amount":[],"authority":"gov","recipient":"r1"}})"},
      {deposit,
       R"({"type":"halvor-sdk/distr/MsgDepositValRewards","value":{"amount":[{"amount":"5","denom":"stake"}],)"
       R"("depositor":"d1","validator_address":"v1"}})"},
  };
  const auto reg = Registry();
  const auto msgs = reg->ListImplementations("halvoro.base.v1beta1.Msg");
  for (const auto& c : cases) {
    const std::string url = "/" + c.msg->GetDescriptor()->full_name();
    SCOPED_TRACE(url);
    EXPECT_EQ(SignJSON(*c.msg), c.json);
    EXPECT_NE(std::find(msgs.begin(), msgs.end(), url), msgs.end());
    auto any = codec::types::NewAnyWithValue(c.msg).value();
    // Clears the cached object, so that the unpacked message comes from the type URL and the bytes
    // and not from the object just packed.
    any.SetCachedValue(nullptr);
    std::shared_ptr<const codec::types::CachedValue> slot;
    // The returned error is true on failure, so ASSERT_FALSE demands success. It must be an ASSERT
    // and not an EXPECT, since the next line dereferences slot.
    ASSERT_FALSE(reg->UnpackAny(any, ft::tx::MsgInterface(), &slot));
    // Generated protobuf messages have no operator==, so equality is judged on the serialized
    // bytes.
    EXPECT_EQ(slot->AsMessage()->SerializeAsString(), c.msg->SerializeAsString());
  }
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), "/halvoro.distribution.v1beta1.MsgSetWithdrawAddress"), msgs.end());
}

TEST(DistributionMsgsCodec, LegacyLodexNamesFitTheRegistrationLimit) {
  codec::LegacyLodex cdc;
  // "halvor-sdk/distribution/MsgUpdateParams" is 39 bytes, the most a name
  // may have; registration must not stop.
  ASSERT_NO_THROW(RegisterLegacyLodexCodec(cdc));
  // Marshals a message through the legacy codec and cuts out the text between the marker "type":"
  // and the next quote. The marker is 8 characters long; in a document that opens with {"type":"
  // it is found at 1, so the name starts at 9.
  auto name = [&](auto msg) {
    codec::legacy::ProtoObject<decltype(msg)> obj(std::move(msg));
    auto r = cdc.MarshalJSON(obj);
    if (!r) return "error: " + r.error().Message();
    const std::string& j = *r;
    const size_t at = j.find("\"type\":\"") + 8;
    return j.substr(at, j.find('"', at) - at);
  };
  // The legacy name is not always the protobuf name: here Set becomes Modify, and the delegator
  // reward message signs as MsgWithdrawDelegationReward. Such names cannot be derived from the
  // descriptor.
  EXPECT_EQ(name(MsgSetWithdrawAddress()), "halvor-sdk/MsgModifyWithdrawAddress");
  EXPECT_EQ(name(MsgUpdateParams()), "halvor-sdk/distribution/MsgUpdateParams");
  EXPECT_EQ(name(Params()), "halvor-sdk/x/distribution/Params");
}

// Starts from one valid record, which must unpack as Content and pass its checks, then alters
// copies of it to reach the individual errors.
TEST(DistributionMsgsCodec, SpendProposalIsContentWithItsChecks) {
  CommunityPoolSpendProposal::Proto p;
  p.set_title("t");
  p.set_description("d");
  p.set_recipient("r1");
  ft::CoinsToProto(ft::Coins{ft::NewInt64Coin("stake", 5)}, p.mutable_amount());

  const auto reg = Registry();
  auto any = codec::types::NewAnyWithValue(std::make_shared<CommunityPoolSpendProposal::Proto>(p)).value();
  any.SetCachedValue(nullptr);
  std::shared_ptr<const codec::types::CachedValue> slot;
  ASSERT_FALSE(reg->UnpackAny(any, gov::types::v1beta1::ContentInterface(), &slot));
  // The slot has the general cached-value type. The cast shows that the registry built the wrapper
  // class, with its route, type and checks, and not just some holder of the protobuf message.
  const auto* content = dynamic_cast<const CommunityPoolSpendProposal*>(slot.get());
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->ProposalRoute(), "distribution");
  EXPECT_EQ(content->ProposalType(), "CommunityPoolSpend");
  EXPECT_EQ(content->GetTitle(), "t");
  EXPECT_FALSE(content->ValidateBasic());

  struct Case {
    const char* name;
    // Alters one field of a copy of the valid proposal, so an error can only come from that edit.
    std::function<void(CommunityPoolSpendProposal::Proto&)> edit;
    std::string err;  // "" when valid
  };
  // A coin of amount 0 is refused just like a negative one, yet clearing the list passes, because
  // an empty set of coins counts as valid. Amounts are edited as wire text, which lets a case hold
  // a value that valid coins cannot.
  const Case cases[] = {
      {"blank title", [](auto& q) { q.set_title(" "); }, "proposal title cannot be blank: invalid proposal content"},
      {"negative amount", [](auto& q) { q.mutable_amount(0)->set_amount("-5"); },
       ErrInvalidProposalAmount.Message()},
      {"zero amount", [](auto& q) { q.mutable_amount(0)->set_amount("0"); }, ErrInvalidProposalAmount.Message()},
      {"empty recipient", [](auto& q) { q.clear_recipient(); }, ErrEmptyProposalRecipient.Message()},
      // The recipient is not decoded.
      {"undecodable recipient", [](auto& q) { q.set_recipient("not-bech32"); }, ""},
      {"no amount", [](auto& q) { q.clear_amount(); }, ""},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one edit from leaking into the next.
    auto q = p;
    c.edit(q);
    errors::Error err = CommunityPoolSpendProposal(q).ValidateBasic();
    EXPECT_EQ(err ? err.Message() : "", c.err) << c.name;
  }
}

TEST(DistributionMsgsCodec, ConstructorsStoreTexts) {
  // The two addresses are filled with different bytes, so storing them in swapped fields would
  // fail the comparisons below.
  const ft::AccAddress del(core::Bytes(20, '\x01')), wd(core::Bytes(20, '\x02'));
  const auto m = NewMsgSetWithdrawAddress(del, wd);
  EXPECT_EQ(m.delegator_address(), del.String());
  EXPECT_EQ(m.withdraw_address(), wd.String());
  // Nothing is checked.
  EXPECT_EQ(NewMsgWithdrawDelegatorReward("", "x").validator_address(), "x");
}

}  // namespace
}  // namespace framework::x::distribution::types
