// Unbonding ids: the counter under 0x37, and for each id the key of the
// record that owns it (0x38) and the kind of that record (0x39); holds on
// the operations they name and their release.
#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/x/staking/keeper/keeper.h"
#include "framework/x/staking/types/errors.h"
#include "framework/x/staking/types/keys.h"

namespace framework::x::staking::keeper {

namespace {

// The id follows the prefix as 8 big-endian bytes, so keys under it have one width and sort by id:
// id 258 ends in the bytes 01 02.
Bytes IndexKey(uint64_t id) { return Bytes(st::UnbondingIndexKey) + st::BE64(id); }
Bytes TypeKey(uint64_t id) { return Bytes(st::UnbondingTypeKey) + st::BE64(id); }

// The first 8 bytes big-endian. Only the keeper writes these values, always
// 8 bytes: a shorter one is a broken store.
uint64_t StoredU64(BytesView b, std::string_view what) {
  // A longer value passes and only its first 8 bytes are read. A shorter one panics instead of
  // returning an error, so callers have no failure to handle here.
  if (b.size() < 8) throw errors::Panic(fmt::format("stored {} is {} bytes, expected 8", what, b.size()));
  uint64_t n = 0;
  // Each step shifts what was read up one byte: the bytes 01 02 at the end give 1, then 1 * 256 +
  // 2 = 258. The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended and
  // filling the upper bits with ones.
  for (size_t i = 0; i < 8; ++i) n = (n << 8) | static_cast<unsigned char>(b[i]);
  return n;
}

// The store key the id points at, or `not_found` when it has no index
// entry.
errors::Result<Bytes> RecordKey(::core::store::KVStore& store, uint64_t id, const errors::Error& not_found) {
  // Get answers on two levels: the result carries a store failure, the optional inside it says
  // whether the key exists. A store failure is passed on unchanged and only absence becomes
  // `not_found`.
  auto key = store.Get(IndexKey(id));
  if (!key) return errors::Fail(key.error());
  if (!*key) return errors::Fail(not_found);
  return std::move(**key);
}

// The record the id points at decoded with `decode`; `not_found` for a
// missing index entry or record.
template <class Decode>
auto RecordByID(::core::store::KVStore& store, uint64_t id, const errors::Error& not_found, Decode&& decode)
    -> decltype(decode(BytesView())) {
  // Two reads are needed, id to record key and then key to record, since the index holds no copy
  // of the record. That way a record can change without its index entries being touched.
  auto key = RecordKey(store, id, not_found);
  if (!key) return errors::Fail(key.error());
  // No record can be stored under an empty key, and the store refuses to
  // look one up.
  if (key->empty()) return errors::Fail(not_found);
  auto value = store.Get(*key);
  if (!value) return errors::Fail(value.error());
  if (!*value) return errors::Fail(not_found);
  // A decode failure reaches the caller as it is, so a damaged record is not mistaken for a
  // missing one.
  return decode(**value);
}

// The position of the entry carrying `id`, or -1.
template <class Entries>
int64_t EntryIndex(const Entries& entries, uint64_t id) {
  // One record can hold several entries and the index names only the record, so the entry itself
  // has to be searched for. A caller must handle -1: the index may lead to a record in which no
  // entry carries the id.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].UnbondingId == id) return static_cast<int64_t>(i);
  }
  return -1;
}

// The count is printed as found, so a stored -3 shows up as "got -3". Wrapping keeps the code of
// the underlying error, by which callers can recognise it.
errors::Error NotHeld(std::string_view what, const std::string& id, int64_t count) {
  return errors::Wrap(st::ErrUnbondingOnHoldRefCountNegative,
                      fmt::format("{}({}), expecting UnbondingOnHoldRefCount > 0, got {}", what, id, count));
}

}  // namespace

// An absent counter reads as 0, so the first id handed out is 1. The new value is stored before it
// is returned, and an id counts as used even if the caller never indexes it.
errors::Result<uint64_t> Keeper::IncrementUnbondingID(const Context& ctx) const {
  auto store = Store(ctx);
  auto got = store->Get(st::UnbondingIDKey);
  if (!got) return errors::Fail(got.error());
  uint64_t id = *got ? StoredU64(**got, "unbonding id counter") : 0;
  ++id;
  if (auto err = store->Set(st::UnbondingIDKey, st::BE64(id))) return errors::Fail(err);
  return id;
}

// The number is stored without checking that it names a known type. ByType turns an unknown one
// away when a hold or a release is tried.
errors::Error Keeper::SetUnbondingType(const Context& ctx, uint64_t id, st::UnbondingType type) const {
  return Store(ctx)->Set(TypeKey(id), st::BE64(static_cast<uint64_t>(type)));
}

errors::Result<st::UnbondingType> Keeper::GetUnbondingType(const Context& ctx, uint64_t id) const {
  auto got = Store(ctx)->Get(TypeKey(id));
  if (!got) return errors::Fail(got.error());
  if (!*got) return errors::Fail(st::ErrNoUnbondingType);
  // The cast accepts whatever number was stored, so a caller that switches on the result needs a
  // path for values outside the enum.
  return static_cast<st::UnbondingType>(StoredU64(**got, "unbonding type"));
}

// Both addresses are decoded before the first write, so an address text that does not decode
// leaves neither an index nor a type entry. Whether the record is stored, or has an entry with
// this id, is not checked: the caller must see to that.
errors::Error Keeper::SetUnbondingDelegationByUnbondingID(const Context& ctx, const UnbondingDelegation& ubd,
                                                          uint64_t id) const {
  auto addrs = PairBytes(ubd.DelegatorAddress, ubd.ValidatorAddress);
  if (!addrs) return addrs.error();
  if (auto err = Store(ctx)->Set(IndexKey(id), st::GetUBDKey(addrs->first, addrs->second))) return err;
  return SetUnbondingType(ctx, id, st::UnbondingType::UnbondingDelegation);
}

// Like the delegation variant, but the key takes three addresses in the order delegator, source
// validator, destination validator. Swapping the last two would point the id at a different
// record.
errors::Error Keeper::SetRedelegationByUnbondingID(const Context& ctx, const Redelegation& red, uint64_t id) const {
  auto addrs = TripletBytes(red);
  if (!addrs) return addrs.error();
  const auto& [del, src, dst] = *addrs;
  if (auto err = Store(ctx)->Set(IndexKey(id), st::GetREDKey(del, src, dst))) return err;
  return SetUnbondingType(ctx, id, st::UnbondingType::Redelegation);
}

// The operator address is dereferenced without a check, so it must be set. The id then points at
// the validator's main record and not at anything specific to one unbonding.
errors::Error Keeper::SetValidatorByUnbondingID(const Context& ctx, const st::Validator& v, uint64_t id) const {
  auto op = ValBytes(*v.OperatorAddress);
  if (!op) return op.error();
  if (auto err = Store(ctx)->Set(IndexKey(id), st::GetValidatorKey(*op))) return err;
  return SetUnbondingType(ctx, id, st::UnbondingType::ValidatorUnbonding);
}

// The id's type is not consulted here: the caller must already know which kind it asks for, as
// ByType does. The whole record comes back, and the entry with the id still has to be picked out.
errors::Result<UnbondingDelegation> Keeper::GetUnbondingDelegationByUnbondingID(const Context& ctx,
                                                                                uint64_t id) const {
  return RecordByID(*Store(ctx), id, st::ErrNoUnbondingDelegation,
                    [&](BytesView bz) { return st::UnmarshalUBD(cdc_, bz); });
}

errors::Result<Redelegation> Keeper::GetRedelegationByUnbondingID(const Context& ctx, uint64_t id) const {
  return RecordByID(*Store(ctx), id, st::ErrNoRedelegation, [&](BytesView bz) { return st::UnmarshalRED(cdc_, bz); });
}

errors::Result<st::Validator> Keeper::GetValidatorByUnbondingID(const Context& ctx, uint64_t id) const {
  return RecordByID(*Store(ctx), id, st::ErrNoValidatorFound, [&](BytesView bz) { return DecodeValidator(bz); });
}

// Only the pointer goes. The type entry stays, so GetUnbondingType still answers for a finished id
// while the lookups by id report their not-found error.
errors::Error Keeper::DeleteUnbondingIndex(const Context& ctx, uint64_t id) const {
  return Store(ctx)->Delete(IndexKey(id));
}

// ---- holds ----

namespace {

using Half = errors::Error (Keeper::*)(const Context&, uint64_t) const;

// The half of an operation that the id's type names.
errors::Error ByType(const Keeper& k, const Context& ctx, uint64_t id, Half ubd, Half red, Half val) {
  // The type is read first because the three record kinds decode differently and count holds in
  // different places. An id without a type ends here, before its index is looked at.
  auto type = k.GetUnbondingType(ctx, id);
  if (!type) return type.error();
  switch (*type) {
    case st::UnbondingType::UnbondingDelegation:
      return (k.*ubd)(ctx, id);
    case st::UnbondingType::Redelegation:
      return (k.*red)(ctx, id);
    case st::UnbondingType::ValidatorUnbonding:
      return (k.*val)(ctx, id);
  }
  // Reached when the stored number matches none of the cases, which is possible because types are
  // stored unchecked.
  return st::ErrUnbondingNotFound;
}

}  // namespace

// Holds add up: an id held twice needs two calls of UnbondingCanComplete before it can finish.
errors::Error Keeper::PutUnbondingOnHold(const Context& ctx, uint64_t id) const {
  return ByType(*this, ctx, id, &Keeper::putUnbondingDelegationEntryOnHold, &Keeper::putRedelegationEntryOnHold,
                &Keeper::putValidatorOnHold);
}

errors::Error Keeper::UnbondingCanComplete(const Context& ctx, uint64_t id) const {
  return ByType(*this, ctx, id, &Keeper::unbondingDelegationEntryCanComplete, &Keeper::redelegationEntryCanComplete,
                &Keeper::validatorUnbondingCanComplete);
}

// Reads the whole record, changes the count of one entry in the copy and writes the whole record
// back. Maturity is not looked at, so an entry that is already due can still be held while it
// exists.
errors::Error Keeper::putUnbondingDelegationEntryOnHold(const Context& ctx, uint64_t id) const {
  auto ubd = GetUnbondingDelegationByUnbondingID(ctx, id);
  if (!ubd) return ubd.error();
  const int64_t i = EntryIndex(ubd->Entries, id);
  if (i < 0) return st::ErrNoUnbondingDelegation;
  ++ubd->Entries[i].UnbondingOnHoldRefCount;
  return SetUnbondingDelegation(ctx, *ubd);
}

errors::Error Keeper::putRedelegationEntryOnHold(const Context& ctx, uint64_t id) const {
  auto red = GetRedelegationByUnbondingID(ctx, id);
  if (!red) return red.error();
  const int64_t i = EntryIndex(red->Entries, id);
  if (i < 0) return st::ErrNoRedelegation;
  ++red->Entries[i].UnbondingOnHoldRefCount;
  return SetRedelegation(ctx, *red);
}

// The count belongs to the validator, not to the id. If a validator has several unbonding ids, a
// hold through one of them holds up its unbonding as a whole.
errors::Error Keeper::putValidatorOnHold(const Context& ctx, uint64_t id) const {
  auto v = GetValidatorByUnbondingID(ctx, id);
  if (!v) return v.error();
  ++v->UnbondingOnHoldRefCount;
  return SetValidator(ctx, *v);
}

// Releases one hold, and completes the entry on the spot if that was the last hold and its time
// has passed. With a count of 2, the first call stores 1 and the second pays out.
errors::Error Keeper::unbondingDelegationEntryCanComplete(const Context& ctx, uint64_t id) const {
  auto ubd = GetUnbondingDelegationByUnbondingID(ctx, id);
  if (!ubd) return ubd.error();
  const int64_t i = EntryIndex(ubd->Entries, id);
  if (i < 0) return st::ErrNoUnbondingDelegation;
  auto& entry = ubd->Entries[i];
  // Checked before anything changes, so a release without a hold writes nothing and the count is
  // not taken below zero.
  if (entry.UnbondingOnHoldRefCount <= 0) {
    return NotHeld("undelegation unbondingID", std::to_string(id), entry.UnbondingOnHoldRefCount);
  }
  --entry.UnbondingOnHoldRefCount;
  // Both conditions are needed. If the last hold goes before the entry matures, the entry is
  // stored with a count of 0 and waits for the ordinary completion.
  if (entry.UnbondingOnHoldRefCount == 0 && entry.IsMature(ctx.BlockTime())) {
    auto del = AccBytes(ubd->DelegatorAddress);
    if (!del) return del.error();
    auto denom = BondDenom(ctx);
    if (!denom) return denom.error();
    // An entry can be left with a zero balance. It still has to be removed, only the transfer is
    // skipped.
    if (!entry.Balance.IsZero()) {
      if (auto err = bankKeeper_->UndelegateCoinsFromModuleToAccount(ctx, NotBondedPoolName, AccAddress(*del),
                                                                     Coins{Coin{*denom, entry.Balance}})) {
        return err;
      }
    }
    // `entry` refers into Entries and must not be used after this, which is why the payment comes
    // first.
    ubd->RemoveEntry(i);
    if (auto err = DeleteUnbondingIndex(ctx, id)) return err;
  }
  // A record whose last entry was completed is deleted instead of being stored empty. In the other
  // cases this write is what makes the lowered count last.
  if (!ubd->Entries.empty()) return SetUnbondingDelegation(ctx, *ubd);
  return RemoveUnbondingDelegation(ctx, *ubd);
}

// Follows the same steps as the delegation release, with its own errors and record functions.
errors::Error Keeper::redelegationEntryCanComplete(const Context& ctx, uint64_t id) const {
  auto red = GetRedelegationByUnbondingID(ctx, id);
  if (!red) return red.error();
  const int64_t i = EntryIndex(red->Entries, id);
  if (i < 0) return st::ErrNoRedelegation;
  auto& entry = red->Entries[i];
  if (entry.UnbondingOnHoldRefCount <= 0) {
    return NotHeld("redelegation unbondingID", std::to_string(id), entry.UnbondingOnHoldRefCount);
  }
  --entry.UnbondingOnHoldRefCount;
  // A redelegated balance already sits with the destination: nothing moves.
  if (entry.UnbondingOnHoldRefCount == 0 && entry.IsMature(ctx.BlockTime())) {
    red->RemoveEntry(i);
    if (auto err = DeleteUnbondingIndex(ctx, id)) return err;
  }
  if (!red->Entries.empty()) return SetRedelegation(ctx, *red);
  return RemoveRedelegation(ctx, *red);
}

// Only the count changes, even when the unbonding time has passed. The validator remains in the
// unbonding queue, and UnbondAllMatureValidators completes it once it finds the count at 0.
errors::Error Keeper::validatorUnbondingCanComplete(const Context& ctx, uint64_t id) const {
  auto v = GetValidatorByUnbondingID(ctx, id);
  if (!v) return v.error();
  if (v->UnbondingOnHoldRefCount < 1) return NotHeld("val", *v->OperatorAddress, v->UnbondingOnHoldRefCount);
  --v->UnbondingOnHoldRefCount;
  return SetValidator(ctx, *v);
}

}  // namespace framework::x::staking::keeper
