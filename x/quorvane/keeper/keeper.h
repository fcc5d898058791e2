// The chain module's keeper: the parameter item in the module's store, the
// authority allowed to replace it, and genesis in and out.
//
// A Keeper is a value: copies share the store service, the codec and the
// built schema, and read or write only through the Context of each call.
#ifndef X_QUORVANE_KEEPER_KEEPER_H_
#define X_QUORVANE_KEEPER_KEEPER_H_

#include <memory>

#include "collections/map.h"
#include "collections/schema.h"
#include "core/store/store.h"
#include "framework/codec/proto_codec.h"
#include "framework/core/bytes.h"
#include "framework/core/request_context.h"
#include "framework/x/tx/signing/context.h"
#include "x/quorvane/types/types.h"

namespace x::quorvane::keeper {

namespace errors = ::framework::errors;
using AddressCodec = ::framework::x::tx::signing::AddressCodec;
using Ctx = ::framework::core::RequestContext;

class Keeper {
 public:
  // Panics "invalid authority address <bytes>: <codec error>" when the
  // codec cannot render the authority, and with the builder's error when
  // the schema does not build.
  Keeper(std::shared_ptr<const ::core::store::KVStoreService> storeService, framework::codec::ProtoCodec cdc,
         std::shared_ptr<const AddressCodec> addressCodec, framework::core::Bytes authority);

  const framework::core::Bytes& GetAuthority() const { return authority_; }
  const AddressCodec& GetAddressCodec() const { return *addressCodec_; }
  const framework::codec::ProtoCodec& Codec() const { return cdc_; }

  // Writes the parameters, empty as they are; the store's error, if any.
  errors::Error InitGenesis(const Ctx& ctx, const types::GenesisState& gs) const;
  // Any read error, not-found included, comes back unchanged.
  errors::Result<types::GenesisState> ExportGenesis(const Ctx& ctx) const;

  const collections::Schema& Schema() const { return *schema_; }
  collections::Item<types::Params> Params;

 private:
  Keeper(collections::SchemaBuilder sb, std::shared_ptr<const ::core::store::KVStoreService> storeService,
         framework::codec::ProtoCodec cdc, std::shared_ptr<const AddressCodec> addressCodec,
         framework::core::Bytes authority);

  std::shared_ptr<const ::core::store::KVStoreService> storeService_;
  framework::codec::ProtoCodec cdc_;
  std::shared_ptr<const AddressCodec> addressCodec_;
  framework::core::Bytes authority_;
  std::shared_ptr<const collections::Schema> schema_;
};

Keeper NewKeeper(std::shared_ptr<const ::core::store::KVStoreService> storeService, framework::codec::ProtoCodec cdc,
                 std::shared_ptr<const AddressCodec> addressCodec, framework::core::Bytes authority);

}  // namespace x::quorvane::keeper

#endif  // X_QUORVANE_KEEPER_KEEPER_H_
