// Validator reward periods: every change of the stake that shares in a
// validator's rewards ends a period and stores the cumulative reward per
// token under the ended period's number; reference counts decide when a
// stored ratio may go.
#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/types/coin_proto.h"
#include "framework/x/distribution/keeper/keeper.h"
#include "framework/x/distribution/keeper/records.h"
#include "framework/x/distribution/types/errors.h"

namespace framework::x::distribution::keeper {

errors::Error Keeper::initializeValidator(const Context& ctx, const staking::types::ValidatorI& v) const {
  auto val = stakingKeeper_->ValidatorAddressCodec().StringToBytes(v.GetOperator());
  if (!val) return val.error();
  ValidatorHistoricalRewards hist;
  hist.set_reference_count(1);
  if (errors::Error err = SetValidatorHistoricalRewards(ctx, *val, 0, hist)) return err;
  ValidatorCurrentRewards cur;
  cur.set_period(1);
  if (errors::Error err = SetValidatorCurrentRewards(ctx, *val, cur)) return err;
  if (errors::Error err = SetValidatorAccumulatedCommission(ctx, *val, ValidatorAccumulatedCommission())) return err;
  return SetValidatorOutstandingRewards(ctx, *val, ValidatorOutstandingRewards());
}

errors::Result<uint64_t> Keeper::IncrementValidatorPeriod(const Context& ctx,
                                                          const staking::types::ValidatorI& v) const {
  auto val = stakingKeeper_->ValidatorAddressCodec().StringToBytes(v.GetOperator());
  if (!val) return errors::Fail(val.error());
  auto cur = GetValidatorCurrentRewards(ctx, *val);
  if (!cur) return errors::Fail(cur.error());
  const DecCoins rewards = records::Get(cur->rewards());
  const uint64_t period = cur->period();

  DecCoins increment;
  const math::Int tokens = v.GetTokens();
  if (tokens.IsZero()) {
    // No stake to share the period's rewards: they go to the community pool.
    auto pool = FeePool.Get(ctx);
    if (!pool) return errors::Fail(pool.error());
    auto outstanding = GetValidatorOutstandingRewards(ctx, *val);
    if (!outstanding) return errors::Fail(outstanding.error());
    const DecCoins new_pool = records::Get(pool->community_pool()).Add(rewards);
    const DecCoins new_outstanding = records::Get(outstanding->rewards()).Sub(rewards);  // panics below zero
    pool->clear_community_pool();
    framework::types::DecCoinsToProto(new_pool, pool->mutable_community_pool());
    if (errors::Error err = FeePool.Set(ctx, *pool)) return errors::Fail(err);
    outstanding->clear_rewards();
    framework::types::DecCoinsToProto(new_outstanding, outstanding->mutable_rewards());
    if (errors::Error err = SetValidatorOutstandingRewards(ctx, *val, *outstanding)) return errors::Fail(err);
  } else {
    // QuoDecTruncate drops the denominations whose quotient is zero.
    increment = rewards.QuoDecTruncate(math::LegacyNewDecFromIntWithPrec(tokens, 0));
  }

  // Unsigned: a validator without a current record asks for period 0 - 1,
  // which the strict read then refuses.
  auto prev = getValidatorHistoricalRewards(ctx, *val, period - 1, true);
  if (!prev) return errors::Fail(prev.error());
  // Taken before the decrement, which may delete the record.
  const DecCoins ratio = records::Get(prev->cumulative_reward_ratio()).Add(increment);
  if (errors::Error err = decrementReferenceCount(ctx, *val, period - 1)) return errors::Fail(err);

  ValidatorHistoricalRewards hist;
  framework::types::DecCoinsToProto(ratio, hist.mutable_cumulative_reward_ratio());
  hist.set_reference_count(1);
  if (errors::Error err = SetValidatorHistoricalRewards(ctx, *val, period, hist)) return errors::Fail(err);
  ValidatorCurrentRewards next;
  next.set_period(period + 1);
  if (errors::Error err = SetValidatorCurrentRewards(ctx, *val, next)) return errors::Fail(err);
  return period;
}

errors::Error Keeper::incrementReferenceCount(const Context& ctx, BytesView val, uint64_t period) const {
  auto hist = getValidatorHistoricalRewards(ctx, val, period, true);
  if (!hist) return hist.error();
  // The validator and one delegation or slash event are the only holders.
  if (hist->reference_count() >= 2) throw errors::Panic("reference count should never exceed 2");
  hist->set_reference_count(hist->reference_count() + 1);
  return SetValidatorHistoricalRewards(ctx, val, period, *hist);
}

errors::Error Keeper::decrementReferenceCount(const Context& ctx, BytesView val, uint64_t period) const {
  auto hist = getValidatorHistoricalRewards(ctx, val, period, true);
  if (!hist) return hist.error();
  // A stored record always has a holder; zero means a broken store.
  if (hist->reference_count() == 0) throw errors::Panic("cannot set negative reference count");
  if (hist->reference_count() == 1) return DeleteValidatorHistoricalReward(ctx, val, period);
  hist->set_reference_count(hist->reference_count() - 1);
  return SetValidatorHistoricalRewards(ctx, val, period, *hist);
}

errors::Error Keeper::updateValidatorSlashFraction(const Context& ctx, BytesView val,
                                                   const LegacyDec& fraction) const {
  // Staking hands over a fraction it checked; outside [0, 1] it is a bug.
  if (fraction.IsNegative() || fraction.GT(math::LegacyOneDec())) {
    throw errors::Panic(fmt::format("fraction must be >=0 and <=1, current fraction: {}", fraction.String()));
  }
  auto [v, err] = stakingKeeper_->Validator(ctx, val);
  if (err) return err;
  if (v == nullptr) return dt::ErrNoValidatorExists;
  auto ended = IncrementValidatorPeriod(ctx, *v);
  if (!ended) return ended.error();
  if (errors::Error err = incrementReferenceCount(ctx, val, *ended)) return err;
  ValidatorSlashEvent ev;
  ev.set_validator_period(*ended);
  ev.set_fraction(dt::DecToWire(fraction));
  return SetValidatorSlashEvent(ctx, val, static_cast<uint64_t>(ctx.BlockHeight()), *ended, ev);
}

}  // namespace framework::x::distribution::keeper
