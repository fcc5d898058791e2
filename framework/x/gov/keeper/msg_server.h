// The governance message service "halvoro.gov.v1.Msg": SubmitProposal,
// ExecLegacyContent, Vote, VoteWeighted, Deposit, UpdateParams and
// CancelProposal. Signatures and the signer field are checked before a
// handler runs; the handlers parse the addresses, check what the keeper
// does not, call it and add the module's own events.
//
// The server holds the keeper by plain pointer: the keeper's message
// router holds this service, so owning it back would keep both alive for
// ever. The keeper must outlive every service built on it.
#ifndef FRAMEWORK_X_GOV_KEEPER_MSG_SERVER_H_
#define FRAMEWORK_X_GOV_KEEPER_MSG_SERVER_H_

#include <memory>
#include <string_view>

#include "framework/codec/service.h"
#include "framework/x/gov/keeper/keeper.h"
#include "framework/x/gov/types/v1/msgs.h"
#include "halvoro/gov/v1/tx.pb.h"

namespace framework::x::gov::keeper {

namespace gpb = ::halvoro::gov::v1;

class MsgServer {
 public:
  explicit MsgServer(const Keeper* keeper) : k_(keeper) {}
  using Call = core::RequestContextRef;

  // In order: empty title, empty summary (ErrInvalidRequest), the proposer
  // address, neither messages nor metadata (ErrNoProposalMsgs), metadata
  // that reads as a proposal's JSON must repeat the title and summary, the
  // messages resolved, the parameters, the initial deposit's two checks,
  // the keeper's submission, gas "submit proposal" of three times the
  // stored proposal's length at the write cost per byte, the initial
  // deposit, and "submit_proposal" (voting_period_start) when voting began.
  errors::Result<gpb::MsgSubmitProposalResponse> SubmitProposal(const Call& call,
                                                                const gpb::MsgSubmitProposal* msg) const;
  // The same over a message whose packed messages may already be resolved
  // (the legacy service's wrapped content).
  errors::Result<gpb::MsgSubmitProposalResponse> SubmitResolved(const Context& ctx,
                                                                const types::v1::MsgSubmitProposal& msg) const;
  // Only the governance module account may sign, whatever authority the
  // keeper was configured with: the message runs as a passed proposal's.
  errors::Result<gpb::MsgExecLegacyContentResponse> ExecLegacyContent(const Call& call,
                                                                      const gpb::MsgExecLegacyContent* msg) const;
  // One of the four options, at weight one.
  errors::Result<gpb::MsgVoteResponse> Vote(const Call& call, const gpb::MsgVote* msg) const;
  // Each option valid, none repeated, the weights adding up to exactly one;
  // the options are stored as given. A decoded message cannot tell an empty
  // list from an absent one, and reads as absent ("null").
  errors::Result<gpb::MsgVoteWeightedResponse> VoteWeighted(const Call& call, const gpb::MsgVoteWeighted* msg) const;
  // `listed`: an empty list was given as such ("[]"), as the legacy
  // conversion gives it.
  errors::Result<gpb::MsgVoteWeightedResponse> VoteWeightedListed(const Context& ctx, const gpb::MsgVoteWeighted& msg,
                                                                  bool listed) const;
  // A valid, non-empty, positive amount; "proposal_deposit"
  // (voting_period_start) when it started the voting period.
  errors::Result<gpb::MsgDepositResponse> Deposit(const Call& call, const gpb::MsgDeposit* msg) const;
  // The authority, the parameters' check, the store. The cancel destination
  // is deliberately not compared with the distribution module here: only
  // genesis import refuses it without a distribution keeper.
  errors::Result<gpb::MsgUpdateParamsResponse> UpdateParams(const Call& call, const gpb::MsgUpdateParams* msg) const;
  // "cancel_proposal" (sender as given, proposal_id); the response carries
  // the block's time and height.
  errors::Result<gpb::MsgCancelProposalResponse> CancelProposal(const Call& call,
                                                                const gpb::MsgCancelProposal* msg) const;

  const Keeper& K() const { return *k_; }

 private:
  const Keeper* k_;
};

// An amount a plain deposit may carry: valid coins, not empty, every amount
// positive; otherwise ErrInvalidCoins with the amount's text.
errors::Result<Coins> validateDeposit(
    const google::protobuf::RepeatedPtrField<::halvoro::base::v1beta1::Coin>& amount);

// Metadata checked against the title and summary when it reads as a
// proposal's JSON object (keys in any letter case, unknown keys ignored);
// any other text passes unchecked.
errors::Error CheckProposalMetadata(std::string_view metadata, std::string_view title, std::string_view summary);

std::shared_ptr<MsgServer> NewMsgServerImpl(const Keeper* keeper);
codec::ServiceDesc MsgServiceDesc(std::shared_ptr<const MsgServer> server);

}  // namespace framework::x::gov::keeper

#endif  // FRAMEWORK_X_GOV_KEEPER_MSG_SERVER_H_
