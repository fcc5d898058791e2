// The gRPC query router: the application's registrar of gRPC services. A
// method registered here is served by the node's gRPC server, by ACI queries
// on its full path and, through its HTTP binding, by the REST gateway.
//
// Services are registered while the application is assembled, on one
// thread; afterwards the router is read-only and serves any number of
// threads without a lock. Handlers are called with a call context that
// carries the application-state Context (under "sdk-context").
#ifndef FRAMEWORK_BASEAPP_GRPCROUTER_H_
#define FRAMEWORK_BASEAPP_GRPCROUTER_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framework/codec/proto_codec.h"
#include "framework/core/bytes.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"
#include "framework/errors/status.h"

namespace framework::baseapp {

// The REST binding of a method: "GET" or "POST", a path whose "{x}"
// segments bind request field x, and "*" as Body when the whole request is
// the JSON body.
struct HTTPRule {
  std::string Verb;
  std::string Path;
  std::string Body;
};

// Request bytes in, response bytes out, both in the codec's form.
using MethodHandler = std::function<errors::Result<core::Bytes>(
    const core::RequestContextRef& ctx, core::BytesView request, const codec::GRPCCodec& codec)>;

struct MethodDesc {
  std::string MethodName;  // "GetTx"
  HTTPRule HTTP;
  MethodHandler Handler;
};

// A service and its methods in descriptor order; the handlers hold the
// implementation.
struct ServiceDesc {
  std::string ServiceName;  // full protobuf name, "halvoro.tx.v1beta1.Service"
  std::vector<MethodDesc> Methods;
};

class GRPCServiceRegistrar {
 public:
  virtual ~GRPCServiceRegistrar() = default;
  virtual void RegisterService(const ServiceDesc& desc) = 0;
};

// A unary method over generated messages: decodes the request, calls
// fn(ctx, const Req*) -> Result<Resp>, encodes the answer.
template <typename Req, typename Resp, typename Fn>
MethodHandler UnaryHandler(Fn fn) {
  return [fn = std::move(fn)](const core::RequestContextRef& ctx, core::BytesView request,
                              const codec::GRPCCodec& codec) -> errors::Result<core::Bytes> {
    Req req;
    if (errors::Error err = codec.Unmarshal(request, &req)) {
      return errors::Fail(errors::Status(errors::kGrpcInternal, "grpc: error unmarshalling request: " + err.Message()));
    }
    errors::Result<Resp> resp = fn(ctx, &req);
    if (!resp) return errors::Fail(resp.error());
    return codec.Marshal(&*resp);
  };
}

class GRPCQueryRouter final : public GRPCServiceRegistrar {
 public:
  explicit GRPCQueryRouter(codec::ProtoCodec cdc) : codec_(cdc.NewGRPCCodec()) {}

  // A method path registered twice panics: two services cannot answer one
  // query.
  void RegisterService(const ServiceDesc& desc) override;

  // The handler of "/<service>/<method>", or null.
  const MethodHandler* Route(std::string_view path) const;
  // Route and call; an unknown path is status 12 "unknown method <path>".
  errors::Result<core::Bytes> Call(const core::RequestContextRef& ctx, std::string_view path,
                                   core::BytesView request) const;

  struct Binding {
    std::string Path;  // "/<service>/<method>"
    HTTPRule HTTP;
  };
  // Every registered method in registration order, for the servers.
  const std::vector<Binding>& Bindings() const { return bindings_; }
  const codec::GRPCCodec& Codec() const { return codec_; }

 private:
  codec::GRPCCodec codec_;
  std::map<std::string, MethodHandler, std::less<>> routes_;
  std::vector<Binding> bindings_;
};

}  // namespace framework::baseapp

#endif  // FRAMEWORK_BASEAPP_GRPCROUTER_H_
