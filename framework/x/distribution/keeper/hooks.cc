// The staking hooks. A payout started by a delegator's own staking message
// is strict; one started otherwise falls back when the address is blocked.
#include "framework/x/distribution/keeper/hooks.h"

#include "framework/x/distribution/keeper/records.h"
#include "framework/x/distribution/types/errors.h"

namespace framework::x::distribution::keeper {

// Connects staking changes to reward accounting. Before a delegation's shares change, its rewards
// are paid out; after the change, a new starting record is written, so each stake earns only for
// its own time. A new delegation first ends the validator's period, a slash is passed on to the
// keeper, and a removed validator has its commission paid, the rest moved to the community pool
// and its records deleted. The remaining hooks need no accounting and return success.
staking::types::StakingHooksPtr Keeper::Hooks() const { return std::make_shared<keeper::Hooks>(*this); }

errors::Error Hooks::AfterDelegationModified(const Context& ctx, BytesView del, BytesView val) {
  // The hook receives the delegator first, while the keeper call takes the validator first.
  return k.initializeDelegation(ctx, val, del);
}

errors::Error Hooks::AfterUnbondingInitiated(const Context&, uint64_t) { return {}; }
errors::Error Hooks::AfterValidatorBeginUnbonding(const Context&, BytesView, BytesView) { return {}; }
errors::Error Hooks::AfterValidatorBonded(const Context&, BytesView, BytesView) { return {}; }
errors::Error Hooks::AfterValidatorConsKeyUpdated(const Context&, BytesView, BytesView, BytesView) { return {}; }
errors::Error Hooks::BeforeDelegationRemoved(const Context&, BytesView, BytesView) { return {}; }
errors::Error Hooks::BeforeValidatorModified(const Context&, BytesView) { return {}; }

errors::Error Hooks::AfterValidatorCreated(const Context& ctx, BytesView val) {
  auto [v, err] = k.StakingView().Validator(ctx, val);
  if (err) return err;
  if (v == nullptr) return dt::ErrNoValidatorExists;
  return k.initializeValidator(ctx, *v);
}

// Empties the validator's account in full. With 12.5 outstanding and 2.7 of commission, 2 are paid
// out, 0.7 goes to the pool as a fraction and the other 9.8 follow.
errors::Error Hooks::AfterValidatorRemoved(const Context& ctx, BytesView, BytesView val) {
  auto out = k.GetValidatorOutstandingRewards(ctx, val);
  if (!out) return out.error();
  auto acc = k.GetValidatorAccumulatedCommission(ctx, val);
  if (!acc) return acc.error();
  DecCoins outstanding = records::Get(out->rewards());
  const DecCoins commission = records::Get(acc->commission());
  if (!commission.IsZero()) {
    // Commission is part of the outstanding amount, so it is taken off here to keep it from also
    // going to the pool.
    outstanding = outstanding.Sub(commission);
    auto op = k.StakingView().ValidatorAddressCodec().BytesToString(val);
    if (!op) return op.error();
    // The operator's address bytes are also its account address, which makes the operator the
    // owner of the payout.
    auto dest = k.resolveWithdrawDestination(ctx, AccAddress(Bytes(val)), staking::types::IsStrictWithdraw(ctx));
    if (!dest) return dest.error();
    auto sent = k.sendCoinsToDestination(ctx, commission, **dest);
    if (!sent) return sent.error();
    if ((*dest)->IsRedirected()) Keeper::emitWithdrawDestinationRedirectedEvent(ctx, **dest, *op, "");
  }
  // Read only after the commission is sent, because that call may add a fraction to the pool. An
  // earlier copy would overwrite it.
  auto pool = k.FeePool.Get(ctx);
  if (!pool) return pool.error();
  records::Put(pool->mutable_community_pool(), records::Get(pool->community_pool()).Add(outstanding));
  if (errors::Error err = k.FeePool.Set(ctx, *pool)) return err;

  // The records go last, once their amounts have been moved.
  if (errors::Error err = k.DeleteValidatorOutstandingRewards(ctx, val)) return err;
  if (errors::Error err = k.DeleteValidatorAccumulatedCommission(ctx, val)) return err;
  k.DeleteValidatorSlashEvents(ctx, val);
  k.DeleteValidatorHistoricalRewards(ctx, val);
  return k.DeleteValidatorCurrentRewards(ctx, val);
}

errors::Error Hooks::BeforeDelegationCreated(const Context& ctx, BytesView, BytesView val) {
  auto [v, err] = k.StakingView().Validator(ctx, val);
  if (err) return err;
  if (v == nullptr) return dt::ErrNoValidatorExists;
  // Closes the period before the new stake joins, so rewards gathered so far are shared among the
  // existing stake. The period number itself is not needed.
  auto ended = k.IncrementValidatorPeriod(ctx, *v);
  return ended ? errors::Error() : ended.error();
}

errors::Error Hooks::BeforeDelegationSharesModified(const Context& ctx, BytesView del, BytesView val) {
  auto [v, err] = k.StakingView().Validator(ctx, val);
  if (err) return err;
  if (v == nullptr) return dt::ErrNoValidatorExists;
  auto d = k.StakingView().Delegation(ctx, del, val);
  if (!d) return d.error();
  if (*d == nullptr) return dt::ErrNoDelegationExists;
  // Resolved before the withdrawal, so a strict refusal happens before any reward record changes.
  auto dest = k.resolveWithdrawDestination(ctx, AccAddress(Bytes(del)), staking::types::IsStrictWithdraw(ctx));
  if (!dest) return dest.error();
  auto paid = k.withdrawDelegationRewards(ctx, *v, **d, **dest);
  if (!paid) return paid.error();
  // Follows the withdrawal, so a redirect is reported only for a payout that succeeded.
  if ((*dest)->IsRedirected()) {
    Keeper::emitWithdrawDestinationRedirectedEvent(ctx, **dest, v->GetOperator(), (*d)->GetDelegatorAddr());
  }
  return {};
}

errors::Error Hooks::BeforeValidatorSlashed(const Context& ctx, BytesView val, const math::LegacyDec& fraction) {
  return k.updateValidatorSlashFraction(ctx, val, fraction);
}

}  // namespace framework::x::distribution::keeper
