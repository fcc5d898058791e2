// Consensus-key rotation as genesis and the end block need it: the import
// and export of pending rotations and of the reservations past rotations
// left behind, the view of pending keys, and the pruning of what matured.
//
// Store entries: 0x91 gate (maturity time, operator), 0x92 marker
// (operator), 0x93 lock (consensus address → kind · LP(operator)), 0x94
// apply queue (apply height, operator → the new key packed), 0x95 evidence
// expiry (expiry time, old consensus address → ConsKeyEvidenceExpiry).
#include <map>

#include "framework/codec/proto_codec.h"
#include "framework/crypto/keys/keys.h"
#include "framework/errors/panic.h"
#include "framework/store/types/validate.h"
#include "framework/x/staking/keeper/keeper.h"
#include "framework/x/staking/keeper/store_util.h"
#include "framework/x/staking/types/errors.h"
#include "framework/x/staking/types/keys.h"
#include "framework/x/staking/types/time_proto.h"

namespace framework::x::staking::keeper {

namespace {

std::shared_ptr<const google::protobuf::Message> KeyMessage(const st::PubKeyPtr& key) {
  return std::shared_ptr<const google::protobuf::Message>(key, key->AsMessage());
}

errors::Result<st::PubKeyPtr> DecodeKey(const codec::ProtoCodec& cdc, BytesView bytes) {
  std::shared_ptr<const codec::types::CachedValue> slot;
  if (auto err = cdc.UnmarshalInterface(bytes, crypto::keys::PubKeyInterface(), &slot)) return errors::Fail(err);
  auto key = std::dynamic_pointer_cast<const framework::types::PubKey>(slot);
  if (key == nullptr) return errors::Fail(errors::New("apply queue entry does not hold a public key"));
  return st::PubKeyPtr(std::move(key));
}

// Every apply-queue entry in key order (apply height, then operator) as
// (height, operator bytes, new key) to `fn`; a parse or decode error, or
// `fn`'s, ends the walk.
template <class F>
errors::Error ForEachApplyQueueEntry(::core::store::KVStore& store, const codec::ProtoCodec& cdc, F&& fn) {
  auto it = PrefixIterator(store, st::ConsKeyRotationApplyQueueKey);
  if (!it) return it.error();
  for (; (*it)->Valid(); (*it)->Next()) {
    auto parsed = st::ParseConsKeyRotationApplyQueueKey((*it)->Key());
    if (!parsed) return parsed.error();
    auto key = DecodeKey(cdc, *(*it)->Value());
    if (!key) return key.error();
    if (auto err = fn(parsed->first, BytesView(parsed->second), std::move(*key))) return err;
  }
  return {};
}

// The walk of `prefix` up to and including every key that starts with
// `prefix` · `upto`.
errors::Result<std::unique_ptr<::core::store::Iterator>> WalkUpTo(::core::store::KVStore& store,
                                                                  BytesView prefix, BytesView upto) {
  const core::OptBytes end = store::types::PrefixEndBytes(Bytes(prefix) + Bytes(upto));
  const core::OptView end_view = end ? core::OptView(BytesView(*end)) : core::OptView();
  return store.Iterator(prefix, end_view);
}

}  // namespace

errors::Error Keeper::SetRotationLockedConsAddr(const Context& ctx, BytesView cons_addr, BytesView operator_addr,
                                                st::ConsAddrLockType kind) const {
  return Store(ctx)->Set(st::GetRotationLockedConsAddrIndexKey(cons_addr),
                         st::RotationLockedConsAddrIndexValue(kind, operator_addr));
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
    Bytes current;
    if (auto v = GetValidator(ctx, *op)) {
      auto cons = v->GetConsAddr();
      if (!cons) return cons.error();
      current = std::move(*cons);
    } else if (!errors::Is(v.error(), st::ErrNoValidatorFound)) {
      return v.error();
    }
    live[*op] = std::move(current);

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

errors::Error Keeper::PruneMaturedConsKeyRotations(const Context& ctx) const {
  const core::Time now = ctx.BlockTime();
  const int64_t height = ctx.BlockHeight();
  auto store = Store(ctx);
  std::vector<Bytes> doomed;
  {
    auto it = WalkUpTo(*store, st::ConsKeyRotationQueueKey, st::T(now));
    if (!it) return it.error();
    for (; (*it)->Valid(); (*it)->Next()) {
      auto parsed = st::ParseConsKeyRotationQueueKey((*it)->Key());
      if (!parsed) return parsed.error();
      doomed.push_back(st::GetConsKeyRotationQueueKey(parsed->first, parsed->second));
      doomed.push_back(st::GetValidatorConsKeyRotationKey(parsed->second));
    }
  }
  {
    auto it = WalkUpTo(*store, st::ConsKeyEvidenceExpiryQueueKey, st::T(now));
    if (!it) return it.error();
    for (; (*it)->Valid(); (*it)->Next()) {
      auto parsed = st::ParseConsKeyEvidenceExpiryQueueKey((*it)->Key());
      if (!parsed) return parsed.error();
      // Evidence of the old key stays admissible through its expiry time.
      if (!(now > parsed->first)) continue;
      st::ConsKeyEvidenceExpiry rec;
      if (auto err = cdc_.Unmarshal(*(*it)->Value(), rec)) return err;
      if (rec.expiry_height() != 0 && rec.expiry_height() >= height) continue;
      doomed.push_back(st::GetConsKeyEvidenceExpiryQueueKey(parsed->first, parsed->second));
      doomed.push_back(st::GetRotationLockedConsAddrIndexKey(parsed->second));
    }
  }
  for (const auto& key : doomed) {
    if (auto err = store->Delete(key)) return err;
  }
  return {};
}

}  // namespace framework::x::staking::keeper
