// Delegating, unbonding, undelegating and completing unbonding: the moves
// of stake between an account, a validator and the two pools.
#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/types/errors.h"
#include "framework/x/staking/keeper/keeper.h"
#include "framework/x/staking/keeper/store_util.h"
#include "framework/x/staking/types/errors.h"

namespace framework::x::staking::keeper {

// Returns the shares issued by this call, not the delegation's new total. With take_from_account
// the coins come from the delegator's account; without it they already lie in one of the two pools
// and token_source tells which. The validator is the caller's copy, and its status chooses the
// pool, so it has to be current. Nothing here undoes earlier steps when a later one fails.
errors::Result<LegacyDec> Keeper::Delegate(const Context& ctx, const AccAddress& del, const Int& amount,
                                           st::BondStatus token_source, const st::Validator& validator,
                                           bool take_from_account) const {
  // A validator whose tokens were all slashed away while shares remain
  // would divide by zero tokens.
  if (validator.InvalidExRate()) return errors::Fail(st::ErrDelegatorShareExRateInvalid);
  auto val = ValBytes(*validator.OperatorAddress);
  if (!val) return errors::Fail(val.error());

  auto store = Store(ctx);
  st::Delegation delegation;
  auto got = ReadDelegation(*store, del.Bytes(), *val);
  if (got) {
    delegation = std::move(*got);
    // The hook sees the delegation with its old shares, since the new total is written only near
    // the end.
    if (auto err = Hooks().BeforeDelegationSharesModified(ctx, del.Bytes(), *val)) return errors::Fail(err);
  } else if (errors::Is(got.error(), st::ErrNoDelegation)) {
    auto text = authKeeper_->AddressCodec().BytesToString(del.Bytes());
    if (!text) return errors::Fail(text.error());
    // A new delegation starts at zero shares, so the addition further down serves both a first and
    // a repeated delegation.
    delegation = st::NewDelegation(std::move(*text), *validator.OperatorAddress, math::LegacyZeroDec());
    if (auto err = Hooks().BeforeDelegationCreated(ctx, del.Bytes(), *val)) return errors::Fail(err);
  } else {
    return errors::Fail(got.error());
  }

  if (take_from_account) {
    // Coins in an account are not bonded, so this source can only be a caller's mistake and is
    // fatal instead of a returned error.
    if (token_source == st::Bonded) throw errors::Panic(std::string("delegation token source cannot be bonded"));
    std::string_view pool;
    switch (validator.Status) {
      case st::Bonded:
        pool = BondedPoolName;
        break;
      case st::Unbonding:
      case st::Unbonded:
        pool = NotBondedPoolName;
        break;
      default:
        throw errors::Panic(std::string("invalid validator status"));
    }
    auto denom = BondDenom(ctx);
    if (!denom) return errors::Fail(denom.error());
    if (auto err = bankKeeper_->DelegateCoinsFromAccountToModule(ctx, del, pool, Coins{Coin{*denom, amount}})) {
      return errors::Fail(err);
    }
  } else {
    // Unbonding and Unbonded stake share the not-bonded pool, so coins move only when source and
    // validator lie on different sides. Unbonded into Bonded moves the amount; Unbonded into
    // Unbonding moves nothing.
    const bool from_bonded = token_source == st::Bonded;
    const bool from_not_bonded = token_source == st::Unbonded || token_source == st::Unbonding;
    if (!from_bonded && !from_not_bonded) throw errors::Panic(std::string("unknown token source bond status"));
    errors::Error err;
    if (from_not_bonded && validator.IsBonded()) {
      err = notBondedTokensToBonded(ctx, amount);
    } else if (from_bonded && !validator.IsBonded()) {
      err = bondedTokensToNotBonded(ctx, amount);
    }
    if (err) return errors::Fail(err);
  }

  // From here on the passed validator is out of date: its tokens and shares are those from before
  // this delegation.
  auto added = AddTokensAndShares(*store, validator, *val, amount);
  if (!added) return errors::Fail(added.error());
  const LegacyDec& issued = added->second;
  delegation.Shares = delegation.Shares.Add(issued);
  if (auto err = WriteDelegation(*store, delegation, del.Bytes(), *val)) return errors::Fail(err);
  if (auto err = Hooks().AfterDelegationModified(ctx, del.Bytes(), *val)) return errors::Fail(err);
  return issued;
}

// Takes shares out of a delegation and returns the tokens they were worth. Moving those tokens
// between the pools is left to the caller, as Undelegate does for a bonded validator.
errors::Result<Int> Keeper::Unbond(const Context& ctx, const AccAddress& del, BytesView val,
                                   const LegacyDec& shares) const {
  auto delegation = GetDelegation(ctx, del.Bytes(), val);
  if (!delegation) {
    if (errors::Is(delegation.error(), st::ErrNoDelegation)) return errors::Fail(st::ErrNoDelegatorForAddress);
    return errors::Fail(delegation.error());
  }
  // This runs before the share count is checked, so a request for too many shares fails only after
  // the hook has been called.
  if (auto err = Hooks().BeforeDelegationSharesModified(ctx, del.Bytes(), val)) return errors::Fail(err);
  if (delegation->Shares.LT(shares)) {
    return errors::Fail(errors::Wrap(st::ErrNotEnoughDelegationShares, delegation->Shares.String()));
  }
  auto validator = GetValidator(ctx, val);
  if (!validator) return errors::Fail(validator.error());

  delegation->Shares = delegation->Shares.Sub(shares);
  auto addrs = PairBytes(delegation->DelegatorAddress, delegation->ValidatorAddress);
  if (!addrs) return errors::Fail(addrs.error());
  const auto& [del_bytes, val_bytes] = *addrs;
  // Valued at the tokens and shares before this unbond.
  if (del_bytes == val_bytes && !validator->Jailed &&
      validator->TokensFromShares(delegation->Shares).TruncateInt().LT(validator->MinSelfDelegation)) {
    // Jailing changes the stored validator, so it is read again before its tokens and shares are
    // reduced; the copy from before would still say it is not jailed. With a minimum of 5 and one
    // token per share, 5 left passes and 4 jails. The Jailed test above keeps a jailed validator
    // from being jailed twice.
    if (auto err = jailValidator(ctx, *validator)) return errors::Fail(err);
    *validator = mustGetValidator(ctx, val_bytes);
  }

  // A delegation never stays stored with zero shares after an unbond. Its removal runs
  // BeforeDelegationRemoved, and AfterDelegationModified is kept for a delegation that remains.
  if (delegation->Shares.IsZero()) {
    if (auto err = RemoveDelegation(ctx, *delegation)) return errors::Fail(err);
  } else {
    if (auto err = SetDelegation(ctx, *delegation)) return errors::Fail(err);
    auto v = ValBytes(delegation->ValidatorAddress);
    if (!v) return errors::Fail(v.error());
    if (auto err = Hooks().AfterDelegationModified(ctx, del.Bytes(), *v)) return errors::Fail(err);
  }

  auto removed = RemoveValidatorTokensAndShares(ctx, *validator, shares);
  if (!removed) return errors::Fail(removed.error());
  const auto& [updated, tokens] = *removed;
  // A bonded or unbonding validator stays in the store even with no shares left; only an unbonded
  // one is removed at this point.
  if (updated.DelegatorShares.IsZero() && updated.IsUnbonded()) {
    if (auto err = RemoveValidator(ctx, val)) return errors::Fail(err);
  }
  return tokens;
}

errors::Result<std::pair<core::Time, Int>> Keeper::Undelegate(const Context& ctx, const AccAddress& del,
                                                              BytesView val, const LegacyDec& shares) const {
  // Read ahead of Unbond, which may remove the validator with its last shares, so that the status
  // is still at hand below.
  auto validator = GetValidator(ctx, val);
  if (!validator) return errors::Fail(validator.error());
  // Before the unbond, and also when the entry would merge into one held.
  auto full = HasMaxUnbondingDelegationEntries(ctx, del.Bytes(), val);
  if (!full) return errors::Fail(full.error());
  if (*full) return errors::Fail(st::ErrMaxUnbondingDelegationEntries);

  auto tokens = Unbond(ctx, del, val, shares);
  if (!tokens) return errors::Fail(tokens.error());
  // Tokens of a validator that is not bonded already lie in the not-bonded pool, where
  // CompleteUnbonding pays from, so only a bonded one needs the move.
  if (validator->IsBonded()) {
    if (auto err = bondedTokensToNotBonded(ctx, *tokens)) return errors::Fail(err);
  }
  auto unbonding_time = UnbondingTime(ctx);
  if (!unbonding_time) return errors::Fail(unbonding_time.error());
  // The full unbonding time whatever the validator's status.
  const core::Time completion = internal::AddNanos(ctx.BlockTime(), *unbonding_time);
  auto ubd = SetUnbondingDelegationEntry(ctx, del.Bytes(), val, ctx.BlockHeight(), completion, *tokens);
  if (!ubd) return errors::Fail(ubd.error());
  // The entry and its place in the queue use the same completion time; were they to differ, the
  // queue would come up at a moment when the entry is not yet due, or late.
  if (auto err = InsertUBDQueue(ctx, *ubd, completion)) return errors::Fail(err);
  return std::pair{completion, std::move(*tokens)};
}

// Pays every entry that is mature and not on hold, and returns the sum, which is empty when none
// qualifies. Entries that remain are written back, and the record is removed once it has none.
errors::Result<Coins> Keeper::CompleteUnbonding(const Context& ctx, const AccAddress& del, BytesView val) const {
  auto ubd = GetUnbondingDelegation(ctx, del.Bytes(), val);
  if (!ubd) return errors::Fail(ubd.error());
  auto denom = BondDenom(ctx);
  if (!denom) return errors::Fail(denom.error());
  const core::Time now = ctx.BlockTime();
  auto to = AccBytes(ubd->DelegatorAddress);
  if (!to) return errors::Fail(to.error());
  const AccAddress recipient(std::move(*to));

  Coins paid;
  // The index moves on only past an entry that stays. Removing entry 0 brings the former entry 1
  // into its place, so stepping on as well would skip it.
  for (size_t i = 0; i < ubd->Entries.size();) {
    // A copy, because the entry's id and balance are still used after RemoveEntry has taken it out
    // of the vector.
    const st::UnbondingDelegationEntry entry = ubd->Entries[i];
    if (!entry.IsMature(now) || entry.OnHold()) {
      ++i;
      continue;
    }
    ubd->RemoveEntry(static_cast<int64_t>(i));
    if (auto err = DeleteUnbondingIndex(ctx, entry.UnbondingId)) return errors::Fail(err);
    // An entry slashed down to zero still leaves the record and the id index, but no coins are
    // sent for it.
    if (!entry.Balance.IsZero()) {
      const Coins amt{Coin{*denom, entry.Balance}};
      if (auto err = bankKeeper_->UndelegateCoinsFromModuleToAccount(ctx, NotBondedPoolName, recipient, amt)) {
        return errors::Fail(err);
      }
      paid = paid.Add(amt);
    }
  }
  errors::Error err = ubd->Entries.empty() ? RemoveUnbondingDelegation(ctx, *ubd) : SetUnbondingDelegation(ctx, *ubd);
  if (err) return errors::Fail(err);
  return paid;
}

// Turns a token amount into shares that Unbond can take, never more than are held. With 3 tokens
// for 2 shares, all held by the delegator, 3 tokens give 2 shares, 1 token gives
// 0.666666666666666666, and 4 tokens give about 2.67 and are refused.
errors::Result<LegacyDec> Keeper::ValidateUnbondAmount(const Context& ctx, const AccAddress& del, BytesView val,
                                                       const Int& amount) const {
  auto validator = GetValidator(ctx, val);
  if (!validator) return errors::Fail(validator.error());
  auto delegation = GetDelegation(ctx, del.Bytes(), val);
  if (!delegation) return errors::Fail(delegation.error());
  auto shares = validator->SharesFromTokens(amount);
  if (!shares) return shares;
  auto truncated = validator->SharesFromTokensTruncated(amount);
  if (!truncated) return truncated;
  if (truncated->GT(delegation->Shares)) {
    return errors::Fail(framework::types::ErrInvalidRequest.Wrap("invalid shares amount"));
  }
  // Only rounding can bring the code here, as the truncated value has passed the check above.
  // Capping at the held shares lets the delegator take out everything instead of failing on the
  // last digit.
  if (shares->GT(delegation->Shares)) return delegation->Shares;
  return shares;
}

// Tells when stake leaving this validator is free, and from which height it counts. A bonded
// validator starts the full unbonding time now; an unbonding one passes on the time and height it
// already has; an unbonded or missing one needs no wait, so its time and height are left at their
// zero values.
errors::Result<Keeper::BeginInfo> Keeper::getBeginInfo(const Context& ctx, BytesView src) const {
  auto validator = GetValidator(ctx, src);
  if (!validator) {
    if (errors::Is(validator.error(), st::ErrNoValidatorFound)) return BeginInfo{core::Time(), 0, true};
    return errors::Fail(validator.error());
  }
  auto unbonding_time = UnbondingTime(ctx);
  if (!unbonding_time) return errors::Fail(unbonding_time.error());
  switch (validator->Status) {
    case st::Bonded:
      return BeginInfo{internal::AddNanos(ctx.BlockTime(), *unbonding_time), ctx.BlockHeight(), false};
    case st::Unbonding:
      return BeginInfo{validator->UnbondingTime, validator->UnbondingHeight, false};
    case st::Unbonded:
      return BeginInfo{core::Time(), 0, true};
    default:
      throw errors::Panic(fmt::format("unknown validator status: {}", st::BondStatusString(validator->Status)));
  }
}

}  // namespace framework::x::staking::keeper
