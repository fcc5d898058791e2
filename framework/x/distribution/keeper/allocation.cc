// Fee allocation at block begin: the fee collector is emptied into the
// module account, the community tax and every truncation remainder go to the
// pool, the rest to the last commit's voters by power.
#include <fmt/format.h>

#include "framework/telemetry/metrics.h"
#include "framework/types/events.h"
#include "framework/x/distribution/keeper/keeper.h"
#include "framework/x/distribution/keeper/records.h"
#include "framework/x/distribution/types/errors.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::x::distribution::keeper {

using framework::types::NewAttribute;
using framework::types::NewEvent;

// The proposer is recorded at every height, the first included, but only after any allocation has
// succeeded: an error returns before the address is written.
errors::Error Keeper::BeginBlocker(const Context& ctx) const {
  const auto start = telemetry::Now();
  struct Measure {
    // The measurement is taken in a destructor so that the early error return is timed as well as
    // the normal one.
    telemetry::Clock::time_point start;
    ~Measure() { telemetry::ModuleMeasureSince("distribution", start, {"begin_blocker"}); }
  } measure{start};

  const auto& votes = ctx.VoteInfos();
  // Absent voters count too: their share of the power is theirs all the same.
  int64_t total = 0;
  for (const auto& v : votes) total += v.validator().power();
  // At height 1 the fees stay in the collector and are shared out with those of the next block: 60
  // left at height 1 and 40 added later make 100 to allocate at height 2.
  if (ctx.BlockHeight() > 1) {
    if (errors::Error err = AllocateTokens(ctx, total, votes)) return err;
  }
  const auto& header = ctx.BlockHeader();
  return SetPreviousProposerConsAddr(ctx, ConsAddress(header ? Bytes(header->proposer_address()) : Bytes()));
}

// total_power must be the sum of the powers in votes, since each share is a vote's power over it.
// With 100 stake, a 2% tax and powers 1 and 3, 98 is shared as 24.5 and 73.5, and the remaining 2
// goes to the pool.
errors::Error Keeper::AllocateTokens(const Context& ctx, int64_t total_power,
                                     const framework::types::VoteInfos& votes) const {
  auto collector = authKeeper_->GetModuleAccount(ctx, feeCollectorName_);
  if (collector == nullptr) return errors::New(fmt::format("module account {} does not exist", feeCollectorName_));
  const AccAddress collectorAddr(Bytes(collector->GetAddress().Bytes()));
  const Coins collected_int = bankKeeper_->GetAllBalances(ctx, collectorAddr);
  const DecCoins collected = framework::types::NewDecCoinsFromCoins(collected_int);
  // Whole coins move here once; everything below only divides their decimal value among records,
  // which together must add up to this amount.
  if (errors::Error err = bankKeeper_->SendCoinsFromModuleToModule(ctx, feeCollectorName_, "distribution",
                                                                     collected_int)) {
    return err;
  }
  // A local copy that is written back once at the end. Nothing called in between may write
  // FeePool, or the final Set would overwrite that change.
  auto pool = FeePool.Get(ctx);
  if (!pool) return pool.error();

  // Besides giving the pool everything, this keeps the division by total below from meeting a
  // zero. It comes before the tax is read, so it works without stored parameters.
  if (total_power == 0) {
    records::Put(pool->mutable_community_pool(), records::Get(pool->community_pool()).Add(collected));
    return FeePool.Set(ctx, *pool);
  }

  auto tax = GetCommunityTax(ctx);
  if (!tax) return tax.error();
  const LegacyDec voteMultiplier = math::LegacyOneDec().Sub(*tax);
  const DecCoins feeMultiplier = collected.MulDecTruncate(voteMultiplier);
  const LegacyDec total = math::LegacyNewDec(total_power);

  // Starts from the full amount, not the taxed one, so whatever is not handed out, tax and
  // rounding alike, is still here after the loop.
  DecCoins remaining = collected;
  for (const auto& vote : votes) {
    auto [val, err] = stakingKeeper_->ValidatorByConsAddr(ctx, vote.validator().address());
    if (err) return err;
    if (val == nullptr) return dt::ErrNoValidatorExists;
    // Rounding down keeps the fractions from adding up to more than one: three equal powers get
    // 0.333333333333333333 each, and the missing last digit ends in the pool. Rounding up could
    // make the subtraction from remaining go negative.
    const LegacyDec fraction = math::LegacyNewDec(vote.validator().power()).QuoTruncate(total);
    const DecCoins reward = feeMultiplier.MulDecTruncate(fraction);
    if (errors::Error e = AllocateTokensToValidator(ctx, *val, reward)) return e;
    remaining = remaining.Sub(reward);
  }

  records::Put(pool->mutable_community_pool(), records::Get(pool->community_pool()).Add(remaining));
  return FeePool.Set(ctx, *pool);
}

// Credits one reward to three records: the commission, the running period's rewards for
// delegators, and the outstanding total that covers both. At a 10% commission, 24.5 becomes 2.45,
// 22.05 and 24.5.
errors::Error Keeper::AllocateTokensToValidator(const Context& ctx, const staking::types::ValidatorI& v,
                                                const DecCoins& tokens) const {
  const DecCoins commission = tokens.MulDec(v.GetCommission());
  // Taken by subtraction rather than by a second multiplication, so the two parts add up to tokens
  // however the commission was rounded.
  const DecCoins shared = tokens.Sub(commission);
  const std::string op = v.GetOperator();
  auto val = stakingKeeper_->ValidatorAddressCodec().StringToBytes(op);
  if (!val) return val.error();

  ctx.EventManager()->EmitEvent(
      NewEvent("commission", {NewAttribute("amount", commission.String()), NewAttribute("validator", op)}));
  auto acc = GetValidatorAccumulatedCommission(ctx, *val);
  if (!acc) return acc.error();
  records::Put(acc->mutable_commission(), records::Get(acc->commission()).Add(commission));
  if (errors::Error err = SetValidatorAccumulatedCommission(ctx, *val, *acc)) return err;

  auto cur = GetValidatorCurrentRewards(ctx, *val);
  if (!cur) return cur.error();
  records::Put(cur->mutable_rewards(), records::Get(cur->rewards()).Add(shared));
  if (errors::Error err = SetValidatorCurrentRewards(ctx, *val, *cur)) return err;

  // The amount is the whole reward, commission included, and the event follows the commission one;
  // the vector test compares this order exactly.
  ctx.EventManager()->EmitEvent(
      NewEvent("rewards", {NewAttribute("amount", tokens.String()), NewAttribute("validator", op)}));
  auto out = GetValidatorOutstandingRewards(ctx, *val);
  if (!out) return out.error();
  records::Put(out->mutable_rewards(), records::Get(out->rewards()).Add(tokens));
  return SetValidatorOutstandingRewards(ctx, *val, *out);
}

}  // namespace framework::x::distribution::keeper
