// Redelegating: stake moved from one validator to another without passing
// through the delegator's account, and the completion of matured entries.
#include "framework/x/staking/keeper/keeper.h"
#include "framework/x/staking/types/errors.h"

namespace framework::x::staking::keeper {

errors::Result<core::Time> Keeper::BeginRedelegation(const Context& ctx, const AccAddress& del, BytesView src,
                                                     BytesView dst, const LegacyDec& shares) const {
  if (src == dst) return errors::Fail(st::ErrSelfRedelegation);
  auto dst_val = GetValidator(ctx, dst);
  if (!dst_val) {
    if (errors::Is(dst_val.error(), st::ErrNoValidatorFound)) return errors::Fail(st::ErrBadRedelegationDst);
    return errors::Fail(dst_val.error());
  }
  auto src_val = GetValidator(ctx, src);
  if (!src_val) {
    if (errors::Is(src_val.error(), st::ErrNoValidatorFound)) return errors::Fail(st::ErrBadRedelegationSrc);
    return errors::Fail(src_val.error());
  }
  // Stake that arrived at the source by a redelegation still answers for
  // the validator it came from: it may not move on yet.
  auto receiving = HasReceivingRedelegation(ctx, del.Bytes(), src);
  if (!receiving) return errors::Fail(receiving.error());
  if (*receiving) return errors::Fail(st::ErrTransitiveRedelegation);
  auto full = HasMaxRedelegationEntries(ctx, del.Bytes(), src, dst);
  if (!full) return errors::Fail(full.error());
  if (*full) return errors::Fail(st::ErrMaxRedelegationEntries);

  auto tokens = Unbond(ctx, del, src, shares);
  if (!tokens) return errors::Fail(tokens.error());
  if (tokens->IsZero()) return errors::Fail(st::ErrTinyRedelegationAmount);

  // The tokens lie in the pool of the source's status as read before the
  // unbond; Delegate moves them if the destination's pool differs.
  auto shares_dst = Delegate(ctx, del, *tokens, src_val->Status, *dst_val, /*take_from_account=*/false);
  if (!shares_dst) return errors::Fail(shares_dst.error());

  // The source as it is after the unbond (possibly removed by it).
  auto info = getBeginInfo(ctx, src);
  if (!info) return errors::Fail(info.error());
  if (info->complete_now) return core::Time();

  auto red = SetRedelegationEntry(ctx, del.Bytes(), src, dst, info->height, info->completion_time, *tokens, shares,
                                  *shares_dst);
  if (!red) return errors::Fail(red.error());
  if (auto err = InsertRedelegationQueue(ctx, *red, info->completion_time)) return errors::Fail(err);
  return info->completion_time;
}

errors::Result<Coins> Keeper::CompleteRedelegation(const Context& ctx, const AccAddress& del, BytesView src,
                                                   BytesView dst) const {
  auto red = GetRedelegation(ctx, del.Bytes(), src, dst);
  if (!red) return errors::Fail(red.error());
  auto denom = BondDenom(ctx);
  if (!denom) return errors::Fail(denom.error());
  const core::Time now = ctx.BlockTime();

  Coins balances;
  for (size_t i = 0; i < red->Entries.size();) {
    const st::RedelegationEntry entry = red->Entries[i];
    if (!entry.IsMature(now) || entry.OnHold()) {
      ++i;
      continue;
    }
    red->RemoveEntry(static_cast<int64_t>(i));
    if (auto err = DeleteUnbondingIndex(ctx, entry.UnbondingId)) return errors::Fail(err);
    if (!entry.InitialBalance.IsZero()) balances = balances.Add(Coin{*denom, entry.InitialBalance});
  }
  errors::Error err = red->Entries.empty() ? RemoveRedelegation(ctx, *red) : SetRedelegation(ctx, *red);
  if (err) return errors::Fail(err);
  return balances;
}

}  // namespace framework::x::staking::keeper
