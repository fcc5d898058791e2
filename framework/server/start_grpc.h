// The node's gRPC server as the start command runs it: the application's
// query services on one TCP address, an in-process client connection to it
// stored in the client Context (which the REST gateway and every other
// in-process user then query through), and, per block range, connections to
// nodes that hold old heights.
//
// The in-process and historical connections are never closed: they live
// as long as the process does.
#ifndef FRAMEWORK_SERVER_START_GRPC_H_
#define FRAMEWORK_SERVER_START_GRPC_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "framework/client/context.h"
#include "framework/client/grpc/conn.h"
#include "framework/core/logger.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"
#include "framework/server/config/config.h"
#include "framework/server/grpc/server.h"

namespace framework::baseapp {
class BaseApp;
}  // namespace framework::baseapp

namespace framework::server {

struct Context;

// Adds a long-running task to the start command's task group; the first
// task error ends the group.
using TaskAdder = std::function<void(std::function<errors::Error()>)>;

// The sizes when the configuration says 0.
inline constexpr int kDefaultGRPCMaxRecvMsgSize = 10485760;
inline constexpr int kDefaultGRPCMaxSendMsgSize = 2147483647;

// The effective limits of a configuration (0 means the default).
client::grpc::DialOptions EffectiveGRPCSizes(const config::GRPCConfig& cfg);

struct GRPCServerAndContext {
  std::shared_ptr<grpc::Server> Server;  // absent when gRPC is disabled
  client::Context ClientCtx;
};

// Disabled: no server and the client Context unchanged. Otherwise the
// address is split first (its error returned before anything exists), the
// in-process connection is made (it dials on its first call; for port 0 it
// targets the port the server bound) and stored as GRPCClient, the server
// is built (NewGRPCServerAndContext) and a task that serves it until `ctx`
// is cancelled is added to `group`.
errors::Result<GRPCServerAndContext> StartGrpcServer(const core::RequestContextRef& ctx, const TaskAdder& group,
                                                     const Context& svrCtx, client::Context clientCtx,
                                                     std::shared_ptr<baseapp::BaseApp> app,
                                                     const config::GRPCConfig& cfg);

// Builds the server (not yet listening) with the query router's services
// behind the block-height interceptor and the effective size limits; with
// historical ranges it installs the GRPCConnProvider ("failed to setup
// historical gRPC connections: %w").
errors::Result<GRPCServerAndContext> NewGRPCServerAndContext(client::Context clientCtx,
                                                             std::shared_ptr<baseapp::BaseApp> app,
                                                             const config::GRPCConfig& cfg,
                                                             std::shared_ptr<core::Logger> logger);

// Opens one connection per range ("failed to create historical gRPC
// connection for %s: %w") and installs {GRPCClient, those} as the
// GRPCConnProvider; without a GRPCClient: "default gRPC client not set in
// clientCtx".
errors::Result<client::Context> SetupHistoricalGRPCConnections(
    client::Context clientCtx, const std::map<config::BlockRange, std::string>& ranges,
    const client::grpc::DialOptions& sizes, const std::shared_ptr<core::Logger>& logger);

// Listens on cfg.Address ("failed to listen on address %s: %w") and serves
// until `ctx` is cancelled; then stops gracefully (running calls finish)
// and returns no error.
errors::Error StartGRPCServer(const core::RequestContextRef& ctx, const std::shared_ptr<core::Logger>& logger,
                              const config::GRPCConfig& cfg, grpc::Server& server);

// The limits of the in-process connection StartGrpcServer made; none for
// any other connection.
std::optional<client::grpc::DialOptions> InProcessConnOptions(const client::GRPCClientConn& conn);

}  // namespace framework::server

#endif  // FRAMEWORK_SERVER_START_GRPC_H_
