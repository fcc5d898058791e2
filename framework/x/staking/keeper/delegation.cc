// The delegation store: records under 0x31, indexed by validator under 0x71.
#include "framework/errors/panic.h"
#include "framework/x/staking/keeper/keeper.h"
#include "framework/x/staking/keeper/store_util.h"
#include "framework/x/staking/types/errors.h"
#include "framework/x/staking/types/keys.h"

namespace framework::x::staking::keeper {

// A missing record becomes ErrNoDelegation here, so that Delegate can tell "no delegation yet"
// from a failed read or a record that does not decode. It takes the open store rather than the
// context, which lets Delegate read and later write through the same one.
errors::Result<st::Delegation> Keeper::ReadDelegation(::core::store::KVStore& store, BytesView del,
                                                     BytesView val) const {
  auto got = store.Get(st::GetDelegationKey(del, val));
  if (!got) return errors::Fail(got.error());
  if (!*got) return errors::Fail(st::ErrNoDelegation);
  return st::UnmarshalDelegation(cdc_, **got);
}

errors::Result<st::Delegation> Keeper::GetDelegation(const Context& ctx, BytesView del, BytesView val) const {
  return ReadDelegation(*Store(ctx), del, val);
}

errors::Result<std::shared_ptr<const st::DelegationI>> Keeper::Delegation(const Context& ctx, BytesView del,
                                                                          BytesView val) const {
  auto d = GetDelegation(ctx, del, val);
  if (!d) return errors::Fail(d.error());
  return std::make_shared<const st::Delegation>(std::move(*d));
}

// The record and its by-validator index entry are written together, and RemoveDelegation deletes
// both. GetValidatorDelegations finds records through the index alone, so a record without its
// entry would be absent there while the walks over the primary prefix still show it.
errors::Error Keeper::WriteDelegation(::core::store::KVStore& store, const st::Delegation& d, BytesView del,
                                      BytesView val) const {
  if (auto err = store.Set(st::GetDelegationKey(del, val), st::MarshalDelegation(d))) return err;
  return store.Set(st::GetDelegationsByValPrefixKey(val) + Bytes(del), "");
}

// The key is built from the record's own text addresses, so a delegation whose addresses do not
// parse is refused before anything is written.
errors::Error Keeper::SetDelegation(const Context& ctx, const st::Delegation& d) const {
  auto addrs = PairBytes(d.DelegatorAddress, d.ValidatorAddress);
  if (!addrs) return addrs.error();
  return WriteDelegation(*Store(ctx), d, addrs->first, addrs->second);
}

errors::Error Keeper::RemoveDelegation(const Context& ctx, const st::Delegation& d) const {
  auto addrs = PairBytes(d.DelegatorAddress, d.ValidatorAddress);
  if (!addrs) return addrs.error();
  const auto& [del, val] = *addrs;
  // The hook runs while the record and its index entry are still stored, so it can read the
  // delegation that is about to go. If it fails, neither is deleted.
  if (auto err = Hooks().BeforeDelegationRemoved(ctx, del, val)) return err;
  auto store = Store(ctx);
  if (auto err = store->Delete(st::GetDelegationKey(del, val))) return err;
  return store->Delete(st::GetDelegationsByValPrefixKey(val) + del);
}

errors::Error Keeper::IterateAllDelegations(const Context& ctx,
                                            const std::function<bool(const st::Delegation&)>& cb) const {
  return internal::Walk(
      *Store(ctx), st::DelegationKey,
      [&](BytesView bz) -> errors::Result<st::Delegation> { return st::MustUnmarshalDelegation(cdc_, bz); }, cb);
}

errors::Result<std::vector<st::Delegation>> Keeper::GetAllDelegations(const Context& ctx) const {
  std::vector<st::Delegation> out;
  if (auto err = IterateAllDelegations(ctx, [&](const st::Delegation& d) {
        out.push_back(d);
        // False means go on, so the walk covers the whole prefix; GetDelegatorDelegations returns
        // true to stop.
        return false;
      })) {
    return errors::Fail(err);
  }
  return out;
}

// Unlike GetAllDelegations, which drops what it gathered when the walk fails, this hands back the
// delegations read so far beside the error. A caller has to look at the error before taking the
// list as complete.
std::pair<std::vector<st::Delegation>, errors::Error> Keeper::GetAllSDKDelegations(const Context& ctx) const {
  std::vector<st::Delegation> out;
  auto err = internal::Walk(
      *Store(ctx), st::DelegationKey, [&](BytesView bz) { return st::UnmarshalDelegation(cdc_, bz); },
      [&](const st::Delegation& d) {
        out.push_back(d);
        return false;
      });
  return {std::move(out), err};
}

errors::Error Keeper::IterateDelegatorDelegations(const Context& ctx, BytesView del,
                                                  const std::function<bool(const st::Delegation&)>& cb) const {
  return internal::Walk(
      *Store(ctx), st::GetDelegationsKey(del), [&](BytesView bz) { return st::UnmarshalDelegation(cdc_, bz); }, cb);
}

// The number given to the callback is the position in this walk, starting at 0. It is not stored,
// so it may differ between calls once delegations come or go.
errors::Error Keeper::IterateDelegations(const Context& ctx, BytesView del,
                                         const std::function<bool(int64_t, const st::DelegationI&)>& cb) const {
  int64_t i = 0;
  return IterateDelegatorDelegations(ctx, del, [&](const st::Delegation& d) { return cb(i++, d); });
}

errors::Result<std::vector<st::Delegation>> Keeper::GetDelegatorDelegations(const Context& ctx, BytesView del,
                                                                            uint16_t max) const {
  std::vector<st::Delegation> out;
  // Needed because the callback adds a record before it compares: without this return a max of 0
  // would still yield one. With max 2 the first record gives 1 >= 2, go on, and the second 2 >= 2,
  // stop.
  if (max == 0) return out;
  if (auto err = IterateDelegatorDelegations(ctx, del, [&](const st::Delegation& d) {
        out.push_back(d);
        return out.size() >= max;
      })) {
    return errors::Fail(err);
  }
  return out;
}

std::pair<std::vector<st::Delegation>, errors::Error> Keeper::GetValidatorDelegations(const Context& ctx,
                                                                                      BytesView val) const {
  std::vector<st::Delegation> out;
  auto store = Store(ctx);
  auto it = PrefixIterator(*store, st::GetDelegationsByValPrefixKey(val));
  if (!it) return {std::move(out), it.error()};
  for (; (*it)->Valid(); (*it)->Next()) {
    auto pair = st::ParseDelegationsByValKey((*it)->Key());
    if (!pair) return {std::move(out), pair.error()};
    // The index key parses as validator first, delegator second, the reverse of the primary key's
    // arguments, hence the swap.
    auto got = store->Get(st::GetDelegationKey(pair->second, pair->first));
    if (!got) return {std::move(out), got.error()};
    // An index entry without its record breaks the pairing kept by WriteDelegation, so it ends the
    // listing with an error instead of being skipped.
    if (!*got) return {std::move(out), st::ErrNoDelegation};
    auto d = st::UnmarshalDelegation(cdc_, **got);
    if (!d) return {std::move(out), d.error()};
    out.push_back(std::move(*d));
  }
  return {std::move(out), {}};
}

errors::Result<Int> Keeper::GetDelegatorBonded(const Context& ctx, BytesView del) const {
  LegacyDec bonded = math::LegacyZeroDec();
  auto err = IterateDelegatorDelegations(ctx, del, [&](const st::Delegation& d) {
    auto val = ValBytes(d.ValidatorAddress);
    // The callback can only answer stop or go on, so an address that does not parse leaves it as a
    // panic.
    if (!val) throw errors::Panic(val.error());
    // A delegation to a validator that is gone counts nothing.
    auto v = GetValidator(ctx, *val);
    if (v) bonded.AddMut(v->TokensFromSharesTruncated(d.Shares));
    return false;
  });
  if (err) return errors::Fail(err);
  // Fractions are summed first and rounded once. Three delegations worth 0.4 tokens each add up to
  // 1.2 and give 1, where rounding each alone would give 0.
  return bonded.RoundInt();
}

}  // namespace framework::x::staking::keeper
