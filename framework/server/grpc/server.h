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

namespace grpc {
class Channel;
}  // namespace grpc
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
  // The largest message received and sent, in bytes; above them a call is
  // refused with resource exhausted and the server goes on.
  int MaxRecvMsgSize = 10485760;
  int MaxSendMsgSize = 2147483647;
};

// One streaming call: each request message's bytes in, the answer's bytes
// out; an error ends the stream with its status. Made anew for each stream,
// so it may keep what the stream has seen.
using StreamSession = std::function<errors::Result<core::Bytes>(core::BytesView request)>;
using StreamFactory = std::function<StreamSession()>;

// A service the server exposes, for the reflection services.
struct ServiceInfo {
  std::string Name;  // "halvoro.bank.v1beta1.Query"
  std::string File;  // its declaring file, may be empty
  std::vector<std::string> UnaryMethods;
  std::vector<std::string> StreamMethods;
};

class Server final : public codec::ServiceRegistrar {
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
  // A server that does not listen yet; Listen starts it.
  static std::unique_ptr<Server> New(std::shared_ptr<const baseapp::GRPCQueryRouter> router,
                                     CallInterceptor intercept, const ServerOptions& options);
  ~Server() override;
  // Unary methods served beside the router's, without its interceptor
  // (each runs with the call's cancellation only). Before Listen.
  void RegisterService(const codec::ServiceDesc& desc) override;
  // A bidirectional streaming method ("/<service>/<method>"). Before Listen.
  void RegisterStream(const std::string& service, const std::string& method, const std::string& file,
                      StreamFactory factory);
  // The router's services, then those registered here, in that order.
  std::vector<ServiceInfo> Services() const;
  // The unary services registered here (not the router's), in
  // registration order, with their methods' HTTP rules (declared, not
  // served: the REST gateway serves only the router's).
  const std::vector<codec::ServiceDesc>& RegisteredServices() const;
  // Binds `address` and starts serving; when it cannot bind, "listen tcp
  // <address>: <why>" (e.g. "bind: Address already in use"). Once only.
  errors::Error Listen(const std::string& address);
  int Port() const;
  // The settings it was built with.
  const ServerOptions& Options() const;
  // A channel into this server within the process (no socket); null until
  // Listen has started it.
  std::shared_ptr<::grpc::Channel> InProcessChannel() const;
  // Refuses new calls and waits for running ones; idempotent.
  void Stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace framework::server::grpc

#endif  // FRAMEWORK_SERVER_GRPC_SERVER_H_
