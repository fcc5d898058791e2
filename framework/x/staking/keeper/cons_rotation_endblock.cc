// The consensus-key rotation steps of the end block: applying the rotations
// that are due, rewriting the block's validator updates so the engine hears
// of a new key two blocks before the record switches to it, and pruning the
// gates and evidence reservations whose time has passed.
#include <map>

#include <fmt/format.h>

#include "engine/crypto/encoding/codec.h"
#include "framework/crypto/codec/cmt_codec.h"
#include "framework/types/helpers.h"
#include "framework/x/staking/keeper/cons_rotation.h"
#include "framework/x/staking/keeper/keeper.h"
#include "framework/x/staking/keeper/store_util.h"
#include "framework/x/staking/types/errors.h"
#include "framework/x/staking/types/keys.h"

namespace framework::x::staking::keeper {

namespace {

using rotation::Closed;
using rotation::DecodeKey;
using rotation::WalkUpTo;

errors::Result<ValidatorUpdate> validatorUpdateForPubKey(const st::PubKeyPtr& key, int64_t power) {
  auto pk = crypto::codec::ToZrkProtoPublicKey(key.get());
  if (!pk) return errors::Fail(pk.error());
  ValidatorUpdate u;
  *u.mutable_pub_key() = std::move(*pk);
  u.set_power(power);
  return u;
}

// The address comes from the engine's form of the key. ProcessValidatorUpdatesForConsKeyRotations
// looks it up by the framework key's Address(), so both forms must give the same bytes.
errors::Result<Bytes> validatorUpdateAddress(const ValidatorUpdate& u) {
  auto key = engine::crypto::encoding::PubKeyFromProto(u.pub_key());
  if (!key) return errors::Fail(key.error());
  return (*key)->Address().Bytes();
}

// The block's updates by consensus address, in input order; each address's
// list takes the place of its input update.
struct validatorUpdateSet {
  // The map below sorts by address, so the input order has to be kept separately.
  std::vector<Bytes> order;
  // Each list starts with the one input update and may be swapped for its rewritten form, which
  // can hold two.
  std::map<Bytes, std::vector<ValidatorUpdate>, std::less<>> replacements;
  // Pairs for rotating validators that had no input update; they go out after all the others.
  std::vector<ValidatorUpdate> extra;
};

errors::Result<validatorUpdateSet> newValidatorUpdateSet(std::vector<ValidatorUpdate> updates) {
  validatorUpdateSet set;
  set.order.reserve(updates.size());
  for (auto& u : updates) {
    auto addr = validatorUpdateAddress(u);
    if (!addr) return errors::Fail(addr.error());
    // The address is copied into the map here, which leaves the original free to be moved into
    // `order` below.
    auto [it, fresh] = set.replacements.try_emplace(*addr);
    if (!fresh) {
      return errors::Fail(
          errors::New(fmt::format("duplicate validator update for consensus address {}", core::HexUpper(*addr))));
    }
    it->second.push_back(std::move(u));
    set.order.push_back(std::move(*addr));
  }
  return set;
}

// True just in the announcing block, and just for a validator with power in the last set. With
// LastPower 0 there is no old key to withdraw.
bool announcedNow(const Keeper::PendingConsKeyRotationUpdate& r, int64_t height) {
  return height == r.EmitHeight && r.LastPower > 0;
}

// The updates that take the place of one update {key, power} of a rotating
// validator.
errors::Result<std::vector<ValidatorUpdate>> rotatedValidatorUpdates(const ValidatorUpdate& u,
                                                                     const Keeper::PendingConsKeyRotationUpdate& r,
                                                                     int64_t height) {
  const bool now = announcedNow(r, height);
  // The validator leaves the set in the very block that would announce its new key. Its removal
  // under the old key is enough, and the new key is not mentioned.
  if (u.power() == 0 && now) return std::vector<ValidatorUpdate>{u};
  auto fresh = validatorUpdateForPubKey(r.NewPubKey, u.power());
  if (!fresh) return errors::Fail(fresh.error());
  // Either the new key was announced in an earlier block or the validator had no last power, so
  // the update only changes keys: in block 11, a:13 becomes X:13 for a rotation from 'a' to 'X'.
  if (!now) return std::vector<ValidatorUpdate>{std::move(*fresh)};
  // The announcing block withdraws the old key and gives the new one the updated power, so a:12
  // becomes a:0 followed by X:12.
  ValidatorUpdate gone = u;
  gone.set_power(0);
  return std::vector<ValidatorUpdate>{std::move(gone), std::move(*fresh)};
}

}  // namespace

// Works in two passes: collect and decode the due entries, then apply them once the iterator is
// closed. The store is thus not written during the walk, and an entry that fails to decode stops
// the step before any record changes. Overdue heights are picked up as well as the current one.
errors::Error Keeper::ApplyConsKeyRotations(const Context& ctx) const {
  auto store = Store(ctx);
  struct Matured {
    Bytes key;
    Bytes valAddr;
    st::PubKeyPtr newPubKey;
  };
  std::vector<Matured> matured;
  {
    Bytes height(8, '\0');
    const auto h = static_cast<uint64_t>(ctx.BlockHeight());
    // Big-endian bytes sort in the same order as the heights themselves. Height 12 becomes seven
    // zero bytes and then 0x0c.
    for (int i = 0; i < 8; ++i) height[i] = static_cast<char>(h >> (56 - 8 * i));
    auto it = WalkUpTo(*store, st::ConsKeyRotationApplyQueueKey, height);
    if (!it) return it.error();
    auto collect = [&]() -> errors::Error {
      for (; (*it)->Valid(); (*it)->Next()) {
        Bytes key((*it)->Key());
        auto parsed = st::ParseConsKeyRotationApplyQueueKey(key);
        if (!parsed) return parsed.error();
        auto fresh = DecodeKey(cdc_, *(*it)->Value());
        if (!fresh) return fresh.error();
        matured.push_back({std::move(key), Bytes(parsed->second), std::move(*fresh)});
      }
      return {};
    };
    if (auto err = Closed(**it, collect())) return err;
  }
  for (const auto& m : matured) {
    if (auto err = ApplyConsKeyRotation(ctx, m.valAddr, m.newPubKey)) return err;
    // The new address's pending lock and the queue entry go even when the validator no longer
    // exists, because ApplyConsKeyRotation reports that case as success. Otherwise the entry would
    // come up again in the next block.
    if (auto err = store->Delete(st::GetRotationLockedConsAddrIndexKey(m.newPubKey->Address()))) return err;
    if (auto err = store->Delete(m.key)) return err;
  }
  return {};
}

errors::Error Keeper::ApplyConsKeyRotation(const Context& ctx, BytesView operator_addr,
                                           const st::PubKeyPtr& new_key) const {
  auto got = GetValidator(ctx, operator_addr);
  if (!got) return errors::Is(got.error(), st::ErrNoValidatorFound) ? errors::Error() : got.error();
  st::Validator v = std::move(*got);
  // Read before the key is replaced: the index, the lock, the event and the hook below all need
  // the old address.
  auto old_addr = v.GetConsAddr();
  if (!old_addr) return old_addr.error();
  auto any = codec::types::NewAnyWithValue(rotation::KeyMessage(new_key));
  if (!any) return any.error();
  any->SetCachedValue(new_key);
  v.ConsensusPubkey = std::move(*any);
  if (auto err = SetValidator(ctx, v)) return err;
  // Deleting comes before setting, so the entry written for the new key cannot be the one removed.
  if (auto err = Store(ctx)->Delete(st::GetValidatorByConsAddrKey(*old_addr))) return err;
  if (auto err = SetValidatorByConsAddr(ctx, v)) return err;
  const Bytes new_addr = new_key->Address();
  // Replaces the PendingOld lock. From here ValidatorByHistoricalConsAddr finds the validator by
  // its old address, which has just left the index.
  if (auto err = SetRotationLockedConsAddr(ctx, *old_addr, operator_addr, st::ConsAddrLockType::RotatedFrom)) {
    return err;
  }
  if (auto err = emitConsKeyRotationEvent(ctx, "apply_cons_pubkey_rotation", operator_addr, *old_addr, new_addr, {})) {
    return err;
  }
  // The hook runs last and sees the record, index and lock already switched. If it fails, the
  // caller returns before deleting the queue entry.
  return Hooks().AfterValidatorConsKeyUpdated(ctx, *old_addr, new_addr, operator_addr);
}

errors::Error Keeper::emitConsKeyRotationEvent(const Context& ctx, std::string_view type, BytesView operator_addr,
                                               BytesView old_cons, BytesView new_cons,
                                               std::vector<framework::types::Attribute> extra) const {
  // All three addresses are turned into text before anything is emitted, so a codec error leaves
  // no event behind.
  auto val = valCodec_->BytesToString(operator_addr);
  if (!val) return val.error();
  auto old_text = consCodec_->BytesToString(old_cons);
  if (!old_text) return old_text.error();
  auto new_text = consCodec_->BytesToString(new_cons);
  if (!new_text) return new_text.error();
  std::vector<framework::types::Attribute> attrs{framework::types::NewAttribute("validator", std::move(*val)),
                                                 framework::types::NewAttribute("old_cons_addr", std::move(*old_text)),
                                                 framework::types::NewAttribute("new_cons_addr", std::move(*new_text))};
  for (auto& a : extra) attrs.push_back(std::move(a));
  ctx.EventManager()->EmitEvent(framework::types::Event{std::string(type), {}}.AppendAttributes(attrs));
  return {};
}

// Expects ApplyConsKeyRotations to have run for this block, since an entry still in the queue is
// taken to belong to a record with its old key. `last_powers` is keyed by operator address.
errors::Result<std::vector<Keeper::PendingConsKeyRotationUpdate>> Keeper::PendingConsKeyRotationUpdates(
    const Context& ctx, const std::map<Bytes, int64_t>& last_powers) const {
  const int64_t height = ctx.BlockHeight();
  std::vector<PendingConsKeyRotationUpdate> out;
  auto it = PrefixIterator(*Store(ctx), st::ConsKeyRotationApplyQueueKey);
  if (!it) return errors::Fail(it.error());
  auto walk = [&]() -> errors::Error {
    for (; (*it)->Valid(); (*it)->Next()) {
      auto parsed = st::ParseConsKeyRotationApplyQueueKey((*it)->Key());
      if (!parsed) return parsed.error();
      const int64_t emit = parsed->first - 2;
      // An entry stays listed after its announcing block until it is applied, so that updates
      // naming the old key can still be rewritten. Apply height 12 is listed in blocks 10 and 11,
      // while apply height 14 is skipped until block 12.
      if (height < emit) continue;
      auto v = GetValidator(ctx, parsed->second);
      if (!v) {
        if (errors::Is(v.error(), st::ErrNoValidatorFound)) continue;
        return v.error();
      }
      auto old_key = v->ConsPubKey();
      if (!old_key) return old_key.error();
      auto new_key = DecodeKey(cdc_, *(*it)->Value());
      if (!new_key) return new_key.error();
      // An operator missing from the map counts as power 0, which keeps announcedNow false for it.
      auto power = last_powers.find(parsed->second);
      out.push_back({std::move(*old_key), std::move(*new_key), emit, power == last_powers.end() ? 0 : power->second});
    }
    return {};
  };
  if (auto err = Closed(**it, walk())) return errors::Fail(err);
  return out;
}

errors::Result<std::vector<ValidatorUpdate>> Keeper::ProcessValidatorUpdatesForConsKeyRotations(
    const Context& ctx, const std::vector<PendingConsKeyRotationUpdate>& rotations,
    std::vector<ValidatorUpdate> updates) const {
  // This return comes before the duplicate check, so without rotations the list goes back exactly
  // as given.
  if (rotations.empty()) return updates;
  const int64_t height = ctx.BlockHeight();
  auto set = newValidatorUpdateSet(std::move(updates));
  if (!set) return errors::Fail(set.error());
  for (const auto& r : rotations) {
    auto found = set->replacements.find(r.OldPubKey->Address());
    if (found != set->replacements.end() && !found->second.empty()) {
      auto rewritten = rotatedValidatorUpdates(found->second.front(), r, height);
      if (!rewritten) return errors::Fail(rewritten.error());
      found->second = std::move(*rewritten);
      continue;
    }
    // No update names this validator, so its power is unchanged. The engine still has to hear of
    // the key change, but only in the announcing block, where the pair below carries the last
    // power, such as a:0 and X:10.
    if (!announcedNow(r, height)) continue;
    auto gone = validatorUpdateForPubKey(r.OldPubKey, 0);
    if (!gone) return errors::Fail(gone.error());
    auto fresh = validatorUpdateForPubKey(r.NewPubKey, r.LastPower);
    if (!fresh) return errors::Fail(fresh.error());
    set->extra.push_back(std::move(*gone));
    set->extra.push_back(std::move(*fresh));
  }
  std::vector<ValidatorUpdate> out;
  out.reserve(set->order.size() + set->extra.size());
  for (const auto& addr : set->order) {
    // The lookup cannot miss, since `order` holds just the addresses that were put into the map.
    for (auto& u : set->replacements.find(addr)->second) out.push_back(std::move(u));
  }
  for (auto& u : set->extra) out.push_back(std::move(u));
  return out;
}

errors::Result<std::vector<ValidatorUpdate>> Keeper::ConsKeyRotationUpdate(const st::Validator& v,
                                                                          const st::PubKeyPtr& new_key,
                                                                          const math::Int& power_reduction) const {
  auto old_pk = v.ZrkConsPublicKey();
  if (!old_pk) return errors::Fail(errors::Wrap(old_pk.error(), "converting validators existing cons key to ov proto"));
  auto new_pk = crypto::codec::ToZrkProtoPublicKey(new_key.get());
  if (!new_pk) return errors::Fail(errors::Wrap(new_pk.error(), "converting validators new cons key to ov proto"));
  std::vector<ValidatorUpdate> out(2);
  *out[0].mutable_pub_key() = std::move(*old_pk);
  out[0].set_power(0);
  *out[1].mutable_pub_key() = std::move(*new_pk);
  // A validator that is not bonded gets 0 whatever its tokens. With 10,000,000 tokens and a
  // reduction of 1,000,000, a bonded one gets 10.
  out[1].set_power(v.IsBonded() ? framework::types::TokensToConsensusPower(v.Tokens, power_reduction) : 0);
  return out;
}

// Keys are gathered in two walks and deleted after both iterators are closed.
errors::Error Keeper::PruneMaturedConsKeyRotations(const Context& ctx) const {
  const core::Time now = ctx.BlockTime();
  const int64_t height = ctx.BlockHeight();
  auto store = Store(ctx);
  std::vector<Bytes> gates, evidence;
  {
    auto it = WalkUpTo(*store, st::ConsKeyRotationQueueKey, st::T(now));
    // The walk includes the current time, so a gate that matures exactly now is removed.
    if (!it) return it.error();
    auto collect = [&]() -> errors::Error {
      for (; (*it)->Valid(); (*it)->Next()) {
        auto parsed = st::ParseConsKeyRotationQueueKey((*it)->Key());
        if (!parsed) return parsed.error();
        gates.push_back(st::GetConsKeyRotationQueueKey(parsed->first, parsed->second));
        gates.push_back(st::GetValidatorConsKeyRotationKey(parsed->second));
      }
      return {};
    };
    if (auto err = Closed(**it, collect())) return err;
  }
  {
    auto it = WalkUpTo(*store, st::ConsKeyEvidenceExpiryQueueKey, st::T(now));
    if (!it) return it.error();
    auto collect = [&]() -> errors::Error {
      for (; (*it)->Valid(); (*it)->Next()) {
        auto parsed = st::ParseConsKeyEvidenceExpiryQueueKey((*it)->Key());
        if (!parsed) return parsed.error();
        // Evidence of the old key stays admissible through its expiry time.
        if (!(now > parsed->first)) continue;
        st::ConsKeyEvidenceExpiry rec;
        if (auto err = cdc_.Unmarshal(*(*it)->Value(), rec)) return err;
        // Both bounds must have passed, and a height of 0 means there is no height bound. With
        // expiry height 112 the entry survives block 112 and can go in block 113. The walk carries
        // on past a kept entry, because each record has its own height.
        if (rec.expiry_height() != 0 && rec.expiry_height() >= height) continue;
        evidence.push_back(st::GetConsKeyEvidenceExpiryQueueKey(parsed->first, parsed->second));
        // Deleting the lock along with the reservation frees the old address and ends its lookup
        // through ValidatorByHistoricalConsAddr.
        evidence.push_back(st::GetRotationLockedConsAddrIndexKey(parsed->second));
      }
      return {};
    };
    if (auto err = Closed(**it, collect())) return err;
  }
  for (const auto* keys : {&gates, &evidence}) {
    for (const auto& key : *keys) {
      if (auto err = store->Delete(key)) return err;
    }
  }
  return {};
}

}  // namespace framework::x::staking::keeper
