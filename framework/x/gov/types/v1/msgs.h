// The messages of halvoro.gov.v1 with their constructors (which check
// nothing: the message service does), and the wrapping of legacy content
// into MsgExecLegacyContent.
#ifndef FRAMEWORK_X_GOV_TYPES_V1_MSGS_H_
#define FRAMEWORK_X_GOV_TYPES_V1_MSGS_H_

#include <memory>
#include <string>
#include <vector>

#include "framework/codec/types/any.h"
#include "framework/errors/result.h"
#include "framework/types/address.h"
#include "framework/types/coin.h"
#include "framework/x/gov/types/v1/records.h"
#include "framework/x/gov/types/v1beta1/content.h"
#include "halvoro/gov/v1/tx.pb.h"

namespace framework::x::gov::types::v1 {

using MsgDeposit = gpb::MsgDeposit;
using MsgVote = gpb::MsgVote;
using MsgVoteWeighted = gpb::MsgVoteWeighted;
using MsgUpdateParams = gpb::MsgUpdateParams;
using MsgCancelProposal = gpb::MsgCancelProposal;

struct MsgSubmitProposal final : codec::types::UnpackInterfacesMessage {
  gpb::MsgSubmitProposal Record;  // every field but the messages
  std::vector<codec::types::Any> Messages;

  errors::Result<std::vector<MsgPtr>> GetMsgs() const { return v1::GetMsgs(Messages); }
  // Replaces the messages by the packed ones; unchanged on a packing error.
  errors::Error SetMsgs(const std::vector<MsgPtr>& msgs);
  errors::Error UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) override;

  gpb::MsgSubmitProposal ToProto() const;
  static MsgSubmitProposal FromProto(gpb::MsgSubmitProposal p);
};

errors::Result<MsgSubmitProposal> NewMsgSubmitProposal(const std::vector<MsgPtr>& msgs,
                                                       const framework::types::Coins& initial_deposit,
                                                       std::string proposer, std::string metadata, std::string title,
                                                       std::string summary, bool expedited);
MsgDeposit NewMsgDeposit(const framework::types::AccAddress& depositor, uint64_t proposal_id,
                         const framework::types::Coins& amount);
MsgVote NewMsgVote(const framework::types::AccAddress& voter, uint64_t proposal_id, VoteOption option,
                   std::string metadata);
MsgVoteWeighted NewMsgVoteWeighted(const framework::types::AccAddress& voter, uint64_t proposal_id,
                                   const std::vector<WeightedVoteOption>& options, std::string metadata);
MsgCancelProposal NewMsgCancelProposal(uint64_t proposal_id, std::string proposer);

// The message that runs a legacy content: the record (its content field
// kept equal to Content's bytes) and the content's Any with its cache. It is
// what an Any of this type unpacks to, so its content is unpacked with it.
class MsgExecLegacyContent final : public codec::types::CachedValue, public codec::types::UnpackInterfacesMessage {
 public:
  using Proto = gpb::MsgExecLegacyContent;
  MsgExecLegacyContent() : record_(std::make_shared<Proto>()) {}
  explicit MsgExecLegacyContent(Proto p);
  // Over a decoded record, shared rather than copied.
  explicit MsgExecLegacyContent(std::shared_ptr<Proto> p);

  const google::protobuf::Message* AsMessage() const override { return record_.get(); }
  const Proto& Record() const { return *record_; }
  const codec::types::Any& Content() const { return content_; }
  const std::string& Authority() const { return record_->authority(); }

  // Only the authority's bech32 text is checked (its decoding error).
  errors::Error ValidateBasic() const;
  // The content, as a legacy Content.
  errors::Error UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) override;

  void SetContent(codec::types::Any any);
  void SetAuthority(std::string authority) { record_->set_authority(std::move(authority)); }

 private:
  std::shared_ptr<Proto> record_;
  codec::types::Any content_;
};

// "%T does not implement proto.Message" for a content without a record; a
// packing failure as is.
errors::Result<std::shared_ptr<MsgExecLegacyContent>> NewLegacyContent(const v1beta1::ContentPtr& content,
                                                                        std::string authority);
// The held content; ErrInvalidType wrapped "expected %T, got %T" when the
// Any holds something else.
errors::Result<v1beta1::ContentPtr> LegacyContentFromMessage(const MsgExecLegacyContent& msg);

}  // namespace framework::x::gov::types::v1

#endif  // FRAMEWORK_X_GOV_TYPES_V1_MSGS_H_
