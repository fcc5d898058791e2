/*
 * Holds the consensus parameters under one store key and offers three ways to them: the update
 * message, the query and the adapter handed to the application engine. All three go through the
 * same collections item, so a value written by an update is the one the others read next. An
 * update is a chain of checks that returns at its first error, with the write placed after the
 * last check and the event after the write. The service descriptors at the end bind the RPC
 * methods to a shared keeper.
 */
#include "framework/x/consensus/keeper/keeper.h"

#include <vector>

#include "collections/collections.h"
#include "engine/types/params.h"
#include "framework/codec/collections.h"
#include "framework/errors/panic.h"
#include "framework/errors/status.h"
#include "framework/types/context.h"
#include "framework/types/helpers.h"
#include "framework/x/consensus/types/types.h"

namespace framework::x::consensus::keeper {

namespace {

using CP = olvenar::types::ConsensusParams;

// Passes each call on to the item with the caller's Context. No value is cached here, so an update
// shows at the next Get.
class ItemParamStore final : public baseapp::ParamStore {
 public:
  explicit ItemParamStore(collections::Item<CP> item) : item_(std::move(item)) {}
  errors::Result<CP> Get(const framework::types::Context& ctx) override { return item_.Get(ctx); }
  errors::Result<bool> Has(const framework::types::Context& ctx) override { return item_.Has(ctx); }
  errors::Error Set(const framework::types::Context& ctx, const CP& params) override { return item_.Set(ctx, params); }

 private:
  collections::Item<CP> item_;
};

// The item is entered in the builder first, and Build() then checks the schema. A failure throws,
// so no Keeper comes into being with an item that has no valid schema.
collections::Item<CP> NewParamsItem(const codec::ProtoCodec& cdc,
                                    const std::shared_ptr<const ::core::store::KVStoreService>& storeService) {
  collections::SchemaBuilder sb = collections::NewSchemaBuilder(storeService);
  auto item = collections::NewItem(sb, collections::Prefix(std::string(types::ParamsKey)), "params",
                                   framework::codec::CollValue<CP>(cdc));
  if (auto schema = sb.Build(); !schema) throw errors::Panic(schema.error());
  return item;
}

}  // namespace

// Members are initialised in the order the class declares them, ParamsStore first. NewParamsItem
// therefore reads storeService before the next initialiser moves it away; with storeService_
// declared ahead of ParamsStore it would get a null pointer.
Keeper::Keeper(const codec::ProtoCodec& cdc, std::shared_ptr<const ::core::store::KVStoreService> storeService,
               std::string authority, std::shared_ptr<const ::core::event::Service> events)
    : ParamsStore(NewParamsItem(cdc, storeService)),
      storeService_(std::move(storeService)),
      event_(std::move(events)),
      authority_(std::move(authority)) {}

errors::Result<cpb::MsgUpdateParamsResponse> Keeper::UpdateParams(const Call& call,
                                                                   const cpb::MsgUpdateParams* msg) const {
  const framework::types::Context ctx = framework::types::UnwrapSDKContext(*call);
  if (auto err = framework::types::ValidateAuthority(ctx.ConsensusParams().get(), authority_, msg->authority())) {
    return errors::Fail(err);
  }
  // Fails unless block, evidence and validator are all present; aci and auth may be left out.
  auto update = types::ToProtoConsensusParams(*msg);
  if (!update) return errors::Fail(update.error());
  auto current = ParamsStore.Get(ctx);
  if (!current) return errors::Fail(current.error());
  // Adds an empty version section when none is stored, so the copy below gives the update
  // application version 0.
  if (!current->has_version()) current->mutable_version();
  // The message has no version of its own: the stored one goes on.
  *update->mutable_version() = current->version();

  const engine::types::ConsensusParams cur = engine::types::ConsensusParamsFromProto(*current);
  // Sections absent from the update are taken from cur, so next is the complete set. ValidateBasic
  // judges that merged result, while ValidateUpdate sets the change against cur and the block
  // height: at height 5, a vote extension height of 5 is refused.
  const engine::types::ConsensusParams next = cur.Update(&*update);
  if (auto err = next.ValidateBasic()) return errors::Fail(err);
  if (auto err = cur.ValidateUpdate(&*update, ctx.BlockHeight())) return errors::Fail(err);
  // Writes next, not update: storing update would drop the aci and authority sections the message
  // left out.
  if (auto err = ParamsStore.Set(ctx, next.ToProto())) return errors::Fail(err);

  // The event text is the update with the stored version filled in, without the sections kept from
  // cur, on a single line.
  const std::vector<::core::event::Attribute> attrs{{"authority", msg->authority()},
                                                    {"parameters", update->ShortDebugString()}};
  if (auto err = event_->EventManager(ctx)->EmitKV(ctx, "update_consensus_params", attrs)) return errors::Fail(err);
  return cpb::MsgUpdateParamsResponse();
}

errors::Result<cpb::QueryParamsResponse> Keeper::Params(const Call& call, const cpb::QueryParamsRequest* /*req*/) const {
  auto p = ParamsStore.Get(*call);
  if (!p) return errors::Fail(errors::Status(errors::kGrpcInternal, p.error().Message()));
  cpb::QueryParamsResponse resp;
  *resp.mutable_params() = std::move(*p);
  return resp;
}

// The adapter owns a copy of the item, so it may outlive this keeper.
std::shared_ptr<baseapp::ParamStore> Keeper::ParamStore() const { return std::make_shared<ItemParamStore>(ParamsStore); }

Keeper NewKeeper(const codec::ProtoCodec& cdc, std::shared_ptr<const ::core::store::KVStoreService> storeService,
                 std::string authority, std::shared_ptr<const ::core::event::Service> events) {
  return Keeper(cdc, std::move(storeService), std::move(authority), std::move(events));
}

codec::ServiceDesc MsgServiceDesc(std::shared_ptr<const Keeper> keeper) {
  using codec::Method;
  return codec::ServiceDesc{"halvoro.consensus.v1.Msg",
                            {Method<&Keeper::UpdateParams>(keeper, "UpdateParams")},
                            "halvoro/consensus/v1/tx.proto"};
}

codec::ServiceDesc QueryServiceDesc(std::shared_ptr<const Keeper> keeper) {
  using codec::Method;
  return codec::ServiceDesc{"halvoro.consensus.v1.Query",
                            {Method<&Keeper::Params>(keeper, "Params", codec::HTTPRule{"GET", kParamsRoute, ""})},
                            "halvoro/consensus/v1/query.proto"};
}

}  // namespace framework::x::consensus::keeper
