// Slashing a validator's stake for an infraction, with the unbonding
// delegations and redelegations that still answer for it, and jailing.
#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/x/staking/keeper/keeper.h"
#include "framework/x/staking/types/errors.h"

namespace framework::x::staking::keeper {

namespace {

// Works out what an infraction costs and burns it from wherever the stake now is. Slash runs
// slashOnBranch on a branch and writes it back on success only. There the nominal amount is first
// reduced by what unbonding delegations and redelegations away from the validator answer for, and
// the rest is burnt from the validator's own tokens. The two helpers return nominal amounts, which
// can exceed what they burnt, whereas Slash returns what was burnt from the validator. Jail and
// Unjail stand apart and touch no tokens here.
errors::Error NegativeFactor(const LegacyDec& factor) {
  return errors::New(fmt::format("attempted to slash with a negative slash factor: {}", factor.String()));
}

// Stake that started leaving before the infraction did not back it; an
// entry already released (mature and not held) is out of reach.
template <class Entry>
bool Slashable(const Entry& e, int64_t infraction_height, const core::Time& now) {
  // The infraction height itself counts: with an infraction at 15, an entry made at 14 is skipped
  // and one made at 15 is slashed.
  return e.CreationHeight >= infraction_height && !(e.IsMature(now) && !e.OnHold());
}

// Reckoned from the initial balance, so an earlier slash does not shrink a later one. Fractions
// are dropped: 5 at 0.1 gives 0.
Int SlashAmount(const Int& initial_balance, const LegacyDec& factor) {
  return factor.MulInt(initial_balance).TruncateInt();
}

// Falls back to hex when the codec refuses the address, so a log line can still name the
// validator.
std::string ConsText(const AddressCodec& codec, BytesView cons) {
  auto text = codec.BytesToString(cons);
  return text ? *text : core::HexUpper(cons);
}

}  // namespace

// An error returns before write, and a panic leaves the function before it too, so in both cases
// the branch is dropped and ctx keeps its state.
errors::Result<Int> Keeper::Slash(const Context& ctx, BytesView cons_addr, int64_t infraction_height, int64_t power,
                                  const LegacyDec& factor) const {
  auto [branch, write] = ctx.CacheContextWrittenOnce();
  auto burned = slashOnBranch(branch, cons_addr, infraction_height, power, factor);
  if (!burned) return burned;
  write();
  return burned;
}

// The kind of infraction has no effect on the amount or on anything else.
errors::Result<Int> Keeper::SlashWithInfractionReason(const Context& ctx, BytesView cons_addr,
                                                      int64_t infraction_height, int64_t power,
                                                      const LegacyDec& factor,
                                                      halvoro::staking::v1beta1::Infraction /*infraction*/) const {
  return Slash(ctx, cons_addr, infraction_height, power, factor);
}

errors::Result<Int> Keeper::slashOnBranch(const Context& ctx, BytesView cons_addr, int64_t infraction_height,
                                          int64_t power, const LegacyDec& factor) const {
  const auto log = Logger(ctx);
  // Checked ahead of the lookup, so a negative factor is refused even for an address that no
  // validator has.
  if (factor.IsNegative()) return errors::Fail(NegativeFactor(factor));
  // Based on the power the caller passes, not on the tokens held now: power 100 is 100000000
  // tokens, and a factor of 0.05 makes 5000000 due.
  Int remaining = SlashAmount(TokensFromConsensusPower(power), factor);

  auto got = GetValidatorByConsAddr(ctx, cons_addr);
  if (!got) {
    if (!errors::Is(got.error(), st::ErrNoValidatorFound)) return errors::Fail(got.error());
    // Evidence may name a validator already removed; that must not halt
    // the block, but it deserves a look.
    log->Error("WARNING: ignored attempt to slash a nonexistent validator; we recommend you investigate immediately",
               {{"validator", ConsText(*consCodec_, cons_addr)}});
    return math::ZeroInt();
  }
  const st::Validator& v = *got;
  if (v.IsUnbonded()) {
    return errors::Fail(errors::New(fmt::format("should not be slashing unbonded validator: {}", *v.OperatorAddress)));
  }
  auto op = ValBytes(*v.OperatorAddress);
  if (!op) return errors::Fail(op.error());
  // A failing hook is logged and the slash goes on; the same holds for the hook before the burn.
  if (auto err = Hooks().BeforeValidatorModified(ctx, *op)) {
    log->Error("failed to call before validator modified hook", {{"error", err.Message()}});
  }

  const int64_t height = ctx.BlockHeight();
  if (infraction_height > height) {
    return errors::Fail(errors::New(fmt::format(
        "impossible attempt to slash future infraction at height {} but we are at height {}", infraction_height, height)));
  }
  // At equal heights both scans are skipped, so the whole amount falls on the validator's own
  // tokens.
  if (infraction_height == height) {
    log->Info("slashing at current height; not scanning unbonding delegations & redelegations",
              {{"height", std::to_string(infraction_height)}});
  } else {
    auto [ubds, list_err] = GetUnbondingDelegationsFromValidator(ctx, *op);
    if (list_err) return errors::Fail(list_err);
    for (auto& ubd : ubds) {
      auto taken = slashUnbondingDelegation(ctx, std::move(ubd), infraction_height, factor);
      if (!taken) return taken;
      // The nominal amount comes off, even if less was burnt. An entry of initially 1000 with 10
      // left, at 0.5, lowers the validator's part by 500 although only 10 were there to burn.
      if (!taken->IsZero()) remaining = remaining.Sub(*taken);
    }
    auto reds = GetRedelegationsFromSrcValidator(ctx, *op);
    if (!reds) return errors::Fail(reds.error());
    for (const auto& red : *reds) {
      auto taken = SlashRedelegation(ctx, red, infraction_height, factor);
      if (!taken) return taken;
      if (!taken->IsZero()) remaining = remaining.Sub(*taken);
    }
  }

  // The redelegations may have taken more than was left.
  const Int burn = math::MaxInt(math::MinInt(remaining, v.Tokens), math::ZeroInt());
  if (burn.IsZero()) {
    log->Info("no validator slashing because slash amount is zero", {{"validator", *v.OperatorAddress},
                                                                     {"slash_factor", factor.String()},
                                                                     {"burned", burn.String()},
                                                                     {"validatorTokens", v.Tokens.String()}});
    return burn;
  }
  if (v.Tokens.IsPositive()) {
    // Rounded up so that the hook is not told less than was taken: 1000000 of 3000000 gives
    // 0.333333333333333334.
    LegacyDec fraction = burn.ToLegacyDec().QuoRoundUp(v.Tokens.ToLegacyDec());
    if (fraction.GT(math::LegacyOneDec())) fraction = math::LegacyOneDec();
    if (auto err = Hooks().BeforeValidatorSlashed(ctx, *op, fraction)) {
      log->Error("failed to call before validator slashed hook", {{"error", err.Message()}});
    }
  }
  auto updated = RemoveValidatorTokens(ctx, v, burn);
  if (!updated) return errors::Fail(updated.error());
  errors::Error burn_err;
  // The status decides which pool holds the validator's tokens, and the burn has to come from that
  // one.
  switch (updated->Status) {
    case st::Bonded:
      burn_err = burnBondedTokens(ctx, burn);
      break;
    case st::Unbonding:
    case st::Unbonded:
      burn_err = burnNotBondedTokens(ctx, burn);
      break;
    default:
      // The tokens are already taken off on the branch at this point; the throw keeps Slash from
      // writing it.
      throw errors::Panic(std::string("invalid validator status"));
  }
  if (burn_err) return errors::Fail(burn_err);
  log->Info("validator slashed by slash factor",
            {{"validator", *v.OperatorAddress}, {"slash_factor", factor.String()}, {"burned", burn.String()}});
  return burn;
}

// Works on a copy, so the caller's record keeps its old balances. Unlike Slash it writes straight
// to ctx, without a branch of its own.
errors::Result<Int> Keeper::SlashUnbondingDelegation(const Context& ctx, const UnbondingDelegation& ubd,
                                                     int64_t infraction_height, const LegacyDec& factor) const {
  return slashUnbondingDelegation(ctx, ubd, infraction_height, factor);
}

errors::Result<Int> Keeper::slashUnbondingDelegation(const Context& ctx, UnbondingDelegation out,
                                                     int64_t infraction_height, const LegacyDec& factor) const {
  // A negative factor would grow the balances without tokens behind them.
  if (factor.IsNegative()) return errors::Fail(NegativeFactor(factor));
  const core::Time now = ctx.BlockTime();
  Int nominal = math::ZeroInt();
  Int burnt = math::ZeroInt();
  for (auto& e : out.Entries) {
    if (!Slashable(e, infraction_height, now)) continue;
    const Int amount = SlashAmount(e.InitialBalance, factor);
    // The full amount is added before the cap below: 100 due with 30 left counts 100 here and
    // burns 30.
    nominal = nominal.Add(amount);
    // Earlier slashes of the entry may have left less than its share.
    const Int take = math::MinInt(amount, e.Balance);
    if (take.IsZero()) continue;
    burnt = burnt.Add(take);
    e.Balance = e.Balance.Sub(take);
    // The whole record is stored again after each entry that changed; entries with nothing to take
    // cause no write.
    if (auto err = SetUnbondingDelegation(ctx, out)) return errors::Fail(err);
  }
  // One burn for the sum of the entries, after the loop.
  if (auto err = burnNotBondedTokens(ctx, burnt)) return errors::Fail(err);
  return nominal;
}

// Takes the moved stake at the destination and returns the nominal amount. Neither the
// redelegation record nor the source validator is changed.
errors::Result<Int> Keeper::SlashRedelegation(const Context& ctx, const Redelegation& red, int64_t infraction_height,
                                              const LegacyDec& factor) const {
  if (factor.IsNegative()) return errors::Fail(NegativeFactor(factor));
  // Both addresses are decoded before anything is written, so a bad one is refused even if the
  // record has no entries.
  auto dst = valCodec_->StringToBytes(red.ValidatorDstAddress);
  if (!dst) {
    return errors::Fail(errors::WithCause(
        "SlashRedelegation: could not parse validator destination address: " + dst.error().Message(), dst.error()));
  }
  auto del_bytes = authKeeper_->AddressCodec().StringToBytes(red.DelegatorAddress);
  if (!del_bytes) {
    return errors::Fail(errors::WithCause(
        "SlashRedelegation: could not parse delegator address: " + del_bytes.error().Message(), del_bytes.error()));
  }
  const AccAddress del(*del_bytes);
  const core::Time now = ctx.BlockTime();
  Int nominal = math::ZeroInt();
  Int bonded_burn = math::ZeroInt();
  Int not_bonded_burn = math::ZeroInt();

  for (const auto& entry : red.Entries) {
    if (!Slashable(entry, infraction_height, now)) continue;
    const Int amount = SlashAmount(entry.InitialBalance, factor);
    nominal = nominal.Add(amount);
    Int remaining = amount;

    // The delegator may have begun unbonding the moved stake from the
    // destination: those entries answer first. The addresses are the ones
    // decoded above, by the same codecs.
    if (auto ubd = GetUnbondingDelegation(ctx, del.Bytes(), *dst)) {
      for (auto& e : ubd->Entries) {
        const Int take = math::MinInt(remaining, e.Balance);
        // The same rule as Slashable, together with a stop once nothing is due or the entry is
        // empty.
        if (take.IsZero() || e.CreationHeight < infraction_height || (e.IsMature(now) && !e.OnHold())) continue;
        remaining = remaining.Sub(take);
        not_bonded_burn = not_bonded_burn.Add(take);
        e.Balance = e.Balance.Sub(take);
        if (auto err = SetUnbondingDelegation(ctx, *ubd)) return errors::Fail(err);
      }
    }

    LegacyDec shares = entry.SharesDst.Mul(factor);
    // If the unbonding entries covered the whole amount, the delegation is left alone.
    if (shares.IsZero() || remaining.IsZero()) continue;
    auto delegation = GetDelegation(ctx, del.Bytes(), *dst);
    if (!delegation) continue;  // fully undelegated
    if (!remaining.Equal(amount)) {
      // What the unbonding entries took is not taken again from the
      // delegation: only the shares of the amount still due.
      auto dst_val = GetValidator(ctx, *dst);
      if (!dst_val) return errors::Fail(dst_val.error());
      if (dst_val->Tokens.IsPositive()) {
        auto due = dst_val->SharesFromTokens(remaining);
        if (!due) return errors::Fail(due.error());
        // Lowers the shares but does not raise them. With 100 due and 90 already taken, the shares
        // worth 10 tokens replace the 100 shares the factor gave.
        if (due->LT(shares)) shares = *due;
      }
    }
    // Later undelegations may have left fewer shares than are due: 500 due with 200 left takes
    // 200.
    if (shares.GT(delegation->Shares)) shares = delegation->Shares;

    auto tokens = Unbond(ctx, del, *dst, shares);
    if (!tokens) return errors::Fail(tokens.error());
    // Read after Unbond has changed the delegation, so the pool is chosen by the status the
    // destination has now.
    auto dst_val = GetValidator(ctx, *dst);
    if (!dst_val) return errors::Fail(dst_val.error());
    switch (dst_val->Status) {
      case st::Bonded:
        bonded_burn = bonded_burn.Add(*tokens);
        break;
      case st::Unbonding:
      case st::Unbonded:
        not_bonded_burn = not_bonded_burn.Add(*tokens);
        break;
      default:
        throw errors::Panic(std::string("unknown validator status"));
    }
  }
  // The sums are burnt after the loop, so however many entries there are, each pool is asked once.
  if (auto err = burnBondedTokens(ctx, bonded_burn)) return errors::Fail(err);
  if (auto err = burnNotBondedTokens(ctx, not_bonded_burn)) return errors::Fail(err);
  return nominal;
}

// An address that no validator has is a panic, not an error. Jailing a jailed validator returns an
// error, and the log line comes only after success. The status is left to the next validator set
// update.
errors::Error Keeper::Jail(const Context& ctx, BytesView cons_addr) const {
  const st::Validator v = mustGetValidatorByConsAddr(ctx, cons_addr);
  if (auto err = jailValidator(ctx, v)) return err;
  Logger(ctx)->Info("validator jailed", {{"validator", ConsText(*consCodec_, cons_addr)}});
  return {};
}

// Fails in the same two ways: a panic for an unknown address, an error for a validator that is not
// jailed.
errors::Error Keeper::Unjail(const Context& ctx, BytesView cons_addr) const {
  const st::Validator v = mustGetValidatorByConsAddr(ctx, cons_addr);
  if (auto err = unjailValidator(ctx, v)) return err;
  Logger(ctx)->Info("validator un-jailed", {{"validator", ConsText(*consCodec_, cons_addr)}});
  return {};
}

}  // namespace framework::x::staking::keeper
