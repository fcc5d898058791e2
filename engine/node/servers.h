// The node's two auxiliary HTTP servers: profiling on rpc.pprof_laddr and
// Prometheus metrics on instrumentation.prometheus_listen_addr. Both wait
// at most 10 s for a request's headers and run in background threads until
// Shutdown.
#ifndef ENGINE_NODE_SERVERS_H_
#define ENGINE_NODE_SERVERS_H_

#include <memory>

#include "engine/config/config.h"
#include "engine/libs/log/logger.h"
#include "engine/libs/metrics/metrics.h"
#include "engine/rpc/jsonrpc/server/http_server.h"
#include "framework/errors/result.h"

namespace engine::node {

// A plain HTTP server in a background thread. Shutdown closes the listener,
// lets the requests in flight finish (an open CPU profile ends early with
// what it has) and waits for the serving thread. Idempotent and
// thread-safe; the destructor shuts down too.
class AuxHTTPServer {
 public:
  struct Impl;
  explicit AuxHTTPServer(std::shared_ptr<Impl> impl);
  ~AuxHTTPServer();
  AuxHTTPServer(const AuxHTTPServer&) = delete;
  AuxHTTPServer& operator=(const AuxHTTPServer&) = delete;

  // The listener, once listening succeeded (the metrics server listens in
  // its thread); null before that or when it failed.
  engine::rpc::jsonrpc::server::ListenerRef Listener() const;
  void Shutdown();

 private:
  std::shared_ptr<Impl> impl_;
};

// Profiling: /debug/pprof/profile?seconds=N (30 by default, one at a time)
// answers a CPU profile in the pprof tool's format; /debug/vars the
// process's resident bytes, threads, open files and uptime as JSON;
// /debug/pprof/ an index. Any other profile name answers 404 "profile %s is
// not available in this build". A listen failure is "pprof HTTP server
// failed to listen: %w".
framework::errors::Result<std::unique_ptr<AuxHTTPServer>> startPprofServer(const engine::config::RPCConfig& rpc,
                                                                           engine::libs::log::LoggerRef logger);

// Metrics: the text exposition of `registry` on every path, at most
// instrumentation.max_open_connections requests at once (0: no limit; past
// it 503). Listening happens in the background: an unusable address only
// logs Error "Prometheus HTTP server ListenAndServe" and the node runs on.
// The default address ":26660" listens on every interface: a metrics port
// is scraped from elsewhere, and operators rely on that default.
std::unique_ptr<AuxHTTPServer> startPrometheusServer(
    const engine::config::InstrumentationConfig& instrumentation, engine::libs::log::LoggerRef logger,
    engine::libs::metrics::Registry& registry = engine::libs::metrics::DefaultRegistry());

}  // namespace engine::node

#endif  // ENGINE_NODE_SERVERS_H_
