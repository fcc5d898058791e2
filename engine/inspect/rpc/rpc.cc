/*
 * Builds what one inspect server needs: a trimmed route table, a handler that dispatches to it,
 * server settings and the serving itself. Routes fills an environment with the stores and copies a
 * fixed list of rows out of the node's table; Handler puts those rows behind a router, for
 * websocket and plain HTTP alike. The two serving methods differ in the final call, and share the
 * code that opens the listener and closes it when the context ends.
 */
#include "engine/inspect/rpc/rpc.h"

#include <thread>

#include "engine/rpc/jsonrpc/server/cors.h"
#include "engine/rpc/jsonrpc/server/http_json_handler.h"
#include "engine/rpc/jsonrpc/server/ws_handler.h"

namespace engine::inspect::rpc {

namespace srv = engine::rpc::jsonrpc::server;
namespace core = engine::rpc::core;
namespace fc = framework::core;

RoutesMap Routes(const engine::config::RPCConfig& cfg, std::shared_ptr<engine::state::Store> ss,
                 std::shared_ptr<engine::state::BlockStore> bs, engine::state::txindex::TxIndexerPtr txidx,
                 engine::state::indexer::BlockIndexerPtr blkidx, engine::libs::log::LoggerRef logger) {
  auto env = std::make_shared<core::Environment>();
  env->Config = cfg;
  env->StateStore = std::move(ss);
  env->BlockStore = std::move(bs);
  env->TxIndexer = std::move(txidx);
  env->BlockIndexer = std::move(blkidx);
  env->Logger = logger ? std::move(logger) : engine::libs::log::NewNopLogger();
  env->ConsensusReactor = std::make_shared<waitSyncCheckerImpl>();
  // The node's rows without their options: nothing here is cacheable.
  const RoutesMap all = core::GetRoutes(env);
  RoutesMap out;
  for (const char* name : {"blockchain", "consensus_params", "block", "block_by_hash", "block_results", "commit",
                           "header", "header_by_hash", "validators", "tx", "tx_search", "block_search"}) {
    // The row is copied before it is changed, so the one in the full table keeps its settings. A
    // name that the node's table lacks makes at throw, so a renamed route is not left out
    // silently.
    auto rf = std::make_shared<srv::RPCFunc>(*all.at(name));
    rf->cacheable = false;
    rf->noCacheDefArgs.clear();
    out.emplace(name, std::move(rf));
  }
  return out;
}

srv::Handler Handler(const engine::config::RPCConfig& cfg, std::shared_ptr<const RoutesMap> routes,
                     engine::libs::log::LoggerRef logger) {
  auto mux = std::make_shared<srv::ServeMux>();
  auto wm = std::make_shared<srv::WebsocketManager>(*routes, std::vector<srv::WSConnOption>{srv::ReadLimit(cfg.MaxBodyBytes)});
  wm->SetLogger(logger->With({"protocol", "websocket"}));
  mux->Handle("/websocket", wm->AsHandler());
  srv::RegisterRPCFuncs(*mux, *routes, logger);
  // The handler holds the router, the websocket manager and the table, so they live as long as any
  // copy of it.
  srv::Handler h = [mux, wm, routes](srv::ResponseWriter& w, srv::Request& r) { mux->ServeHTTP(w, r); };
  if (cfg.IsCorsEnabled()) {
    h = srv::CORSHandler(srv::CORSOptions{cfg.CORSAllowedOrigins, cfg.CORSAllowedMethods, cfg.CORSAllowedHeaders},
                         std::move(h));
  }
  return h;
}

srv::Config ServerConfig(const engine::config::RPCConfig& cfg) {
  srv::Config c = srv::DefaultConfig();
  c.MaxBodyBytes = cfg.MaxBodyBytes;
  c.MaxHeaderBytes = static_cast<int>(cfg.MaxHeaderBytes);
  // Equality counts as too short: were both 10 seconds, the result would be 11.
  if (c.WriteTimeout <= cfg.TimeoutBroadcastTxCommit) {
    c.WriteTimeout = cfg.TimeoutBroadcastTxCommit + std::chrono::seconds(1);
  }
  c.MaxRequestBatchSize = 10;
  return c;
}

namespace {

template <typename ServeFn>
Error ListenAndServeWith(const Server& s, const fc::RequestContextRef& ctx, ServeFn serve) {
  // Listening fails before the closing thread exists, so the early return has nothing to join.
  auto l = srv::Listen(s.Addr, static_cast<int>(s.Config->MaxOpenConnections));
  if (!l) return l.error();
  srv::ListenerRef listener = *l;
  // Ends with the context, or when serving ends first.
  auto [closer, stopCloser] = fc::WithCancel(ctx);
  std::thread closing([listener, done = closer->Done()] {
    done->Wait();
    (void)listener->Close();
  });
  Error err = serve(listener, ServerConfig(*s.Config));
  // The cancel has to come before the join: if serving ended by itself, the context may still be
  // live and the closing thread would wait for ever.
  stopCloser();
  closing.join();
  return err;
}

}  // namespace

Error Server::ListenAndServe(const fc::RequestContextRef& ctx) {
  return ListenAndServeWith(*this, ctx, [&](const srv::ListenerRef& l, const srv::Config& c) {
    return srv::Serve(l, Handler, Logger, c);
  });
}

Error Server::ListenAndServeTLS(const fc::RequestContextRef& ctx, const std::string& certFile,
                                const std::string& keyFile) {
  return ListenAndServeWith(*this, ctx, [&](const srv::ListenerRef& l, const srv::Config& c) {
    return srv::ServeTLS(l, Handler, certFile, keyFile, c, Logger);
  });
}

}  // namespace engine::inspect::rpc
