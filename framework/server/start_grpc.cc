/*
 * Runs the application's gRPC server and wires client connections to it. StartGrpcServer creates a
 * lazy in-process connection, has NewGRPCServerAndContext build the server and any historical
 * connections around it, then queues StartGRPCServer as a task. Listening happens only in that
 * task, so a bind error reaches the task group and not the caller. The connection and the server
 * meet through SetServer, which lets a configured port 0 be replaced by the bound port at the
 * first call.
 */
#include "framework/server/start_grpc.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <utility>

#include "engine/libs/net/socket.h"
#include "framework/baseapp/baseapp.h"
#include "framework/server/context.h"
#include "framework/server/grpc/app_reflection.h"
#include "framework/server/grpc/block_height.h"
#include "framework/server/grpc/reflection.h"
#include "framework/types/config.h"
#include "framework/x/auth/tx/config.h"
#include "framework/x/tx/signing/handler.h"

namespace framework::server {
namespace {

// Clamps before narrowing: a plain cast could turn 4294967296 into 0, while here it becomes
// 2147483647. Only 0 selects the default; negative values pass through.
int Effective(int64_t v, int dflt) {
  if (v == 0) return dflt;
  return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

// The in-process connection: made before the server listens and dialled on
// its first call, so that a configured port 0 reaches the port the server
// bound.
class InProcessConn final : public client::GRPCClientConn {
 public:
  // `host` and `port0` come from splitting `address`; they serve only to rebuild the target when
  // the port is 0, and otherwise `address` is dialled as it stands.
  InProcessConn(std::string address, std::string host, bool port0, codec::ProtoCodec cdc,
                client::grpc::DialOptions sizes)
      : address_(std::move(address)), host_(std::move(host)), port0_(port0), cdc_(std::move(cdc)), sizes_(sizes) {}

  errors::Error Invoke(const core::RequestContextRef& ctx, std::string_view method,
                       const google::protobuf::Message* request, google::protobuf::Message* reply,
                       const client::CallOptions& options) const override {
    // Conn() releases the lock on return, so calls run at the same time and hold the mutex only
    // while the channel is looked up or made.
    auto conn = Conn();
    if (!conn) return conn.error();
    return (*conn)->Invoke(ctx, method, request, reply, options);
  }

  // The server whose bound port a configured port 0 means.
  void SetServer(const std::shared_ptr<const grpc::Server>& server) {
    std::lock_guard lock(mu_);
    server_ = server;
  }
  const client::grpc::DialOptions& Sizes() const { return sizes_; }

 private:
  // Returns the one shared channel, making it on first use. The not-listening error is not stored,
  // so a later call tries again once the port is bound.
  errors::Result<std::shared_ptr<client::grpc::ChannelConn>> Conn() const {
    std::lock_guard lock(mu_);
    if (conn_) return conn_;
    std::string target = address_;
    if (port0_) {
      // A server that is not set yet, or already destroyed, counts as port 0 and gives the same
      // error as one that has not bound.
      auto server = server_.lock();
      const int port = server ? server->Port() : 0;
      if (port == 0) return errors::Fail(errors::New("the gRPC server does not listen yet"));
      target = host_.find(':') != std::string::npos ? fmt::format("[{}]:{}", host_, port)
                                                    : fmt::format("{}:{}", host_, port);
    }
    conn_ = client::grpc::DialInsecure(target, cdc_, sizes_);
    return conn_;
  }

  const std::string address_;
  const std::string host_;
  const bool port0_;
  const codec::ProtoCodec cdc_;
  const client::grpc::DialOptions sizes_;
  // Weak, so that a client Context holding this connection does not keep the server alive.
  std::weak_ptr<const grpc::Server> server_;
  // Guards server_ and conn_, the two members that change after construction; mutable because
  // Invoke is const.
  mutable std::mutex mu_;
  mutable std::shared_ptr<client::grpc::ChannelConn> conn_;
};

}  // namespace

client::grpc::DialOptions EffectiveGRPCSizes(const config::GRPCConfig& cfg) {
  return {Effective(cfg.MaxRecvMsgSize, kDefaultGRPCMaxRecvMsgSize),
          Effective(cfg.MaxSendMsgSize, kDefaultGRPCMaxSendMsgSize)};
}

std::optional<client::grpc::DialOptions> InProcessConnOptions(const client::GRPCClientConn& conn) {
  // The pointer form of the cast gives null for another connection type, where the reference form
  // would throw.
  if (const auto* c = dynamic_cast<const InProcessConn*>(&conn)) return c->Sizes();
  return std::nullopt;
}

errors::Result<client::Context> SetupHistoricalGRPCConnections(
    client::Context clientCtx, const std::map<config::BlockRange, std::string>& ranges,
    const client::grpc::DialOptions& sizes, const std::shared_ptr<core::Logger>& logger) {
  std::map<client::BlockRange, std::shared_ptr<const client::GRPCClientConn>> conns;
  for (const auto& [range, address] : ranges) {
    // The channel dials lazily; a target grpc++ cannot parse fails its
    // first call instead, so only the empty target is refused here.
    if (address.empty()) {
      return errors::Fail(errors::Newf("failed to create historical gRPC connection for {}: empty target", address));
    }
    conns.emplace(range, client::grpc::DialInsecure(address, clientCtx.Codec, sizes));
  }
  // The provider needs a default connection for heights outside the ranges, so GRPCClient must be
  // set before this function is called.
  if (!clientCtx.GRPCClient) return errors::Fail(errors::New("default gRPC client not set in clientCtx"));
  auto provider = std::make_shared<client::GRPCConnProvider>();
  provider->DefaultConn = clientCtx.GRPCClient;
  provider->HistoricalConns = std::move(conns);
  // Read before the move below, which leaves `provider` null.
  const size_t count = provider->HistoricalConns.size();
  clientCtx.GRPCConnProvider = std::move(provider);
  logger->Info("historical gRPC connections configured", {{"count", std::to_string(count)}});
  return clientCtx;
}

errors::Result<GRPCServerAndContext> NewGRPCServerAndContext(client::Context clientCtx,
                                                             std::shared_ptr<baseapp::BaseApp> app,
                                                             const config::GRPCConfig& cfg,
                                                             std::shared_ptr<core::Logger> logger) {
  const client::grpc::DialOptions sizes = EffectiveGRPCSizes(cfg);
  // An absent map and an empty one are treated alike: no provider is installed and queries go
  // through GRPCClient.
  if (cfg.HistoricalGRPCAddressBlockRange && !cfg.HistoricalGRPCAddressBlockRange->empty()) {
    auto withConns =
        SetupHistoricalGRPCConnections(std::move(clientCtx), *cfg.HistoricalGRPCAddressBlockRange, sizes, logger);
    if (!withConns) return errors::Fail(errors::Wrap(withConns.error(), "failed to setup historical gRPC connections"));
    clientCtx = std::move(*withConns);
  }
  grpc::ServerOptions options;
  options.MaxRecvMsgSize = sizes.MaxRecvMsgSize;
  options.MaxSendMsgSize = sizes.MaxSendMsgSize;
  // Fetched in its own statement because `app` is moved into the interceptor below; as arguments
  // of one call the two could be evaluated in either order.
  auto router = app->GetGRPCQueryRouter();
  std::shared_ptr<grpc::Server> server = grpc::Server::New(
      router, grpc::BlockHeightInterceptor(std::move(app), cfg.SkipCheckHeader), options);

  // In this order: the application reflection describes the query services
  // alone, the server reflection everything.
  grpc::AppReflectionConfig reflection;
  // Without a TxConfig the signing modes stay empty and the reflection service is still
  // registered.
  if (clientCtx.TxConfig) {
    for (auto mode : clientCtx.TxConfig->SignModeHandler().SupportedModes()) {
      reflection.SigningModes[x::tx::signing::SignModeName(mode)] = static_cast<int32_t>(mode);
    }
  }
  reflection.ChainID = clientCtx.ChainID;
  reflection.Bech32AccountAddressPrefix = ::framework::types::GetConfig().GetBech32AccountAddrPrefix();
  reflection.InterfaceRegistry = clientCtx.InterfaceRegistry;
  if (auto err = grpc::RegisterAppReflection(*server, reflection)) {
    return errors::Fail(errors::Wrap(err, "failed to register reflection service"));
  }
  grpc::RegisterServerReflection(*server, clientCtx.InterfaceRegistry);
  return GRPCServerAndContext{std::move(server), std::move(clientCtx)};
}

errors::Error StartGRPCServer(const core::RequestContextRef& ctx, const std::shared_ptr<core::Logger>& logger,
                              const config::GRPCConfig& cfg, grpc::Server& server) {
  // A bind failure returns here, before the wait, so the task ends with an error without needing
  // cancellation.
  if (auto err = server.Listen(cfg.Address)) return errors::Wrapf(err, "failed to listen on address {}", cfg.Address);
  logger->Info("starting gRPC server...", {{"address", cfg.Address}});
  // grpc++ serves on its own threads until Shutdown, so serving cannot end
  // on its own once the port is bound: only cancellation stops it.
  ctx->Done()->Wait();
  logger->Info("stopping gRPC server...", {{"address", cfg.Address}});
  server.Stop();
  return {};
}

errors::Result<GRPCServerAndContext> StartGrpcServer(const core::RequestContextRef& ctx, const TaskAdder& group,
                                                     const Context& svrCtx, client::Context clientCtx,
                                                     std::shared_ptr<baseapp::BaseApp> app,
                                                     const config::GRPCConfig& cfg) {
  // Returns before the address is looked at, so a malformed address does no harm while gRPC is
  // disabled.
  if (!cfg.Enable) return GRPCServerAndContext{nullptr, std::move(clientCtx)};
  auto hostPort = engine::libs::net::SplitHostPort(cfg.Address);
  if (!hostPort) return errors::Fail(hostPort.error());
  const client::grpc::DialOptions sizes = EffectiveGRPCSizes(cfg);
  auto conn = std::make_shared<InProcessConn>(cfg.Address, hostPort->first, hostPort->second == 0, clientCtx.Codec,
                                              sizes);
  // Must come before NewGRPCServerAndContext, which takes the Context over and uses GRPCClient as
  // the default connection of the historical provider. `conn` is kept as well, because SetServer
  // needs the concrete type.
  clientCtx.GRPCClient = conn;
  svrCtx.Logger->Debug("gRPC client assigned to client context", {{"target", cfg.Address}});
  auto grpcLogger = svrCtx.Logger->With({{"module", "grpc-server"}});
  auto built = NewGRPCServerAndContext(std::move(clientCtx), std::move(app), cfg, grpcLogger);
  if (!built) return errors::Fail(built.error());
  std::shared_ptr<grpc::Server> server = built->Server;
  // Done before the task is queued, so the connection can already find the port when the server
  // binds.
  conn->SetServer(server);
  // Everything is captured by value, since the task outlives this call: the shared pointer keeps
  // the server alive while it is served, and `cfg` is a copy.
  group([ctx, grpcLogger, cfg, server]() { return StartGRPCServer(ctx, grpcLogger, cfg, *server); });
  return built;
}

}  // namespace framework::server
