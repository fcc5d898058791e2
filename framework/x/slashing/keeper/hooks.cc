/*
 * Ties the slashing store to validator events from staking and keeps the relation from consensus
 * address to public key. Bonding creates or refreshes the signing record, creation and key
 * rotation store the validator's current key, and removal drops the relation. The hooks hold no
 * state of their own: they ask staking for the validator and write through the keeper. Rotation
 * also carries the signing record and the missed-block bitmap over to the new address.
 */
#include "framework/crypto/keys/keys.h"
#include "framework/x/slashing/keeper/keeper.h"
#include "framework/x/slashing/types/errors.h"
#include "framework/x/slashing/types/keys.h"

namespace framework::x::slashing::keeper {

errors::Error Keeper::AddPubkey(const Context& ctx, const staking::types::PubKeyPtr& key) const {
  if (key == nullptr || key->AsMessage() == nullptr) return errors::New("consensus public key is not a message");
  // The aliasing shared_ptr points at the key's message but shares ownership of the key, so the
  // message cannot outlive the object that holds it.
  auto bz = cdc_.MarshalInterface(std::shared_ptr<const google::protobuf::Message>(key, key->AsMessage()));
  if (!bz) return bz.error();
  return Store(ctx)->Set(slt::AddrPubkeyRelationKey(key->Address()), *bz);
}

errors::Result<staking::types::PubKeyPtr> Keeper::GetPubkey(const Context& ctx, BytesView addr) const {
  auto bz = Store(ctx)->Get(slt::AddrPubkeyRelationKey(addr));
  if (!bz) return errors::Fail(bz.error());
  if (!bz->has_value()) {
    // The address text is only for the error message; if the codec fails, upper-case hex takes its
    // place and the caller still gets "not found".
    auto text = sk_->ConsensusAddressCodec().BytesToString(addr);
    return errors::Fail(errors::Newf("address {} not found", text ? *text : core::HexUpper(addr)));
  }
  std::shared_ptr<const codec::types::CachedValue> slot;
  if (auto err = cdc_.UnmarshalInterface(**bz, crypto::keys::PubKeyInterface(), &slot)) return errors::Fail(err);
  // The decoded value comes back under a general type, so the cast checks that it really is a
  // public key before it is handed out.
  auto key = std::dynamic_pointer_cast<const framework::types::PubKey>(slot);
  if (key == nullptr) return errors::Fail(errors::New("stored relation does not hold a public key"));
  return staking::types::PubKeyPtr(std::move(key));
}

errors::Error Keeper::deleteAddrPubkeyRelation(const Context& ctx, BytesView addr) const {
  return Store(ctx)->Delete(slt::AddrPubkeyRelationKey(addr));
}

errors::Error Hooks::AfterValidatorBonded(const HooksCtx& ctx, BytesView cons, BytesView) {
  auto info = k_.GetValidatorSigningInfo(ctx, cons);
  if (info) {
    // Only the start height changes for a known validator; the missed counter, offset, jail time
    // and tombstone flag are kept across bonding.
    info->set_start_height(ctx.BlockHeight());
    return k_.SetValidatorSigningInfo(ctx, cons, *info);
  }
  // Only a missing record may lead to a new one. Any other error is returned, so a record that
  // cannot be read is not replaced by a blank one.
  if (!errors::Is(info.error(), slt::ErrNoSigningInfoFound)) return info.error();
  auto text = k_.Staking().ConsensusAddressCodec().BytesToString(cons);
  if (!text) return text.error();
  ValidatorSigningInfo fresh;
  fresh.set_address(*text);
  fresh.set_start_height(ctx.BlockHeight());
  fresh.mutable_jailed_until();  // the Unix epoch
  return k_.SetValidatorSigningInfo(ctx, cons, fresh);
}

// Staking can answer with an error or with a null validator; both become errors here, so callers
// get a key or a failure.
errors::Result<staking::types::PubKeyPtr> Hooks::consKey(const HooksCtx& ctx, BytesView val) const {
  auto [v, err] = k_.Staking().Validator(ctx, val);
  if (err) return errors::Fail(err);
  if (v == nullptr) return errors::Fail(slt::ErrNoValidatorForAddress);
  return v->ConsPubKey();
}

errors::Error Hooks::AfterValidatorCreated(const HooksCtx& ctx, BytesView val) {
  auto key = consKey(ctx, val);
  if (!key) return key.error();
  return k_.AddPubkey(ctx, *key);
}

errors::Error Hooks::AfterValidatorConsKeyUpdated(const HooksCtx& ctx, BytesView old_cons, BytesView new_cons,
                                                  BytesView val) {
  // The key is looked up before anything is written, so an unknown operator changes nothing. Each
  // later step runs only if the one before it succeeded.
  auto key = consKey(ctx, val);
  if (!key) return key.error();
  if (auto err = k_.AddPubkey(ctx, *key)) return err;
  if (auto err = k_.deleteAddrPubkeyRelation(ctx, old_cons)) return err;
  if (auto err = k_.MoveValidatorSigningInfo(ctx, old_cons, new_cons)) return err;
  return k_.MoveMissedBlockBitmap(ctx, old_cons, new_cons);
}

errors::Error Hooks::AfterValidatorRemoved(const HooksCtx& ctx, BytesView cons, BytesView) {
  return k_.deleteAddrPubkeyRelation(ctx, cons);
}

}  // namespace framework::x::slashing::keeper
