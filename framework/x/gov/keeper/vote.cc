// Vote options in their text forms, recording votes and removing them.
#include <fmt/format.h>

#include "collections/pair.h"
#include "framework/core/json.h"
#include "framework/types/events.h"
#include "framework/x/gov/keeper/keeper.h"
#include "framework/x/gov/types/errors.h"
#include "framework/x/gov/types/keys.h"
#include "framework/x/gov/types/v1beta1/content.h"

namespace framework::x::gov::keeper {

namespace gt = ::framework::x::gov::types;

namespace {

// Gives at least one piece, so callers may read the first without a check: "" yields one empty
// piece and "a," yields "a" and an empty one. The pieces are views into `text` and must not
// outlive it.
std::vector<std::string_view> SplitAll(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto at = text.find(sep);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

errors::Result<VoteOption> VoteOptionFromString(std::string_view text) {
  // Matches the full enum name, case included. VOTE_OPTION_UNSPECIFIED is a name of the enum and
  // passes here; ValidWeightedVoteOption refuses it later.
  const auto* value = v1::gpb::VoteOption_descriptor()->FindValueByName(std::string(text));
  if (value == nullptr) {
    return errors::Fail(
        errors::Newf("'{}' is not a valid vote option, available options: yes/no/no_with_veto/abstain", text));
  }
  return static_cast<VoteOption>(value->number());
}

errors::Result<WeightedVoteOptions> WeightedVoteOptionsFromString(std::string_view text) {
  WeightedVoteOptions out;
  for (const auto piece : SplitAll(text, ',')) {
    const auto fields = SplitAll(piece, '=');
    auto option = VoteOptionFromString(fields[0]);
    // The option is checked before the weight, so an empty piece is reported as a bad option.
    // Fields after the second are ignored: "VOTE_OPTION_YES=0.5=extra" reads as 0.5.
    if (!option) return errors::Fail(option.error());
    if (fields.size() < 2) return errors::Fail(errors::Newf("weight field does not exist for {} option", fields[0]));
    auto weight = math::LegacyNewDecFromStr(fields[1]);
    if (!weight) return errors::Fail(weight.error());
    WeightedVoteOption o;
    o.set_option(*option);
    // Rewritten with 18 decimals, "0.6" becoming "0.600000000000000000". Its range is left to
    // ValidWeightedVoteOption.
    o.set_weight(weight->String());
    out.push_back(std::move(o));
  }
  return out;
}

WeightedVoteOptions NewNonSplitVoteOption(VoteOption option) {
  WeightedVoteOption o;
  o.set_option(option);
  o.set_weight(math::LegacyOneDec().String());
  return {o};
}

bool ValidWeightedVoteOption(const WeightedVoteOption& option) {
  auto weight = math::LegacyNewDecFromStr(option.weight());
  // Accepts weights above 0 and up to 1 inclusive. The parse check must come first, as the other
  // two read the parsed value.
  if (!weight || !weight->IsPositive() || weight->GT(math::LegacyOneDec())) return false;
  switch (option.option()) {
    case v1::gpb::VOTE_OPTION_YES:
    case v1::gpb::VOTE_OPTION_ABSTAIN:
    case v1::gpb::VOTE_OPTION_NO:
    case v1::gpb::VOTE_OPTION_NO_WITH_VETO:
      return true;
    // Also catches numbers the enum does not define, which a proto3 field can hold.
    default:
      return false;
  }
}

std::string WeightedVoteOptionsString(const WeightedVoteOptions& options) {
  std::string out = "[";
  for (size_t i = 0; i < options.size(); ++i) {
    if (i > 0) out += ',';
    out += '{';
    bool first = true;
    // A zero option and an empty weight are left out, so a default entry prints as {}. AddVote
    // puts this text in its event, so a change of format shows there.
    if (options[i].option() != 0) {
      out += fmt::format("\"option\":{}", static_cast<int>(options[i].option()));
      first = false;
    }
    if (!options[i].weight().empty()) {
      if (!first) out += ',';
      out += "\"weight\":";
      core::AppendJSONString(out, options[i].weight());
    }
    out += '}';
  }
  return out + "]";
}

errors::Error Keeper::AddVote(const Context& ctx, uint64_t proposal_id, const AccAddress& voter,
                              const WeightedVoteOptions& options, const std::string& metadata) const {
  auto active = VotingPeriodProposals.Has(ctx, proposal_id);
  if (!active) return active.error();
  // An unknown proposal and one still in its deposit period get the same error.
  if (!*active) return gt::ErrInactiveProposal.Wrapf("{}", proposal_id);
  if (auto err = assertMetadataLength(metadata)) return err;
  // All options are checked before the vote is stored. Their sum is not checked here.
  for (const auto& o : options) {
    if (!ValidWeightedVoteOption(o)) return gt::ErrInvalidVote.Wrap(gt::v1beta1::CompactText(o));
  }
  Vote vote;
  vote.set_proposal_id(proposal_id);
  vote.set_voter(voter.String());
  for (const auto& o : options) *vote.add_options() = o;
  vote.set_metadata(metadata);
  // The key is proposal and voter, so a later vote replaces the earlier one.
  if (auto err = Votes.Set(ctx, PairKey(proposal_id, voter), vote)) return err;
  // A hook error returns with the vote already written to ctx; undoing it is up to the caller's
  // branch. The event is emitted only once the hook has passed.
  if (auto err = Hooks().AfterProposalVote(ctx, proposal_id, voter)) return err;
  ctx.EventManager()->EmitEvent(framework::types::NewEvent(
      gt::EventTypeProposalVote, {{gt::AttributeKeyVoter, voter.String()},
                                  {gt::AttributeKeyOption, WeightedVoteOptionsString(options)},
                                  {gt::AttributeKeyProposalID, std::to_string(proposal_id)}}));
  return {};
}

errors::Error Keeper::deleteVotes(const Context& ctx, uint64_t proposal_id) const {
  const auto range = collections::NewPrefixedPairRange<uint64_t, AccAddress>(proposal_id);
  return Votes.Clear(ctx, &range);
}

}  // namespace framework::x::gov::keeper
