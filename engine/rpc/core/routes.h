// The route table of the node's JSON-RPC methods over an environment.
#ifndef ENGINE_RPC_CORE_ROUTES_H_
#define ENGINE_RPC_CORE_ROUTES_H_

#include <memory>

#include "engine/rpc/core/env.h"
#include "engine/rpc/jsonrpc/server/rpc_func.h"

namespace engine::rpc::core {

using RoutesMap = engine::rpc::jsonrpc::server::FuncMap;

// The 31 methods. The routes keep the environment alive.
RoutesMap GetRoutes(std::shared_ptr<Environment> env);
// dial_seeds, dial_peers and unsafe_flush_mempool, for a node whose
// configuration turns the unsafe methods on.
void AddUnsafeRoutes(std::shared_ptr<Environment> env, RoutesMap& routes);

}  // namespace engine::rpc::core

#endif  // ENGINE_RPC_CORE_ROUTES_H_
