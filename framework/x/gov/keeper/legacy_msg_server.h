// The legacy message service "halvoro.gov.v1beta1.Msg": SubmitProposal,
// Vote, VoteWeighted and Deposit, each turned into its current form and
// handed to the current service, whose checks, gas and events all apply.
#ifndef FRAMEWORK_X_GOV_KEEPER_LEGACY_MSG_SERVER_H_
#define FRAMEWORK_X_GOV_KEEPER_LEGACY_MSG_SERVER_H_

#include <memory>
#include <string>

#include "framework/codec/service.h"
#include "framework/x/gov/keeper/msg_server.h"
#include "halvoro/gov/v1beta1/tx.pb.h"

namespace framework::x::gov::keeper {

namespace bpb = ::halvoro::gov::v1beta1;

class LegacyMsgServer {
 public:
  // `gov_acct`: the governance module account's bech32 text, fixed when the
  // service is registered; it signs every wrapped content.
  LegacyMsgServer(std::string gov_acct, std::shared_ptr<const MsgServer> server)
      : govAcct_(std::move(gov_acct)), server_(std::move(server)) {}
  using Call = core::RequestContextRef;

  // In order: the content resolved ("missing content"), its type
  // registered (ErrInvalidProposalType), its own check, the wrapping into
  // MsgExecLegacyContent, then the current submission with the content's
  // title and description, empty metadata, never expedited.
  errors::Result<bpb::MsgSubmitProposalResponse> SubmitProposal(const Call& call,
                                                                const bpb::MsgSubmitProposal* msg) const;
  // Empty metadata; the option numbers are the same in both versions.
  errors::Result<bpb::MsgVoteResponse> Vote(const Call& call, const bpb::MsgVote* msg) const;
  // Each weight rewritten from its wire form (the scaled integer) as
  // decimal text with eighteen fraction digits; a weight that does not
  // parse is an invalid option.
  errors::Result<bpb::MsgVoteWeightedResponse> VoteWeighted(const Call& call, const bpb::MsgVoteWeighted* msg) const;
  errors::Result<bpb::MsgDepositResponse> Deposit(const Call& call, const bpb::MsgDeposit* msg) const;

 private:
  std::string govAcct_;
  std::shared_ptr<const MsgServer> server_;
};

std::shared_ptr<LegacyMsgServer> NewLegacyMsgServerImpl(std::string gov_acct, std::shared_ptr<const MsgServer> server);
codec::ServiceDesc LegacyMsgServiceDesc(std::shared_ptr<const LegacyMsgServer> server);

}  // namespace framework::x::gov::keeper

#endif  // FRAMEWORK_X_GOV_KEEPER_LEGACY_MSG_SERVER_H_
