// The node service "halvoro.base.node.v1beta1.Service": the operator
// settings clients need (minimum gas price, pruning, halt height) and the
// application store as the query's context sees it. Read-only: calls may
// run at once.
#ifndef FRAMEWORK_CLIENT_GRPC_NODE_NODE_H_
#define FRAMEWORK_CLIENT_GRPC_NODE_NODE_H_

#include <cstdint>
#include <functional>

#include "framework/client/context.h"
#include "framework/codec/service.h"
#include "framework/server/config/config.h"

namespace framework::client::grpc::node {

inline constexpr const char* kServiceName = "halvoro.base.node.v1beta1.Service";

// The service over copies of the client context and the configuration;
// `earliestStoreHeight` gives the store's earliest retained version.
codec::ServiceDesc ServiceDesc(client::Context clientCtx, server::config::Config cfg,
                               std::function<int64_t()> earliestStoreHeight);

// Registers the service with `registrar` (the application's query router).
void RegisterNodeService(client::Context clientCtx, codec::ServiceRegistrar& registrar,
                         server::config::Config cfg, std::function<int64_t()> earliestStoreHeight);

}  // namespace framework::client::grpc::node

#endif  // FRAMEWORK_CLIENT_GRPC_NODE_NODE_H_
