// Consensus-key rotation records: the gate, marker, evidence-expiry, lock
// and apply-queue entries one by one, recording a rotation, and the lookup
// of a validator by an address it rotated away from.
//
// Store entries: 0x91 gate (maturity time, operator), 0x92 marker
// (operator), 0x93 lock (consensus address → kind · LP(operator)), 0x94
// apply queue (apply height, operator → the new key packed), 0x95 evidence
// expiry (expiry time, old consensus address → ConsKeyEvidenceExpiry).
#include <algorithm>
#include <map>

#include "framework/codec/proto_codec.h"
#include "framework/crypto/keys/keys.h"
#include "framework/errors/panic.h"
#include "framework/store/types/validate.h"
#include "framework/x/staking/keeper/cons_rotation.h"
#include "framework/x/staking/keeper/keeper.h"
#include "framework/x/staking/keeper/store_util.h"
#include "framework/x/staking/types/errors.h"
#include "framework/x/staking/types/keys.h"
#include "framework/x/staking/types/time_proto.h"

namespace framework::x::staking::keeper {

namespace rotation {

// The value holds the key packed with its type, as SetConsKeyRotationWithExpirations wrote it. The
// cast gives null for an empty slot as well as for an object of another type, so both end as an
// error and a successful result holds a key.
errors::Result<st::PubKeyPtr> DecodeKey(const codec::ProtoCodec& cdc, BytesView bytes) {
  std::shared_ptr<const codec::types::CachedValue> slot;
  if (auto err = cdc.UnmarshalInterface(bytes, crypto::keys::PubKeyInterface(), &slot)) return errors::Fail(err);
  auto key = std::dynamic_pointer_cast<const framework::types::PubKey>(slot);
  if (key == nullptr) return errors::Fail(errors::New("apply queue entry does not hold a public key"));
  return st::PubKeyPtr(std::move(key));
}

// Callers pass the finished walk's result as the argument, so the iterator is closed after a
// failed walk too.
errors::Error Closed(::core::store::Iterator& it, errors::Error err) {
  auto closed = it.Close();
  if (!closed) return err;
  if (!err) return closed;
  return errors::Join({std::move(err), std::move(closed)});
}

errors::Result<std::unique_ptr<::core::store::Iterator>> WalkUpTo(::core::store::KVStore& store, BytesView prefix,
                                                                  BytesView upto) {
  // The end bound is the first key past everything starting with prefix and upto, which makes the
  // walk inclusive. With upto the eight bytes of height 12, the bound is the prefix followed by
  // 13, so entries of height 12 are walked whatever their operator.
  const core::OptBytes end = store::types::PrefixEndBytes(Bytes(prefix) + Bytes(upto));
  const core::OptView end_view = end ? core::OptView(BytesView(*end)) : core::OptView();
  return store.Iterator(prefix, end_view);
}

}  // namespace rotation

using rotation::KeyMessage;


// An address has one lock entry, and a later call replaces its kind. ApplyConsKeyRotation relies
// on this to turn PendingOld into RotatedFrom.
errors::Error Keeper::SetRotationLockedConsAddr(const Context& ctx, BytesView cons_addr, BytesView operator_addr,
                                                st::ConsAddrLockType kind) const {
  return Store(ctx)->Set(st::GetRotationLockedConsAddrIndexKey(cons_addr),
                         st::RotationLockedConsAddrIndexValue(kind, operator_addr));
}

// The marker is removed together with its gate by PruneMaturedConsKeyRotations, so the answer
// changes when that pruning runs, not at the maturity time itself.
errors::Result<bool> Keeper::HasConsKeyRotationInUnbondingWindow(const Context& ctx, BytesView operator_addr) const {
  return Store(ctx)->Has(st::GetValidatorConsKeyRotationKey(operator_addr));
}

errors::Result<bool> Keeper::IsConsAddrLockedByRotation(const Context& ctx, BytesView cons_addr) const {
  return Store(ctx)->Has(st::GetRotationLockedConsAddrIndexKey(cons_addr));
}

// An address without a lock is a success with a default RotationLock, so check Found before using
// Kind or OperatorAddr.
errors::Result<Keeper::RotationLock> Keeper::GetRotationLockedConsAddr(const Context& ctx, BytesView cons_addr) const {
  auto got = Store(ctx)->Get(st::GetRotationLockedConsAddrIndexKey(cons_addr));
  if (!got) return errors::Fail(got.error());
  if (!*got) return RotationLock{};
  auto parsed = st::ParseRotationLockedConsAddrIndexValue(**got);
  if (!parsed) return errors::Fail(parsed.error());
  return RotationLock{parsed->first, std::move(parsed->second), true};
}

errors::Result<bool> Keeper::HasConsKeyRotationQueueEntry(const Context& ctx, const core::Time& maturity,
                                                          BytesView operator_addr) const {
  return Store(ctx)->Has(st::GetConsKeyRotationQueueKey(maturity, operator_addr));
}

errors::Result<bool> Keeper::HasConsKeyRotationApplyQueueEntry(const Context& ctx, int64_t apply_height,
                                                               BytesView operator_addr) const {
  return Store(ctx)->Has(st::GetConsKeyRotationApplyQueueKey(apply_height, operator_addr));
}

// PendingConsKeyRotationUpdates subtracts the same 2 to find the block that announces the key, so
// the two must change together. A rotation recorded in block 10 is announced in block 10 and
// applied in block 12.
int64_t rotationApplyHeight(const Context& ctx) { return ctx.BlockHeight() + 2; }

errors::Result<core::Time> Keeper::RotationMaturityTime(const Context& ctx) const {
  auto unbonding = UnbondingTime(ctx);
  if (!unbonding) return errors::Fail(unbonding.error());
  return internal::AddNanos(ctx.BlockTime(), *unbonding);
}

// The old address stays reserved for the longer of the unbonding time and the maximum evidence
// age. The height bound counts from the apply height: in block 10 with a maximum age of 100 blocks
// it is 10 + 2 + 100 = 112. Without evidence parameters it stays 0, which the pruning reads as no
// height bound.
errors::Result<st::ConsKeyEvidenceExpiry> Keeper::RotationEvidenceExpiry(const Context& ctx,
                                                                         BytesView operator_addr) const {
  auto unbonding = UnbondingTime(ctx);
  if (!unbonding) return errors::Fail(unbonding.error());
  int64_t window = *unbonding;
  int64_t height = 0;
  if (const auto& params = ctx.ConsensusParams(); params != nullptr && params->has_evidence()) {
    const auto& ev = params->evidence();
    const int64_t age = ev.max_age_duration().seconds() * 1'000'000'000 + ev.max_age_duration().nanos();
    window = std::max(window, age);
    height = rotationApplyHeight(ctx) + ev.max_age_num_blocks();
  }
  st::ConsKeyEvidenceExpiry rec;
  rec.set_validator_address(Bytes(operator_addr));
  st::TimeToProto(internal::AddNanos(ctx.BlockTime(), window), rec.mutable_expiry_time());
  rec.set_expiry_height(height);
  return rec;
}

// Nothing is undone here when a write fails: the entries written before it stay in the store of
// `ctx`.
errors::Error Keeper::SetConsKeyRotationWithExpirations(const Context& ctx, BytesView operator_addr,
                                                        const st::PubKeyPtr& old_key, const st::PubKeyPtr& new_key,
                                                        const core::Time& maturity,
                                                        const st::ConsKeyEvidenceExpiry& expiry) const {
  auto store = Store(ctx);
  // Gate and marker belong together. The gate sorts by time so that pruning can find it, and
  // pruning builds the marker's key from the operator in the gate's key.
  if (auto err = store->Set(st::GetConsKeyRotationQueueKey(maturity, operator_addr), "")) return err;
  if (auto err = store->Set(st::GetValidatorConsKeyRotationKey(operator_addr), "")) return err;
  const Bytes old_addr = old_key->Address();
  if (auto err = internal::WriteMsg(
          *store, cdc_, st::GetConsKeyEvidenceExpiryQueueKey(st::TimeFromProto(expiry.expiry_time()), old_addr),
          expiry)) {
    return err;
  }
  // Both addresses are locked while the rotation waits. Applying it turns the old address's lock
  // into RotatedFrom and deletes the new one's.
  if (auto err = SetRotationLockedConsAddr(ctx, old_addr, operator_addr, st::ConsAddrLockType::PendingOld)) return err;
  if (auto err = SetRotationLockedConsAddr(ctx, new_key->Address(), operator_addr, st::ConsAddrLockType::PendingNew)) {
    return err;
  }
  auto encoded = cdc_.MarshalInterface(KeyMessage(new_key));
  if (!encoded) return encoded.error();
  return store->Set(st::GetConsKeyRotationApplyQueueKey(rotationApplyHeight(ctx), operator_addr), *encoded);
}

errors::Error Keeper::SetConsKeyRotation(const Context& ctx, BytesView operator_addr, const st::PubKeyPtr& old_key,
                                         const st::PubKeyPtr& new_key) const {
  // Both times are worked out before the first write, so a failure to read the unbonding time
  // leaves the store untouched.
  auto maturity = RotationMaturityTime(ctx);
  if (!maturity) return maturity.error();
  auto expiry = RotationEvidenceExpiry(ctx, operator_addr);
  if (!expiry) return expiry.error();
  return SetConsKeyRotationWithExpirations(ctx, operator_addr, old_key, new_key, *maturity, *expiry);
}

errors::Result<Bytes> Keeper::validatorConsAddr(const Context& ctx, BytesView operator_addr) const {
  auto v = GetValidator(ctx, operator_addr);
  if (!v) {
    // An unknown validator is a success with empty bytes, so callers must tell an empty address
    // from a real one.
    if (errors::Is(v.error(), st::ErrNoValidatorFound)) return Bytes();
    return errors::Fail(v.error());
  }
  return v->GetConsAddr();
}

errors::Result<st::Validator> Keeper::ValidatorByHistoricalConsAddr(const Context& ctx, BytesView cons_addr) const {
  auto lock = GetRotationLockedConsAddr(ctx, cons_addr);
  if (!lock) return errors::Fail(lock.error());
  // Pending locks do not resolve: until the apply step the record still has its old key, and the
  // new address is not yet in use. A RotatedFrom address resolves until pruning deletes its lock.
  if (!lock->Found || lock->Kind != st::ConsAddrLockType::RotatedFrom) return errors::Fail(st::ErrNoValidatorFound);
  return GetValidator(ctx, lock->OperatorAddr);
}

}  // namespace framework::x::staking::keeper
