// Unbonding ids: the counter under 0x37, and for each id the key of the
// record that owns it (0x38) and the kind of that record (0x39).
#include "framework/x/staking/keeper/keeper.h"
#include "framework/x/staking/types/keys.h"

namespace framework::x::staking::keeper {

namespace {

Bytes IndexKey(uint64_t id) { return Bytes(st::UnbondingIndexKey) + st::BE64(id); }
Bytes TypeKey(uint64_t id) { return Bytes(st::UnbondingTypeKey) + st::BE64(id); }

errors::Error Index(::core::store::KVStore& store, uint64_t id, BytesView record_key, st::UnbondingType type) {
  if (auto err = store.Set(IndexKey(id), record_key)) return err;
  return store.Set(TypeKey(id), st::BE64(static_cast<uint64_t>(type)));
}

}  // namespace

errors::Result<uint64_t> Keeper::IncrementUnbondingID(const Context& ctx) const {
  auto store = Store(ctx);
  auto got = store->Get(st::UnbondingIDKey);
  if (!got) return errors::Fail(got.error());
  uint64_t id = 0;
  if (*got) {
    if ((*got)->size() != 8) return errors::Fail(errors::New("unbonding id counter is not 8 bytes"));
    for (unsigned char c : **got) id = (id << 8) | c;
  }
  ++id;
  if (auto err = store->Set(st::UnbondingIDKey, st::BE64(id))) return errors::Fail(err);
  return id;
}

errors::Error Keeper::SetUnbondingDelegationByUnbondingID(const Context& ctx, const UnbondingDelegation& ubd,
                                                          uint64_t id) const {
  auto addrs = PairBytes(ubd.DelegatorAddress, ubd.ValidatorAddress);
  if (!addrs) return addrs.error();
  return Index(*Store(ctx), id, st::GetUBDKey(addrs->first, addrs->second), st::UnbondingType::UnbondingDelegation);
}

errors::Error Keeper::SetRedelegationByUnbondingID(const Context& ctx, const Redelegation& red, uint64_t id) const {
  auto addrs = TripletBytes(red);
  if (!addrs) return addrs.error();
  const auto& [del, src, dst] = *addrs;
  return Index(*Store(ctx), id, st::GetREDKey(del, src, dst), st::UnbondingType::Redelegation);
}

errors::Error Keeper::SetValidatorByUnbondingID(const Context& ctx, const st::Validator& v, uint64_t id) const {
  auto op = ValBytes(*v.OperatorAddress);
  if (!op) return op.error();
  return Index(*Store(ctx), id, st::GetValidatorKey(*op), st::UnbondingType::ValidatorUnbonding);
}

errors::Error Keeper::DeleteUnbondingIndex(const Context& ctx, uint64_t id) const {
  return Store(ctx)->Delete(IndexKey(id));
}

}  // namespace framework::x::staking::keeper
