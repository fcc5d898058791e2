/*
 * Translates the four legacy governance messages into their current form and lets the current
 * message service do the work. A submission has its content resolved and checked here, then
 * wrapped in one MsgExecLegacyContent and passed on already resolved; votes and deposits are
 * copied field by field. Errors from the current service come back unchanged, and of its answers
 * only the proposal id is carried over. Apart from the governance account text and the shared
 * service, nothing is kept between calls.
 */
#include "framework/x/gov/keeper/legacy_msg_server.h"

#include "framework/errors/panic.h"
#include "framework/x/gov/types/errors.h"
#include "framework/x/gov/types/v1beta1/content.h"
#include "framework/x/gov/types/v1beta1/records.h"

namespace framework::x::gov::keeper {

namespace gt = ::framework::x::gov::types;
namespace beta = ::framework::x::gov::types::v1beta1;

errors::Result<bpb::MsgSubmitProposalResponse> LegacyMsgServer::SubmitProposal(
    const Call& call, const bpb::MsgSubmitProposal* msg) const {
  auto legacy = beta::MsgSubmitProposal::FromProto(*msg);
  const auto* reg = server_->K().Codec().InterfaceRegistry();
  if (reg == nullptr) throw errors::Panic("gov keeper codec has no interface registry");
  // Content that does not resolve is missing content.
  (void)legacy.UnpackInterfaces(*reg);
  const beta::ContentPtr content = legacy.GetContent();
  if (!content) return errors::Fail(gt::ErrInvalidProposalContent.Wrap("missing content"));
  // Checked before the content's own rules, so content that the interface registry can resolve is
  // still refused when its proposal type is not registered with governance.
  if (!beta::IsValidProposalType(content->ProposalType())) {
    return errors::Fail(gt::ErrInvalidProposalType.Wrap(content->ProposalType()));
  }
  if (auto err = content->ValidateBasic()) return errors::Fail(err);
  auto exec = types::v1::NewLegacyContent(content, govAcct_);
  if (!exec) return errors::Fail(errors::Wrap(exec.error(), "error converting legacy content into proposal message"));

  types::v1::MsgSubmitProposal current;
  if (auto err = current.SetMsgs({types::v1::MsgPtr(*exec, &(*exec)->Record())})) return errors::Fail(err);
  // Packing reads the record; the Any keeps the richer value, as decoding
  // would have left it.
  current.Messages[0].SetCachedValue(*exec);
  *current.Record.mutable_initial_deposit() = msg->initial_deposit();
  current.Record.set_proposer(msg->proposer());
  current.Record.set_title(content->GetTitle());
  current.Record.set_summary(content->GetDescription());
  // SubmitResolved rather than SubmitProposal, because the message is already unpacked and its
  // wrapped content cached; going through the wire form would mean resolving the content a second
  // time.
  auto res = server_->SubmitResolved(framework::types::UnwrapSDKContext(*call), current);
  if (!res) return errors::Fail(res.error());
  bpb::MsgSubmitProposalResponse resp;
  resp.set_proposal_id(res->proposal_id());
  return resp;
}

errors::Result<bpb::MsgVoteResponse> LegacyMsgServer::Vote(const Call& call, const bpb::MsgVote* msg) const {
  gpb::MsgVote current;
  current.set_proposal_id(msg->proposal_id());
  current.set_voter(msg->voter());
  // Carried over by number: zero or an unknown number survives the cast and is refused by the
  // current Vote, which names the option in its error.
  current.set_option(static_cast<gpb::VoteOption>(msg->option()));
  auto res = server_->Vote(call, &current);
  if (!res) return errors::Fail(res.error());
  return bpb::MsgVoteResponse();
}

errors::Result<bpb::MsgVoteWeightedResponse> LegacyMsgServer::VoteWeighted(const Call& call,
                                                                           const bpb::MsgVoteWeighted* msg) const {
  gpb::MsgVoteWeighted current;
  current.set_proposal_id(msg->proposal_id());
  current.set_voter(msg->voter());
  for (const auto& o : msg->options()) {
    // The legacy weight is the decimal times 10^18 written without a point, so
    // "600000000000000000" becomes "0.600000000000000000". A text such as "0.4" does not parse and
    // is refused, quoting the option as it was sent. Range, sum and repeats are left to the
    // current service.
    LegacyDec weight = math::LegacyZeroDec();
    if (auto err = weight.Unmarshal(o.weight())) return errors::Fail(gt::ErrInvalidVote.Wrap(beta::CompactText(o)));
    auto* c = current.add_options();
    c->set_option(static_cast<gpb::VoteOption>(o.option()));
    c->set_weight(weight.String());
  }
  // Passing true only changes how an empty option list is written in the refusal: "[]" instead of
  // "null".
  auto res = server_->VoteWeightedListed(framework::types::UnwrapSDKContext(*call), current, true);
  if (!res) return errors::Fail(res.error());
  return bpb::MsgVoteWeightedResponse();
}

// The amount is copied unchecked; validateDeposit in the current service refuses an empty or
// invalid one.
errors::Result<bpb::MsgDepositResponse> LegacyMsgServer::Deposit(const Call& call, const bpb::MsgDeposit* msg) const {
  gpb::MsgDeposit current;
  current.set_proposal_id(msg->proposal_id());
  current.set_depositor(msg->depositor());
  *current.mutable_amount() = msg->amount();
  auto res = server_->Deposit(call, &current);
  if (!res) return errors::Fail(res.error());
  return bpb::MsgDepositResponse();
}

std::shared_ptr<LegacyMsgServer> NewLegacyMsgServerImpl(std::string gov_acct, std::shared_ptr<const MsgServer> server) {
  return std::make_shared<LegacyMsgServer>(std::move(gov_acct), std::move(server));
}

codec::ServiceDesc LegacyMsgServiceDesc(std::shared_ptr<const LegacyMsgServer> server) {
  using codec::Method;
  return codec::ServiceDesc{"halvoro.gov.v1beta1.Msg",
                            {
                                Method<&LegacyMsgServer::SubmitProposal>(server, "SubmitProposal"),
                                Method<&LegacyMsgServer::Vote>(server, "Vote"),
                                Method<&LegacyMsgServer::VoteWeighted>(server, "VoteWeighted"),
                                Method<&LegacyMsgServer::Deposit>(server, "Deposit"),
                            },
                            "halvoro/gov/v1beta1/tx.proto"};
}

}  // namespace framework::x::gov::keeper
