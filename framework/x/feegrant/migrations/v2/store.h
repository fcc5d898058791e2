// The fee-allowance store from version 1 (grants only) to version 2 (grants
// and the expiry queue): every grant whose allowance expires at or after
// the block time gets its queue entry; grants already expired are deleted;
// grants without expiry are left as they are.
#ifndef FRAMEWORK_X_FEEGRANT_MIGRATIONS_V2_STORE_H_
#define FRAMEWORK_X_FEEGRANT_MIGRATIONS_V2_STORE_H_

#include "core/store/store.h"
#include "framework/codec/proto_codec.h"
#include "framework/x/feegrant/keeper/keeper.h"

namespace framework::x::feegrant::migrations::v2 {

// 0x01, the expiration's 29-byte time text, then the grant's key without
// its prefix byte.
core::Bytes FeeAllowancePrefixQueue(const Time& expiration, core::BytesView grantKeyRest);

// The first failure (an undecodable grant, an unresolvable allowance, a
// store error) is returned unchanged.
errors::Error MigrateStore(const Context& ctx, const ::core::store::KVStoreService& storeService,
                           const codec::ProtoCodec& cdc);

class Migrator {
 public:
  explicit Migrator(keeper::Keeper keeper) : keeper_(std::move(keeper)) {}
  errors::Error Migrate1to2(const Context& ctx) const {
    return MigrateStore(ctx, *keeper_.StoreService(), keeper_.Codec());
  }

 private:
  keeper::Keeper keeper_;
};

}  // namespace framework::x::feegrant::migrations::v2

#endif  // FRAMEWORK_X_FEEGRANT_MIGRATIONS_V2_STORE_H_
