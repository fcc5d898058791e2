/*
 * Builds the governance messages and converts those that carry packed values to and from their
 * protobuf records. A submitted proposal keeps its messages apart from the record and joins them
 * again in ToProto. A legacy content message holds its content twice, as bytes in the record and
 * as an Any with a cache, and SetContent writes both. LegacyContentFromMessage reads only the
 * cache, so a decoded message has to go through UnpackInterfaces first, while one made by
 * NewLegacyContent is ready at once.
 */
#include "framework/x/gov/types/v1/msgs.h"

#include "framework/codec/proto_codec.h"
#include "framework/types/coin_proto.h"
#include "framework/types/errors.h"
#include "framework/types/tx/tx.h"

namespace framework::x::gov::types::v1 {

namespace {
void SetCoins(const framework::types::Coins& coins,
              google::protobuf::RepeatedPtrField<::halvoro::base::v1beta1::Coin>* out) {
  // Makes this a replacement even when the field already holds coins.
  out->Clear();
  framework::types::CoinsToProto(coins, out);
}
}  // namespace

// ---- MsgSubmitProposal ----

errors::Error MsgSubmitProposal::SetMsgs(const std::vector<MsgPtr>& msgs) {
  // Packed into a temporary, so a message that fails to pack leaves the old list whole.
  auto packed = PackMsgs(msgs);
  if (!packed) return packed.error();
  Messages = std::move(*packed);
  return errors::Error();
}

errors::Error MsgSubmitProposal::UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) {
  return UnpackMsgs(Messages, unpacker);
}

gpb::MsgSubmitProposal MsgSubmitProposal::ToProto() const {
  gpb::MsgSubmitProposal p = Record;
  // Anything left in Record's own list would otherwise be sent in front of Messages.
  p.clear_messages();
  for (const auto& a : Messages) codec::ToProtoAny(a, p.add_messages());
  return p;
}

MsgSubmitProposal MsgSubmitProposal::FromProto(gpb::MsgSubmitProposal p) {
  MsgSubmitProposal out;
  // Must run before the clear and the move below. The clear then keeps Record from holding a
  // second list that could drift from Messages.
  for (const auto& a : p.messages()) out.Messages.push_back(codec::FromProtoAny(a));
  p.clear_messages();
  out.Record = std::move(p);
  return out;
}

errors::Result<MsgSubmitProposal> NewMsgSubmitProposal(const std::vector<MsgPtr>& msgs,
                                                       const framework::types::Coins& initial_deposit,
                                                       std::string proposer, std::string metadata, std::string title,
                                                       std::string summary, bool expedited) {
  MsgSubmitProposal m;
  SetCoins(initial_deposit, m.Record.mutable_initial_deposit());
  m.Record.set_proposer(std::move(proposer));
  m.Record.set_metadata(std::move(metadata));
  m.Record.set_title(std::move(title));
  m.Record.set_summary(std::move(summary));
  m.Record.set_expedited(expedited);
  // The only step that can fail; on an error the half-built message is dropped and the caller gets
  // the error alone.
  if (auto err = m.SetMsgs(msgs)) return errors::Fail(err);
  return m;
}

MsgDeposit NewMsgDeposit(const framework::types::AccAddress& depositor, uint64_t proposal_id,
                         const framework::types::Coins& amount) {
  MsgDeposit m;
  m.set_proposal_id(proposal_id);
  m.set_depositor(depositor.String());
  SetCoins(amount, m.mutable_amount());
  return m;
}

MsgVote NewMsgVote(const framework::types::AccAddress& voter, uint64_t proposal_id, VoteOption option,
                   std::string metadata) {
  MsgVote m;
  m.set_proposal_id(proposal_id);
  m.set_voter(voter.String());
  m.set_option(option);
  m.set_metadata(std::move(metadata));
  return m;
}

MsgVoteWeighted NewMsgVoteWeighted(const framework::types::AccAddress& voter, uint64_t proposal_id,
                                   const std::vector<WeightedVoteOption>& options, std::string metadata) {
  MsgVoteWeighted m;
  m.set_proposal_id(proposal_id);
  m.set_voter(voter.String());
  // Copied in the given order; duplicate options and the sum of the weights are not looked at.
  for (const auto& o : options) *m.add_options() = o;
  m.set_metadata(std::move(metadata));
  return m;
}

MsgCancelProposal NewMsgCancelProposal(uint64_t proposal_id, std::string proposer) {
  MsgCancelProposal m;
  m.set_proposal_id(proposal_id);
  m.set_proposer(std::move(proposer));
  return m;
}

// ---- MsgExecLegacyContent ----

MsgExecLegacyContent::MsgExecLegacyContent(Proto p) : MsgExecLegacyContent(std::make_shared<Proto>(std::move(p))) {}

// The other record constructor ends here too. The record is shared, so a later SetAuthority or
// SetContent is visible to whoever else holds it. With no content set, content_ stays a default
// Any.
MsgExecLegacyContent::MsgExecLegacyContent(std::shared_ptr<Proto> p) : record_(std::move(p)) {
  if (record_->has_content()) content_ = codec::FromProtoAny(record_->content());
}

errors::Error MsgExecLegacyContent::ValidateBasic() const {
  auto addr = framework::types::AccAddressFromBech32(record_->authority());
  if (!addr) return addr.error();
  return errors::Error();
}

errors::Error MsgExecLegacyContent::UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) {
  return unpacker.UnpackAny(content_, v1beta1::ContentInterface());
}

// Both copies change together: without the second step AsMessage would still serialize the
// previous content.
void MsgExecLegacyContent::SetContent(codec::types::Any any) {
  content_ = std::move(any);
  codec::ToProtoAny(content_, record_->mutable_content());
}

// Packs the content's protobuf record into an Any, puts the content itself in the cache and hands
// the Any to a new message. A null content takes the same error path as one without a record.
errors::Result<std::shared_ptr<MsgExecLegacyContent>> NewLegacyContent(const v1beta1::ContentPtr& content,
                                                                        std::string authority) {
  const google::protobuf::Message* m = content ? content->AsMessage() : nullptr;
  if (m == nullptr) {
    return errors::Fail(errors::Newf("{} does not implement proto.Message",
                                     v1beta1::TypeNameOf(content.get())));
  }
  // The pointer aims at the record but shares ownership of the content, so the content lives as
  // long as the pointer does.
  auto any = codec::types::NewAnyWithValue(MsgPtr(content, m));
  if (!any) return errors::Fail(any.error());
  // Packing was given only the protobuf record, while the cast in LegacyContentFromMessage needs
  // the Content object. It must happen before the Any is moved away below.
  any->SetCachedValue(content);
  auto out = std::make_shared<MsgExecLegacyContent>();
  out->SetContent(std::move(*any));
  out->SetAuthority(std::move(authority));
  return out;
}

errors::Result<v1beta1::ContentPtr> LegacyContentFromMessage(const MsgExecLegacyContent& msg) {
  const auto& cached = msg.Content().GetCachedValue();
  // Null both when nothing is cached and when the cached value is of another kind; the branch
  // below tells the two apart for the error text.
  auto content = std::dynamic_pointer_cast<const v1beta1::Content>(cached);
  if (!content) {
    const char* got = "<nil>";
    // Declared outside the inner block because got points into it until the error is formatted. A
    // cached vote gives *halvoro.gov.v1.MsgVote, an empty cache gives <nil>.
    std::string held;
    if (cached) {
      const google::protobuf::Message* m = cached->AsMessage();
      held = m != nullptr ? "*" + m->GetDescriptor()->full_name() : v1beta1::TypeNameOf(cached.get());
      got = held.c_str();
    }
    return errors::Fail(framework::types::ErrInvalidType.Wrapf("expected {}, got {}", "v1beta1.Content", got));
  }
  return content;
}

}  // namespace framework::x::gov::types::v1
