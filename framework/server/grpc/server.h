// The node's gRPC server: serves every method of the gRPC query router over
// HTTP/2, each request and answer in the router's codec. gRPC's own headers
// stay in the .cc.
#ifndef FRAMEWORK_SERVER_GRPC_SERVER_H_
#define FRAMEWORK_SERVER_GRPC_SERVER_H_

#include <functional>
#include <memory>
#include <string>

#include "framework/baseapp/grpcrouter.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"

namespace framework::server::grpc {

// The call context of one request (it carries the application-state
// Context); an error refuses the call with its status.
using CallContextMaker = std::function<errors::Result<core::RequestContextRef>()>;

class Server {
 public:
  // Listens on `address` ("127.0.0.1:0" picks a free port) and serves until
  // Stop. The router must be fully registered.
  static errors::Result<std::unique_ptr<Server>> Start(std::shared_ptr<const baseapp::GRPCQueryRouter> router,
                                                       const std::string& address, CallContextMaker make_ctx);
  ~Server();
  int Port() const;
  // Refuses new calls and waits for running ones; idempotent.
  void Stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace framework::server::grpc

#endif  // FRAMEWORK_SERVER_GRPC_SERVER_H_
