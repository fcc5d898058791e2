// The staking keeper's two block steps: historical info at begin block, and
// at end block the validator-set update with the completion of whatever
// has matured.
#include "framework/telemetry/metrics.h"
#include "framework/types/events.h"
#include "framework/x/staking/keeper/keeper.h"
#include "framework/x/staking/types/keys.h"

namespace framework::x::staking::keeper {

namespace {

// Records the time since its start under `key` on every way out, panics
// included.
struct BlockTimer {
  std::string_view key;
  telemetry::Clock::time_point start = telemetry::Now();
  ~BlockTimer() { telemetry::ModuleMeasureSince(st::ModuleName, start, {key}); }
};

}  // namespace

errors::Error Keeper::BeginBlocker(const Context& ctx) const {
  const BlockTimer timer{"begin_blocker"};
  return TrackHistoricalInfo(ctx);
}

errors::Result<std::vector<ValidatorUpdate>> Keeper::EndBlocker(const Context& ctx) const {
  const BlockTimer timer{"end_blocker"};
  return BlockValidatorUpdates(ctx);
}

errors::Result<std::vector<ValidatorUpdate>> Keeper::BlockValidatorUpdates(const Context& ctx) const {
  auto updates = ApplyAndReturnValidatorSetUpdates(ctx);
  if (!updates) return updates;
  if (auto err = UnbondAllMatureValidators(ctx)) return errors::Fail(err);

  // Each completion runs on a branch of the block's Context, written back
  // with its events only when it succeeds: the block step has no
  // transaction branch of its own, and a completion that fails part-way
  // (a second payout of one record refused after the first went out) would
  // otherwise leave a paid entry in a record whose pair has left the queue,
  // to be paid again by the next completion of that pair.
  auto [pairs, dequeue_err] = DequeueAllMatureUBDQueue(ctx, ctx.BlockTime());
  if (dequeue_err) return errors::Fail(dequeue_err);
  for (const auto& pair : pairs) {
    auto val = ValBytes(pair.validator_address());
    if (!val) return errors::Fail(val.error());
    auto del = AccBytes(pair.delegator_address());
    if (!del) return errors::Fail(del.error());
    auto [branch, write] = ctx.CacheContext();
    auto paid = CompleteUnbonding(branch, AccAddress(std::move(*del)), *val);
    if (!paid) {
      Logger(ctx)->Error("failed to complete matured unbonding delegation",
                         {{"delegator", pair.delegator_address()},
                          {"validator", pair.validator_address()},
                          {"error", paid.error().Message()}});
      continue;
    }
    branch.EventManager()->EmitEvent(framework::types::NewEvent(
        "complete_unbonding", {framework::types::NewAttribute("amount", paid->String()),
                               framework::types::NewAttribute("validator", pair.validator_address()),
                               framework::types::NewAttribute("delegator", pair.delegator_address())}));
    write();
  }

  auto triplets = DequeueAllMatureRedelegationQueue(ctx, ctx.BlockTime());
  if (!triplets) return errors::Fail(triplets.error());
  for (const auto& t : *triplets) {
    auto src = ValBytes(t.validator_src_address());
    if (!src) return errors::Fail(src.error());
    auto dst = ValBytes(t.validator_dst_address());
    if (!dst) return errors::Fail(dst.error());
    auto del = AccBytes(t.delegator_address());
    if (!del) return errors::Fail(del.error());
    auto [branch, write] = ctx.CacheContext();
    auto balances = CompleteRedelegation(branch, AccAddress(std::move(*del)), *src, *dst);
    if (!balances) {
      Logger(ctx)->Error("failed to complete matured redelegation",
                         {{"delegator", t.delegator_address()},
                          {"source_validator", t.validator_src_address()},
                          {"destination_validator", t.validator_dst_address()},
                          {"error", balances.error().Message()}});
      continue;
    }
    branch.EventManager()->EmitEvent(framework::types::NewEvent(
        "complete_redelegation",
        {framework::types::NewAttribute("amount", balances->String()),
         framework::types::NewAttribute("delegator", t.delegator_address()),
         framework::types::NewAttribute("source_validator", t.validator_src_address()),
         framework::types::NewAttribute("destination_validator", t.validator_dst_address())}));
    write();
  }

  if (auto err = PruneMaturedConsKeyRotations(ctx)) return errors::Fail(err);
  return updates;
}

}  // namespace framework::x::staking::keeper
