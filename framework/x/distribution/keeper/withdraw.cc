// Value leaving or entering the accounting outside the block allocation:
// withdraw addresses, reward and commission withdrawals, funding the pool.
#include "framework/types/errors.h"
#include "framework/types/events.h"
#include "framework/x/distribution/keeper/keeper.h"
#include "framework/x/distribution/keeper/records.h"
#include "framework/x/distribution/types/errors.h"

namespace framework::x::distribution::keeper {

using framework::types::NewAttribute;
using framework::types::NewEvent;

// Pays rewards and commission out of the "distribution" module account, takes pool funding into
// it, and keeps the stored decimal records in step with the whole coins that move. Withdrawals
// look up their recipient with resolveWithdrawDestinationStrict, while SetWithdrawAddr stores a
// delegator's choice, refusing blocked addresses before it looks at whether changes are enabled.
// Errors are returned at the first failing step and earlier writes are not undone here, so a
// caller must discard the context's changes on error.
errors::Error Keeper::SetWithdrawAddr(const Context& ctx, const AccAddress& del, const AccAddress& withdraw) const {
  auto text = authKeeper_->AddressCodec().BytesToString(withdraw.Bytes());
  if (!text) return text.error();
  if (bankKeeper_->BlockedAddr(withdraw)) {
    return framework::types::ErrUnauthorized.Wrapf("{} is not allowed to receive external funds", *text);
  }
  auto enabled = GetWithdrawAddrEnabled(ctx);
  if (!enabled) return enabled.error();
  if (!*enabled) return dt::ErrSetWithdrawAddrDisabled;
  ctx.EventManager()->EmitEvent(NewEvent("set_withdraw_address", {NewAttribute("withdraw_address", *text)}));
  return SetDelegatorWithdrawAddr(ctx, del, withdraw);
}

// Checks that validator and delegation exist, pays the rewards, then starts the delegation's
// record anew.
errors::Result<Coins> Keeper::WithdrawDelegationRewards(const Context& ctx, const AccAddress& del,
                                                        const framework::types::ValAddress& val) const {
  auto [v, verr] = stakingKeeper_->Validator(ctx, val.Bytes());
  if (verr) return errors::Fail(verr);
  if (v == nullptr) return errors::Fail(dt::ErrNoValidatorDistInfo);
  auto d = stakingKeeper_->Delegation(ctx, del.Bytes(), val.Bytes());
  if (!d) return errors::Fail(d.error());
  if (*d == nullptr) return errors::Fail(dt::ErrEmptyDelegationDistInfo);
  // Resolved before the payout, so a destination that cannot be resolved ends the call with
  // nothing paid.
  auto dest = resolveWithdrawDestinationStrict(ctx, del);
  if (!dest) return errors::Fail(dest.error());
  auto paid = withdrawDelegationRewards(ctx, *v, **d, *dest);
  if (!paid) return errors::Fail(paid.error());
  // Reached only after a successful payout; a failure here still fails the whole call.
  if (errors::Error err = initializeDelegation(ctx, val.Bytes(), del.Bytes())) return errors::Fail(err);
  return paid;
}

errors::Result<Coins> Keeper::WithdrawValidatorCommission(const Context& ctx,
                                                          const framework::types::ValAddress& val) const {
  auto acc = GetValidatorAccumulatedCommission(ctx, val.Bytes());
  if (!acc) return errors::Fail(acc.error());
  const DecCoins commission = records::Get(acc->commission());
  // Tests the decimal amount, so a commission of 0.4 passes: the call then succeeds with nothing
  // paid and the 0.4 kept.
  if (commission.IsZero()) return errors::Fail(dt::ErrNoValidatorCommission);

  // Whole units are paid and the fraction stays for a later call: 7.9 stake pays 7 and keeps 0.9.
  auto [paid, remainder] = commission.TruncateDecimal();
  ValidatorAccumulatedCommission left;
  records::Put(left.mutable_commission(), remainder);
  if (errors::Error err = SetValidatorAccumulatedCommission(ctx, val.Bytes(), left)) return errors::Fail(err);

  auto out = GetValidatorOutstandingRewards(ctx, val.Bytes());
  if (!out) return errors::Fail(out.error());
  // Outstanding falls by the paid coins alone, since the remainder is still owed: 10.4 less 7
  // leaves 3.4. Sub panics if the result would be negative.
  records::Put(out->mutable_rewards(),
               records::Get(out->rewards()).Sub(framework::types::NewDecCoinsFromCoins(paid)));
  if (errors::Error err = SetValidatorOutstandingRewards(ctx, val.Bytes(), *out)) return errors::Fail(err);

  if (!paid.IsZero()) {
    // The operator's address bytes double as an account address, whose withdraw destination
    // receives the commission.
    auto dest = resolveWithdrawDestinationStrict(ctx, AccAddress(Bytes(val.Bytes())));
    if (!dest) return errors::Fail(dest.error());
    if (errors::Error err =
            bankKeeper_->SendCoinsFromModuleToAccount(ctx, "distribution", dest->ResolvedWithdrawAddr, paid)) {
      return errors::Fail(err);
    }
  }
  ctx.EventManager()->EmitEvent(NewEvent("withdraw_commission", {NewAttribute("amount", paid.String())}));
  return paid;
}

DecCoins Keeper::GetTotalRewards(const Context& ctx) const {
  DecCoins total;
  // Returning false keeps the iteration going; with no records the total stays empty.
  IterateValidatorOutstandingRewards(ctx, [&](BytesView, const ValidatorOutstandingRewards& r) {
    total = total.Add(records::Get(r.rewards()));
    return false;
  });
  return total;
}

errors::Error Keeper::FundCommunityPool(const Context& ctx, const Coins& amount, const AccAddress& sender) const {
  // The transfer comes first, so the pool record grows only once the coins have arrived.
  if (errors::Error err = bankKeeper_->SendCoinsFromAccountToModule(ctx, sender, "distribution", amount)) return err;
  auto pool = FeePool.Get(ctx);
  if (!pool) return pool.error();
  // Whole coins become decimals without loss: a pool of 1.5 funded with 2 holds 3.5.
  records::Put(pool->mutable_community_pool(),
               records::Get(pool->community_pool()).Add(framework::types::NewDecCoinsFromCoins(amount)));
  return FeePool.Set(ctx, *pool);
}

}  // namespace framework::x::distribution::keeper
