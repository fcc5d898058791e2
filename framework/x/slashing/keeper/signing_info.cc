/*
 * Stores one signing record per consensus address and offers reading, writing, moving and walking
 * over them. Lookups by address go through GetValidatorSigningInfo, which keeps an absent record
 * apart from one that cannot be decoded. Moving builds on the single-record operations, while the
 * walk decodes each entry itself.
 */
#include "framework/x/slashing/keeper/keeper.h"

#include <optional>

#include "framework/x/slashing/types/errors.h"
#include "framework/x/slashing/types/keys.h"

namespace framework::x::slashing::keeper {

errors::Result<ValidatorSigningInfo> Keeper::GetValidatorSigningInfo(const Context& ctx, BytesView cons) const {
  ValidatorSigningInfo info;
  // The result has two layers: the outer one is a store failure, the inner one says whether the
  // key exists.
  auto bz = Store(ctx)->Get(slt::ValidatorSigningInfoKey(cons));
  if (!bz) return errors::Fail(bz.error());
  if (!bz->has_value()) return errors::Fail(slt::ErrNoSigningInfoFound);
  if (auto err = decode(**bz, info)) return errors::Fail(err);
  return info;
}

bool Keeper::HasValidatorSigningInfo(const Context& ctx, BytesView cons) const {
  return GetValidatorSigningInfo(ctx, cons).has_value();
}

errors::Error Keeper::SetValidatorSigningInfo(const Context& ctx, BytesView cons,
                                              const ValidatorSigningInfo& info) const {
  // jailed_until is always written, the epoch as an empty message.
  std::optional<ValidatorSigningInfo> with_time;
  // The caller's record is const, so a copy is made, and only when the field is absent. Calling
  // the mutable accessor is enough to mark it present.
  if (!info.has_jailed_until()) with_time.emplace(info).mutable_jailed_until();
  auto bz = cdc_.Marshal(with_time ? &*with_time : &info);
  if (!bz) return bz.error();
  return Store(ctx)->Set(slt::ValidatorSigningInfoKey(cons), *bz);
}

errors::Error Keeper::DeleteValidatorSigningInfo(const Context& ctx, BytesView cons) const {
  return Store(ctx)->Delete(slt::ValidatorSigningInfoKey(cons));
}

errors::Error Keeper::MoveValidatorSigningInfo(const Context& ctx, BytesView old_cons, BytesView new_cons) const {
  auto info = GetValidatorSigningInfo(ctx, old_cons);
  // Having nothing to move counts as success; other read errors are returned.
  if (!info) return errors::Is(info.error(), slt::ErrNoSigningInfoFound) ? errors::Error() : info.error();
  auto text = sk_->ConsensusAddressCodec().BytesToString(new_cons);
  if (!text) return text.error();
  info->set_address(*text);
  // The new record is written before the old one is deleted, so a failed write leaves the old one
  // in place.
  if (auto err = SetValidatorSigningInfo(ctx, new_cons, *info)) return err;
  return DeleteValidatorSigningInfo(ctx, old_cons);
}

errors::Error Keeper::IterateValidatorSigningInfos(
    const Context& ctx, const std::function<bool(BytesView, const ValidatorSigningInfo&)>& cb) const {
  // The end bound is exclusive, so the range stops before the first key that starts with 0x02.
  auto it = Store(ctx)->Iterator(slt::ValidatorSigningInfoKeyPrefix, Bytes("\x02"));
  if (!it) return it.error();
  errors::Error err;
  for (; (*it)->Valid(); (*it)->Next()) {
    ValidatorSigningInfo info;
    // Leaves by break and not by return, so that the iterator is still closed below.
    if ((err = decode(*(*it)->Value(), info))) break;
    const Bytes addr = slt::ValidatorSigningInfoAddress((*it)->Key());
    if (cb(addr, info)) break;
  }
  errors::Error closed = (*it)->Close();
  // A decoding error takes precedence over an error from closing.
  return err ? err : closed;
}

}  // namespace framework::x::slashing::keeper
