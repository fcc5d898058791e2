// The engine-info service "halvoro.base.olvenar.v1beta1.Service": the
// consensus engine's view of the node it runs in (node and version
// information, sync state, blocks, validator sets, block results) answered
// through the client context's engine RPC client, and raw ACI queries
// answered by the application's query function. Read-only after
// registration: calls may run at once.
#ifndef FRAMEWORK_CLIENT_GRPC_ZRKSERVICE_SERVICE_H_
#define FRAMEWORK_CLIENT_GRPC_ZRKSERVICE_SERVICE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "framework/client/context.h"
#include "framework/client/zarv_rpc.h"
#include "framework/codec/service.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"

namespace olvenar::aci {
class RequestQuery;
class ResponseQuery;
}  // namespace olvenar::aci

namespace olvenar::types {
class Block;
}  // namespace olvenar::types

namespace halvoro::base::olvenar::v1beta1 {
class ACIQueryRequest;
class Block;
class GetLatestValidatorSetResponse;
class Module;
}  // namespace halvoro::base::olvenar::v1beta1

namespace framework::client::grpc::zrkservice {

namespace pbz = ::halvoro::base::olvenar::v1beta1;

inline constexpr const char* kServiceName = "halvoro.base.olvenar.v1beta1.Service";

// The application's ACI query.
using ACIQueryFn = std::function<errors::Result<::olvenar::aci::ResponseQuery>(
    const core::RequestContextRef& ctx, const ::olvenar::aci::RequestQuery& req)>;

// The service over a copy of the client context; `queryFn` may be empty
// (ACIQuery then answers Internal "ACI Query handler undefined"). A height
// above the chain's is refused with "requested block height is bigger than
// the chain length", and for validator sets with "... bigger then ...":
// clients match these texts as they have always read.
codec::ServiceDesc ServiceDesc(std::shared_ptr<const codec::types::InterfaceRegistry> registry, ACIQueryFn queryFn,
                               client::Context clientCtx);

// Registers the service with `registrar` (the application's query router).
void RegisterOlvenarService(codec::ServiceRegistrar& registrar,
                            std::shared_ptr<const codec::types::InterfaceRegistry> registry, ACIQueryFn queryFn,
                            client::Context clientCtx);

// The engine's status through the context's RPC client.
errors::Result<ZarvRPC::ResultStatus> GetNodeStatus(const core::RequestContextRef& ctx,
                                                    const client::Context& clientCtx);

// One page of the validator set at `height` (none: the latest), keys packed
// as framework keys, addresses as bech32 consensus addresses.
errors::Result<pbz::GetLatestValidatorSetResponse> ValidatorsOutput(const core::RequestContextRef& ctx,
                                                                    const client::Context& clientCtx,
                                                                    std::optional<int64_t> height, int page,
                                                                    int limit);

// Unpacks each validator's key as a framework public key, in list order;
// the first error is returned.
errors::Error UnpackInterfaces(pbz::GetLatestValidatorSetResponse& resp,
                               const codec::types::InterfaceRegistry& registry);

// The ACI request of the same data, path, height and proof flag.
::olvenar::aci::RequestQuery ToACIRequestQuery(const pbz::ACIQueryRequest& req);

// The framework's form of an engine block: the proposer as bech32
// consensus-address text, everything else unchanged.
pbz::Block convertBlock(const ::olvenar::types::Block& block);

// The modules the program reports it was built from, in order.
std::vector<pbz::Module> BuildDeps();

}  // namespace framework::client::grpc::zrkservice

#endif  // FRAMEWORK_CLIENT_GRPC_ZRKSERVICE_SERVICE_H_
