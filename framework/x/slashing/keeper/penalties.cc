/*
 * Applies penalties to a validator and lifts its jailing. Stake and the jailed flag change only
 * through the staking keeper, while the jail end and the tombstone mark live in the signing
 * record, which is read, changed in one field and written back. Slash and Jail emit their event
 * only once staking has accepted the change, so a refusal leaves no event. Unjail joins the two
 * sides: it checks what staking knows, then the signing record, and lastly asks staking to clear
 * the flag.
 */
#include "framework/x/slashing/keeper/keeper.h"
#include "framework/x/slashing/types/errors.h"
#include "framework/x/staking/types/time_proto.h"

namespace framework::x::slashing::keeper {

namespace {

// The default branch also takes numbers outside the enum: a value of 9 gives "unspecified".
std::string Reason(slt::Infraction infraction) {
  switch (infraction) {
    case ::halvoro::staking::v1beta1::INFRACTION_DOUBLE_SIGN:
      return "double_sign";
    case ::halvoro::staking::v1beta1::INFRACTION_DOWNTIME:
      return "missing_signature";
    default:
      return "unspecified";
  }
}

}  // namespace

errors::Error Keeper::Slash(const Context& ctx, BytesView cons, const LegacyDec& fraction, int64_t power,
                            int64_t distribution_height) const {
  return SlashWithInfractionReason(ctx, cons, fraction, power, distribution_height,
                                   ::halvoro::staking::v1beta1::INFRACTION_UNSPECIFIED);
}

errors::Error Keeper::SlashWithInfractionReason(const Context& ctx, BytesView cons, const LegacyDec& fraction,
                                                int64_t power, int64_t distribution_height,
                                                slt::Infraction infraction) const {
  // Staking takes height, power, fraction, while this method takes fraction, power, height. Height
  // and power are both int64_t, so swapping them would still compile.
  auto burned = sk_->SlashWithInfractionReason(ctx, cons, distribution_height, power, fraction, infraction);
  if (!burned) return burned.error();
  auto text = sk_->ConsensusAddressCodec().BytesToString(cons);
  if (!text) return text.error();
  ctx.EventManager()->EmitEvent(framework::types::NewEvent("slash", {{"address", *text},
                                                                    {"power", std::to_string(power)},
                                                                    {"reason", Reason(infraction)},
                                                                    {"burned_coins", burned->String()}}));
  return {};
}

// This sets staking's flag and no end time. The term is a separate step through JailUntil.
errors::Error Keeper::Jail(const Context& ctx, BytesView cons) const {
  if (auto err = sk_->Jail(ctx, cons)) return errors::Wrap(err, "slashing validator jail");
  auto text = sk_->ConsensusAddressCodec().BytesToString(cons);
  if (!text) return text.error();
  ctx.EventManager()->EmitEvent(framework::types::NewEvent("slash", {{"jailed", *text}}));
  return {};
}

errors::Error Keeper::JailUntil(const Context& ctx, BytesView cons, const core::Time& until) const {
  auto info = GetValidatorSigningInfo(ctx, cons);
  if (!info) return errors::Wrap(info.error(), "cannot jail validator that does not have any signing information");
  // The old end is not consulted, so a call can shorten a term as well as extend it.
  staking::types::TimeToProto(until, info->mutable_jailed_until());
  return SetValidatorSigningInfo(ctx, cons, *info);
}

errors::Error Keeper::Tombstone(const Context& ctx, BytesView cons) const {
  auto info = GetValidatorSigningInfo(ctx, cons);
  if (!info) {
    return slt::ErrNoSigningInfoFound.Wrap("cannot tombstone validator that does not have any signing information");
  }
  // A second tombstoning is an error and not a no-op, so a caller that may meet a tombstoned
  // validator has to ask IsTombstoned first.
  if (info->tombstoned()) {
    return slt::ErrValidatorTombstoned.Wrap("cannot tombstone validator that is already tombstoned");
  }
  info->set_tombstoned(true);
  return SetValidatorSigningInfo(ctx, cons, *info);
}

bool Keeper::IsTombstoned(const Context& ctx, BytesView cons) const {
  auto info = GetValidatorSigningInfo(ctx, cons);
  return info && info->tombstoned();
}

errors::Error Keeper::Unjail(const Context& ctx, BytesView operator_addr) const {
  auto [v, verr] = sk_->Validator(ctx, operator_addr);
  if (verr) return verr;
  if (v == nullptr) return slt::ErrNoValidatorForAddress;
  // The operator address is passed as delegator and as validator, which selects the
  // self-delegation.
  auto del = sk_->Delegation(ctx, operator_addr, operator_addr);
  if (!del) return del.error();
  if (*del == nullptr) return slt::ErrMissingSelfDelegation;
  // Truncation counts whole tokens only: shares worth 5.9 tokens count as 5 and miss a minimum of
  // 6.
  const math::Int tokens = v->TokensFromShares((*del)->GetShares()).TruncateInt();
  if (tokens.LT(v->GetMinSelfDelegation())) {
    return slt::ErrSelfDelegationTooLowToUnjail.Wrapf("{} less than {}", tokens.String(),
                                                      v->GetMinSelfDelegation().String());
  }
  if (!v->IsJailed()) return slt::ErrValidatorNotJailed;
  auto cons = v->GetConsAddr();
  if (!cons) return cons.error();
  // A jailed validator that has no record has no term to wait for and goes straight to staking.
  if (auto info = GetValidatorSigningInfo(ctx, *cons)) {
    if (info->tombstoned()) return slt::ErrValidatorJailed;
    // With a jail end of 1000 s, a block at exactly 1000 s passes; with an end one nanosecond
    // later it is refused.
    if (ctx.BlockTime() < staking::types::TimeFromProto(info->jailed_until())) return slt::ErrValidatorJailed;
  }
  return sk_->Unjail(ctx, *cons);
}

}  // namespace framework::x::slashing::keeper
