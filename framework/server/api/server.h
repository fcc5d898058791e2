// The node's REST API server: on one listener, the REST gateway into the
// query services (called through the node's client Context, so over its
// gRPC connection, or historical ones by height, when gRPC is on), the
// application's pages, the metrics route, and a catch-all that sends the
// rest to the gateway. Served by the engine RPC's HTTP serving, whose
// X-Server-Time header, body, batch and connection limits and panic
// answers apply to every request.
//
// Routes are tried in registration order, first match wins; they are all
// registered before Start, which adds the catch-all last.
#ifndef FRAMEWORK_SERVER_API_SERVER_H_
#define FRAMEWORK_SERVER_API_SERVER_H_

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/libs/log/logger.h"
#include "engine/rpc/jsonrpc/server/http.h"
#include "framework/baseapp/grpcrouter.h"
#include "framework/client/context.h"
#include "framework/core/logger.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"
#include "framework/server/api/gateway.h"
#include "framework/server/api/page.h"
#include "framework/server/config/config.h"

namespace framework::telemetry {
class Metrics;
}  // namespace framework::telemetry

namespace framework::server::grpc {
class Server;
}  // namespace framework::server::grpc

namespace framework::server::api {

namespace http = ::engine::rpc::jsonrpc::server;

// The gRPC metadata key under which an incoming HTTP header is passed on,
// or none: "x-halvoro-block-height" (any letter case) as it is; the
// permanent request headers as "grpcgateway-" and the canonical name; a
// "Grpc-Metadata-" header under the rest of its name; nothing else. Keys
// are lower case.
std::optional<std::string> CustomGRPCHeaderMatcher(std::string_view name);

// "x-halvoro-block-height" to "X-Halvoro-Block-Height".
std::string CanonicalHeaderKey(std::string_view name);

// The CORS policy of enabled-unsafe-cors in front of `next`: every origin
// is answered "*", as configured by the operator who turns it on; simple
// methods and headers only on preflight.
http::Handler UnsafeCORS(http::Handler next);

// The plain routes' JSON error: {"error":"<message>"} with `status`.
void WriteErrorResponse(http::ResponseWriter& w, int status, std::string_view message);

class Server {
 public:
  // The gateway over the router's HTTP rules, calling through `clientCtx`;
  // `grpcSrv` may be absent (gRPC off). `serveLogger` is what the HTTP
  // serving logs to (the node wraps `logger` for it); absent: nothing.
  Server(client::Context clientCtx, std::shared_ptr<core::Logger> logger, std::shared_ptr<grpc::Server> grpcSrv,
         std::shared_ptr<const baseapp::GRPCQueryRouter> router,
         engine::libs::log::LoggerRef serveLogger = nullptr);
  // Over a gateway made by the caller (one that calls the router directly,
  // in tests and tools).
  Server(std::shared_ptr<const Gateway> gateway, std::shared_ptr<core::Logger> logger,
         engine::libs::log::LoggerRef serveLogger = nullptr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // A route for every request whose path begins with `prefix`.
  void HandlePrefix(std::string prefix, http::Handler h);
  // The pages of a page handler, for GET; a path it has no page for goes on
  // to the next route.
  void HandlePages(PageHandler pages);
  // Stores the metrics and registers "/metrics" (GET only; "format" from
  // the query or form, trimmed; 400 {"error":"failed to gather metrics:
  // ..."} on failure).
  void SetTelemetry(std::shared_ptr<const telemetry::Metrics> metrics);

  // Listens on cfg.API.Address and serves until `ctx` is cancelled, then
  // closes the listener and waits for the requests still running (at most
  // the write timeout; 10 s when that is 0) before it returns Close's
  // result, so that the caller may close the application afterwards.
  // Listening or serving errors are returned as they are.
  errors::Error Start(const core::RequestContextRef& ctx, const config::Config& cfg);
  // Closes the listener; no error when none is open.
  errors::Error Close();
  // The listener's "host:port", empty before Start listens.
  std::string Addr() const;

  const client::Context& ClientCtx() const { return clientCtx_; }
  const std::shared_ptr<const Gateway>& GRPCGatewayRouter() const { return gateway_; }
  // The query router whose HTTP rules the gateway serves; null for a
  // gateway made by the caller.
  const std::shared_ptr<const baseapp::GRPCQueryRouter>& QueryRouter() const { return router_; }

  struct Impl;

 private:
  // The router's entry point: the first route that takes the request.
  void Route(http::ResponseWriter& w, http::Request& r) const;
  void ServeGateway(http::ResponseWriter& w, http::Request& r) const;

  using RouteFn = std::function<bool(http::ResponseWriter&, http::Request&)>;
  std::vector<RouteFn> routes_;
  client::Context clientCtx_;
  std::shared_ptr<const Gateway> gateway_;
  std::shared_ptr<const baseapp::GRPCQueryRouter> router_;
  std::shared_ptr<grpc::Server> grpcSrv_;
  std::shared_ptr<core::Logger> logger_;
  engine::libs::log::LoggerRef serveLogger_;
  std::shared_ptr<const telemetry::Metrics> metrics_;
  mutable std::mutex mtx_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace framework::server::api

#endif  // FRAMEWORK_SERVER_API_SERVER_H_
