// The unbonding-delegation store: records under 0x32, indexed by validator
// under 0x33, and the queue of (delegator, validator) pairs by completion
// time under 0x41.
#include "framework/errors/panic.h"
#include "framework/x/staking/keeper/keeper.h"
#include "framework/x/staking/keeper/store_util.h"
#include "framework/x/staking/types/errors.h"
#include "framework/x/staking/types/keys.h"

namespace framework::x::staking::keeper {

namespace {
// Keeps two structures that callers must hold in step: the records with their validator index, and
// the queue that says when a pair falls due. Setting or removing a record writes or deletes its
// index key too, and the lookup by validator depends on that pairing. Adding an entry does not
// queue it, so InsertUBDQueue is a separate call with the same completion time. Dequeuing hands
// back address pairs only and leaves the records alone. The queue functions build their keys here,
// so a slot is found again by its time.
Bytes UBDQueueKey(const core::Time& t) { return Bytes(st::UnbondingQueueKey) + st::T(t); }
}  // namespace

// An absent record is reported as ErrNoUnbondingDelegation, apart from store and decode errors.
// HasMaxUnbondingDelegationEntries and SetUnbondingDelegationEntry rely on the difference to treat
// "none yet" as a normal case.
errors::Result<UnbondingDelegation> Keeper::GetUnbondingDelegation(const Context& ctx, BytesView del,
                                                                   BytesView val) const {
  auto got = Store(ctx)->Get(st::GetUBDKey(del, val));
  if (!got) return errors::Fail(got.error());
  if (!*got) return errors::Fail(st::ErrNoUnbondingDelegation);
  return st::UnmarshalUBD(cdc_, **got);
}

// The callback returns true to stop the walk and false to go on.
errors::Error Keeper::IterateDelegatorUnbondingDelegations(
    const Context& ctx, BytesView del, const std::function<bool(const UnbondingDelegation&)>& cb) const {
  return internal::Walk(*Store(ctx), st::GetUBDsKey(del), [&](BytesView bz) { return st::UnmarshalUBD(cdc_, bz); },
                        cb);
}

errors::Result<std::vector<UnbondingDelegation>> Keeper::GetUnbondingDelegations(const Context& ctx, BytesView del,
                                                                                uint16_t max) const {
  std::vector<UnbondingDelegation> out;
  // Needed because the callback below tests the size after adding a record: with max 0 it would
  // still return one.
  if (max == 0) return out;
  if (auto err = IterateDelegatorUnbondingDelegations(ctx, del, [&](const UnbondingDelegation& u) {
        out.push_back(u);
        return out.size() >= max;
      })) {
    return errors::Fail(err);
  }
  return out;
}

// Returns a pair and not a Result, so the records gathered before a failure reach the caller along
// with the error. Check the error before taking the list as complete.
std::pair<std::vector<UnbondingDelegation>, errors::Error> Keeper::GetUnbondingDelegationsFromValidator(
    const Context& ctx, BytesView val) const {
  std::vector<UnbondingDelegation> out;
  auto store = Store(ctx);
  auto it = PrefixIterator(*store, st::GetUBDsByValIndexKey(val));
  if (!it) return {std::move(out), it.error()};
  for (; (*it)->Valid(); (*it)->Next()) {
    // The index key holds both addresses, so the record's key can be rebuilt from it. An index key
    // without its record ends the walk with an error and is not skipped.
    auto got = store->Get(st::GetUBDKeyFromValIndexKey((*it)->Key()));
    if (!got) return {std::move(out), got.error()};
    if (!*got) return {std::move(out), st::ErrNoUnbondingDelegation};
    auto u = st::UnmarshalUBD(cdc_, **got);
    if (!u) return {std::move(out), u.error()};
    out.push_back(std::move(*u));
  }
  return {std::move(out), {}};
}

// The callback also gets a running position that starts at 0 and rises by one per record.
errors::Error Keeper::IterateUnbondingDelegations(
    const Context& ctx, const std::function<bool(int64_t, const UnbondingDelegation&)>& cb) const {
  int64_t i = 0;
  return internal::Walk(
      *Store(ctx), st::UnbondingDelegationKey, [&](BytesView bz) { return st::UnmarshalUBD(cdc_, bz); },
      [&](const UnbondingDelegation& u) { return cb(i++, u); });
}

errors::Result<Int> Keeper::GetDelegatorUnbonding(const Context& ctx, BytesView del) const {
  Int sum = math::ZeroInt();
  auto err = IterateDelegatorUnbondingDelegations(ctx, del, [&](const UnbondingDelegation& u) {
    // Sums the current Balance and not InitialBalance, so reductions since the start are
    // reflected. A delegator without records gives zero.
    for (const auto& e : u.Entries) sum = sum.Add(e.Balance);
    return false;
  });
  if (err) return errors::Fail(err);
  return sum;
}

// Only answers the question. SetUnbondingDelegationEntry does not ask it, so a caller that wants
// the limit kept must check before adding.
errors::Result<bool> Keeper::HasMaxUnbondingDelegationEntries(const Context& ctx, BytesView del,
                                                              BytesView val) const {
  size_t entries = 0;
  auto u = GetUnbondingDelegation(ctx, del, val);
  if (u) {
    entries = u->Entries.size();
  } else if (!errors::Is(u.error(), st::ErrNoUnbondingDelegation)) {
    return errors::Fail(u.error());
  }
  auto max = MaxEntries(ctx);
  if (!max) return errors::Fail(max.error());
  // Reaching the limit counts as full: with a limit of 7, six entries give false and seven give
  // true. A limit of 0 gives true even for a pair without a record.
  return entries >= *max;
}

errors::Error Keeper::SetUnbondingDelegation(const Context& ctx, const UnbondingDelegation& ubd) const {
  // Both texts are decoded before the first write, so an address that does not decode leaves the
  // store unchanged.
  auto addrs = PairBytes(ubd.DelegatorAddress, ubd.ValidatorAddress);
  if (!addrs) return addrs.error();
  const auto& [del, val] = *addrs;
  auto store = Store(ctx);
  if (auto err = store->Set(st::GetUBDKey(del, val), st::MarshalUBD(ubd))) return err;
  // If this write fails, the record above is already set, so the caller has to drop the context's
  // writes to keep record and index paired.
  return store->Set(st::GetUBDByValIndexKey(del, val), "");
}

// Uses only the two addresses of `ubd`; its entries need not match the stored ones. Queue slots
// naming the pair stay where they are.
errors::Error Keeper::RemoveUnbondingDelegation(const Context& ctx, const UnbondingDelegation& ubd) const {
  auto addrs = PairBytes(ubd.DelegatorAddress, ubd.ValidatorAddress);
  if (!addrs) return addrs.error();
  const auto& [del, val] = *addrs;
  auto store = Store(ctx);
  if (auto err = store->Delete(st::GetUBDKey(del, val))) return err;
  return store->Delete(st::GetUBDByValIndexKey(del, val));
}

errors::Result<UnbondingDelegation> Keeper::SetUnbondingDelegationEntry(const Context& ctx, BytesView del,
                                                                        BytesView val, int64_t creation_height,
                                                                        const core::Time& completion_time,
                                                                        const Int& balance) const {
  // The id is taken before it is known whether the entry merges, so a merge uses one up. Adding 5
  // and then 3 at the same height and time leaves one entry of 8 with id 1; id 2 is spent and the
  // next is 3.
  auto id = IncrementUnbondingID(ctx);
  if (!id) return errors::Fail(id.error());
  bool is_new = true;
  auto ubd = GetUnbondingDelegation(ctx, del, val);
  if (ubd) {
    is_new = ubd->AddEntry(creation_height, completion_time, balance, *id);
  } else if (errors::Is(ubd.error(), st::ErrNoUnbondingDelegation)) {
    ubd = st::NewUnbondingDelegation(del, val, creation_height, completion_time, balance, *id, *valCodec_,
                                     authKeeper_->AddressCodec());
  } else {
    return ubd;
  }
  if (auto err = SetUnbondingDelegation(ctx, *ubd)) return errors::Fail(err);
  if (is_new) {
    // Only a new entry gets an id lookup and a hook call, since a merged amount lives on under the
    // first entry's id. The record is stored before both, so the hook can already find it.
    if (auto err = SetUnbondingDelegationByUnbondingID(ctx, *ubd, *id)) return errors::Fail(err);
    if (auto err = Hooks().AfterUnbondingInitiated(ctx, *id)) {
      // A failing hook is logged and not returned: the entry stays stored and the call succeeds.
      Logger(ctx)->Error("failed to call after unbonding initiated hook", {{"error", err.Message()}});
    }
  }
  return ubd;
}

// ---- queue ----

errors::Result<std::vector<st::DVPair>> Keeper::GetUBDQueueTimeSlice(const Context& ctx, const core::Time& t) const {
  // A time with no slot reads as an empty list and not as an error, which lets InsertUBDQueue
  // start a new slot without a special case.
  auto slice = internal::ReadMsg<st::DVPairs>(*Store(ctx), cdc_, UBDQueueKey(t));
  if (!slice) return errors::Fail(slice.error());
  return std::vector<st::DVPair>(slice->pairs().begin(), slice->pairs().end());
}

// Replaces the slot's whole list; to add one pair use InsertUBDQueue.
errors::Error Keeper::SetUBDQueueTimeSlice(const Context& ctx, const core::Time& t,
                                           const std::vector<st::DVPair>& pairs) const {
  st::DVPairs msg;
  msg.mutable_pairs()->Assign(pairs.begin(), pairs.end());
  return internal::WriteMsg(*Store(ctx), cdc_, UBDQueueKey(t), msg);
}

errors::Error Keeper::InsertUBDQueue(const Context& ctx, const UnbondingDelegation& ubd,
                                     const core::Time& completion_time) const {
  auto slice = GetUBDQueueTimeSlice(ctx, completion_time);
  if (!slice) return slice.error();
  st::DVPair pair;
  pair.set_delegator_address(ubd.DelegatorAddress);
  pair.set_validator_address(ubd.ValidatorAddress);
  // Appended without a search for duplicates, so a pair queued twice for one time comes out twice
  // and whoever handles the due pairs must cope with that.
  slice->push_back(std::move(pair));
  return SetUBDQueueTimeSlice(ctx, completion_time, *slice);
}

errors::Result<std::unique_ptr<::core::store::Iterator>> Keeper::UBDQueueIterator(const Context& ctx,
                                                                                  const core::Time& end) const {
  // The range end lies just past the slot of `end`, so a slot at exactly that time is included.
  const Bytes stop = st::TimeQueueRangeEnd(UBDQueueKey(end));
  return Store(ctx)->Iterator(BytesView(st::UnbondingQueueKey), BytesView(stop));
}

std::pair<std::vector<st::DVPair>, errors::Error> Keeper::DequeueAllMatureUBDQueue(const Context& ctx,
                                                                                  const core::Time& now) const {
  const Bytes stop = st::TimeQueueRangeEnd(UBDQueueKey(now));
  // Slots are deleted as they are read, so the returned pairs are the caller's only copy. On an
  // error the pairs read before it still come back and their slots are gone; dropping the list
  // would lose them.
  auto [all, err] = internal::DequeueUpTo<st::DVPairs>(*Store(ctx), cdc_, st::UnbondingQueueKey, stop);
  return {std::vector<st::DVPair>(all.pairs().begin(), all.pairs().end()), err};
}

// Same contract as the unbonding walk above: records under the delegator's prefix, until the
// callback returns true.
errors::Error Keeper::IterateDelegatorRedelegations(const Context& ctx, BytesView del,
                                                    const std::function<bool(const Redelegation&)>& cb) const {
  return internal::Walk(*Store(ctx), st::GetREDsKey(del), [&](BytesView bz) { return st::UnmarshalRED(cdc_, bz); },
                        cb);
}

}  // namespace framework::x::staking::keeper
