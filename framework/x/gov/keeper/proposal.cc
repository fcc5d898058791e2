// Submitting, activating, cancelling, storing and deleting proposals.
#include <fmt/format.h>

#include <limits>

#include "framework/types/events.h"
#include "framework/types/msg.h"
#include "framework/x/gov/keeper/keeper.h"
#include "framework/x/gov/keeper/time_util.h"
#include "framework/x/gov/types/errors.h"
#include "framework/x/gov/types/keys.h"

namespace framework::x::gov::keeper {

namespace gt = ::framework::x::gov::types;

namespace {

// The name has no leading slash because it is compared with the descriptor's full name, not with
// the type URL.
constexpr std::string_view kExecLegacyContent = "halvoro.gov.v1.MsgExecLegacyContent";

// The checks of one proposal message, in order; its type URL is recorded
// first.
errors::Error CheckProposalMsg(const Keeper& k, const Context& ctx, const google::protobuf::Message& msg,
                               std::vector<std::string>& urls) {
  const std::string& name = msg.GetDescriptor()->full_name();
  // The URL goes in before any check so that the routing error can quote the last entry. The
  // submission event later lists the URLs in message order.
  urls.push_back("/" + name);
  // The lookup may give no check, or an empty one, and such a message goes straight on to the
  // signer checks.
  if (const auto* check = framework::types::HasValidateBasic(msg); check != nullptr && *check) {
    if (auto err = (*check)(msg)) return gt::ErrInvalidProposalMsg.Wrap(err.Message());
  }
  auto signers = k.Codec().GetMsgV1Signers(msg);
  if (!signers) return signers.error();
  // A message with no signer or with two is refused here, which also makes reading the first
  // signer below valid.
  if (signers->size() != 1) return gt::ErrInvalidSigner;
  const auto gov = k.GetGovernanceAccount(ctx);
  const BytesView signer = (*signers)[0];
  // Proposal messages run in the name of the governance account, so the one signer must be that
  // account. A missing account is refused in the same way.
  if (gov == nullptr || BytesView(gov->GetAddress().Bytes()) != signer) {
    auto text = k.AuthKeeper().AddressCodec().BytesToString(signer);
    return gt::ErrInvalidSigner.Wrap(text ? *text : AccAddress(Bytes(signer)).String());
  }
  const auto* handler = k.Router().Handler(msg);
  if (handler == nullptr) return gt::ErrUnroutableProposalMsg.Wrap(urls.back());
  if (name == kExecLegacyContent) {
    // A dry run: the branch is dropped, with its writes and its events.
    auto branch = ctx.CacheContext();
    auto res = (*handler)(branch.first, msg);
    if (!res) {
      // This error is passed on as it is so that callers can still recognise it. Other failures
      // keep only their text under the invalid content error.
      if (errors::Is(res.error(), gt::ErrNoProposalHandlerExists)) return res.error();
      return gt::ErrInvalidProposalContent.Wrap(res.error().Message());
    }
  }
  return {};
}

// No parts give an empty text, and "/a" with "/b" gives "/a,/b".
std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ',';
    out += parts[i];
  }
  return out;
}

}  // namespace

// The lengths and all messages are checked before the first write. The returned proposal is the
// one just stored, with no deposit counted yet, since deposits are added by a separate call.
errors::Result<Proposal> Keeper::SubmitProposal(const Context& ctx, const std::vector<MsgPtr>& messages,
                                                std::string metadata, std::string title, std::string summary,
                                                const AccAddress& proposer, bool expedited) const {
  if (auto err = assertMetadataLength(metadata)) return errors::Fail(err);
  if (auto err = assertSummaryLength(summary)) return errors::Fail(err);
  // The title has no limit of its own and shares the one for metadata.
  if (auto err = assertMetadataLength(title)) return errors::Fail(err);

  std::vector<std::string> urls;
  urls.reserve(messages.size());
  for (const auto& msg : messages) {
    if (auto err = CheckProposalMsg(*this, ctx, *msg, urls)) return errors::Fail(err);
  }

  // Peek does not advance the counter. If it reads 7, this proposal becomes 7 and 8 is stored for
  // the next one.
  auto id = ProposalID.Peek(ctx);
  if (!id) return errors::Fail(id.error());
  // A genesis may start the counter anywhere; storing the last id plus one
  // would wrap to 0 and later submissions would overwrite stored proposals.
  if (*id == std::numeric_limits<uint64_t>::max()) {
    return errors::Fail(gt::ErrInvalidProposal.Wrap("no proposal id left"));
  }
  if (auto err = ProposalID.Set(ctx, *id + 1)) return errors::Fail(err);

  auto params = Params.Get(ctx);
  if (!params) return errors::Fail(params.error());
  const Time submit = ctx.BlockTime();
  const Time deposit_end = AddPeriod(submit, params->max_deposit_period());

  auto proposal = v1::NewProposal(messages, *id, submit, deposit_end, std::move(metadata), std::move(title),
                                  std::move(summary), proposer, expedited);
  if (!proposal) return errors::Fail(proposal.error());
  if (auto err = SetProposal(ctx, *proposal)) return errors::Fail(err);
  // The queue key uses the same deposit end as the record. Deletion and activation rebuild the key
  // from the record, so a different time here would leave an entry they cannot find.
  if (auto err = InactiveProposalsQueue.Set(ctx, QueueKey(deposit_end, *id), *id)) return errors::Fail(err);
  // The hook runs after the proposal and its queue entry are written, so it can already read both.
  // Its error fails the submission.
  if (auto err = Hooks().AfterProposalSubmission(ctx, *id, proposer)) return errors::Fail(err);

  ctx.EventManager()->EmitEvent(framework::types::NewEvent(
      gt::EventTypeSubmitProposal, {{gt::AttributeKeyProposalID, std::to_string(*id)},
                                    {gt::AttributeKeyProposalProposer, proposer.String()},
                                    {gt::AttributeKeyProposalMessages, Join(urls)}}));
  return proposal;
}

errors::Error Keeper::CancelProposal(const Context& ctx, uint64_t proposal_id, const std::string& proposer) const {
  auto p = Proposals.Get(ctx, proposal_id);
  if (!p) return p.error();
  const auto& rec = p->Record;
  if (rec.proposer().empty()) {
    return gt::ErrInvalidProposal.Wrapf("proposal {} doesn't have proposer {}, so cannot be canceled", proposal_id,
                                        proposer);
  }
  // The comparison is between texts, not decoded addresses, so the caller must pass the proposer
  // exactly as it was stored.
  if (rec.proposer() != proposer) return gt::ErrInvalidProposer.Wrapf("invalid proposer {}", proposer);
  if (rec.status() != v1::gpb::PROPOSAL_STATUS_DEPOSIT_PERIOD && rec.status() != v1::gpb::PROPOSAL_STATUS_VOTING_PERIOD) {
    return gt::ErrInvalidProposal.Wrap("proposal should be in the deposit or voting period");
  }
  // Only an end strictly before the block time refuses. With an end at 2000 seconds, a block at
  // 2000 may still cancel and one at 2001 may not. A proposal in its deposit period has no voting
  // end and skips this.
  if (rec.has_voting_end_time() && TimeFromProto(rec.voting_end_time()) < ctx.BlockTime()) {
    return gt::ErrVotingPeriodEnded.Wrapf("voting period is already ended for this proposal {}", proposal_id);
  }
  auto params = Params.Get(ctx);
  if (!params) return params.error();
  if (auto err = ChargeDeposit(ctx, proposal_id, params->proposal_cancel_dest(), params->proposal_cancel_ratio())) {
    return err;
  }
  // Votes need clearing only if voting had begun. Deleting the proposal does not remove them.
  if (rec.has_voting_start_time()) {
    if (auto err = deleteVotes(ctx, proposal_id)) return err;
  }
  if (auto err = DeleteProposal(ctx, proposal_id)) return err;
  Logger(ctx)->Info("proposal is canceled by proposer",
                    {{"proposal", std::to_string(proposal_id)}, {"proposer", rec.proposer()}});
  return {};
}

// Proposals are written through here to keep the voting period index in step with the status:
// present while voting, removed for any other status. Writing the record directly would let the
// two drift apart.
errors::Error Keeper::SetProposal(const Context& ctx, const Proposal& proposal) const {
  const uint64_t id = proposal.Record.id();
  if (proposal.Record.status() == v1::gpb::PROPOSAL_STATUS_VOTING_PERIOD) {
    if (auto err = VotingPeriodProposals.Set(ctx, id, Bytes(1, '\x01'))) return err;
  } else if (auto err = VotingPeriodProposals.Remove(ctx, id)) {
    return err;
  }
  return Proposals.Set(ctx, id, proposal);
}

// Queue entries are found by the times in the stored record, so the record is read first and
// removed last. An activated proposal has already left the inactive queue, and removing that key
// again must be harmless. Deposits and votes are left to the caller.
errors::Error Keeper::DeleteProposal(const Context& ctx, uint64_t proposal_id) const {
  auto p = Proposals.Get(ctx, proposal_id);
  if (!p) return p.error();
  const auto& rec = p->Record;
  if (rec.has_deposit_end_time()) {
    if (auto err = InactiveProposalsQueue.Remove(ctx, QueueKey(TimeFromProto(rec.deposit_end_time()), proposal_id))) {
      return err;
    }
  }
  if (rec.has_voting_end_time()) {
    if (auto err = ActiveProposalsQueue.Remove(ctx, QueueKey(TimeFromProto(rec.voting_end_time()), proposal_id))) {
      return err;
    }
    if (auto err = VotingPeriodProposals.Remove(ctx, proposal_id)) return err;
  }
  return Proposals.Remove(ctx, proposal_id);
}

// The proposal is taken by value, so the caller's copy keeps its old status and times and must be
// read again from the store if needed.
errors::Error Keeper::ActivateVotingPeriod(const Context& ctx, Proposal proposal) const {
  const Time start = ctx.BlockTime();
  TimeToProto(start, proposal.Record.mutable_voting_start_time());
  auto params = Params.Get(ctx);
  if (!params) return params.error();
  // The period is chosen by the proposal's own flag and read now, so a parameter change made since
  // submission applies.
  const auto& period = proposal.Record.expedited() ? params->expedited_voting_period() : params->voting_period();
  const Time end = AddPeriod(start, period);
  TimeToProto(end, proposal.Record.mutable_voting_end_time());
  proposal.Record.set_status(v1::gpb::PROPOSAL_STATUS_VOTING_PERIOD);
  if (auto err = SetProposal(ctx, proposal)) return err;
  const uint64_t id = proposal.Record.id();
  // The proposal moves from one queue to the other. If the old entry stayed, it would still come
  // due at the deposit end although voting had started.
  if (auto err = InactiveProposalsQueue.Remove(ctx, QueueKey(TimeFromProto(proposal.Record.deposit_end_time()), id))) {
    return err;
  }
  return ActiveProposalsQueue.Set(ctx, QueueKey(end, id), id);
}

}  // namespace framework::x::gov::keeper
