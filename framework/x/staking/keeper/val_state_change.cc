// The bonded-set update and the completion of matured validator unbondings.
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/x/staking/keeper/keeper.h"
#include "framework/x/staking/keeper/params.h"
#include "framework/x/staking/types/errors.h"
#include "framework/x/staking/types/keys.h"

namespace framework::x::staking::keeper {

errors::Result<std::vector<ValidatorUpdate>> Keeper::ApplyAndReturnValidatorSetUpdates(const Context& ctx) const {
  auto max = MaxValidators(ctx);
  if (!max) return errors::Fail(max.error());
  const Int reduction = PowerReduction();
  // Due key rotations first, so every record read below holds its live key.
  if (auto err = ApplyConsKeyRotations(ctx)) return errors::Fail(err);

  // The operators of the last set (as bytes) with their powers; whatever
  // remains after the walk has left the set.
  std::map<Bytes, int64_t> last;
  if (auto err = IterateLastValidatorPowers(ctx, [&](BytesView op, int64_t power) {
        last.emplace(Bytes(op), power);
        return false;
      })) {
    return errors::Fail(err);
  }
  auto rotations = PendingConsKeyRotationUpdates(ctx, last);
  if (!rotations) return errors::Fail(rotations.error());

  std::vector<ValidatorUpdate> updates;
  Int total = math::ZeroInt();
  Int to_bonded = math::ZeroInt();
  Int to_not_bonded = math::ZeroInt();

  auto store = Store(ctx);
  auto it = PrefixIterator(*store, st::ValidatorsByPowerIndexKey, /*reverse=*/true);
  if (!it) return errors::Fail(it.error());
  for (uint32_t count = 0; (*it)->Valid() && count < *max; (*it)->Next()) {
    const Bytes op((*it)->Value().value_or(""));
    st::Validator v = mustGetValidator(ctx, op);
    if (v.Jailed) throw errors::Panic(std::string("should never retrieve a jailed validator from the power store"));
    // The index is sorted by power: nothing below can enter either.
    if (v.PotentialConsensusPower(reduction) == 0) break;
    if (!v.IsBonded()) {
      to_bonded = to_bonded.Add(v.Tokens);
      auto bonded = bondValidator(ctx, v);
      if (!bonded) return errors::Fail(bonded.error());
      v = std::move(*bonded);
    }
    const int64_t power = v.ConsensusPower(reduction);
    auto old = last.find(op);
    if (old == last.end() || old->second != power) {
      updates.push_back(v.ACIValidatorUpdate(reduction));
      if (auto err = SetLastValidatorPower(ctx, op, power)) return errors::Fail(err);
    }
    if (old != last.end()) last.erase(old);
    ++count;
    total = total.AddRaw(power);
  }
  (*it).reset();

  for (const auto& [op, _] : last) {
    st::Validator v = mustGetValidator(ctx, op);
    auto unbonding = BeginUnbondingValidator(ctx, v);
    if (!unbonding) return errors::Fail(unbonding.error());
    to_not_bonded = to_not_bonded.Add(unbonding->Tokens);
    if (auto err = DeleteLastValidatorPower(ctx, op)) return errors::Fail(err);
    updates.push_back(unbonding->ACIValidatorUpdateZero());
  }

  // Only the difference moves between the pools.
  if (to_bonded.GT(to_not_bonded)) {
    if (auto err = notBondedTokensToBonded(ctx, to_bonded.Sub(to_not_bonded))) return errors::Fail(err);
  } else if (to_bonded.LT(to_not_bonded)) {
    if (auto err = bondedTokensToNotBonded(ctx, to_not_bonded.Sub(to_bonded))) return errors::Fail(err);
  }

  if (!updates.empty()) {
    if (auto err = SetLastTotalPower(ctx, total)) return errors::Fail(err);
  }
  auto rewritten = ProcessValidatorUpdatesForConsKeyRotations(ctx, *rotations, std::move(updates));
  if (!rewritten) return errors::Fail(rewritten.error());
  if (auto err = SetValidatorUpdates(ctx, *rewritten)) return errors::Fail(err);
  return rewritten;
}

errors::Result<st::Validator> Keeper::bondValidator(const Context& ctx, const st::Validator& v) const {
  auto store = Store(ctx);
  if (auto err = DeleteValidatorByPowerIndex(ctx, v)) return errors::Fail(err);
  // A validator bonding again while unbonding leaves the unbonding queue.
  if (v.IsUnbonding()) {
    if (auto err = DeleteValidatorQueue(*store, cdc_, v)) return errors::Fail(err);
  }
  st::Validator bonded = v.UpdateStatus(st::Bonded);
  if (auto err = SetValidator(ctx, bonded)) return errors::Fail(err);
  if (auto err = SetValidatorByPowerIndex(ctx, bonded)) return errors::Fail(err);
  auto cons = bonded.GetConsAddr();
  if (!cons) return errors::Fail(cons.error());
  auto op = ValBytes(*bonded.OperatorAddress);
  if (!op) return errors::Fail(op.error());
  if (auto err = Hooks().AfterValidatorBonded(ctx, *cons, *op)) return errors::Fail(err);
  return bonded;
}

errors::Result<st::Validator> Keeper::BeginUnbondingValidator(const Context& ctx, const st::Validator& v) const {
  if (!v.IsBonded()) {
    throw errors::Panic(fmt::format("should not already be unbonded or unbonding, validator: {}", v.String()));
  }
  auto params = GetParams(ctx);
  if (!params) return errors::Fail(params.error());
  auto id = IncrementUnbondingID(ctx);
  if (!id) return errors::Fail(id.error());
  if (auto err = DeleteValidatorByPowerIndex(ctx, v)) return errors::Fail(err);
  st::Validator u = v.UpdateStatus(st::Unbonding);
  const core::Time now = ctx.BlockTime();
  u.UnbondingTime = core::Time::Unix(now.UnixSeconds(), int64_t{now.Nanosecond()} + UnbondingTimeNanos(*params));
  u.UnbondingHeight = ctx.BlockHeight();
  u.UnbondingIds.push_back(*id);
  if (auto err = SetValidator(ctx, u)) return errors::Fail(err);
  if (auto err = SetValidatorByPowerIndex(ctx, u)) return errors::Fail(err);
  if (auto err = InsertUnbondingValidatorQueue(ctx, u)) return errors::Fail(err);
  auto cons = u.GetConsAddr();
  if (!cons) return errors::Fail(cons.error());
  auto op = ValBytes(*u.OperatorAddress);
  if (!op) return errors::Fail(op.error());
  if (auto err = Hooks().AfterValidatorBeginUnbonding(ctx, *cons, *op)) return errors::Fail(err);
  if (auto err = SetValidatorByUnbondingID(ctx, u, *id)) return errors::Fail(err);
  if (auto err = Hooks().AfterUnbondingInitiated(ctx, *id)) return errors::Fail(err);
  return u;
}

errors::Error Keeper::UnbondAllMatureValidators(const Context& ctx) const {
  const core::Time now = ctx.BlockTime();
  const int64_t height = ctx.BlockHeight();
  auto store = Store(ctx);
  const Bytes stop = st::TimeQueueRangeEnd(st::GetValidatorQueueKey(now, height));
  // The branch's iterator reads the slices as they were when it opened, so
  // rewriting the slice it stands on is safe.
  auto it = store->Iterator(BytesView(st::ValidatorQueueKey), BytesView(stop));
  if (!it) return it.error();
  for (; (*it)->Valid(); (*it)->Next()) {
    auto when = st::ParseValidatorQueueKey((*it)->Key());
    if (!when) return when.error();
    if (when->second > height || when->first > now) continue;
    st::ValAddresses addrs;
    if (auto err = cdc_.Unmarshal(*(*it)->Value(), addrs)) return err;
    for (const auto& text : addrs.addresses()) {
      auto op = ValBytes(text);
      if (!op) return op.error();
      auto v = GetValidator(ctx, *op);
      if (!v) return errors::Wrap(v.error(), "validator in the unbonding queue was not found");
      if (!v->IsUnbonding()) return errors::New("unexpected validator in unbonding queue; status was not unbonding");
      if (v->UnbondingOnHoldRefCount != 0) continue;
      for (uint64_t id : v->UnbondingIds) {
        if (auto err = DeleteUnbondingIndex(ctx, id)) return err;
      }
      st::Validator done = v->UpdateStatus(st::Unbonded);
      done.UnbondingIds.clear();
      if (auto err = SetValidator(ctx, done)) return err;
      if (done.DelegatorShares.IsZero()) {
        if (auto err = RemoveValidator(ctx, *op)) return err;
      }
      if (auto err = DeleteValidatorQueue(*store, cdc_, done)) return err;
    }
  }
  return {};
}

}  // namespace framework::x::staking::keeper
