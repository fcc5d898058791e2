// Delegation rewards: the difference of two stored reward ratios times the
// stake, walked across the validator's slash events, each of which cut it.
#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/x/distribution/keeper/keeper.h"
#include "framework/x/distribution/keeper/records.h"
#include "framework/x/distribution/types/errors.h"

namespace framework::x::distribution::keeper {

// Records where a delegation's rewards begin. The caller must have ended the running period first,
// so that the one before it has a stored ratio that covers everything earned so far: with current
// period 5, the delegation starts from 4.
errors::Error Keeper::initializeDelegation(const Context& ctx, BytesView val, BytesView del) const {
  auto cur = GetValidatorCurrentRewards(ctx, val);
  if (!cur) return cur.error();
  // The subtraction is unsigned, so the current period must be at least 1.
  const uint64_t previous = cur->period() - 1;
  // The starting info written below names this period, so its historical record has to be counted
  // as in use for as long as that info exists.
  if (errors::Error err = incrementReferenceCount(ctx, val, previous)) return err;
  auto [v, verr] = stakingKeeper_->Validator(ctx, val);
  if (verr) return verr;
  if (v == nullptr) return dt::ErrNoValidatorExists;
  auto d = stakingKeeper_->Delegation(ctx, del, val);
  if (!d) return d.error();
  if (*d == nullptr) return dt::ErrNoDelegationExists;
  // Rounded down, so the recorded stake does not exceed what the shares are worth; the final
  // comparison in CalculateDelegationRewards relies on that.
  const LegacyDec stake = v->TokensFromSharesTruncated((*d)->GetShares());
  DelegatorStartingInfo info;
  info.set_previous_period(previous);
  info.set_stake(dt::DecToWire(stake));
  info.set_height(static_cast<uint64_t>(ctx.BlockHeight()));
  return SetDelegatorStartingInfo(ctx, val, del, info);
}

// Ratios are cumulative rewards per unit of stake, so their difference times the stake is what was
// earned between the two periods. From 0.5 to 0.8 with a stake of 100 that is 30. The stake must
// be constant over the span, which is why callers split at slashes. Bad arguments throw, while
// failed reads are returned.
errors::Result<DecCoins> Keeper::calculateDelegationRewardsBetween(const Context& ctx,
                                                                   const staking::types::ValidatorI& v,
                                                                   uint64_t starting, uint64_t ending,
                                                                   const LegacyDec& stake) const {
  if (starting > ending) throw errors::Panic("startingPeriod cannot be greater than endingPeriod");
  if (stake.IsNegative()) throw errors::Panic("stake should not be negative");
  auto val = stakingKeeper_->ValidatorAddressCodec().StringToBytes(v.GetOperator());
  if (!val) throw errors::Panic(val.error());
  auto start = getValidatorHistoricalRewards(ctx, *val, starting, true);
  if (!start) return errors::Fail(start.error());
  auto end = getValidatorHistoricalRewards(ctx, *val, ending, true);
  if (!end) return errors::Fail(end.error());
  const DecCoins difference =
      records::Get(end->cumulative_reward_ratio()).Sub(records::Get(start->cumulative_reward_ratio()));
  // Rounding down means that a delegator is credited at most the exact share.
  return difference.MulDecTruncate(stake);
}

// Adds up one segment for each slash and a last one up to ending, which must be a finished period
// with a stored ratio. With stake 100, a ratio rising from 0 to 0.5, a 50% slash, then a ratio of
// 0.9, it pays 50 plus 50 times 0.4, which is 70. It only reads; the starting info is left as it
// was.
errors::Result<DecCoins> Keeper::CalculateDelegationRewards(const Context& ctx, const staking::types::ValidatorI& v,
                                                            const staking::types::DelegationI& d,
                                                            uint64_t ending) const {
  const std::string delText = d.GetDelegatorAddr();
  auto del = authKeeper_->AddressCodec().StringToBytes(delText);
  if (!del) return errors::Fail(del.error());
  auto val = stakingKeeper_->ValidatorAddressCodec().StringToBytes(d.GetValidatorAddr());
  if (!val) return errors::Fail(val.error());
  auto info = GetDelegatorStartingInfo(ctx, *val, *del);
  if (!info) return errors::Fail(info.error());
  const uint64_t height = static_cast<uint64_t>(ctx.BlockHeight());
  // A delegation initialized in this same block has earned nothing yet.
  if (info->height() == height) return DecCoins();

  uint64_t starting = info->previous_period();
  auto stakeRead = dt::DecFromWire(info->stake());
  if (!stakeRead) return errors::Fail(stakeRead.error());
  LegacyDec stake = *stakeRead;
  DecCoins rewards;
  if (info->height() < height) {
    IterateValidatorSlashEventsBetween(ctx, *val, info->height(), height,
                                       [&](uint64_t, const ValidatorSlashEvent& ev) {
                                         const uint64_t ending_here = ev.validator_period();
                                         // Such a slash is already reflected in the recorded
                                         // stake; applying it again would cut the stake twice.
                                         if (ending_here <= starting) return false;
                                         auto part = calculateDelegationRewardsBetween(ctx, v, starting, ending_here,
                                                                                       stake);
                                         // The callback can only return whether to stop, so an
                                         // error leaves the walk as a panic.
                                         if (!part) throw errors::Panic(part.error());
                                         rewards = rewards.Add(*part);
                                         auto fraction = dt::DecFromWire(ev.fraction());
                                         if (!fraction) throw errors::Panic(fraction.error());
                                         // The cut comes after the segment's reward is added,
                                         // because the stake was still whole until this event. A
                                         // fraction of 0.1 turns 100 into 90 for the segments that
                                         // follow.
                                         stake = stake.MulTruncate(math::LegacyOneDec().Sub(*fraction));
                                         starting = ending_here;
                                         return false;
                                       });
  }

  // Truncation along the slash walk may leave the stake a few units above
  // what the shares are now worth; more than that is a broken account.
  const LegacyDec current = v.TokensFromShares(d.GetShares());
  // Only an excess is corrected; a stake below the current worth is used as it is.
  if (stake.GT(current)) {
    // The margin is 0.000000000000000003. Against a current worth of 90, a stake of
    // 90.000000000000000002 is lowered to 90, while one ending in 4 throws.
    const LegacyDec margin = math::LegacyNewDecWithPrec(3, 18);
    if (stake.LTE(current.Add(margin))) {
      stake = current;
    } else {
      throw errors::Panic(fmt::format(
          "calculated final stake for delegator {} greater than current stake\n\tfinal stake:\t{}\n\tcurrent "
          "stake:\t{}",
          delText, stake.String(), current.String()));
    }
  }
  // Runs from the last slash applied, or from the delegation's own start when there was none, so
  // the segments join without gap or overlap.
  auto last = calculateDelegationRewardsBetween(ctx, v, starting, ending, stake);
  if (!last) return errors::Fail(last.error());
  return rewards.Add(*last);
}

}  // namespace framework::x::distribution::keeper
