/*
 * Builds the node service's description, with one handler for the configuration and one for the
 * status, and hands it to a registrar. Both handlers share one constant server object and take the
 * query's SDK context from the request. Config joins the context's minimum gas price with the
 * pruning and halt settings copied at construction. Status reads the context's block header and
 * asks a callback for the earliest store height.
 */
#include "framework/client/grpc/node/node.h"

#include <memory>

#include "framework/types/context.h"
#include "framework/types/dec_coin.h"
#include "olvenar/types/types.pb.h"
#include "halvoro/base/node/v1beta1/query.pb.h"

namespace framework::client::grpc::node {

namespace pb = ::halvoro::base::node::v1beta1;
using Ctx = core::RequestContextRef;

namespace {
struct queryServer {
  client::Context clientCtx;  // kept with the server; no method reads it
  server::config::Config cfg;
  std::function<int64_t()> earliestStoreHeight;
};
}  // namespace

codec::ServiceDesc ServiceDesc(client::Context clientCtx, server::config::Config cfg,
                               std::function<int64_t()> earliestStoreHeight) {
  // Each handler captures this pointer by value, so the server object lives as long as any copy of
  // a handler does, well after this function has returned.
  auto s = std::make_shared<const queryServer>(
      queryServer{std::move(clientCtx), std::move(cfg), std::move(earliestStoreHeight)});
  return {kServiceName,
          {codec::Unary<pb::ConfigRequest, pb::ConfigResponse>(
               "Config",
               [s](const Ctx& ctx, const pb::ConfigRequest*) -> errors::Result<pb::ConfigResponse> {
                 auto sdk = types::UnwrapSDKContext(*ctx);
                 pb::ConfigResponse resp;
                 // The price comes from the query's context, not from `cfg`. It prints with 18
                 // decimals, so 0.025stake becomes "0.025000000000000000stake", and no price gives
                 // an empty text.
                 resp.set_minimum_gas_price(sdk.MinGasPrices().String());
                 // The pruning settings are held as text and go out unparsed.
                 resp.set_pruning_keep_recent(s->cfg.Base.PruningKeepRecent);
                 resp.set_pruning_interval(s->cfg.Base.PruningInterval);
                 resp.set_halt_height(s->cfg.Base.HaltHeight);
                 return resp;
               },
               codec::HTTPRule{"GET", "/halvoro/base/node/v1beta1/config", ""}),
           codec::Unary<pb::StatusRequest, pb::StatusResponse>(
               "Status",
               [s](const Ctx& ctx, const pb::StatusRequest*) -> errors::Result<pb::StatusResponse> {
                 auto sdk = types::UnwrapSDKContext(*ctx);
                 pb::StatusResponse resp;
                 // Asked anew on each call, so the answer moves when the store is pruned. The
                 // result must not be negative, because the field is unsigned.
                 resp.set_earliest_store_height(static_cast<uint64_t>(s->earliestStoreHeight()));
                 resp.set_height(static_cast<uint64_t>(sdk.BlockHeight()));
                 const auto t = sdk.BlockTime();
                 // A protobuf timestamp holds whole seconds and the nanoseconds within that second
                 // as separate fields.
                 resp.mutable_timestamp()->set_seconds(t.UnixSeconds());
                 resp.mutable_timestamp()->set_nanos(t.Nanosecond());
                 resp.set_app_hash(sdk.BlockHeader()->app_hash());
                 // Filled from the header's next_validators_hash, not from its validators_hash.
                 resp.set_validator_hash(sdk.BlockHeader()->next_validators_hash());
                 return resp;
               },
               codec::HTTPRule{"GET", "/halvoro/base/node/v1beta1/status", ""})},
          "halvoro/base/node/v1beta1/query.proto"};
}

void RegisterNodeService(client::Context clientCtx, codec::ServiceRegistrar& registrar,
                         server::config::Config cfg, std::function<int64_t()> earliestStoreHeight) {
  registrar.RegisterService(ServiceDesc(std::move(clientCtx), std::move(cfg), std::move(earliestStoreHeight)));
}

}  // namespace framework::client::grpc::node
