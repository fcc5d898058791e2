// The node's gRPC server: serves every method of the gRPC query router over
// HTTP/2, each request and answer in the router's codec. gRPC's own headers
// stay in the .cc.
#ifndef FRAMEWORK_SERVER_GRPC_SERVER_H_
#define FRAMEWORK_SERVER_GRPC_SERVER_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/baseapp/grpcrouter.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"

namespace grpc::experimental {
class ServerInterceptorFactoryInterface;
}  // namespace grpc::experimental

namespace framework::server::grpc {

// The call context of one request (it carries the application-state
// Context); an error refuses the call with its status.
using CallContextMaker = std::function<errors::Result<core::RequestContextRef>()>;

// The request metadata of one call, keys in lower case.
using Metadata = std::multimap<std::string, std::string>;
// Runs the method with a call context: the answer's bytes or its error.
using Continuation = std::function<errors::Result<core::Bytes>(const core::RequestContextRef& ctx)>;
// What an interceptor knows of one call.
struct CallInfo {
  const Metadata& md;
  std::string_view method;       // "/testpb.Query/Echo"
  std::string_view requestType;  // the request's full protobuf name
  core::BytesView request;       // its bytes as received
  // Done when the client cancels or the call's deadline passes; carries
  // that deadline.
  core::RequestContextRef context;
};
// Wraps every call: reads the metadata, builds the context, runs `next`,
// and may add response headers. An abort (exception) that leaves it answers
// status 13 with its text; the server goes on serving.
using CallInterceptor = std::function<errors::Result<core::Bytes>(
    const CallInfo& call, const Continuation& next, std::vector<std::pair<std::string, std::string>>& headers)>;

// Settings of the server itself. `interceptors` are gRPC interceptors
// configured on the server; the router's methods never run them, since a
// method's call interceptor is its whole chain. They see only other calls
// (a method the router does not know).
struct ServerOptions {
  std::vector<std::shared_ptr<::grpc::experimental::ServerInterceptorFactoryInterface>> interceptors;
};

class Server {
 public:
  // Listens on `address` ("127.0.0.1:0" picks a free port) and serves until
  // Stop. The router must be fully registered.
  static errors::Result<std::unique_ptr<Server>> Start(std::shared_ptr<const baseapp::GRPCQueryRouter> router,
                                                       const std::string& address, CallContextMaker make_ctx);
  static errors::Result<std::unique_ptr<Server>> Start(std::shared_ptr<const baseapp::GRPCQueryRouter> router,
                                                       const std::string& address, CallInterceptor intercept);
  static errors::Result<std::unique_ptr<Server>> Start(std::shared_ptr<const baseapp::GRPCQueryRouter> router,
                                                       const std::string& address, CallInterceptor intercept,
                                                       const ServerOptions& options);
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
