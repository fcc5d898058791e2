// The epochs keeper: the stored epochs (one map, key 0x01 + identifier),
// their advance at every block begin with the two events and the other
// modules' hooks, genesis in and out, and the read service.
//
// The module value and the rest of the application share one Keeper by
// reference (the hooks are installed into it once, at assembly).
#ifndef FRAMEWORK_X_EPOCHS_KEEPER_KEEPER_H_
#define FRAMEWORK_X_EPOCHS_KEEPER_KEEPER_H_

#include <memory>
#include <string>
#include <vector>

#include "collections/map.h"
#include "collections/schema.h"
#include "core/store/store.h"
#include "framework/codec/proto_codec.h"
#include "framework/codec/service.h"
#include "framework/types/context.h"
#include "framework/x/epochs/types/types.h"
#include "halvoro/epochs/v1beta1/query.pb.h"

namespace framework::x::epochs::keeper {

using types::EpochInfo;
using Ctx = framework::core::RequestContext;

class Keeper {
 public:
  // Panics when the schema does not build.
  Keeper(std::shared_ptr<const ::core::store::KVStoreService> storeService, const codec::ProtoCodec& cdc);

  // Panics "cannot set epochs hooks twice" when hooks are installed.
  void SetHooks(types::EpochHooksPtr hooks);
  // The installed hooks, else an empty fan-out.
  types::EpochHooks& Hooks() const;
  errors::Error AfterEpochEnd(const Ctx& ctx, std::string_view identifier, int64_t epochNumber) const;
  errors::Error BeforeEpochStart(const Ctx& ctx, std::string_view identifier, int64_t epochNumber) const;

  // The collection's not-found error for an unknown identifier.
  errors::Result<EpochInfo> GetEpochInfo(const Ctx& ctx, const std::string& identifier) const;
  // Validate; "epoch with identifier %s already exists"; a zero start
  // becomes the block time; the start height is set to the block's only
  // when it is 0 and the start is reached. The counters as received.
  errors::Error AddEpochInfo(const framework::types::Context& ctx, EpochInfo epoch) const;
  // In identifier byte order; the first store or decoding error.
  errors::Result<std::vector<EpochInfo>> AllEpochInfos(const Ctx& ctx) const;
  // "epoch with identifier %s not found"; "epoch with identifier %s has not
  // started yet: start time: %s" before its start; else the block height
  // less the running epoch's start height.
  errors::Result<int64_t> NumBlocksSinceEpochStart(const framework::types::Context& ctx,
                                                   const std::string& identifier) const;
  errors::Error InitGenesis(const framework::types::Context& ctx, const types::GenesisState& gs) const;
  errors::Result<types::GenesisState> ExportGenesis(const Ctx& ctx) const;

  // Advances every epoch that is due, at most once per block, in identifier
  // order: an ending epoch emits EventEpochEnd, runs AfterEpochEnd in a
  // branch kept only on success, and moves on by exactly one duration; the
  // new epoch emits EventEpochStart, is stored, and runs BeforeEpochStart
  // in a branch likewise. The first epoch starts at its start time, not at
  // the block's. Only an event or a walk error fails the block: hook
  // errors are logged and their effects dropped, and a failed record write
  // is logged and the walk goes on (the write goes to the block's memory
  // branch and fails only on an encoding error, which a decoded record
  // cannot give). A negative duration ends the epoch in every block.
  errors::Error BeginBlocker(const framework::types::Context& ctx) const;

  const collections::Schema& Schema() const { return *schema_; }
  collections::Map<std::string, EpochInfo> EpochInfos;

 private:
  Keeper(collections::SchemaBuilder sb, std::shared_ptr<const ::core::store::KVStoreService> storeService,
         const codec::ProtoCodec& cdc);

  std::shared_ptr<const ::core::store::KVStoreService> storeService_;
  types::EpochHooksPtr hooks_;
  std::shared_ptr<const collections::Schema> schema_;
};

std::shared_ptr<Keeper> NewKeeper(std::shared_ptr<const ::core::store::KVStoreService> storeService,
                                  const codec::ProtoCodec& cdc);

inline constexpr char kEpochInfosRoute[] = "/halvoro/epochs/v1beta1/epochs";
inline constexpr char kCurrentEpochRoute[] = "/halvoro/epochs/v1beta1/current_epoch";

namespace epb = ::halvoro::epochs::v1beta1;

// The read service over a keeper.
class Querier {
 public:
  explicit Querier(std::shared_ptr<const Keeper> keeper) : keeper_(std::move(keeper)) {}
  using Call = framework::core::RequestContextRef;
  // Every epoch; a store error as the call's error.
  errors::Result<epb::QueryEpochInfosResponse> EpochInfos(const Call& ctx, const epb::QueryEpochInfosRequest* req) const;
  // InvalidArgument "empty request" / "identifier is empty"; "identifier not
  // available" for any read failure; 0 for an epoch not yet started.
  errors::Result<epb::QueryCurrentEpochResponse> CurrentEpoch(const Call& ctx,
                                                              const epb::QueryCurrentEpochRequest* req) const;

 private:
  std::shared_ptr<const Keeper> keeper_;
};

// "halvoro.epochs.v1beta1.Query" with its two REST bindings.
codec::ServiceDesc QueryServiceDesc(std::shared_ptr<const Querier> querier);

}  // namespace framework::x::epochs::keeper

#endif  // FRAMEWORK_X_EPOCHS_KEEPER_KEEPER_H_
