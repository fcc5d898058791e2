// The decision rules applied to a calculator's sums.
#include <fmt/format.h>

#include "framework/x/gov/keeper/keeper.h"

namespace framework::x::gov::keeper {

namespace {

// Adds the prefix to the text but keeps err as the cause, so errors::Is still finds, for example,
// collections::ErrNotFound.
errors::Error ParamsError(const errors::Error& err) {
  return errors::WithCause(fmt::format("error while getting params: {}", err.Message()), err);
}

// An option absent from the map counts as zero, so a calculator may leave out options nobody
// chose.
LegacyDec ResultOf(const std::map<VoteOption, LegacyDec>& results, VoteOption option) {
  auto it = results.find(option);
  return it == results.end() ? math::LegacyZeroDec() : it->second;
}

}  // namespace

TallyOutcome Keeper::Tally(const Context& ctx, const Proposal& proposal) const {
  TallyOutcome out;
  auto power = calculate_(ctx, *this, proposal);
  if (!power) {
    out.Err = errors::WithCause(fmt::format("error while calculating tally results: {}", power.error().Message()),
                                power.error());
    return out;
  }
  // Recorded before any rule is applied, so the counts are returned even when the parameters then
  // fail or an early return decides the outcome.
  auto record = v1::NewTallyResultFromMap(power->Results);
  if (!record) {
    out.Err = record.error();
    return out;
  }
  out.Tally = std::move(*record);
  // Has to come before the quorum check, which divides by the bonded power.
  if (power->TotalValidatorPower.IsZero()) return out;

  auto params = Params.Get(ctx);
  if (!params) {
    out.Err = ParamsError(params.error());
    return out;
  }
  // Parsed rather than assumed: only a genesis that skipped validation can
  // hold texts that do not parse, and no default stands in for them.
  auto quorum = math::LegacyNewDecFromStr(params->quorum());
  auto regular = math::LegacyNewDecFromStr(params->threshold());
  auto expedited = math::LegacyNewDecFromStr(params->expedited_threshold());
  auto veto = math::LegacyNewDecFromStr(params->veto_threshold());
  // All four are checked up front, so a bad text is reported even when this proposal would never
  // reach the rule that uses it.
  for (const auto* parsed : {&quorum, &regular, &expedited, &veto}) {
    if (!*parsed) {
      out.Err = ParamsError(parsed->error());
      return out;
    }
  }

  const LegacyDec& voted = power->TotalVoterPower;
  const LegacyDec bonded = math::LegacyNewDecFromIntWithPrec(power->TotalValidatorPower, 0);
  // Turnout equal to the quorum is enough: with 0.334, 334 of 1000 goes on and 333 stops here.
  if (voted.Quo(bonded).LT(*quorum)) {
    out.BurnDeposits = params->burn_vote_quorum();
    return out;
  }
  const LegacyDec non_abstaining = voted.Sub(ResultOf(power->Results, v1::gpb::VOTE_OPTION_ABSTAIN));
  // Also covers a vote with no power at all. Both divisions below rely on it, since voted or
  // non_abstaining would otherwise be zero.
  if (non_abstaining.IsZero()) return out;
  // The veto share is taken of all voting power, abstentions included, and must exceed the limit;
  // a share equal to it does not veto.
  if (ResultOf(power->Results, v1::gpb::VOTE_OPTION_NO_WITH_VETO).Quo(voted).GT(*veto)) {
    out.BurnDeposits = params->burn_vote_veto();
    return out;
  }
  const LegacyDec& threshold = proposal.Record.expedited() ? *expedited : *regular;
  // Abstentions are left out of this share. With 250 yes, 600 abstain and 150 no it is 250/400 =
  // 0.625, which beats a threshold of 0.5, though only a quarter of the voters said yes. An exact
  // tie with the threshold fails.
  out.Passes = ResultOf(power->Results, v1::gpb::VOTE_OPTION_YES).Quo(non_abstaining).GT(threshold);
  return out;
}

}  // namespace framework::x::gov::keeper
