/*
 * Implements the current governance message service on top of the keeper. Handlers check what can
 * be judged from the message, such as addresses, options, weights and coins, then call the keeper,
 * which changes the state, and emit an event where one is due. SubmitProposal and VoteWeighted are
 * thin entries to SubmitResolved and VoteWeightedListed, which the legacy service calls directly
 * so that both versions share the same rules. Earlier writes are not undone here when a later step
 * fails; dropping them is left to whoever runs the message.
 */
#include "framework/x/gov/keeper/msg_server.h"

#include <cctype>
#include <string>
#include <vector>

#include "framework/core/json_value.h"
#include "framework/errors/panic.h"
#include "framework/types/coin_proto.h"
#include "framework/types/errors.h"
#include "framework/types/events.h"
#include "framework/types/helpers.h"
#include "framework/x/gov/keeper/time_util.h"
#include "framework/x/gov/types/errors.h"
#include "framework/x/gov/types/keys.h"
#include "framework/x/gov/types/v1/params.h"
#include "framework/x/gov/types/v1beta1/records.h"

namespace framework::x::gov::keeper {

namespace gt = ::framework::x::gov::types;
using framework::types::ErrInvalidAddress;
using framework::types::ErrInvalidCoins;
using framework::types::ErrInvalidRequest;
using JSON = ::framework::core::JSONValue;

namespace {

// A codec without a registry means the application was assembled wrongly, not that the message is
// bad, so this panics instead of returning an error.
const codec::types::InterfaceRegistry& Registry(const Keeper& k) {
  const auto* reg = k.Codec().InterfaceRegistry();
  if (reg == nullptr) throw errors::Panic("gov keeper codec has no interface registry");
  return *reg;
}

// The role only names the field in the error, as in "invalid voter address: ...". The address
// format is decided by the account keeper's codec.
errors::Result<AccAddress> ParseAddress(const Keeper& k, const std::string& text, std::string_view role) {
  auto b = k.AuthKeeper().AddressCodec().StringToBytes(text);
  if (!b) return errors::Fail(ErrInvalidAddress.Wrapf("invalid {} address: {}", role, b.error().Message()));
  return AccAddress(std::move(*b));
}

// Each char goes through unsigned char because tolower has undefined behavior for negative values,
// which bytes above 127 become where char is signed.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// A text member as the decoder reads it: a string, or null (left as it
// was); anything else makes the whole text unreadable.
bool ReadText(const JSON& v, std::string& out) {
  if (v.kind == JSON::Kind::kNull) return true;
  if (v.kind != JSON::Kind::kString) return false;
  out = v.text;
  return true;
}

// A member that is absent or null leaves its text empty, and CheckProposalMetadata then compares
// that empty text with the proposal's.
struct ProposalMetadata {
  std::string Title;
  std::string Summary;
};

// The text read as a ProposalMetadata; nullopt when it is not one (not
// JSON, too deep, not an object or null, a member of the wrong kind).
std::optional<ProposalMetadata> ReadProposalMetadata(std::string_view text) {
  auto parsed = core::ParseJSON(text);
  if (!parsed) return std::nullopt;
  ProposalMetadata out;
  // The JSON text null counts as readable with both texts empty, so a proposal with a title is
  // refused for a mismatch rather than let through as free text.
  if (parsed->kind == JSON::Kind::kNull) return out;
  if (!parsed->IsObject()) return std::nullopt;
  static constexpr std::string_view kTexts[] = {"summary", "details", "proposal_forum_url", "vote_option_context"};
  // Members are taken in order and keys match without regard to case, so for "title" followed by
  // "Title" the later string wins, while a later null keeps the earlier one.
  for (const auto& [key, value] : parsed->members) {
    std::string ignored;
    if (EqualFoldASCII(key, "title")) {
      if (!ReadText(value, out.Title)) return std::nullopt;
    } else if (EqualFoldASCII(key, "summary")) {
      if (!ReadText(value, out.Summary)) return std::nullopt;
    } else if (EqualFoldASCII(key, "authors")) {
      if (value.kind == JSON::Kind::kNull) continue;
      if (!value.IsArray()) return std::nullopt;
      for (const auto& item : value.items) {
        if (!ReadText(item, ignored)) return std::nullopt;
      }
    } else {
      // These members are checked for their kind only and their text is dropped. A key that
      // matches none of the known names is ignored, whatever its value.
      for (std::string_view name : kTexts) {
        if (EqualFoldASCII(key, name) && !ReadText(value, ignored)) return std::nullopt;
      }
    }
  }
  return out;
}

// Protobuf enums can carry numbers outside the declared names, so the four real options are listed
// instead of testing for the unspecified one alone.
bool KnownVoteOption(int option) {
  return option == gpb::VOTE_OPTION_YES || option == gpb::VOTE_OPTION_ABSTAIN || option == gpb::VOTE_OPTION_NO ||
         option == gpb::VOTE_OPTION_NO_WITH_VETO;
}

}  // namespace

// Metadata is compared only when it reads as proposal metadata: empty metadata, or free text such
// as a bare link, passes. Once it is a JSON object it must agree exactly, so {} fails against the
// title "T" because its own title is empty, and {"title":"T","summary":"S"} passes for title "T"
// and summary "S".
errors::Error CheckProposalMetadata(std::string_view metadata, std::string_view title, std::string_view summary) {
  if (metadata.empty()) return {};
  const auto md = ReadProposalMetadata(metadata);
  if (!md) return {};
  if (md->Title != title) {
    return gt::ErrInvalidProposalContent.Wrapf("metadata title '{}' must equal proposal title '{}'", md->Title, title);
  }
  if (md->Summary != summary) {
    return gt::ErrInvalidProposalContent.Wrapf("metadata summary '{}' must equal proposal summary '{}'", md->Summary,
                                               summary);
  }
  return {};
}

// The order of the tests matters, since the coins may be read only after the conversion is known
// to have worked. The error prints the amount from the wire for the same reason. SubmitResolved
// does not use this check: an initial deposit, which may be empty, is judged by the keeper against
// the parameters.
errors::Result<Coins> validateDeposit(
    const google::protobuf::RepeatedPtrField<::halvoro::base::v1beta1::Coin>& amount) {
  auto coins = framework::types::CoinsFromProto(amount);
  if (!coins || !coins->IsValid() || coins->empty() || !coins->IsAllPositive()) {
    return errors::Fail(ErrInvalidCoins.Wrap(gt::v1beta1::CoinsText(amount)));
  }
  return std::move(*coins);
}

errors::Result<gpb::MsgSubmitProposalResponse> MsgServer::SubmitProposal(const Call& call,
                                                                         const gpb::MsgSubmitProposal* msg) const {
  auto m = types::v1::MsgSubmitProposal::FromProto(*msg);
  // A message that does not resolve stays unresolved: resolving the list
  // below names it.
  (void)m.UnpackInterfaces(Registry(*k_));
  return SubmitResolved(framework::types::UnwrapSDKContext(*call), m);
}

// Expects the messages to be unpacked already. Checks that need only the message come first, then
// those that need the stored parameters, and writing starts only after all of them have passed.
errors::Result<gpb::MsgSubmitProposalResponse> MsgServer::SubmitResolved(
    const Context& ctx, const types::v1::MsgSubmitProposal& m) const {
  const auto& rec = m.Record;
  if (rec.title().empty()) return errors::Fail(ErrInvalidRequest.Wrap("proposal title cannot be empty"));
  if (rec.summary().empty()) return errors::Fail(ErrInvalidRequest.Wrap("proposal summary cannot be empty"));
  auto proposer = ParseAddress(*k_, rec.proposer(), "proposer");
  if (!proposer) return errors::Fail(proposer.error());
  // A proposal may carry no messages as long as it has metadata, and the reverse; only lacking
  // both is refused.
  if (m.Messages.empty() && rec.metadata().empty()) {
    return errors::Fail(gt::ErrNoProposalMsgs.Wrap("either metadata or Msgs length must be non-nil"));
  }
  if (auto err = CheckProposalMetadata(rec.metadata(), rec.title(), rec.summary())) return errors::Fail(err);
  // This is where a message left unresolved by UnpackInterfaces is finally refused.
  auto msgs = m.GetMsgs();
  if (!msgs) return errors::Fail(msgs.error());
  auto params = k_->Params.Get(ctx);
  if (!params) return errors::Fail(errors::Wrap(params.error(), "failed to get governance parameters"));
  auto initial = framework::types::CoinsFromProto(rec.initial_deposit());
  if (!initial) return errors::Fail(ErrInvalidCoins.Wrap(gt::v1beta1::CoinsText(rec.initial_deposit())));
  if (auto err = k_->validateInitialDeposit(ctx, *params, *initial, rec.expedited())) return errors::Fail(err);
  if (auto err = k_->validateDepositDenom(ctx, *params, *initial)) return errors::Fail(err);

  // The proposal has to be stored before the deposit, because AddDeposit finds it by the id
  // assigned here.
  auto proposal = k_->SubmitProposal(ctx, *msgs, rec.metadata(), rec.title(), rec.summary(), *proposer,
                                     rec.expedited());
  if (!proposal) return errors::Fail(proposal.error());
  const uint64_t id = proposal->Record.id();
  // On top of the store's own write gas for the proposal.
  const auto size = static_cast<store::types::Gas>(proposal->ToProto().ByteSizeLong());
  // Three times the encoded size at the store's price per written byte: at 30 gas a byte, a
  // proposal of 400 bytes costs 3 * 400 * 30 = 36000. The size is taken before the deposit is
  // added, so it does not depend on what AddDeposit changes.
  ctx.GasMeter()->ConsumeGas(3 * size * ctx.KVGasConfig().WriteCostPerByte, "submit proposal");

  auto started = k_->AddDeposit(ctx, id, *proposer, *initial);
  if (!started) return errors::Fail(started.error());
  // True only when this deposit opened the voting period; a proposal still short of its minimum
  // emits no event here.
  if (*started) {
    ctx.EventManager()->EmitEvent(framework::types::NewEvent(
        gt::EventTypeSubmitProposal, {{gt::AttributeKeyVotingPeriodStart, std::to_string(id)}}));
  }
  gpb::MsgSubmitProposalResponse resp;
  resp.set_proposal_id(id);
  return resp;
}

// Runs legacy content through the handler registered for its route. It is meant to be reached by
// an accepted proposal, so the authority must be the governance account itself, not the keeper's
// configurable authority.
errors::Result<gpb::MsgExecLegacyContentResponse> MsgServer::ExecLegacyContent(
    const Call& call, const gpb::MsgExecLegacyContent* msg) const {
  const Context ctx = framework::types::UnwrapSDKContext(*call);
  std::string gov;
  if (const auto acc = k_->GetGovernanceAccount(ctx)) {
    auto text = k_->AuthKeeper().AddressCodec().BytesToString(acc->GetAddress().Bytes());
    if (!text) return errors::Fail(text.error());
    gov = std::move(*text);
  }
  // With no governance account the text stays empty. The test for empty keeps a message whose
  // authority is empty as well from matching it.
  if (gov.empty() || gov != msg->authority()) {
    return errors::Fail(gt::ErrInvalidSigner.Wrapf("expected {} got {}", gov, msg->authority()));
  }
  types::v1::MsgExecLegacyContent m(*msg);
  // Content that does not resolve is refused by the conversion below.
  (void)m.UnpackInterfaces(Registry(*k_));
  auto content = types::v1::LegacyContentFromMessage(m);
  if (!content) return errors::Fail(gt::ErrInvalidProposalContent.Wrap(errors::Format(content.error(), true)));
  const std::string route = (*content)->ProposalRoute();
  const auto* router = k_->LegacyRouter();
  // The router stays null until one is installed, and HasRoute is asked before GetRoute so that an
  // unknown route gives an error the sender can read.
  if (router == nullptr || !router->HasRoute(route)) return errors::Fail(gt::ErrNoProposalHandlerExists.Wrap(route));
  if (auto err = router->GetRoute(route)(ctx, **content)) {
    return errors::Fail(
        gt::ErrInvalidProposalContent.Wrapf("failed to run legacy handler {}, {}", route, errors::Format(err, true)));
  }
  return gpb::MsgExecLegacyContentResponse();
}

// Address and option are checked before the keeper is called; whether the proposal is open for
// voting is for AddVote to decide. A plain vote is stored as a single option carrying the full
// weight.
errors::Result<gpb::MsgVoteResponse> MsgServer::Vote(const Call& call, const gpb::MsgVote* msg) const {
  auto voter = ParseAddress(*k_, msg->voter(), "voter");
  if (!voter) return errors::Fail(voter.error());
  if (!KnownVoteOption(msg->option())) {
    return errors::Fail(gt::ErrInvalidVote.Wrap(types::v1::VoteOptionString(msg->option())));
  }
  const Context ctx = framework::types::UnwrapSDKContext(*call);
  if (auto err = k_->AddVote(ctx, msg->proposal_id(), *voter, NewNonSplitVoteOption(msg->option()), msg->metadata())) {
    return errors::Fail(err);
  }
  return gpb::MsgVoteResponse();
}

errors::Result<gpb::MsgVoteWeightedResponse> MsgServer::VoteWeighted(const Call& call,
                                                                     const gpb::MsgVoteWeighted* msg) const {
  return VoteWeightedListed(framework::types::UnwrapSDKContext(*call), *msg, false);
}

errors::Result<gpb::MsgVoteWeightedResponse> MsgServer::VoteWeightedListed(const Context& ctx,
                                                                           const gpb::MsgVoteWeighted& msg,
                                                                           bool listed) const {
  auto voter = ParseAddress(*k_, msg.voter(), "voter");
  if (!voter) return errors::Fail(voter.error());
  // The flag affects this text and nothing else: the legacy service has rebuilt the list and
  // reports it as "[]", the current one as "null".
  if (msg.options().empty()) return errors::Fail(ErrInvalidRequest.Wrap(listed ? "[]" : "null"));
  LegacyDec total = math::LegacyZeroDec();
  // A linear search is enough: valid options come from a set of four and a repeat returns at once,
  // so the list never grows past four.
  std::vector<int> seen;
  for (const auto& o : msg.options()) {
    if (!ValidWeightedVoteOption(o)) return errors::Fail(gt::ErrInvalidVote.Wrap(gt::v1beta1::CompactText(o)));
    // Valid, so the weight parses.
    total = total.Add(math::LegacyNewDecFromStr(o.weight()).value());
    if (std::find(seen.begin(), seen.end(), o.option()) != seen.end()) {
      return errors::Fail(gt::ErrInvalidVote.Wrap("duplicated vote option"));
    }
    seen.push_back(o.option());
  }
  // The total must be exactly one. 0.6 + 0.4 passes, while three weights of 0.333333333333333333
  // add up to 0.999999999999999999 and are refused, so the sender has to put the remainder on one
  // of them.
  if (total.GT(math::LegacyOneDec())) return errors::Fail(gt::ErrInvalidVote.Wrap("total weight overflow 1.00"));
  if (total.LT(math::LegacyOneDec())) return errors::Fail(gt::ErrInvalidVote.Wrap("total weight lower than 1.00"));
  const WeightedVoteOptions options(msg.options().begin(), msg.options().end());
  if (auto err = k_->AddVote(ctx, msg.proposal_id(), *voter, options, msg.metadata())) return errors::Fail(err);
  return gpb::MsgVoteWeightedResponse();
}

// The event is emitted only for the deposit that opens the voting period, and carries the proposal
// id as its value.
errors::Result<gpb::MsgDepositResponse> MsgServer::Deposit(const Call& call, const gpb::MsgDeposit* msg) const {
  auto depositor = ParseAddress(*k_, msg->depositor(), "depositor");
  if (!depositor) return errors::Fail(depositor.error());
  auto amount = validateDeposit(msg->amount());
  if (!amount) return errors::Fail(amount.error());
  const Context ctx = framework::types::UnwrapSDKContext(*call);
  auto started = k_->AddDeposit(ctx, msg->proposal_id(), *depositor, *amount);
  if (!started) return errors::Fail(started.error());
  if (*started) {
    ctx.EventManager()->EmitEvent(framework::types::NewEvent(
        gt::EventTypeProposalDeposit, {{gt::AttributeKeyVotingPeriodStart, std::to_string(msg->proposal_id())}}));
  }
  return gpb::MsgDepositResponse();
}

// The authority is checked before the parameters are looked at. The record is replaced as a whole,
// so the sender must supply every field, including those meant to stay as they are.
errors::Result<gpb::MsgUpdateParamsResponse> MsgServer::UpdateParams(const Call& call,
                                                                     const gpb::MsgUpdateParams* msg) const {
  const Context ctx = framework::types::UnwrapSDKContext(*call);
  if (auto err = framework::types::ValidateAuthority(ctx.ConsensusParams().get(), k_->GetAuthority(), msg->authority())) {
    return errors::Fail(err);
  }
  if (auto err = types::v1::ValidateBasic(msg->params())) return errors::Fail(err);
  if (auto err = k_->Params.Set(ctx, msg->params())) return errors::Fail(err);
  return gpb::MsgUpdateParamsResponse();
}

errors::Result<gpb::MsgCancelProposalResponse> MsgServer::CancelProposal(const Call& call,
                                                                         const gpb::MsgCancelProposal* msg) const {
  // Parsed only to refuse a malformed address. The keeper gets the text as sent, because it
  // compares the proposer byte for byte; encoding the parsed address again could change the
  // spelling.
  auto proposer = ParseAddress(*k_, msg->proposer(), "proposer");
  if (!proposer) return errors::Fail(proposer.error());
  const Context ctx = framework::types::UnwrapSDKContext(*call);
  if (auto err = k_->CancelProposal(ctx, msg->proposal_id(), msg->proposer())) return errors::Fail(err);
  ctx.EventManager()->EmitEvent(
      framework::types::NewEvent(gt::EventTypeCancelProposal, {{gt::AttributeKeySender, msg->proposer()},
                                                               {gt::AttributeKeyProposalID, std::to_string(msg->proposal_id())}}));
  gpb::MsgCancelProposalResponse resp;
  resp.set_proposal_id(msg->proposal_id());
  // Time and height come from the block, not from the local clock, so that all nodes produce the
  // same response.
  TimeToProto(ctx.BlockTime(), resp.mutable_canceled_time());
  resp.set_canceled_height(static_cast<uint64_t>(ctx.BlockHeight()));
  return resp;
}

// The keeper is handed over as a plain pointer, so it has to outlive the service.
std::shared_ptr<MsgServer> NewMsgServerImpl(const Keeper* keeper) { return std::make_shared<MsgServer>(keeper); }

// The texts are the names the service and its methods are called by on the wire; renaming a C++
// method must leave them as they are.
codec::ServiceDesc MsgServiceDesc(std::shared_ptr<const MsgServer> server) {
  using codec::Method;
  return codec::ServiceDesc{"halvoro.gov.v1.Msg",
                            {
                                Method<&MsgServer::SubmitProposal>(server, "SubmitProposal"),
                                Method<&MsgServer::ExecLegacyContent>(server, "ExecLegacyContent"),
                                Method<&MsgServer::Vote>(server, "Vote"),
                                Method<&MsgServer::VoteWeighted>(server, "VoteWeighted"),
                                Method<&MsgServer::Deposit>(server, "Deposit"),
                                Method<&MsgServer::UpdateParams>(server, "UpdateParams"),
                                Method<&MsgServer::CancelProposal>(server, "CancelProposal"),
                            },
                            "halvoro/gov/v1/tx.proto"};
}

}  // namespace framework::x::gov::keeper
