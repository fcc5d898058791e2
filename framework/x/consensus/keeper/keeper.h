// The consensus module's keeper: the engine's consensus parameters as one
// item of the module's store, changed only by the authority's
// MsgUpdateParams and read by the Params query. The same item is the
// application engine's parameter store (ParamStore()).
//
// A Keeper is a value: copies share the store service, the event service
// and the item, and read or write only through the Context of each call.
#ifndef FRAMEWORK_X_CONSENSUS_KEEPER_KEEPER_H_
#define FRAMEWORK_X_CONSENSUS_KEEPER_KEEPER_H_

#include <memory>
#include <string>

#include "collections/map.h"
#include "core/event/service.h"
#include "core/store/store.h"
#include "framework/baseapp/baseapp.h"
#include "framework/codec/proto_codec.h"
#include "framework/codec/service.h"
#include "framework/core/request_context.h"
#include "halvoro/consensus/v1/query.pb.h"
#include "halvoro/consensus/v1/tx.pb.h"
#include "olvenar/types/params.pb.h"

namespace framework::x::consensus::keeper {

namespace cpb = ::halvoro::consensus::v1;
using Call = framework::core::RequestContextRef;

class Keeper {
 public:
  // Panics when the schema does not build.
  Keeper(const codec::ProtoCodec& cdc, std::shared_ptr<const ::core::store::KVStoreService> storeService,
         std::string authority, std::shared_ptr<const ::core::event::Service> events);

  const std::string& GetAuthority() const { return authority_; }

  // Authority (the Context's parameter authority when set, else the
  // keeper's), the conversion, the stored value (its read error, not-found
  // included), the update applied and validated at the header height, all
  // six sections written, then "update_consensus_params". The update keeps
  // the stored application version (the default one when none is stored):
  // a parameter change must not undo a version an upgrade raised. Any
  // failure writes nothing and emits nothing.
  errors::Result<cpb::MsgUpdateParamsResponse> UpdateParams(const Call& ctx, const cpb::MsgUpdateParams* msg) const;
  // The stored value; a read failure is Internal with the read error's text.
  errors::Result<cpb::QueryParamsResponse> Params(const Call& ctx, const cpb::QueryParamsRequest* req) const;

  // The engine's parameter store over ParamsStore.
  std::shared_ptr<baseapp::ParamStore> ParamStore() const;

  collections::Item<olvenar::types::ConsensusParams> ParamsStore;

 private:
  std::shared_ptr<const ::core::store::KVStoreService> storeService_;
  std::shared_ptr<const ::core::event::Service> event_;
  std::string authority_;
};

Keeper NewKeeper(const codec::ProtoCodec& cdc, std::shared_ptr<const ::core::store::KVStoreService> storeService,
                 std::string authority, std::shared_ptr<const ::core::event::Service> events);

inline constexpr char kParamsRoute[] = "/halvoro/consensus/v1/params";

// "halvoro.consensus.v1.Msg" and "halvoro.consensus.v1.Query" (with its REST
// binding) over a keeper.
codec::ServiceDesc MsgServiceDesc(std::shared_ptr<const Keeper> keeper);
codec::ServiceDesc QueryServiceDesc(std::shared_ptr<const Keeper> keeper);

}  // namespace framework::x::consensus::keeper

#endif  // FRAMEWORK_X_CONSENSUS_KEEPER_KEEPER_H_
