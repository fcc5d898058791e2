// The inspect server's RPC side: the read-only route table over a stopped
// node's stores, the HTTP handler serving it (URI, JSON-RPC and websocket)
// and one server per listen address.
#ifndef ENGINE_INSPECT_RPC_RPC_H_
#define ENGINE_INSPECT_RPC_RPC_H_

#include <memory>
#include <string>

#include "engine/config/config.h"
#include "engine/libs/log/logger.h"
#include "engine/rpc/core/routes.h"
#include "engine/rpc/jsonrpc/server/http.h"
#include "engine/rpc/jsonrpc/server/http_server.h"
#include "engine/state/indexer/block.h"
#include "engine/state/services.h"
#include "engine/state/store.h"
#include "engine/state/txindex/indexer.h"
#include "framework/core/request_context.h"

namespace engine::inspect::rpc {

using engine::rpc::core::RoutesMap;
using framework::errors::Error;

// The 12 block, header, commit, validator and transaction queries, none
// cacheable, over an environment that holds only the stores, the indexers
// and a checker that never reports syncing.
RoutesMap Routes(const engine::config::RPCConfig& cfg, std::shared_ptr<engine::state::Store> ss,
                 std::shared_ptr<engine::state::BlockStore> bs, engine::state::txindex::TxIndexerPtr txidx,
                 engine::state::indexer::BlockIndexerPtr blkidx, engine::libs::log::LoggerRef logger);

// The router: "/websocket", one path per method and JSON-RPC at "/", inside
// the CORS handler when origins are configured. It keeps the table alive.
engine::rpc::jsonrpc::server::Handler Handler(const engine::config::RPCConfig& cfg,
                                              std::shared_ptr<const RoutesMap> routes,
                                              engine::libs::log::LoggerRef logger);

// The HTTP server settings for inspect: the defaults with the configured
// body and header limits, and a write time-out longer than the commit
// time-out.
engine::rpc::jsonrpc::server::Config ServerConfig(const engine::config::RPCConfig& cfg);

struct Server {
  std::string Addr;
  engine::rpc::jsonrpc::server::Handler Handler;
  engine::libs::log::LoggerRef Logger;
  const engine::config::RPCConfig* Config = nullptr;

  // Serve until `ctx` ends (then the listener is closed and the serving's
  // closed-listener error returned).
  Error ListenAndServe(const framework::core::RequestContextRef& ctx);
  Error ListenAndServeTLS(const framework::core::RequestContextRef& ctx, const std::string& certFile,
                          const std::string& keyFile);
};

// The stand-alone sync checker: never syncing.
class waitSyncCheckerImpl final : public engine::rpc::core::syncReactor {
 public:
  bool WaitSync() const override { return false; }
};

}  // namespace engine::inspect::rpc

#endif  // ENGINE_INSPECT_RPC_RPC_H_
