// Consensus-key rotation as genesis and the end block need it: the import
// and export of pending rotations and of the reservations past rotations
// left behind, the view of pending keys, and the pruning of what matured.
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

errors::Result<st::PubKeyPtr> DecodeKey(const codec::ProtoCodec& cdc, BytesView bytes) {
  std::shared_ptr<const codec::types::CachedValue> slot;
  if (auto err = cdc.UnmarshalInterface(bytes, crypto::keys::PubKeyInterface(), &slot)) return errors::Fail(err);
  auto key = std::dynamic_pointer_cast<const framework::types::PubKey>(slot);
  if (key == nullptr) return errors::Fail(errors::New("apply queue entry does not hold a public key"));
  return st::PubKeyPtr(std::move(key));
}

errors::Error Closed(::core::store::Iterator& it, errors::Error err) {
  auto closed = it.Close();
  if (!closed) return err;
  if (!err) return closed;
  return errors::Join({std::move(err), std::move(closed)});
}

errors::Result<std::unique_ptr<::core::store::Iterator>> WalkUpTo(::core::store::KVStore& store, BytesView prefix,
                                                                  BytesView upto) {
  const core::OptBytes end = store::types::PrefixEndBytes(Bytes(prefix) + Bytes(upto));
  const core::OptView end_view = end ? core::OptView(BytesView(*end)) : core::OptView();
  return store.Iterator(prefix, end_view);
}

}  // namespace rotation

namespace {

using rotation::Closed;
using rotation::DecodeKey;
using rotation::KeyMessage;
using rotation::WalkUpTo;

// Every apply-queue entry in key order (apply height, then operator) as
// (height, operator bytes, new key) to `fn`; a parse or decode error, or
// `fn`'s, ends the walk.
template <class F>
errors::Error ForEachApplyQueueEntry(::core::store::KVStore& store, const codec::ProtoCodec& cdc, F&& fn) {
  auto it = PrefixIterator(store, st::ConsKeyRotationApplyQueueKey);
  if (!it) return it.error();
  auto walk = [&]() -> errors::Error {
    for (; (*it)->Valid(); (*it)->Next()) {
      auto parsed = st::ParseConsKeyRotationApplyQueueKey((*it)->Key());
      if (!parsed) return parsed.error();
      auto key = DecodeKey(cdc, *(*it)->Value());
      if (!key) return key.error();
      if (auto err = fn(parsed->first, BytesView(parsed->second), std::move(*key))) return err;
    }
    return {};
  };
  return Closed(**it, walk());
}

}  // namespace

errors::Error Keeper::SetRotationLockedConsAddr(const Context& ctx, BytesView cons_addr, BytesView operator_addr,
                                                st::ConsAddrLockType kind) const {
  return Store(ctx)->Set(st::GetRotationLockedConsAddrIndexKey(cons_addr),
                         st::RotationLockedConsAddrIndexValue(kind, operator_addr));
}

errors::Result<bool> Keeper::HasConsKeyRotationInUnbondingWindow(const Context& ctx, BytesView operator_addr) const {
  return Store(ctx)->Has(st::GetValidatorConsKeyRotationKey(operator_addr));
}

errors::Result<bool> Keeper::IsConsAddrLockedByRotation(const Context& ctx, BytesView cons_addr) const {
  return Store(ctx)->Has(st::GetRotationLockedConsAddrIndexKey(cons_addr));
}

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

int64_t rotationApplyHeight(const Context& ctx) { return ctx.BlockHeight() + 2; }

errors::Result<core::Time> Keeper::RotationMaturityTime(const Context& ctx) const {
  auto unbonding = UnbondingTime(ctx);
  if (!unbonding) return errors::Fail(unbonding.error());
  return internal::AddNanos(ctx.BlockTime(), *unbonding);
}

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

errors::Error Keeper::SetConsKeyRotationWithExpirations(const Context& ctx, BytesView operator_addr,
                                                        const st::PubKeyPtr& old_key, const st::PubKeyPtr& new_key,
                                                        const core::Time& maturity,
                                                        const st::ConsKeyEvidenceExpiry& expiry) const {
  auto store = Store(ctx);
  if (auto err = store->Set(st::GetConsKeyRotationQueueKey(maturity, operator_addr), "")) return err;
  if (auto err = store->Set(st::GetValidatorConsKeyRotationKey(operator_addr), "")) return err;
  const Bytes old_addr = old_key->Address();
  if (auto err = internal::WriteMsg(
          *store, cdc_, st::GetConsKeyEvidenceExpiryQueueKey(st::TimeFromProto(expiry.expiry_time()), old_addr),
          expiry)) {
    return err;
  }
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
  auto maturity = RotationMaturityTime(ctx);
  if (!maturity) return maturity.error();
  auto expiry = RotationEvidenceExpiry(ctx, operator_addr);
  if (!expiry) return expiry.error();
  return SetConsKeyRotationWithExpirations(ctx, operator_addr, old_key, new_key, *maturity, *expiry);
}

errors::Result<Bytes> Keeper::validatorConsAddr(const Context& ctx, BytesView operator_addr) const {
  auto v = GetValidator(ctx, operator_addr);
  if (!v) {
    if (errors::Is(v.error(), st::ErrNoValidatorFound)) return Bytes();
    return errors::Fail(v.error());
  }
  return v->GetConsAddr();
}

errors::Result<st::Validator> Keeper::ValidatorByHistoricalConsAddr(const Context& ctx, BytesView cons_addr) const {
  auto lock = GetRotationLockedConsAddr(ctx, cons_addr);
  if (!lock) return errors::Fail(lock.error());
  if (!lock->Found || lock->Kind != st::ConsAddrLockType::RotatedFrom) return errors::Fail(st::ErrNoValidatorFound);
  return GetValidator(ctx, lock->OperatorAddr);
}

errors::Error Keeper::ImportConsKeyRotations(const Context& ctx,
                                             const std::vector<st::ConsensusKeyRotationHistory>& history,
                                             const std::vector<st::PendingConsensusKeyRotation>& pending) const {
  auto store = Store(ctx);
  // Operators with a pending rotation → their live consensus address
  // (empty for an operator without a validator record).
  std::map<Bytes, Bytes> live;
  for (const auto& p : pending) {
    auto op = ValBytes(p.validator_address());
    if (!op) return op.error();
    auto current = validatorConsAddr(ctx, *op);
    if (!current) return current.error();
    live[*op] = std::move(*current);

    codec::types::Any any = codec::FromProtoAny(p.new_pubkey());
    std::shared_ptr<const codec::types::CachedValue> slot;
    if (auto err = cdc_.UnpackAny(any, crypto::keys::PubKeyInterface(), &slot)) return err;
    auto key = std::dynamic_pointer_cast<const framework::types::PubKey>(slot);
    if (key == nullptr) return errors::New("pending rotation does not hold a public key");
    auto encoded = cdc_.MarshalInterface(KeyMessage(key));
    if (!encoded) return encoded.error();
    if (auto err = SetRotationLockedConsAddr(ctx, key->Address(), *op, st::ConsAddrLockType::PendingNew)) return err;
    if (auto err = store->Set(st::GetConsKeyRotationApplyQueueKey(p.apply_height(), *op), *encoded)) return err;
  }

  for (const auto& r : history) {
    auto op = ValBytes(r.validator_address());
    if (!op) return op.error();
    // An absent maturity reads as no gate, as the zero time does.
    if (r.has_maturity_time()) {
      const core::Time maturity = st::TimeFromProto(r.maturity_time());
      if (!maturity.IsZero()) {
        if (auto err = store->Set(st::GetConsKeyRotationQueueKey(maturity, *op), "")) return err;
        if (auto err = store->Set(st::GetValidatorConsKeyRotationKey(*op), "")) return err;
      }
    }
    if (r.old_consensus_address().empty()) continue;
    auto old = consCodec_->StringToBytes(r.old_consensus_address());
    if (!old) return old.error();
    auto it = live.find(*op);
    // Still the live key of a pending rotation: its old key; otherwise a key
    // already rotated away from.
    const bool still_live = it != live.end() && (it->second == *old || it->second.empty());
    if (auto err = SetRotationLockedConsAddr(
            ctx, *old, *op, still_live ? st::ConsAddrLockType::PendingOld : st::ConsAddrLockType::RotatedFrom)) {
      return err;
    }
    st::ConsKeyEvidenceExpiry rec;
    rec.set_validator_address(*op);
    *rec.mutable_expiry_time() = r.evidence_expiry_time();
    rec.set_expiry_height(r.evidence_expiry_height());
    const core::Time expiry = st::TimeFromProto(r.evidence_expiry_time());
    if (auto err = internal::WriteMsg(*store, cdc_, st::GetConsKeyEvidenceExpiryQueueKey(expiry, *old), rec)) {
      return err;
    }
  }
  return {};
}

errors::Result<Keeper::PendingRotations> Keeper::PendingConsKeyRotations(const Context& ctx) const {
  PendingRotations out;
  auto err = ForEachApplyQueueEntry(*Store(ctx), cdc_, [&](int64_t height, BytesView op, st::PubKeyPtr key) {
    // Key order is apply height first: the highest height wins.
    out[Bytes(op)] = PendingRotation{std::move(key), height};
    return errors::Error();
  });
  if (err) return errors::Fail(err);
  return out;
}

errors::Result<st::PubKeyPtr> Keeper::PendingRotations::EffectiveKeyForGenesis(BytesView operator_addr,
                                                                              const st::ValidatorI& v,
                                                                              int64_t initial_height) const {
  auto it = find(operator_addr);
  if (it != end() && initial_height >= it->second.ApplyHeight) return it->second.NewPubKey;
  return v.ConsPubKey();
}

errors::Result<std::vector<st::ConsensusKeyRotationHistory>> Keeper::ExportConsKeyRotationHistory(
    const Context& ctx) const {
  auto store = Store(ctx);
  // Operator text → the latest gate maturity.
  std::map<std::string, core::Time> gates;
  {
    auto it = PrefixIterator(*store, st::ConsKeyRotationQueueKey);
    if (!it) return errors::Fail(it.error());
    for (; (*it)->Valid(); (*it)->Next()) {
      auto parsed = st::ParseConsKeyRotationQueueKey((*it)->Key());
      if (!parsed) return errors::Fail(parsed.error());
      auto text = valCodec_->BytesToString(parsed->second);
      if (!text) return errors::Fail(text.error());
      gates[*text] = parsed->first;
    }
  }
  std::vector<st::ConsensusKeyRotationHistory> out;
  auto it = PrefixIterator(*store, st::ConsKeyEvidenceExpiryQueueKey);
  if (!it) return errors::Fail(it.error());
  for (; (*it)->Valid(); (*it)->Next()) {
    auto parsed = st::ParseConsKeyEvidenceExpiryQueueKey((*it)->Key());
    if (!parsed) return errors::Fail(parsed.error());
    st::ConsKeyEvidenceExpiry rec;
    if (auto err = cdc_.Unmarshal(*(*it)->Value(), rec)) return errors::Fail(err);
    auto op = valCodec_->BytesToString(rec.validator_address());
    if (!op) return errors::Fail(op.error());
    auto old = consCodec_->BytesToString(parsed->second);
    if (!old) return errors::Fail(old.error());
    // The gate travels in the operator's first record only.
    core::Time maturity;
    if (auto g = gates.find(*op); g != gates.end()) {
      maturity = g->second;
      gates.erase(g);
    }
    st::ConsensusKeyRotationHistory h;
    h.set_validator_address(*op);
    h.set_old_consensus_address(*old);
    st::TimeToProto(maturity, h.mutable_maturity_time());
    *h.mutable_evidence_expiry_time() = rec.expiry_time();
    if (!rec.has_expiry_time()) st::TimeToProto(core::Time::Unix(0, 0), h.mutable_evidence_expiry_time());
    h.set_evidence_expiry_height(rec.expiry_height());
    out.push_back(std::move(h));
  }
  return out;
}

errors::Result<std::vector<st::PendingConsensusKeyRotation>> Keeper::ExportPendingConsKeyRotations(
    const Context& ctx, int64_t initial_height) const {
  std::vector<st::PendingConsensusKeyRotation> out;
  auto err = ForEachApplyQueueEntry(*Store(ctx), cdc_, [&](int64_t height, BytesView op_bytes, st::PubKeyPtr key) {
    auto op = valCodec_->BytesToString(op_bytes);
    if (!op) return op.error();
    auto any = codec::types::NewAnyWithValue(KeyMessage(key));
    if (!any) return any.error();
    st::PendingConsensusKeyRotation p;
    p.set_validator_address(*op);
    codec::ToProtoAny(*any, p.mutable_new_pubkey());
    // A rotation not yet announced to the restarted chain is announced at
    // its first block and applied two blocks later.
    p.set_apply_height(height > initial_height ? initial_height + 2 : height);
    out.push_back(std::move(p));
    return errors::Error();
  });
  if (err) return errors::Fail(err);
  return out;
}

}  // namespace framework::x::staking::keeper
