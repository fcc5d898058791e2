/*
 * Builds the module's keeper around one collections schema and moves genesis through its parameter
 * item. The public constructor renders the authority as text, then passes a schema builder to the
 * private one, which registers Params and builds the schema. Import and export use the context of
 * the call and hand store errors back to the caller.
 */
#include "x/quorvane/keeper/keeper.h"

#include <fmt/format.h>

#include "framework/codec/collections.h"
#include "framework/errors/panic.h"

namespace x::quorvane::keeper {

Keeper::Keeper(std::shared_ptr<const ::core::store::KVStoreService> storeService, framework::codec::ProtoCodec cdc,
               std::shared_ptr<const AddressCodec> addressCodec, framework::core::Bytes authority)
    : Keeper(
          [&] {
            // Checked before anything is built: a keeper with an authority
            // nobody can name would refuse every parameter update.
            auto text = addressCodec->BytesToString(authority);
            if (!text) {
              throw errors::Panic(fmt::format("invalid authority address {}: {}", authority, text.error().Message()));
            }
            return collections::NewSchemaBuilder(storeService);
          }(),
          // Copies, not moves: the check above reads them, and arguments are
          // evaluated in no fixed order.
          storeService, cdc, addressCodec, authority) {}

// Params is declared first in the class, so it is initialised first and reads cdc before that
// argument is moved into cdc_. Moving the member below cdc_ would give it a moved-from codec.
Keeper::Keeper(collections::SchemaBuilder sb, std::shared_ptr<const ::core::store::KVStoreService> storeService,
               framework::codec::ProtoCodec cdc, std::shared_ptr<const AddressCodec> addressCodec,
               framework::core::Bytes authority)
    : Params(collections::NewItem(sb, collections::Prefix(types::ParamsKey), "params",
                                  framework::codec::CollValue<types::Params>(cdc))),
      storeService_(std::move(storeService)),
      cdc_(std::move(cdc)),
      addressCodec_(std::move(addressCodec)),
      authority_(std::move(authority)) {
  // Build has to follow the registration of Params in the initialiser list; a further item must
  // also be registered before this point.
  auto schema = sb.Build();
  if (!schema) throw errors::Panic(schema.error());
  schema_ = std::make_shared<const collections::Schema>(std::move(*schema));
}

errors::Error Keeper::InitGenesis(const Ctx& ctx, const types::GenesisState& gs) const {
  // An unset params field reads as protobuf's default record, so a record is written even for an
  // empty section.
  return Params.Set(ctx, gs.params());
}

errors::Result<types::GenesisState> Keeper::ExportGenesis(const Ctx& ctx) const {
  auto p = Params.Get(ctx);
  if (!p) return errors::Fail(p.error());
  types::GenesisState gs;
  *gs.mutable_params() = std::move(*p);
  return gs;
}

Keeper NewKeeper(std::shared_ptr<const ::core::store::KVStoreService> storeService, framework::codec::ProtoCodec cdc,
                 std::shared_ptr<const AddressCodec> addressCodec, framework::core::Bytes authority) {
  return Keeper(std::move(storeService), std::move(cdc), std::move(addressCodec), std::move(authority));
}

}  // namespace x::quorvane::keeper
