// The redelegation store: records under 0x34, indexed by source (0x35) and
// by destination (0x36), and the queue of triplets by completion time under
// 0x42.
#include "framework/errors/panic.h"
#include "framework/x/staking/keeper/keeper.h"
#include "framework/x/staking/keeper/store_util.h"
#include "framework/x/staking/types/errors.h"
#include "framework/x/staking/types/keys.h"

namespace framework::x::staking::keeper {

namespace {
// Each redelegation is stored once under its delegator, source and destination, with two index
// keys that let it be found from either validator. SetRedelegation and RemoveRedelegation keep
// those three keys in step. SetRedelegationEntry adds one entry to a record under a fresh
// unbonding id, and the caller then queues the triplet with InsertRedelegationQueue. The queue
// holds a list of triplets per completion time; it names records but does not copy their entries.
Bytes REDQueueKey(const core::Time& t) { return Bytes(st::RedelegationQueueKey) + st::T(t); }
}  // namespace

errors::Result<std::vector<Redelegation>> Keeper::GetRedelegations(const Context& ctx, BytesView del,
                                                                   uint16_t max) const {
  std::vector<Redelegation> out;
  // The callback below adds a record before it compares sizes, so without this check a limit of 0
  // would still return one record.
  if (max == 0) return out;
  if (auto err = IterateDelegatorRedelegations(ctx, del, [&](const Redelegation& r) {
        out.push_back(r);
        // Returning true ends the walk: with a limit of 2 it stops right after the second record
        // is added.
        return out.size() >= max;
      })) {
    return errors::Fail(err);
  }
  return out;
}

errors::Result<Redelegation> Keeper::GetRedelegation(const Context& ctx, BytesView del, BytesView src,
                                                     BytesView dst) const {
  auto got = Store(ctx)->Get(st::GetREDKey(del, src, dst));
  if (!got) return errors::Fail(got.error());
  // A missing record is reported as this particular error, which HasMaxRedelegationEntries and
  // SetRedelegationEntry tell apart from a store failure.
  if (!*got) return errors::Fail(st::ErrNoRedelegation);
  return st::UnmarshalRED(cdc_, **got);
}

errors::Result<std::vector<Redelegation>> Keeper::GetRedelegationsFromSrcValidator(const Context& ctx,
                                                                                   BytesView src) const {
  std::vector<Redelegation> out;
  auto store = Store(ctx);
  auto it = PrefixIterator(*store, st::GetREDsFromValSrcIndexKey(src));
  if (!it) return errors::Fail(it.error());
  for (; (*it)->Valid(); (*it)->Next()) {
    // The index entry holds no record; its key contains the three addresses, from which the
    // primary key is rebuilt.
    auto got = store->Get(st::GetREDKeyFromValSrcIndexKey((*it)->Key()));
    if (!got) return errors::Fail(got.error());
    // An index key without its record fails the whole call instead of being skipped.
    if (!*got) return errors::Fail(st::ErrNoRedelegation);
    auto r = st::UnmarshalRED(cdc_, **got);
    if (!r) return errors::Fail(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

errors::Result<bool> Keeper::HasReceivingRedelegation(const Context& ctx, BytesView del, BytesView dst) const {
  auto store = Store(ctx);
  auto it = PrefixIterator(*store, st::GetREDsByDelToValDstIndexKey(del, dst));
  if (!it) return errors::Fail(it.error());
  // One key under the prefix is enough. Completion times are not looked at, so a matured
  // redelegation still counts until its record is removed.
  return (*it)->Valid();
}

errors::Result<bool> Keeper::HasMaxRedelegationEntries(const Context& ctx, BytesView del, BytesView src,
                                                       BytesView dst) const {
  auto r = GetRedelegation(ctx, del, src, dst);
  if (!r) {
    // No record means no entries yet, so the limit cannot have been reached.
    if (errors::Is(r.error(), st::ErrNoRedelegation)) return false;
    return errors::Fail(r.error());
  }
  auto max = MaxEntries(ctx);
  if (!max) return errors::Fail(max.error());
  // The check runs before a new entry is added, so equality already counts as full: with a limit
  // of 7, the seventh entry is accepted and the eighth refused.
  return r->Entries.size() >= *max;
}

errors::Error Keeper::SetRedelegation(const Context& ctx, const Redelegation& red) const {
  // The record holds its addresses as text; the keys need the raw bytes, and an address that does
  // not decode stops the call before any write.
  auto addrs = TripletBytes(red);
  if (!addrs) return addrs.error();
  const auto& [del, src, dst] = *addrs;
  auto store = Store(ctx);
  if (auto err = store->Set(st::GetREDKey(del, src, dst), st::MarshalRED(red))) return err;
  // The index values are empty because the key alone carries the information. Writing the same
  // record again leaves its index keys as they were.
  if (auto err = store->Set(st::GetREDByValSrcIndexKey(del, src, dst), "")) return err;
  return store->Set(st::GetREDByValDstIndexKey(del, src, dst), "");
}

errors::Error Keeper::RemoveRedelegation(const Context& ctx, const Redelegation& red) const {
  auto addrs = TripletBytes(red);
  if (!addrs) return addrs.error();
  const auto& [del, src, dst] = *addrs;
  auto store = Store(ctx);
  // Deletes the same three keys that SetRedelegation writes. The queue and the unbonding id index
  // are not touched here; CompleteRedelegation drops the id of each entry it removes.
  if (auto err = store->Delete(st::GetREDKey(del, src, dst))) return err;
  if (auto err = store->Delete(st::GetREDByValSrcIndexKey(del, src, dst))) return err;
  return store->Delete(st::GetREDByValDstIndexKey(del, src, dst));
}

errors::Result<Redelegation> Keeper::SetRedelegationEntry(const Context& ctx, BytesView del, BytesView src,
                                                          BytesView dst, int64_t creation_height,
                                                          const core::Time& completion_time, const Int& balance,
                                                          const LegacyDec& /*shares_src*/,
                                                          const LegacyDec& shares_dst) const {
  // Each entry gets its own id, whether it starts a record or joins an existing one.
  auto id = IncrementUnbondingID(ctx);
  if (!id) return errors::Fail(id.error());
  auto red = GetRedelegation(ctx, del, src, dst);
  if (red) {
    // Entries are appended and not merged, even with equal height and time: seven moves in one
    // block give seven entries.
    red->AddEntry(creation_height, completion_time, balance, shares_dst, *id);
  } else if (errors::Is(red.error(), st::ErrNoRedelegation)) {
    // Replaces the error result with a new record, so that the dereferences below are valid on
    // both paths.
    red = st::NewRedelegation(del, src, dst, creation_height, completion_time, balance, shares_dst, *id, *valCodec_,
                              authKeeper_->AddressCodec());
  } else {
    return red;
  }
  if (auto err = SetRedelegation(ctx, *red)) return errors::Fail(err);
  if (auto err = SetRedelegationByUnbondingID(ctx, *red, *id)) return errors::Fail(err);
  // Runs after the record and its id index are stored, so a hook can look the entry up by its id.
  // A failing hook is only logged and the redelegation stands.
  if (auto err = Hooks().AfterUnbondingInitiated(ctx, *id)) {
    Logger(ctx)->Error("failed to call after unbonding initiated hook", {{"error", err.Message()}});
  }
  return red;
}

errors::Error Keeper::IterateRedelegations(const Context& ctx,
                                           const std::function<bool(int64_t, const Redelegation&)>& cb) const {
  int64_t i = 0;
  return internal::Walk(
      *Store(ctx), st::RedelegationKey, [&](BytesView bz) { return st::UnmarshalRED(cdc_, bz); },
      [&](const Redelegation& r) { return cb(i++, r); });
}

// ---- queue ----

errors::Result<std::vector<st::DVVTriplet>> Keeper::GetRedelegationQueueTimeSlice(const Context& ctx,
                                                                                  const core::Time& t) const {
  // A time with nothing queued must read as an empty list, since InsertRedelegationQueue relies on
  // that for the first triplet of a slice.
  auto slice = internal::ReadMsg<st::DVVTriplets>(*Store(ctx), cdc_, REDQueueKey(t));
  if (!slice) return errors::Fail(slice.error());
  return std::vector<st::DVVTriplet>(slice->triplets().begin(), slice->triplets().end());
}

errors::Error Keeper::SetRedelegationQueueTimeSlice(const Context& ctx, const core::Time& t,
                                                    const std::vector<st::DVVTriplet>& triplets) const {
  st::DVVTriplets msg;
  // The given list replaces the stored slice, so adding to it takes a read first.
  msg.mutable_triplets()->Assign(triplets.begin(), triplets.end());
  return internal::WriteMsg(*Store(ctx), cdc_, REDQueueKey(t), msg);
}

errors::Error Keeper::InsertRedelegationQueue(const Context& ctx, const Redelegation& red,
                                              const core::Time& completion_time) const {
  auto slice = GetRedelegationQueueTimeSlice(ctx, completion_time);
  if (!slice) return slice.error();
  st::DVVTriplet tr;
  tr.set_delegator_address(red.DelegatorAddress);
  tr.set_validator_src_address(red.ValidatorSrcAddress);
  tr.set_validator_dst_address(red.ValidatorDstAddress);
  // There is no check for a triplet already present: several moves between the same validators
  // with one completion time repeat it, and a reader of the slice must expect that.
  slice->push_back(std::move(tr));
  return SetRedelegationQueueTimeSlice(ctx, completion_time, *slice);
}

errors::Result<std::unique_ptr<::core::store::Iterator>> Keeper::RedelegationQueueIterator(
    const Context& ctx, const core::Time& end) const {
  const Bytes stop = st::TimeQueueRangeEnd(REDQueueKey(end));
  // The scan starts at the bare queue prefix and so takes in the earliest times. It depends on
  // encoded times sorting in time order.
  return Store(ctx)->Iterator(BytesView(st::RedelegationQueueKey), BytesView(stop));
}

errors::Result<std::vector<st::DVVTriplet>> Keeper::DequeueAllMatureRedelegationQueue(
    const Context& ctx, const core::Time& /*now*/) const {
  // Bounded by the header-info time, which the engine sets to the block
  // time when it runs a block.
  const Bytes stop = st::TimeQueueRangeEnd(REDQueueKey(ctx.HeaderInfo().Time));
  // Gathers the slices in the range into one list of triplets. The entries themselves are not
  // examined here; CompleteRedelegation later checks each one's maturity against the block time
  // and leaves those on hold.
  auto [all, err] = internal::DequeueUpTo<st::DVVTriplets>(*Store(ctx), cdc_, st::RedelegationQueueKey, stop);
  if (err) return errors::Fail(err);
  return std::vector<st::DVVTriplet>(all.triplets().begin(), all.triplets().end());
}

}  // namespace framework::x::staking::keeper
