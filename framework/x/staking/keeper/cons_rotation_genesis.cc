// Consensus-key rotation through genesis: the import of pending rotations
// and of the reservations past rotations left behind, their export for a
// restarted chain, the zero-height rewrite, and the keys the engine starts
// with.
#include <map>

#include "framework/crypto/keys/keys.h"
#include "framework/x/staking/keeper/cons_rotation.h"
#include "framework/x/staking/keeper/keeper.h"
#include "framework/x/staking/keeper/store_util.h"
#include "framework/x/staking/types/keys.h"
#include "framework/x/staking/types/time_proto.h"

namespace framework::x::staking::keeper {

using rotation::Closed;
using rotation::ForEachApplyQueueEntry;
using rotation::KeyMessage;

// Runs the pending list first because the history loop needs `live` to tell an operator's current
// key from one already replaced. Validator records have to be in the store before this call, since
// the live address is read from them. The first error returns at once, without undoing entries
// already written; two empty lists write nothing.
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
    // Unpacking alone does not settle the type: a cached value that is not a public key gives null
    // here and is refused before any lock or queue entry is written for it.
    auto key = std::dynamic_pointer_cast<const framework::types::PubKey>(slot);
    if (key == nullptr) return errors::New("pending rotation does not hold a public key");
    auto encoded = cdc_.MarshalInterface(KeyMessage(key));
    if (!encoded) return encoded.error();
    if (auto err = SetRotationLockedConsAddr(ctx, key->Address(), *op, st::ConsAddrLockType::PendingNew)) return err;
    // Height and operator are both in the key, so one operator may hold entries at 7 and at 9 side
    // by side, while a second entry at the same height replaces the first.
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
        // The marker is keyed by operator alone. Gates at +50 and +70 for one operator give two
        // queue entries but share one marker.
        if (auto err = store->Set(st::GetValidatorConsKeyRotationKey(*op), "")) return err;
      }
    }
    // A record may carry a maturity alone. The check comes after the gate is written, so such a
    // record still sets its gate but adds no lock and no evidence entry.
    if (r.old_consensus_address().empty()) continue;
    auto old = consCodec_->StringToBytes(r.old_consensus_address());
    if (!old) return old.error();
    auto it = live.find(*op);
    // Still the live key of a pending rotation: its old key; otherwise a key
    // already rotated away from.
    const bool still_live = it != live.end() && (it->second == *old || it->second.empty());
    // The kind decides lookups by old address, which answer only for RotatedFrom. Suppose an
    // operator went from key a to p and now waits to move to Q: p is its live address and gets
    // PendingOld, a gets RotatedFrom. With no validator record the live address is empty, and each
    // old address of a pending operator counts as live.
    if (auto err = SetRotationLockedConsAddr(
            ctx, *old, *op, still_live ? st::ConsAddrLockType::PendingOld : st::ConsAddrLockType::RotatedFrom)) {
      return err;
    }
    st::ConsKeyEvidenceExpiry rec;
    // Holds the raw operator bytes, not the address text; the export turns them back into text.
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

// Reduces the apply queue to one entry per operator. With x at 7 and Y at 9, the second overwrites
// the first and the view holds Y at 9.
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

// Only the surviving entry is compared with the start height. For Y applying at 9, a start at 9 or
// later gives Y and a start at 8 gives the validator's recorded key. An operator without a pending
// rotation also gets the recorded key.
errors::Result<st::PubKeyPtr> Keeper::PendingRotations::EffectiveKeyForGenesis(BytesView operator_addr,
                                                                              const st::ValidatorI& v,
                                                                              int64_t initial_height) const {
  auto it = find(operator_addr);
  if (it != end() && initial_height >= it->second.ApplyHeight) return it->second.NewPubKey;
  return v.ConsPubKey();
}

// Unlike the genesis choice, this ignores the apply height: a pending key replaces the recorded
// one as soon as it is in the view.
errors::Result<st::PubKeyPtr> Keeper::PendingRotations::EffectiveKeyForACIUpdate(BytesView operator_addr,
                                                                                const st::Validator& v) const {
  if (auto it = find(operator_addr); it != end()) return it->second.NewPubKey;
  return v.ConsPubKey();
}

// Makes two passes: the first gathers gates by operator, the second builds one record per evidence
// entry and attaches the gates.
errors::Result<std::vector<st::ConsensusKeyRotationHistory>> Keeper::ExportConsKeyRotationHistory(
    const Context& ctx) const {
  auto store = Store(ctx);
  // Operator text → the latest gate maturity.
  std::map<std::string, core::Time> gates;
  {
    auto it = PrefixIterator(*store, st::ConsKeyRotationQueueKey);
    if (!it) return errors::Fail(it.error());
    auto walk = [&]() -> errors::Error {
      for (; (*it)->Valid(); (*it)->Next()) {
        auto parsed = st::ParseConsKeyRotationQueueKey((*it)->Key());
        if (!parsed) return parsed.error();
        auto text = valCodec_->BytesToString(parsed->second);
        if (!text) return text.error();
        // The queue is walked in maturity order, so overwriting leaves the latest: of gates at +50
        // and +70, +70 stays.
        gates[*text] = parsed->first;
      }
      return {};
    };
    // The walk is a lambda so that its early returns still reach the close. A close failure is
    // reported even after a good walk, and follows the walk's own error if there is one.
    if (auto err = Closed(**it, walk())) return errors::Fail(err);
  }
  std::vector<st::ConsensusKeyRotationHistory> out;
  // Records come out by expiry time, whatever order they were imported in, so the one that expires
  // first carries the gate.
  auto it = PrefixIterator(*store, st::ConsKeyEvidenceExpiryQueueKey);
  if (!it) return errors::Fail(it.error());
  auto walk = [&]() -> errors::Error {
    for (; (*it)->Valid(); (*it)->Next()) {
      auto parsed = st::ParseConsKeyEvidenceExpiryQueueKey((*it)->Key());
      if (!parsed) return parsed.error();
      st::ConsKeyEvidenceExpiry rec;
      if (auto err = cdc_.Unmarshal(*(*it)->Value(), rec)) return err;
      auto op = valCodec_->BytesToString(rec.validator_address());
      if (!op) return op.error();
      auto old = consCodec_->BytesToString(parsed->second);
      if (!old) return old.error();
      // The gate travels in the operator's first record only.
      core::Time maturity;
      if (auto g = gates.find(*op); g != gates.end()) {
        maturity = g->second;
        // Erasing the gate leaves later records of this operator with the zero time, which the
        // import reads as no gate.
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
    return {};
  };
  if (auto err = Closed(**it, walk())) return errors::Fail(err);
  return out;
}

// Exports each queue entry, not just the highest per operator. For a start at 11, heights 10 and
// 11 stay and 12 becomes 13. The cut matches EffectiveKeyForGenesis: an unshifted height is one
// whose new key can already be in force at the start.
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

errors::Error Keeper::PrepareConsKeyRotationsForZeroHeightExport(const Context& ctx) const {
  auto store = Store(ctx);
  // Keeps what the rewrite needs once the iterator is closed; the store is not changed while it is
  // being walked.
  struct Entry {
    Bytes key, op, value;
  };
  std::vector<Entry> entries;
  auto it = PrefixIterator(*store, st::ConsKeyRotationApplyQueueKey);
  if (!it) return it.error();
  auto collect = [&]() -> errors::Error {
    for (; (*it)->Valid(); (*it)->Next()) {
      Bytes key((*it)->Key());
      auto parsed = st::ParseConsKeyRotationApplyQueueKey(key);
      if (!parsed) return parsed.error();
      entries.push_back({std::move(key), Bytes(parsed->second), Bytes((*it)->Value().value_or(""))});
    }
    return {};
  };
  if (auto err = Closed(**it, collect())) return err;
  // A restart from height zero announces every pending key in its first
  // block and applies it at 3; of several entries the last in key order wins.
  for (const auto& e : entries) {
    // Delete has to come before Set: an entry already at height 3 has the same old and new key,
    // and the reverse order would remove it. With x at 7 and Y at 9, height 3 first receives x,
    // then Y. Values are carried over without decoding.
    if (auto err = store->Delete(e.key)) return err;
    if (auto err = store->Set(st::GetConsKeyRotationApplyQueueKey(3, e.op), e.value)) return err;
  }
  return {};
}

}  // namespace framework::x::staking::keeper
