// Both versions' registrations in one registry and one Lodex codec: every
// message resolves by its type URL and signs in the legacy JSON the oracle
// writes under its Lodex name.
#include "framework/x/gov/types/v1/codec.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "framework/codec/legacy/proto_object.h"
#include "framework/errors/panic.h"
#include "framework/types/coin_proto.h"
#include "framework/types/tx/tx.h"
#include "framework/x/gov/types/v1/msgs.h"
#include "framework/x/gov/types/v1/params.h"
#include "framework/x/gov/types/v1beta1/codec.h"
#include "framework/x/gov/types/v1beta1/records.h"
#include "framework/x/gov/types/vectors_test.h"
#include "framework/x/tx/signing/lodexjson/encoder.h"

namespace framework::x::gov::types::v1 {
namespace {

namespace lpb = ::halvoro::gov::v1beta1;
using testing::Vector;

// Builds a fresh registry for the test. The transaction message interface is given its public name
// here, since the two registrars only add implementations; the tests later list those by this same
// name.
std::shared_ptr<codec::types::InterfaceRegistry> Registry() {
  auto reg = codec::types::NewInterfaceRegistry();
  reg->RegisterInterface("halvoro.base.v1beta1.Msg", framework::types::tx::MsgInterface());
  v1beta1::RegisterInterfaces(*reg);
  RegisterInterfaces(*reg);
  return reg;
}

// Packs the message by hand, with a type URL made of a slash and the full protobuf name, and
// encodes it. A failure comes back as text, so the comparison with the expected JSON fails and
// prints the reason.
std::string SignJSON(const google::protobuf::Message& msg) {
  google::protobuf::Any any;
  any.set_type_url("/" + msg.GetDescriptor()->full_name());
  any.set_value(msg.SerializeAsString());
  auto r = x::tx::signing::lodexjson::Encoder().Marshal(any);
  return r ? *r : "error: " + r.error().Message();
}

// A template over the list type, so one helper serves the messages of both versions. Amounts are
// passed as decimal text, as the protobuf field holds them.
template <class M>
void Coin(M* list, const char* denom, const char* amount) {
  auto* c = list->Add();
  c->set_denom(denom);
  c->set_amount(amount);
}

// Pairs a message with the name of its expected JSON, not with the JSON itself; the text is looked
// up with Vector when compared.
struct Sample {
  std::shared_ptr<google::protobuf::Message> msg;
  std::string vector;  // the oracle's JSON
};

// One sample for each registered message of both versions, plus a second v1 vote. The field values
// have to agree with the stored vectors, so changing one here breaks the JSON comparison. The
// messages are built anew on each call, so the two tests share none of them.
std::vector<Sample> Samples() {
  const std::string addr = Vector("addr"), addr2 = Vector("addr2");
  auto vote = std::make_shared<gpb::MsgVote>();
  vote->set_proposal_id(7);
  vote->set_voter(addr);
  vote->set_option(gpb::VOTE_OPTION_YES);
  // The proposal id is left unset and so reads as zero. Protobuf does not write a zero number to
  // the wire, and this sample pins what the legacy JSON shows for it.
  auto vote0 = std::make_shared<gpb::MsgVote>();
  vote0->set_voter(addr);
  vote0->set_option(gpb::VOTE_OPTION_NO);
  auto weighted = std::make_shared<gpb::MsgVoteWeighted>();
  weighted->set_proposal_id(7);
  weighted->set_voter(addr);
  weighted->set_metadata("m");
  auto* o = weighted->add_options();
  o->set_option(gpb::VOTE_OPTION_YES);
  // In v1 the weight is a decimal text with 18 places. The v1beta1 sample further down gives the
  // same weight as an integer scaled by 10 to the 18th, so the two texts cannot be swapped.
  o->set_weight("1.000000000000000000");
  auto deposit = std::make_shared<gpb::MsgDeposit>();
  deposit->set_proposal_id(7);
  deposit->set_depositor(addr2);
  Coin(deposit->mutable_amount(), "stake", "10");
  // The submission carries the vote built above as its only message, which also exercises a
  // message nested inside another.
  auto submit = NewMsgSubmitProposal({vote}, {}, addr, "", "Title", "Summary", false).value();
  auto submit_pb = std::make_shared<gpb::MsgSubmitProposal>(submit.ToProto());
  auto exec = NewLegacyContent(v1beta1::NewTextProposal("Title", "Desc"), addr).value();
  // Samples hold plain protobuf messages, so the wrapper's record goes into a message of its own
  // here.
  auto exec_pb = std::make_shared<gpb::MsgExecLegacyContent>(exec->Record());
  auto update = std::make_shared<gpb::MsgUpdateParams>();
  update->set_authority(addr);
  *update->mutable_params() = DefaultParams();

  auto lsubmit = v1beta1::NewMsgSubmitProposal(v1beta1::NewTextProposal("Title", "Desc"),
                                               framework::types::NewCoins(framework::types::NewInt64Coin("stake", 5)),
                                               framework::types::AccAddressFromBech32(addr).value())
                     .value();
  auto lsubmit_pb = std::make_shared<lpb::MsgSubmitProposal>(lsubmit.ToProto());
  auto lvote = std::make_shared<lpb::MsgVote>();
  lvote->set_proposal_id(7);
  lvote->set_voter(addr);
  lvote->set_option(lpb::VOTE_OPTION_YES);
  auto lweighted = std::make_shared<lpb::MsgVoteWeighted>();
  lweighted->set_proposal_id(7);
  lweighted->set_voter(addr);
  auto* lo = lweighted->add_options();
  lo->set_option(lpb::VOTE_OPTION_YES);
  lo->set_weight("1000000000000000000");  // the wire form of 1
  auto ldeposit = std::make_shared<lpb::MsgDeposit>();
  ldeposit->set_proposal_id(7);
  ldeposit->set_depositor(addr2);
  Coin(ldeposit->mutable_amount(), "stake", "5");
  return {
      {vote, "json_v1_vote"},
      {vote0, "json_v1_vote_zero_id"},
      {weighted, "json_v1_vote_weighted"},
      {deposit, "json_v1_deposit"},
      {submit_pb, "json_v1_submit_proposal"},
      {exec_pb, "json_v1_exec_legacy_content"},
      {update, "json_v1_update_params"},
      {lsubmit_pb, "json_v1beta1_submit_proposal"},
      {lvote, "json_v1beta1_vote"},
      {lweighted, "json_v1beta1_vote_weighted"},
      {ldeposit, "json_v1beta1_deposit"},
  };
}

// Checks the registry from the outside in: type URLs first, then decoding of the samples, and last
// the records that hold packed messages of their own.
TEST(GovCodecRegistration, BothVersionsResolveEveryMessage) {
  const auto reg = Registry();
  const auto msgs = reg->ListImplementations("halvoro.base.v1beta1.Msg");
  for (const char* url :
       {"/halvoro.gov.v1.MsgSubmitProposal", "/halvoro.gov.v1.MsgVote", "/halvoro.gov.v1.MsgVoteWeighted",
        "/halvoro.gov.v1.MsgDeposit", "/halvoro.gov.v1.MsgExecLegacyContent", "/halvoro.gov.v1.MsgUpdateParams",
        "/halvoro.gov.v1.MsgCancelProposal", "/halvoro.gov.v1beta1.MsgSubmitProposal", "/halvoro.gov.v1beta1.MsgVote",
        "/halvoro.gov.v1beta1.MsgVoteWeighted", "/halvoro.gov.v1beta1.MsgDeposit"}) {
    EXPECT_NE(std::find(msgs.begin(), msgs.end(), url), msgs.end()) << url;
    EXPECT_TRUE(reg->Resolve(url)) << url;
  }
  // Compares the whole list, so a second registered content type would fail here as well as a
  // missing one.
  EXPECT_EQ(reg->ListImplementations("halvoro.gov.v1beta1.Content"),
            std::vector<std::string>{"/halvoro.gov.v1beta1.TextProposal"});

  for (const auto& s : Samples()) {
    SCOPED_TRACE(s.vector);
    auto any = codec::types::NewAnyWithValue(s.msg).value();
    // Drops the value held since packing, so that UnpackAny has to decode the bytes through the
    // registry and cannot simply hand back the original object.
    any.SetCachedValue(nullptr);
    std::shared_ptr<const codec::types::CachedValue> slot;
    ASSERT_FALSE(reg->UnpackAny(any, framework::types::tx::MsgInterface(), &slot));
    ASSERT_NE(slot->AsMessage(), nullptr);
    // Comparing the serialised bytes covers all fields at once, without naming them for each
    // message type.
    EXPECT_EQ(slot->AsMessage()->SerializeAsString(), s.msg->SerializeAsString());
  }

  // The legacy content inside MsgExecLegacyContent is resolved with it.
  auto exec = NewLegacyContent(v1beta1::NewTextProposal("Title", "Desc"), Vector("addr")).value();
  auto any = codec::types::NewAnyWithValue(std::make_shared<gpb::MsgExecLegacyContent>(exec->Record())).value();
  any.SetCachedValue(nullptr);
  std::shared_ptr<const codec::types::CachedValue> slot;
  ASSERT_FALSE(reg->UnpackAny(any, framework::types::tx::MsgInterface(), &slot));
  // The slot must hold the v1 wrapper made by the factory in codec.cc, not a generic holder of the
  // protobuf message; only then is the inner content within reach.
  const auto* held = dynamic_cast<const MsgExecLegacyContent*>(slot.get());
  ASSERT_NE(held, nullptr);
  auto content = LegacyContentFromMessage(*held);
  ASSERT_TRUE(content) << content.error().Message();
  EXPECT_EQ((*content)->GetDescription(), "Desc");

  // A stored proposal resolves through the registry, then hands out its
  // messages; it writes back as it was stored.
  const std::string stored = testing::Unhex(Vector("proposal_two_msgs"));
  gpb::Proposal wire;
  ASSERT_TRUE(wire.ParseFromString(stored));
  // The wire record is passed as an lvalue and used again below for the genesis state and the
  // submission, so it must keep its content.
  Proposal p = Proposal::FromProto(wire);
  // Unpacking has to come before GetMsgs, which hands out the messages resolved in this step.
  ASSERT_FALSE(p.UnpackInterfaces(*reg));
  auto got = p.GetMsgs();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ((*got)[1]->GetDescriptor()->full_name(), "halvoro.gov.v1.MsgDeposit");

  const codec::ProtoCodec cdc(reg);
  // UnmarshalProposal decodes and unpacks in one go: GetMsgs succeeds below with no separate
  // UnpackInterfaces call.
  auto decoded = UnmarshalProposal(cdc, core::BytesView(stored));
  ASSERT_TRUE(decoded) << decoded.error().Message();
  EXPECT_EQ(decoded->ToProto().SerializeAsString(), stored);
  auto resolved = decoded->GetMsgs();
  ASSERT_TRUE(resolved);
  EXPECT_EQ(dynamic_cast<const gpb::MsgVote&>(*(*resolved)[0]).voter(), Vector("addr"));
  // An undeclared field of the record (number 99, a varint) is dropped.
  auto extra = UnmarshalProposal(cdc, core::BytesView(stored + std::string("\x98\x06\x01", 3)));
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->ToProto().SerializeAsString(), stored);
  // Bytes that do not parse must come back as an error.
  EXPECT_FALSE(UnmarshalProposal(cdc, core::BytesView(std::string("\x0a\xff", 2))));
  // This record parses well, but its message has a type URL that the registry does not know, so
  // the failure has to come from the unpacking step.
  gpb::Proposal unknown_msg;
  unknown_msg.add_messages()->set_type_url("/nowhere.Msg");
  EXPECT_FALSE(UnmarshalProposal(cdc, core::BytesView(unknown_msg.SerializeAsString())));

  // A genesis section and a submission unpack their messages the same way,
  // stopping at the first that does not resolve.
  gpb::GenesisState gs;
  *gs.add_proposals() = wire;
  GenesisState genesis = GenesisState::FromProto(gs);
  ASSERT_FALSE(genesis.UnpackInterfaces(*reg));
  EXPECT_TRUE(genesis.Proposals[0].GetMsgs());
  *gs.add_proposals() = unknown_msg;
  // The section now holds the good proposal followed by the unknown one, and is rebuilt from the
  // protobuf state because the earlier copy has only the first. One bad entry makes the whole call
  // fail.
  genesis = GenesisState::FromProto(gs);
  EXPECT_TRUE(genesis.UnpackInterfaces(*reg));
  gpb::MsgSubmitProposal sub;
  *sub.mutable_messages() = wire.messages();
  MsgSubmitProposal submit = MsgSubmitProposal::FromProto(sub);
  // Before unpacking, the messages are still only packed bytes, so GetMsgs reports an error; the
  // same call succeeds after UnpackInterfaces.
  EXPECT_FALSE(submit.GetMsgs());
  ASSERT_FALSE(submit.UnpackInterfaces(*reg));
  EXPECT_EQ(submit.GetMsgs().value().size(), 2u);
}

// Both versions register into one codec, as in an application, so a clash between their names that
// throws would surface here.
TEST(GovCodecRegistration, LodexNamesAndLegacyJSON) {
  codec::LegacyLodex cdc;
  EXPECT_NO_THROW(v1beta1::RegisterLegacyLodexCodec(cdc));
  EXPECT_NO_THROW(RegisterLegacyLodexCodec(cdc));
  for (const auto& s : Samples()) {
    SCOPED_TRACE(s.vector);
    EXPECT_EQ(SignJSON(*s.msg), Vector(s.vector));
  }
  // An empty object is enough for the lookup, because the name belongs to the wrapper type and not
  // to the field values.
  codec::legacy::ProtoObject<gpb::MsgUpdateParams> upd;
  EXPECT_NE(cdc.Lodex->NameOf(upd), nullptr);
  EXPECT_EQ(*cdc.Lodex->NameOf(upd), "halvor-sdk/x/gov/v1/MsgUpdateParams");
  codec::legacy::ProtoObject<gpb::MsgCancelProposal> cancel;
  // No name was registered for this message, and the lookup answers with null, so callers must
  // check before dereferencing.
  EXPECT_EQ(cdc.Lodex->NameOf(cancel), nullptr);

  // A name beyond 39 characters is refused at registration.
  codec::LegacyLodex other;
  // The name has 43 characters, 4 over the limit. A separate codec is used, so the refusal cannot
  // come from an earlier registration.
  EXPECT_THROW(RegisterGovLodexMsg<codec::legacy::ProtoObject<gpb::MsgCancelProposal>>(
                   other, "halvor-sdk/v1/MsgCancelProposalWithLongName"),
               errors::Panic);
}

}  // namespace
}  // namespace framework::x::gov::types::v1
