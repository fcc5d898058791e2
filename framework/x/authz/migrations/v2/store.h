// The authorisation store from version 1 (grants only) to version 2 (grants
// and the expiry queue): grants expired strictly before the block time are
// deleted, the others are listed in their queue entries.
//
// A grant without expiration gets no queue entry and is kept: it never
// expires, and an entry for the zero instant would have the first pruning
// after the upgrade delete it.
#ifndef FRAMEWORK_X_AUTHZ_MIGRATIONS_V2_STORE_H_
#define FRAMEWORK_X_AUTHZ_MIGRATIONS_V2_STORE_H_

#include "core/store/store.h"
#include "framework/codec/proto_codec.h"
#include "framework/x/authz/keeper/keeper.h"

namespace framework::x::authz::migrations::v2 {

// Store and decoding errors end the migration as they come; writes made
// before are not undone.
errors::Error MigrateStore(const framework::types::Context& ctx, const ::core::store::KVStoreService& storeService,
                           const codec::ProtoCodec& cdc);

class Migrator {
 public:
  explicit Migrator(keeper::Keeper keeper) : keeper_(std::move(keeper)) {}
  errors::Error Migrate1to2(const framework::types::Context& ctx) const {
    return MigrateStore(ctx, *keeper_.StoreService(), keeper_.Codec());
  }

 private:
  keeper::Keeper keeper_;
};

}  // namespace framework::x::authz::migrations::v2

#endif  // FRAMEWORK_X_AUTHZ_MIGRATIONS_V2_STORE_H_
