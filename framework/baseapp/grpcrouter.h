// The gRPC query router: the application's registrar of Query services. A
// registered method is answered three ways: through ACI queries by its full
// path ("/<service>/<method>", Route), by the node's gRPC server (Method,
// the bytes form, with its HTTP binding for the REST gateway), and through
// hybrid handlers keyed by the request's full name.
//
// SetInterfaceRegistry sets the codecs and registers the interface
// reflection service; it runs once, before any other service. Services are
// registered while the application is assembled, on one thread; afterwards
// the router is read-only and serves any number of threads without a lock.
// Handlers get a call context that is (or carries, under "sdk-context") the
// application-state Context.
#ifndef FRAMEWORK_BASEAPP_GRPCROUTER_H_
#define FRAMEWORK_BASEAPP_GRPCROUTER_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/baseapp/internal/protocompat/protocompat.h"
#include "framework/codec/proto_codec.h"
#include "framework/codec/service.h"
#include "framework/core/bytes.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"
#include "framework/errors/status.h"
#include "framework/types/context.h"

namespace olvenar::aci {
class RequestQuery;
class ResponseQuery;
}  // namespace olvenar::aci

namespace framework::baseapp {

using codec::HTTPRule;
using codec::MethodDesc;
using codec::MethodHandler;
using codec::ServiceDesc;
using GRPCServiceRegistrar = codec::ServiceRegistrar;

// Decodes the request's data, runs the method, answers its bytes as Value
// with the request's Height; decode and implementation errors as they are.
using GRPCQueryHandler = std::function<errors::Result<olvenar::aci::ResponseQuery>(
    const types::Context& ctx, const olvenar::aci::RequestQuery& req)>;

class GRPCQueryRouter final : public GRPCServiceRegistrar {
 public:
  // Empty, without codecs (SetInterfaceRegistry sets them).
  GRPCQueryRouter();
  GRPCQueryRouter(const GRPCQueryRouter&) = delete;  // handlers point into it
  GRPCQueryRouter& operator=(const GRPCQueryRouter&) = delete;
  // With codecs over `cdc`'s registry, nothing registered.
  explicit GRPCQueryRouter(codec::ProtoCodec cdc);

  // The codecs over the registry, then the reflection service
  // "halvoro.base.reflection.v1beta1.ReflectionService".
  void SetInterfaceRegistry(std::shared_ptr<const codec::types::InterfaceRegistry> registry);

  // Each method in order: its query handler, then its hybrid handler; the
  // first failure panics with the error, leaving the methods stored before
  // it. Only a service whose methods all registered joins ServiceData. A
  // path taken: "gRPC query service %s has already been registered. Please
  // make sure to only register each service once. This usually means that
  // there are conflicting modules registering the same gRPC query service".
  void RegisterService(const ServiceDesc& desc) override;

  // The query handler of the exact path, or null.
  const GRPCQueryHandler* Route(std::string_view path) const;
  // The method of the exact path (bytes handler, HTTP binding), or null.
  const MethodDesc* Method(std::string_view path) const;
  // One handler per registered method with that request type, in
  // registration order; empty when none.
  const std::vector<protocompat::Handler>& HybridHandlerByRequestName(std::string_view name) const;

  // The bytes form of a route; an unknown path is status 12 "unknown
  // method <path>".
  errors::Result<core::Bytes> Call(const core::RequestContextRef& ctx, std::string_view path,
                                   core::BytesView request) const;

  struct Binding {
    std::string Path;  // "/<service>/<method>"
    HTTPRule HTTP;
  };
  // Every registered method in registration order, for the servers.
  const std::vector<Binding>& Bindings() const { return bindings_; }
  // Every fully registered service, in registration order.
  const std::vector<ServiceDesc>& ServiceData() const { return serviceData_; }
  const codec::GRPCCodec& Codec() const { return cdc_; }

 private:
  struct Route_ {
    GRPCQueryHandler query;
    MethodDesc method;
  };
  codec::GRPCCodec cdc_;
  codec::ProtoCodec binaryCodec_;
  std::map<std::string, Route_, std::less<>> routes_;
  std::map<std::string, std::vector<protocompat::Handler>, std::less<>> hybridHandlers_;
  std::vector<Binding> bindings_;
  std::vector<ServiceDesc> serviceData_;
};

}  // namespace framework::baseapp

#endif  // FRAMEWORK_BASEAPP_GRPCROUTER_H_
