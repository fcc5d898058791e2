// The pools: module accounts holding staked tokens, the moves between them,
// the burns, and the supply figures derived from them.
#include "framework/x/staking/keeper/keeper.h"

namespace framework::x::staking::keeper {

// Bonded and not-bonded stake sit in two module accounts, and these methods move, burn and total
// it through the bank, keeping no figures of their own. Each public move or burn picks the pool
// names and hands over to MovePool or Burn, which look up the bond denomination before calling the
// bank. The supply figures are read afresh on each call, and BondedRatio builds on the other two.
bank::types::ModuleAccountPtr Keeper::GetBondedPool(const Context& ctx) const {
  return authKeeper_->GetModuleAccount(ctx, BondedPoolName);
}
bank::types::ModuleAccountPtr Keeper::GetNotBondedPool(const Context& ctx) const {
  return authKeeper_->GetModuleAccount(ctx, NotBondedPoolName);
}
bank::types::ModuleAccountPtr Keeper::GetKeyRotationFeePool(const Context& ctx) const {
  return authKeeper_->GetModuleAccount(ctx, KeyRotationFeePoolName);
}

errors::Error Keeper::MovePool(const Context& ctx, std::string_view from, std::string_view to,
                               const Int& tokens) const {
  auto denom = BondDenom(ctx);
  if (!denom) return denom.error();
  // The amount goes to the bank as given, so a shortfall in the source pool comes back as the
  // bank's error.
  return bankKeeper_->SendCoinsFromModuleToModule(ctx, from, to, Coins{Coin{*denom, tokens}});
}

errors::Error Keeper::bondedTokensToNotBonded(const Context& ctx, const Int& tokens) const {
  return MovePool(ctx, BondedPoolName, NotBondedPoolName, tokens);
}
errors::Error Keeper::notBondedTokensToBonded(const Context& ctx, const Int& tokens) const {
  return MovePool(ctx, NotBondedPoolName, BondedPoolName, tokens);
}

errors::Error Keeper::Burn(const Context& ctx, std::string_view pool, const Int& amt) const {
  // Zero and negative amounts succeed without reading the denomination, so callers need not filter
  // out empty burns.
  if (!amt.IsPositive()) return {};
  auto denom = BondDenom(ctx);
  if (!denom) return denom.error();
  return bankKeeper_->BurnCoins(ctx, pool, Coins{Coin{*denom, amt}});
}

errors::Error Keeper::burnBondedTokens(const Context& ctx, const Int& amt) const { return Burn(ctx, BondedPoolName, amt); }
errors::Error Keeper::burnNotBondedTokens(const Context& ctx, const Int& amt) const {
  return Burn(ctx, NotBondedPoolName, amt);
}

errors::Result<Int> Keeper::TotalValidatorPower(const Context& ctx) const {
  const auto pool = GetBondedPool(ctx);
  auto denom = BondDenom(ctx);
  if (!denom) return errors::Fail(denom.error());
  // The power is the bonded pool's balance in the bond denomination, in tokens and not in
  // consensus power units.
  return bankKeeper_->GetBalance(ctx, pool->GetAddress(), *denom).Amount;
}

errors::Result<Int> Keeper::StakingTokenSupply(const Context& ctx) const {
  auto denom = BondDenom(ctx);
  if (!denom) return errors::Fail(denom.error());
  return bankKeeper_->GetSupply(ctx, *denom).Amount;
}

errors::Result<LegacyDec> Keeper::BondedRatio(const Context& ctx) const {
  auto supply = StakingTokenSupply(ctx);
  if (!supply) return errors::Fail(supply.error());
  // Guards the division below; a chain without supply reports a ratio of zero.
  if (!supply->IsPositive()) return math::LegacyZeroDec();
  auto bonded = TotalValidatorPower(ctx);
  if (!bonded) return errors::Fail(bonded.error());
  // Truncation keeps the ratio from being rounded up: 1 bonded of 3 gives 0.333333333333333333.
  return math::LegacyNewDecFromIntWithPrec(*bonded, 0).QuoTruncate(math::LegacyNewDecFromIntWithPrec(*supply, 0));
}

}  // namespace framework::x::staking::keeper
