// Walks and small record reads shared by the keeper's stores.
#ifndef FRAMEWORK_X_STAKING_KEEPER_STORE_UTIL_H_
#define FRAMEWORK_X_STAKING_KEEPER_STORE_UTIL_H_

#include <utility>

#include "framework/x/staking/keeper/keeper.h"

namespace framework::x::staking::keeper::internal {

// `t` moved by `ns` nanoseconds (the unbonding time of the parameters).
inline core::Time AddNanos(const core::Time& t, int64_t ns) {
  return core::Time::Unix(t.UnixSeconds(), int64_t{t.Nanosecond()} + ns);
}

// The generated parser alone; false when the bytes are no such message.
bool ParseValidatorMessage(BytesView bytes, halvoro::staking::v1beta1::Validator& out);
// The record of a parsed message with its key unpacked. What the record
// does not declare is left behind by the conversion, so no walk discards
// unknown fields first.
errors::Result<st::Validator> ValidatorFromMessage(const codec::ProtoCodec& cdc,
                                                  const halvoro::staking::v1beta1::Validator& msg);
// The error ValidatorFromMessage gives for the message, the record not built.
errors::Error ValidatorMessageError(const codec::ProtoCodec& cdc, const halvoro::staking::v1beta1::Validator& msg);

// Every value under `prefix` decoded with `decode` (BytesView →
// Result<T>) and handed to `cb` (T → stop); a decoding error ends the walk
// and is returned. The iterator is closed on every way out.
template <class Decode, class F>
errors::Error Walk(::core::store::KVStore& store, BytesView prefix, Decode&& decode, F&& cb) {
  auto it = PrefixIterator(store, prefix);
  if (!it) return it.error();
  for (; (*it)->Valid(); (*it)->Next()) {
    auto rec = decode(BytesView(*(*it)->Value()));
    if (!rec) return rec.error();
    if (cb(*rec)) break;
  }
  return {};
}

// The message under `key`; an absent key reads as the empty message.
template <class Msg>
errors::Result<Msg> ReadMsg(::core::store::KVStore& store, const codec::ProtoCodec& cdc, BytesView key) {
  auto got = store.Get(key);
  if (!got) return errors::Fail(got.error());
  Msg msg;
  if (*got) {
    if (auto err = cdc.Unmarshal(**got, msg)) return errors::Fail(err);
  }
  return msg;
}

template <class Msg>
errors::Error WriteMsg(::core::store::KVStore& store, const codec::ProtoCodec& cdc, BytesView key, const Msg& msg) {
  auto bz = cdc.Marshal(&msg);
  if (!bz) return bz.error();
  return store.Set(key, *bz);
}

// Every slice of a time queue from its bare prefix up to (not including)
// `stop`, merged in key order, each slice deleted as it is taken. On a
// failure: what was merged so far with the error.
//
// The branch's iterator reads the slices as they were when it opened, so
// deleting the slice it stands on is safe.
template <class Msg>
std::pair<Msg, errors::Error> DequeueUpTo(::core::store::KVStore& store, const codec::ProtoCodec& cdc,
                                          BytesView prefix, BytesView stop) {
  Msg all;
  auto it = store.Iterator(prefix, stop);
  if (!it) return {std::move(all), it.error()};
  for (; (*it)->Valid(); (*it)->Next()) {
    Msg slice;
    if (auto err = cdc.Unmarshal(*(*it)->Value(), slice)) return {std::move(all), err};
    all.MergeFrom(slice);
    const Bytes key((*it)->Key());
    if (auto err = store.Delete(key)) return {std::move(all), err};
  }
  return {std::move(all), {}};
}

}  // namespace framework::x::staking::keeper::internal

#endif  // FRAMEWORK_X_STAKING_KEEPER_STORE_UTIL_H_
