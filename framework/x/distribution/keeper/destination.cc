// Withdraw destinations: strict payouts refuse an address that may not
// receive funds; lenient ones fall back to the owner, then to the pool.
// Every payout leaves the module account through sendCoinsToDestination.
#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "framework/errors/panic.h"
#include "framework/types/dec_coin.h"
#include "framework/types/errors.h"
#include "framework/types/events.h"
#include "framework/types/helpers.h"
#include "framework/x/distribution/keeper/keeper.h"
#include "framework/x/distribution/keeper/records.h"
#include "framework/x/distribution/types/errors.h"

namespace framework::x::distribution::keeper {

using framework::types::NewAttribute;

namespace {

// Decides where a payout goes, moves the coins and settles the records behind it. A resolver turns
// an owner into a destination, and sendCoinsToDestination sends whole coins there while fractions
// go to the community pool. withdrawDelegationRewards wraps that call: it ends the validator's
// period, calculates and caps the reward, pays it, then lowers the outstanding amount and removes
// the delegation's starting info. Steps write as they go and return the first error, so the caller
// has to discard the state changes of a failed call.
std::string ClassName(const withdrawDestination& d) {
  const char* mangled = typeid(d).name();
  int status = 0;
  // __cxa_demangle allocates its result with malloc when given no buffer, so the pointer must be
  // released with free, not delete.
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(mangled);
}

}  // namespace

errors::Result<withdrawToAddr> Keeper::resolveWithdrawDestinationStrict(const Context& ctx,
                                                                        const AccAddress& owner) const {
  auto w = GetDelegatorWithdrawAddr(ctx, owner);
  if (!w) return errors::Fail(w.error());
  auto text = authKeeper_->AddressCodec().BytesToString(w->Bytes());
  if (!text) return errors::Fail(text.error());
  // The text was made before this check because the refusal names the address.
  if (bankKeeper_->BlockedAddr(*w)) {
    return errors::Fail(framework::types::ErrUnauthorized.Wrapf("{} is not allowed to receive funds", *text));
  }
  // Resolved and specified are the same address, so a strict destination never counts as
  // redirected.
  return withdrawToAddr(*w, *text, *w, *text);
}

// Tries the withdraw address, then the owner, then the community pool. A blocked address is not an
// error here; only a failed lookup or address conversion is.
errors::Result<withdrawDestinationPtr> Keeper::resolveWithdrawDestinationFallback(const Context& ctx,
                                                                                  const AccAddress& owner) const {
  auto w = GetDelegatorWithdrawAddr(ctx, owner);
  if (!w) return errors::Fail(w.error());
  auto text = authKeeper_->AddressCodec().BytesToString(w->Bytes());
  if (!text) return errors::Fail(text.error());
  if (!bankKeeper_->BlockedAddr(*w)) return std::make_shared<const withdrawToAddr>(*w, *text, *w, *text);
  if (!bankKeeper_->BlockedAddr(owner)) {
    auto ownerText = authKeeper_->AddressCodec().BytesToString(owner.Bytes());
    if (!ownerText) return errors::Fail(ownerText.error());
    // The blocked address is kept as the specified one, so that the redirect event can report
    // both.
    return std::make_shared<const withdrawToAddr>(owner, *ownerText, *w, *text);
  }
  // Also reached when the withdraw address is the owner itself and is blocked, since both checks
  // then look at the same address.
  return std::make_shared<const withdrawToCommunityPool>(*w, *text);
}

errors::Result<withdrawDestinationPtr> Keeper::resolveWithdrawDestination(const Context& ctx, const AccAddress& owner,
                                                                          bool strict) const {
  if (!strict) return resolveWithdrawDestinationFallback(ctx, owner);
  auto d = resolveWithdrawDestinationStrict(ctx, owner);
  if (!d) return errors::Fail(d.error());
  return std::make_shared<const withdrawToAddr>(std::move(*d));
}

// Does not check whether the destination was redirected; callers test IsRedirected first.
void Keeper::emitWithdrawDestinationRedirectedEvent(const Context& ctx, const withdrawDestination& dest,
                                                    const std::string& validator, const std::string& delegator) {
  auto ev = framework::types::NewEvent("withdraw_addr_redirected",
                                       {NewAttribute("original_withdraw_address", dest.SpecifiedWithdrawAddress()),
                                        NewAttribute("withdraw_address", dest.ResolvedWithdrawAddress()),
                                        NewAttribute("validator", validator)});
  // A commission payout has no delegator, so the attribute is added only when one is given.
  if (!delegator.empty()) ev = ev.AppendAttributes({NewAttribute("delegator", delegator)});
  ctx.EventManager()->EmitEvent(ev);
}

// Returns the whole coins for either destination, even when the pool takes them. For 10.7, an
// account gets 10 and the pool 0.7, while a pool destination adds all 10.7 to the pool; both
// answer 10.
errors::Result<Coins> Keeper::sendCoinsToDestination(const Context& ctx, const DecCoins& coins,
                                                     const withdrawDestination& dest) const {
  auto [whole, remainder] = coins.TruncateDecimal();
  if (const auto* addr = dynamic_cast<const withdrawToAddr*>(&dest)) {
    // An amount below one coin in every denomination has nothing to transfer, so the bank is not
    // called and all of it goes to the pool.
    if (!whole.IsZero()) {
      if (errors::Error err = bankKeeper_->SendCoinsFromModuleToAccount(ctx, "distribution",
                                                                         addr->ResolvedWithdrawAddr, whole)) {
        return errors::Fail(err);
      }
    }
  } else if (dynamic_cast<const withdrawToCommunityPool*>(&dest) != nullptr) {
    // No bank transfer is needed: the coins stay in the module account and only the pool's record
    // grows.
    remainder = remainder.Add(framework::types::NewDecCoinsFromCoins(whole));
  } else {
    // Returned before any coin or record has changed.
    return errors::Fail(errors::New(fmt::format("unknown withdraw destination type {}", ClassName(dest))));
  }
  if (!remainder.IsZero()) {
    auto pool = FeePool.Get(ctx);
    if (!pool) return errors::Fail(pool.error());
    records::Put(pool->mutable_community_pool(), records::Get(pool->community_pool()).Add(remainder));
    if (errors::Error err = FeePool.Set(ctx, *pool)) return errors::Fail(err);
  }
  return whole;
}

errors::Result<Coins> Keeper::withdrawDelegationRewards(const Context& ctx, const staking::types::ValidatorI& v,
                                                        const staking::types::DelegationI& d,
                                                        const withdrawDestination& dest) const {
  const std::string delText = d.GetDelegatorAddr();
  auto del = authKeeper_->AddressCodec().StringToBytes(delText);
  if (!del) return errors::Fail(del.error());
  auto val = stakingKeeper_->ValidatorAddressCodec().StringToBytes(d.GetValidatorAddr());
  if (!val) return errors::Fail(val.error());
  auto has = HasDelegatorStartingInfo(ctx, *val, *del);
  if (!has) return errors::Fail(has.error());
  // Checked before the period is ended, so a delegation without a starting info fails without
  // touching the validator's records.
  if (!*has) return errors::Fail(dt::ErrEmptyDelegationDistInfo);

  // Must come before the calculation: ending the period turns the rewards gathered so far into a
  // ratio, and that ratio is the upper end of the calculation.
  auto ending = IncrementValidatorPeriod(ctx, v);
  if (!ending) return errors::Fail(ending.error());
  auto raw = CalculateDelegationRewards(ctx, v, d, *ending);
  if (!raw) return errors::Fail(raw.error());
  auto out = GetValidatorOutstandingRewards(ctx, *val);
  if (!out) return errors::Fail(out.error());
  const DecCoins outstanding = records::Get(out->rewards());
  // Ratio arithmetic may drift a few units from what was allocated; never
  // pay more than the validator holds.
  const DecCoins rewards = raw->Intersect(outstanding);
  if (!rewards.Equal(*raw)) {
    Logger(ctx)->Info("rounding error withdrawing rewards from validator",
                      {{"delegator", delText}, {"validator", v.GetOperator()}, {"got", rewards.String()},
                       {"expected", raw->String()}});
  }
  auto paid = sendCoinsToDestination(ctx, rewards, dest);
  if (!paid) return errors::Fail(paid.error());
  // Subtracts the capped reward with its fraction, since sendCoinsToDestination has already booked
  // the fraction to the pool. The cap keeps the result from going below zero.
  records::Put(out->mutable_rewards(), outstanding.Sub(rewards));
  if (errors::Error err = SetValidatorOutstandingRewards(ctx, *val, *out)) return errors::Fail(err);

  // The starting info names the period whose record it holds, so it is read and that hold released
  // before the info is deleted. Deleting it also stops a second withdrawal until a new one is
  // stored.
  auto info = GetDelegatorStartingInfo(ctx, *val, *del);
  if (!info) return errors::Fail(info.error());
  if (errors::Error err = decrementReferenceCount(ctx, *val, info->previous_period())) return errors::Fail(err);
  if (errors::Error err = DeleteDelegatorStartingInfo(ctx, *val, *del)) return errors::Fail(err);

  Coins result = std::move(*paid);
  if (result.IsZero()) {
    // Uses the registered base denomination if there is one, otherwise the default bond
    // denomination.
    auto base = framework::types::GetBaseDenom();
    const std::string denom = base ? *base : framework::types::DefaultBondDenom();
    // Kept as it is: a coin set would drop the zero amount.
    result = Coins();
    result.push_back(framework::types::Coin{denom, math::ZeroInt()});
  }
  ctx.EventManager()->EmitEvent(framework::types::NewEvent(
      "withdraw_rewards", {NewAttribute("amount", result.String()), NewAttribute("validator", v.GetOperator()),
                           NewAttribute("delegator", delText)}));
  return result;
}

// Works out the new balance first and refuses if any denomination would go negative: 1 atom and 2
// stake from a pool of 5 stake fails because of the atom.
errors::Error Keeper::DistributeFromFeePool(const Context& ctx, const Coins& amount,
                                            const AccAddress& receiver) const {
  auto pool = FeePool.Get(ctx);
  if (!pool) return pool.error();
  auto [left, negative] = records::Get(pool->community_pool()).SafeSub(framework::types::NewDecCoinsFromCoins(amount));
  if (negative) return dt::ErrBadDistribution;
  // The reduced balance is stored only after the transfer succeeds, so a refused transfer leaves
  // the pool record unchanged.
  if (errors::Error err = bankKeeper_->SendCoinsFromModuleToAccount(ctx, "distribution", receiver, amount)) return err;
  records::Put(pool->mutable_community_pool(), left);
  return FeePool.Set(ctx, *pool);
}

}  // namespace framework::x::distribution::keeper
