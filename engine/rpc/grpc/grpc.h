// The gRPC broadcast service olvenar.rpc.grpc.BroadcastAPI: Ping, and
// BroadcastTx, a thin adapter over the environment's commit-waiting
// broadcast. gRPC headers stay behind the .cc.
//
// Each BroadcastTx call subscribes for its commit under a name of its own
// ("grpc-broadcast-" and a counter), so concurrent calls do not share one
// subscriber's limit; max_subscription_clients still bounds them. The
// call's deadline and cancellation end its wait for the check answer; a
// call without deadline waits for it at most timeout_broadcast_tx_commit.
#ifndef ENGINE_RPC_GRPC_GRPC_H_
#define ENGINE_RPC_GRPC_GRPC_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/rpc/core/env.h"
#include "framework/errors/result.h"

namespace engine::rpc::grpc {

// A running server. Shutdown (or the destructor) stops it; Wait blocks
// until it has stopped. Thread-safe.
class GRPCServer {
 public:
  struct Impl;
  explicit GRPCServer(std::unique_ptr<Impl> impl);
  ~GRPCServer();
  GRPCServer(const GRPCServer&) = delete;
  GRPCServer& operator=(const GRPCServer&) = delete;

  // The port bound (the chosen one when port 0 was asked for).
  int Port() const;
  void Shutdown();
  void Wait();

 private:
  std::unique_ptr<Impl> impl_;
};

// Serves the service for `env` on "tcp://host:port" (or "host:port"); above
// 0, at most `maxOpenConnections` connections are open at once (a further
// one waits to be accepted until another has closed).
framework::errors::Result<std::unique_ptr<GRPCServer>> StartGRPCServer(std::shared_ptr<core::Environment> env,
                                                                       std::string_view laddr,
                                                                       int64_t maxOpenConnections = 0);

}  // namespace engine::rpc::grpc

#endif  // ENGINE_RPC_GRPC_GRPC_H_
