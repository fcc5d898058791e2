// Helpers shared by the rotation records, the end-block steps and the
// genesis import and export of consensus-key rotations.
#ifndef FRAMEWORK_X_STAKING_KEEPER_CONS_ROTATION_H_
#define FRAMEWORK_X_STAKING_KEEPER_CONS_ROTATION_H_

#include <memory>

#include "framework/codec/proto_codec.h"
#include "framework/x/staking/keeper/keeper.h"
#include "framework/x/staking/types/keys.h"

namespace framework::x::staking::keeper::rotation {

inline std::shared_ptr<const google::protobuf::Message> KeyMessage(const st::PubKeyPtr& key) {
  return std::shared_ptr<const google::protobuf::Message>(key, key->AsMessage());
}

// An apply-queue value (a packed key) back into a framework key.
errors::Result<st::PubKeyPtr> DecodeKey(const codec::ProtoCodec& cdc, BytesView bytes);

// Closes `it` and joins a close error to `err`: both texts, `err` first.
errors::Error Closed(::core::store::Iterator& it, errors::Error err);

// The walk of `prefix` up to and including every key that starts with
// `prefix` · `upto`.
errors::Result<std::unique_ptr<::core::store::Iterator>> WalkUpTo(::core::store::KVStore& store, BytesView prefix,
                                                                  BytesView upto);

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

}  // namespace framework::x::staking::keeper::rotation

#endif  // FRAMEWORK_X_STAKING_KEEPER_CONS_ROTATION_H_
