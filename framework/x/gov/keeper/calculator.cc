/*
 * Turns the stored votes of one proposal into a weighted sum per option, the power that voted and
 * the total bonded power. A call runs in a fixed order: load the bonded validators, walk the votes
 * and credit each voter's delegations, delete the walked votes, then credit the validators that
 * voted with what is left of their shares. The validator map links these steps: the walk writes
 * votes and deductions into it, and the last step reads them.
 */
#include "framework/x/gov/keeper/calculator.h"

#include <fmt/format.h>

#include <unordered_map>

namespace framework::x::gov::keeper {

namespace {

// One choice with its weight already turned from text into a decimal, so that the weight is parsed
// once per vote and not once per delegation.
struct ParsedOption {
  VoteOption Option;
  LegacyDec Weight;
};

errors::Result<std::vector<ParsedOption>> ParseOptions(const google::protobuf::RepeatedPtrField<WeightedVoteOption>& opts) {
  std::vector<ParsedOption> out;
  out.reserve(static_cast<size_t>(opts.size()));
  for (const auto& o : opts) {
    auto w = math::LegacyNewDecFromStr(o.weight());
    if (!w) return errors::Fail(w.error());
    out.push_back({o.option(), std::move(*w)});
  }
  return out;
}

void AddPower(std::map<VoteOption, LegacyDec>& results, LegacyDec& total, const LegacyDec& power,
              const std::vector<ParsedOption>& options) {
  // A vote split 0.7 to 0.3 with power 100 adds 70 and 30 to the results, but 100 only once to the
  // total.
  for (const auto& o : options) results[o.Option].AddMut(power.Mul(o.Weight));
  total.AddMut(power);
}

class DefaultCalculator {
 public:
  explicit DefaultCalculator(std::shared_ptr<const StakingKeeper> staking) : staking_(std::move(staking)) {}

  errors::Result<VotingPower> operator()(const Context& ctx, const Keeper& k, const Proposal& proposal) const {
    const auto& valCodec = staking_->ValidatorAddressCodec();
    std::unordered_map<std::string, ValidatorGovInfo> validators;
    // Validators' own votes, parsed once each.
    std::unordered_map<std::string, std::vector<ParsedOption>> validatorVotes;
    VotingPower out;
    out.TotalValidatorPower = math::ZeroInt();
    auto err = staking_->IterateBondedValidatorsByPower(ctx, [&](int64_t, const staking::types::ValidatorI& v) {
      std::string op = v.GetOperator();
      auto bytes = valCodec.StringToBytes(op);
      // A validator whose operator text does not decode is left out of both the total and the map,
      // so delegations to it carry no power.
      if (!bytes) return false;
      Int power = v.GetValidatorPower();
      out.TotalValidatorPower = out.TotalValidatorPower.Add(power);
      validators.emplace(std::move(op), NewValidatorGovInfo(std::move(*bytes), std::move(power),
                                                            v.GetDelegatorShares(), math::LegacyZeroDec(), {}));
      return false;
    });
    if (err) return errors::Fail(err);

    for (const auto option : {v1::gpb::VOTE_OPTION_YES, v1::gpb::VOTE_OPTION_ABSTAIN, v1::gpb::VOTE_OPTION_NO,
                              v1::gpb::VOTE_OPTION_NO_WITH_VETO}) {
      out.Results[option] = math::LegacyZeroDec();
    }
    out.TotalVoterPower = math::LegacyZeroDec();

    const uint64_t id = proposal.Record.id();
    const auto& accCodec = k.AuthKeeper().AddressCodec();
    std::vector<PairKey> counted;
    const auto range = collections::NewPrefixedPairRange<uint64_t, AccAddress>(id);
    err = k.Votes.Walk(ctx, &range, [&](const PairKey& key, const Vote& vote) -> errors::Result<bool> {
      auto voter = accCodec.StringToBytes(vote.voter());
      if (!voter) return errors::Fail(voter.error());
      // The voter's bytes are written again in the validator format because the map is keyed by
      // operator text; this is how a validator's own vote is recognised.
      auto valText = valCodec.BytesToString(*voter);
      if (!valText) return errors::Fail(valText.error());
      auto options = ParseOptions(vote.options());
      if (!options) return errors::Fail(options.error());
      if (auto it = validators.find(*valText); it != validators.end()) {
        // A non-empty Vote marks the validator as having voted, and its parsed options are stored
        // in the same step, so the at() in the last loop finds them.
        it->second.Vote.assign(vote.options().begin(), vote.options().end());
        validatorVotes[*valText] = *options;
      }
      auto derr = staking_->IterateDelegations(ctx, *voter, [&](int64_t, const staking::types::DelegationI& d) {
        auto it = validators.find(d.GetValidatorAddr());
        if (it == validators.end()) return false;
        ValidatorGovInfo& val = it->second;
        const LegacyDec shares = d.GetShares();
        val.DelegatorDeductions.AddMut(shares);
        // Multiplying before dividing keeps the precision. With 500 tokens and 400 shares, a
        // delegator's 100 shares give 100 * 500 / 400 = 125; the validator is left with 300
        // shares, or 375.
        const LegacyDec power = shares.MulInt(val.BondedTokens).Quo(val.DelegatorShares);
        AddPower(out.Results, out.TotalVoterPower, power, *options);
        return false;
      });
      if (derr) return errors::Fail(derr);
      // Keys are only gathered here and removed after the walk, so the votes are not changed while
      // they are being iterated.
      counted.push_back(key);
      return false;
    });
    if (err) {
      return errors::Fail(errors::WithCause(fmt::format("error while iterating delegations: {}", err.Message()), err));
    }

    // One store for every removal: the same deletions and charges as
    // opening it per vote.
    const auto store = k.Votes.Store(ctx);
    for (const auto& key : counted) {
      if (auto rerr = k.Votes.Remove(*store, key)) {
        return errors::Fail(errors::WithCause(
            fmt::format("error while removing vote ({}/{}): {}", id, key.K2().String(), rerr.Message()), rerr));
      }
    }

    // This has to follow the whole walk, since a delegator's vote may come after the validator's
    // and still lower its shares. The map's order does not matter, as the loop only adds to sums.
    for (const auto& [op, val] : validators) {
      if (val.Vote.empty()) continue;
      const LegacyDec shares = val.DelegatorShares.Sub(val.DelegatorDeductions);
      const LegacyDec power = shares.MulInt(val.BondedTokens).Quo(val.DelegatorShares);
      AddPower(out.Results, out.TotalVoterPower, power, validatorVotes.at(op));
    }
    return out;
  }

 private:
  std::shared_ptr<const StakingKeeper> staking_;
};

}  // namespace

ValidatorGovInfo NewValidatorGovInfo(Bytes address, Int bonded_tokens, LegacyDec delegator_shares,
                                     LegacyDec delegator_deductions, WeightedVoteOptions vote) {
  return ValidatorGovInfo{std::move(address), std::move(bonded_tokens), std::move(delegator_shares),
                          std::move(delegator_deductions), std::move(vote)};
}

CalculateVoteResultsAndVotingPowerFn NewDefaultCalculateVoteResultsAndVotingPower(
    std::shared_ptr<const StakingKeeper> staking) {
  return DefaultCalculator(std::move(staking));
}

}  // namespace framework::x::gov::keeper
