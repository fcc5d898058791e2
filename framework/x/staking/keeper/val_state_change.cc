// The bonded-set update, the validator status transitions with jailing, and
// the validator unbonding queue with the completion of matured unbondings.
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include <google/protobuf/wrappers.pb.h>

#include "framework/errors/panic.h"
#include "framework/types/helpers.h"
#include "framework/x/staking/keeper/keeper.h"
#include "framework/x/staking/keeper/params.h"
#include "framework/x/staking/keeper/store_util.h"
#include "framework/x/staking/types/errors.h"
#include "framework/x/staking/types/keys.h"

namespace framework::x::staking::keeper {

namespace {

// Takes the place of whatever went wrong with the read, so a missing record, a store failure and
// an undecodable record look the same to the caller.
errors::Error NoRecordFor(BytesView op) {
  return errors::New(fmt::format("validator record not found for address: {}", core::HexUpper(op)));
}

}  // namespace

// ---- the set update ----

errors::Result<std::map<Bytes, int64_t>> Keeper::getLastValidatorsByAddr(const Context& ctx) const {
  auto it = LastValidatorsIterator(ctx);
  if (!it) return errors::Fail(it.error());
  // An ordered map, so that the later walk over the validators left in it goes by address. The
  // order of the updates then depends on the store contents alone.
  std::map<Bytes, int64_t> last;
  google::protobuf::Int64Value v;
  for (; (*it)->Valid(); (*it)->Next()) {
    // The entries are the set update's own writes: one that does not decode
    // is a broken store.
    if (auto err = cdc_.Unmarshal(*(*it)->Value(), v)) throw errors::Panic(err);
    // The store iterates in key order, so appending at the end is normally the right hint. A wrong
    // hint would cost time but not correctness.
    last.emplace_hint(last.end(), st::AddressFromLastValidatorPowerKey((*it)->Key()), v.value());
  }
  return last;
}

// Compares the set stored by the previous run with the top of the power index. Validators that
// enter or change power are reported with their power, those that drop out with zero. For example,
// with a last set of A:10, B:5 and a walk that finds A:10, C:7, A is skipped, C is bonded and
// reported with 7, and B starts unbonding and is reported with 0.
errors::Result<std::vector<ValidatorUpdate>> Keeper::ApplyAndReturnValidatorSetUpdates(const Context& ctx) const {
  auto params = GetParams(ctx);
  if (!params) return errors::Fail(params.error());
  const uint32_t max = params->max_validators();
  const Int reduction = PowerReduction();
  // Due key rotations first, so every record read below holds its live key.
  if (auto err = ApplyConsKeyRotations(ctx)) return errors::Fail(err);

  // Whatever remains of the last set after the walk has left it.
  auto last_or = getLastValidatorsByAddr(ctx);
  if (!last_or) return errors::Fail(errors::Wrap(last_or.error(), "failed to get last validator set"));
  std::map<Bytes, int64_t>& last = *last_or;
  // Has to run before the walk, which erases from `last` and would leave this call with only part
  // of the previous set.
  auto rotations = PendingConsKeyRotationUpdates(ctx, last);
  if (!rotations) return errors::Fail(rotations.error());

  std::vector<ValidatorUpdate> updates;
  Int total = math::ZeroInt();
  // These two add up the tokens of validators entering and leaving, so the pools can be settled
  // with one transfer at the end.
  Int to_bonded = math::ZeroInt();
  Int to_not_bonded = math::ZeroInt();

  {
    auto it = ValidatorsPowerStoreIterator(ctx);
    if (!it) return errors::Fail(errors::Wrap(it.error(), "failed to get validators power store iterator"));
    // One store handle for the walk's record reads: the same reads as
    // GetValidator, without opening the store for each.
    auto store = Store(ctx);
    halvoro::staking::v1beta1::Validator scratch;
    // The count goes up in the body, once for each validator that takes a seat, and not in the
    // loop header. With a limit of 0 nobody is visited and the whole last set starts unbonding.
    for (uint32_t count = 0; (*it)->Valid() && count < max; (*it)->Next()) {
      const Bytes op((*it)->Value().value_or(""));
      // The same read as GetValidator; the record is made whole only when
      // it changes or is reported, as most of the set keeps its power.
      auto raw = store->Get(st::GetValidatorKey(op));
      if (!raw || !*raw || !internal::ParseValidatorMessage(**raw, scratch)) return errors::Fail(NoRecordFor(op));
      // jailValidator takes a validator out of the power index, so finding a jailed one here means
      // that the index and the records disagree, and the update stops.
      if (scratch.jailed()) {
        return errors::Fail(errors::New("should never retrieve a jailed validator from the power store"));
      }
      Int tokens = math::ZeroInt();
      // An empty text stands for zero tokens, while a text that is no number is treated like a
      // missing record.
      if (!scratch.tokens().empty()) {
        auto [parsed, ok] = math::NewIntFromString(scratch.tokens());
        if (!ok) return errors::Fail(NoRecordFor(op));
        tokens = std::move(parsed);
      }
      const int64_t potential = framework::types::TokensToConsensusPower(tokens, reduction);
      // The index is sorted by power: nothing below can enter either.
      if (potential == 0) break;
      if (scratch.status() == st::Bonded) {
        // The quick path for a bonded validator with unchanged power: no write and no update, but
        // it must still leave `last`, add to the total and take a seat. Without the erase it would
        // be unbonded below.
        if (auto old = last.find(op); old != last.end() && old->second == potential) {
          last.erase(old);
          total = total.AddRaw(potential);
          ++count;
          continue;
        }
      }
      auto got = internal::ValidatorFromMessage(cdc_, scratch);
      if (!got) return errors::Fail(NoRecordFor(op));
      st::Validator v = std::move(*got);
      switch (v.Status) {
        case st::Unbonded:
        case st::Unbonding: {
          auto bonded = v.Status == st::Unbonded ? unbondedToBonded(ctx, v) : unbondingToBonded(ctx, v);
          if (!bonded) return errors::Fail(bonded.error());
          // The copy from the transition replaces the old one, so the power and the update below
          // are taken from the bonded record.
          v = std::move(*bonded);
          to_bonded = to_bonded.Add(v.Tokens);
          break;
        }
        case st::Bonded:
          break;
        default:
          return errors::Fail(errors::New("unexpected validator status"));
      }
      const int64_t power = v.ConsensusPower(reduction);
      auto old = last.find(op);
      // True for a newcomer and for a validator whose power changed. The stored power is renewed
      // together with the report, so the next run compares against what was last announced.
      if (old == last.end() || old->second != power) {
        updates.push_back(v.ACIValidatorUpdate(reduction));
        if (auto err = SetLastValidatorPower(ctx, op, power)) return errors::Fail(err);
      }
      // Also needed when the power changed, since whatever is still in `last` after the walk is
      // treated as having left the set.
      if (old != last.end()) last.erase(old);
      total = total.AddRaw(power);
      ++count;
    }
  }

  // These were in the previous set but were not reached by the walk: outranked, jailed, or down to
  // zero power. The transition fails if one of them is not bonded, as a member of the last set has
  // to be.
  for (const auto& [addr, _] : last) {
    auto got = GetValidator(ctx, addr);
    if (!got) return errors::Fail(NoRecordFor(addr));
    auto unbonding = bondedToUnbonding(ctx, *got);
    if (!unbonding) return errors::Fail(unbonding.error());
    auto op = ValBytes(*unbonding->OperatorAddress);
    if (!op) return errors::Fail(errors::Wrap(op.error(), "failed to get validator operator address"));
    to_not_bonded = to_not_bonded.Add(unbonding->Tokens);
    // Without this the validator would appear in the last set again at the next update, and its
    // transition would fail because it is no longer bonded.
    if (auto err = DeleteLastValidatorPower(ctx, *op)) return errors::Fail(err);
    updates.push_back(unbonding->ACIValidatorUpdateZero());
  }

  auto final_list = ProcessValidatorUpdatesForConsKeyRotations(ctx, *rotations, std::move(updates));
  if (!final_list) return errors::Fail(final_list.error());

  // Only the difference moves between the pools.
  if (to_bonded.GT(to_not_bonded)) {
    if (auto err = notBondedTokensToBonded(ctx, to_bonded.Sub(to_not_bonded))) return errors::Fail(err);
  } else if (to_bonded.LT(to_not_bonded)) {
    if (auto err = bondedTokensToNotBonded(ctx, to_not_bonded.Sub(to_bonded))) return errors::Fail(err);
  }

  // The stored total is renewed only when there is something to report. With an empty list neither
  // the members nor their powers have changed.
  if (!final_list->empty()) {
    if (auto err = SetLastTotalPower(ctx, total)) return errors::Fail(err);
  }
  if (auto err = SetValidatorUpdates(ctx, *final_list)) return errors::Fail(err);
  return final_list;
}

// ---- status transitions ----

namespace {

// Puts the whole validator into the text, so the failure shows which status was found instead of
// the expected one.
errors::Error BadTransition(std::string_view name, const st::Validator& v) {
  return errors::New(fmt::format("bad state transition {}, validator: {}", name, v.String()));
}

}  // namespace

// The check on the starting status is all that this and the two bonding transitions add. It keeps
// a validator from going through the shared steps, and their hooks, twice.
errors::Result<st::Validator> Keeper::bondedToUnbonding(const Context& ctx, const st::Validator& v) const {
  if (!v.IsBonded()) return errors::Fail(BadTransition("bondedToUnbonding", v));
  return BeginUnbondingValidator(ctx, v);
}

errors::Result<st::Validator> Keeper::unbondingToBonded(const Context& ctx, const st::Validator& v) const {
  if (!v.IsUnbonding()) return errors::Fail(BadTransition("unbondingToBonded", v));
  return bondValidator(ctx, v);
}

errors::Result<st::Validator> Keeper::unbondedToBonded(const Context& ctx, const st::Validator& v) const {
  if (!v.IsUnbonded()) return errors::Fail(BadTransition("unbondedToBonded", v));
  return bondValidator(ctx, v);
}

// Completes the status change only. Clearing the queue and the id index is the business of the
// caller, UnbondAllMatureValidators.
errors::Result<st::Validator> Keeper::UnbondingToUnbonded(const Context& ctx, const st::Validator& v) const {
  if (!v.IsUnbonding()) return errors::Fail(BadTransition("unbondingToUnbonded", v));
  return completeUnbondingValidator(ctx, v);
}

errors::Result<st::Validator> Keeper::bondValidator(const Context& ctx, const st::Validator& v) const {
  // Removed using the record as it was and added again from the updated one, so no entry made for
  // the earlier state is left behind.
  if (auto err = DeleteValidatorByPowerIndex(ctx, v)) return errors::Fail(err);
  st::Validator bonded = v.UpdateStatus(st::Bonded);
  if (auto err = SetValidator(ctx, bonded)) return errors::Fail(err);
  if (auto err = SetValidatorByPowerIndex(ctx, bonded)) return errors::Fail(err);
  // A validator bonding again while unbonding leaves the unbonding queue.
  if (auto err = DeleteValidatorQueue(ctx, bonded)) return errors::Fail(err);
  auto cons = bonded.GetConsAddr();
  if (!cons) return errors::Fail(cons.error());
  auto op = ValBytes(*bonded.OperatorAddress);
  if (!op) return errors::Fail(errors::Wrap(op.error(), "failed to get validator operator address"));
  // Called last, when the record, the power index and the queue already agree, so a hook that
  // reads the validator sees it as bonded.
  if (auto err = Hooks().AfterValidatorBonded(ctx, *cons, *op)) return errors::Fail(err);
  return bonded;
}

errors::Result<st::Validator> Keeper::BeginUnbondingValidator(const Context& ctx, const st::Validator& v) const {
  auto params = GetParams(ctx);
  if (!params) return errors::Fail(params.error());
  if (auto err = DeleteValidatorByPowerIndex(ctx, v)) return errors::Fail(err);
  if (!v.IsBonded()) {
    return errors::Fail(
        errors::New(fmt::format("should not already be unbonded or unbonding, validator: {}", v.String())));
  }
  // Drawn after the status check, so a refused call does not use up an id.
  auto id = IncrementUnbondingID(ctx);
  if (!id) return errors::Fail(id.error());
  st::Validator u = v.UpdateStatus(st::Unbonding);
  // The time and the height together form the queue key. Both must be set before the record is
  // stored and queued, because DeleteValidatorQueue later finds the slice through these two
  // fields.
  u.UnbondingTime = internal::AddNanos(ctx.BlockTime(), UnbondingTimeNanos(*params));
  u.UnbondingHeight = ctx.BlockHeight();
  // Added to the list and not put in its place, so ids from earlier unbondings are kept.
  // Completion goes through the whole list.
  u.UnbondingIds.push_back(*id);
  if (auto err = SetValidator(ctx, u)) return errors::Fail(err);
  if (auto err = SetValidatorByPowerIndex(ctx, u)) return errors::Fail(err);
  if (auto err = InsertUnbondingValidatorQueue(ctx, u)) return errors::Fail(err);
  auto cons = u.GetConsAddr();
  if (!cons) return errors::Fail(cons.error());
  auto op = ValBytes(*u.OperatorAddress);
  if (!op) return errors::Fail(errors::Wrap(op.error(), "failed to get validator operator address"));
  if (auto err = Hooks().AfterValidatorBeginUnbonding(ctx, *cons, *op)) return errors::Fail(err);
  // Must come before the next hook: PutUnbondingOnHold needs the type and the index entry, so a
  // listener that wants to hold this unbonding could not do it earlier.
  if (auto err = SetValidatorByUnbondingID(ctx, u, *id)) return errors::Fail(err);
  if (auto err = Hooks().AfterUnbondingInitiated(ctx, *id)) return errors::Fail(err);
  // This copy was made before the hooks ran. A hold placed by one of them is in the store but not
  // in here, so writing this copy back would lose it.
  return u;
}

errors::Result<st::Validator> Keeper::completeUnbondingValidator(const Context& ctx, const st::Validator& v) const {
  st::Validator done = v.UpdateStatus(st::Unbonded);
  if (auto err = SetValidator(ctx, done)) return errors::Fail(err);
  return done;
}

// Leaves the status alone. As the validator is gone from the power index, the next set update does
// not reach it and starts its unbonding if it was bonded.
errors::Error Keeper::jailValidator(const Context& ctx, const st::Validator& v) const {
  if (v.Jailed) {
    return errors::Wrap(st::ErrValidatorJailed,
                        fmt::format("cannot jail already jailed validator, validator: {}", v.String()));
  }
  st::Validator jailed = v;
  jailed.Jailed = true;
  if (auto err = SetValidator(ctx, jailed)) return err;
  return DeleteValidatorByPowerIndex(ctx, jailed);
}

// Puts the validator back into the power index and does not bond it. That happens in the next set
// update, if its power earns it a seat.
errors::Error Keeper::unjailValidator(const Context& ctx, const st::Validator& v) const {
  if (!v.Jailed) {
    return errors::New(fmt::format("cannot unjail already unjailed validator, validator: {}", v.String()));
  }
  st::Validator free = v;
  free.Jailed = false;
  if (auto err = SetValidator(ctx, free)) return err;
  return SetValidatorByPowerIndex(ctx, free);
}

// ---- the validator unbonding queue ----

errors::Result<std::vector<std::string>> Keeper::GetUnbondingValidators(const Context& ctx, const core::Time& t,
                                                                         int64_t height) const {
  // One slice holds all validators that share the completion time and the height, so the answer
  // can contain more than one address.
  auto addrs = internal::ReadMsg<st::ValAddresses>(*Store(ctx), cdc_, st::GetValidatorQueueKey(t, height));
  if (!addrs) return errors::Fail(addrs.error());
  return std::vector<std::string>(addrs->addresses().begin(), addrs->addresses().end());
}

// Overwrites the slice with the given list, so a caller that wants to add or remove one address
// must read the slice first.
errors::Error Keeper::SetUnbondingValidatorsQueue(const Context& ctx, const core::Time& t, int64_t height,
                                                  const std::vector<std::string>& addrs) const {
  st::ValAddresses msg;
  for (const auto& a : addrs) msg.add_addresses(a);
  return internal::WriteMsg(*Store(ctx), cdc_, st::GetValidatorQueueKey(t, height), msg);
}

// The unbonding time and height must already be set on the validator. The address is appended
// without looking for a duplicate.
errors::Error Keeper::InsertUnbondingValidatorQueue(const Context& ctx, const st::Validator& v) const {
  auto addrs = GetUnbondingValidators(ctx, v.UnbondingTime, v.UnbondingHeight);
  if (!addrs) return addrs.error();
  addrs->push_back(*v.OperatorAddress);
  return SetUnbondingValidatorsQueue(ctx, v.UnbondingTime, v.UnbondingHeight, *addrs);
}

errors::Error Keeper::DeleteValidatorQueueTimeSlice(const Context& ctx, const core::Time& t, int64_t height) const {
  return Store(ctx)->Delete(st::GetValidatorQueueKey(t, height));
}

errors::Error Keeper::DeleteValidatorQueue(const Context& ctx, const st::Validator& v) const {
  auto addrs = GetUnbondingValidators(ctx, v.UnbondingTime, v.UnbondingHeight);
  if (!addrs) return addrs.error();
  auto self = ValBytes(*v.OperatorAddress);
  if (!self) return self.error();
  // One text may be written in more than one form of the same bytes.
  std::vector<std::string> kept;
  for (auto& text : *addrs) {
    // Compares decoded addresses, since comparing texts could miss the validator when it was
    // written differently. An entry that does not decode stops the call before anything is
    // written.
    auto bytes = valCodec_->StringToBytes(text);
    if (!bytes) return bytes.error();
    if (*bytes != *self) kept.push_back(std::move(text));
  }
  // An emptied slice is deleted, so the iterator does not keep coming back to a key without
  // addresses.
  if (kept.empty()) return DeleteValidatorQueueTimeSlice(ctx, v.UnbondingTime, v.UnbondingHeight);
  return SetUnbondingValidatorsQueue(ctx, v.UnbondingTime, v.UnbondingHeight, kept);
}

errors::Result<std::unique_ptr<::core::store::Iterator>> Keeper::ValidatorQueueIterator(const Context& ctx,
                                                                                        const core::Time& end,
                                                                                        int64_t end_height) const {
  // The slice of (end, end_height) itself is inside the range.
  const Bytes stop = st::TimeQueueRangeEnd(st::GetValidatorQueueKey(end, end_height));
  return Store(ctx)->Iterator(BytesView(st::ValidatorQueueKey), BytesView(stop));
}

errors::Error Keeper::UnbondAllMatureValidators(const Context& ctx) const {
  const core::Time now = ctx.BlockTime();
  const int64_t height = ctx.BlockHeight();
  // The due slices first, the walk closed before anything is written: each
  // completion writes only the slice it came from, so completing them in
  // key order afterwards is the same as completing them during the walk.
  std::vector<st::ValAddresses> due;
  {
    auto it = ValidatorQueueIterator(ctx, now, height);
    if (!it) return it.error();
    for (; (*it)->Valid(); (*it)->Next()) {
      auto when = st::ParseValidatorQueueKey((*it)->Key());
      if (!when) return errors::Wrap(when.error(), "failed to parse unbonding key");
      // The range admits an earlier time with a greater height: not due.
      if (when->second > height || when->first > now) continue;
      st::ValAddresses addrs;
      if (auto err = cdc_.Unmarshal(*(*it)->Value(), addrs)) return err;
      due.push_back(std::move(addrs));
    }
  }
  for (const auto& addrs : due) {
    for (const auto& text : addrs.addresses()) {
      auto op = ValBytes(text);
      if (!op) return op.error();
      auto v = GetValidator(ctx, *op);
      if (!v) return errors::Wrap(v.error(), "validator in the unbonding queue was not found");
      // bondValidator takes a validator off the queue, so one that is found here with another
      // status means that the queue and the records disagree.
      if (!v->IsUnbonding()) return errors::New("unexpected validator in unbonding queue; status was not unbonding");
      // Held: looked at again at every end block until released.
      if (v->UnbondingOnHoldRefCount != 0) continue;
      // Done before the status changes: once the pointers are gone, these ids can no longer be
      // used to hold or release the validator.
      for (uint64_t id : v->UnbondingIds) {
        if (auto err = DeleteUnbondingIndex(ctx, id)) return err;
      }
      auto done = UnbondingToUnbonded(ctx, *v);
      if (!done) return done.error();
      // Nobody has a share in the validator any more, so its record is removed. One that still has
      // shares stays on as unbonded.
      if (done->DelegatorShares.IsZero()) {
        auto addr = ValBytes(*done->OperatorAddress);
        if (!addr) return addr.error();
        if (auto err = RemoveValidator(ctx, *addr)) return err;
      }
      // Works from the copy in memory, which still has the address, time and height even if the
      // record was just removed. With three validators in a slice it is rewritten with two, then
      // with one, and then deleted, while a held one keeps its place.
      if (auto err = DeleteValidatorQueue(ctx, *done)) return err;
    }
  }
  return {};
}

}  // namespace framework::x::staking::keeper
