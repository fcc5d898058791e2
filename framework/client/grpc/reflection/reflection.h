// The interface-reflection service "halvoro.base.reflection.v1beta1.
// ReflectionService" over an interface registry: the registry's interface
// names, and the type URLs of one interface's implementations. Read-only
// over a sealed registry; safe from any thread.
#ifndef FRAMEWORK_CLIENT_GRPC_REFLECTION_REFLECTION_H_
#define FRAMEWORK_CLIENT_GRPC_REFLECTION_REFLECTION_H_

#include <memory>

#include "framework/codec/service.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/errors/result.h"

namespace halvoro::base::reflection::v1beta1 {
class ListAllInterfacesRequest;
class ListAllInterfacesResponse;
class ListImplementationsRequest;
class ListImplementationsResponse;
}  // namespace halvoro::base::reflection::v1beta1

namespace framework::client::grpc::reflection {

namespace pbr = ::halvoro::base::reflection::v1beta1;

class ReflectionServer {
 public:
  explicit ReflectionServer(std::shared_ptr<const codec::types::InterfaceRegistry> registry)
      : registry_(std::move(registry)) {}
  errors::Result<pbr::ListAllInterfacesResponse> ListAllInterfaces(const core::RequestContextRef& ctx,
                                                                   const pbr::ListAllInterfacesRequest* req) const;
  // Status 3 "empty request" without a request, "invalid interface name"
  // for an empty name.
  errors::Result<pbr::ListImplementationsResponse> ListImplementations(
      const core::RequestContextRef& ctx, const pbr::ListImplementationsRequest* req) const;

 private:
  std::shared_ptr<const codec::types::InterfaceRegistry> registry_;
};

// The service's description, its two methods in declaration order.
codec::ServiceDesc ReflectionServiceDesc(std::shared_ptr<const codec::types::InterfaceRegistry> registry);

}  // namespace framework::client::grpc::reflection

#endif  // FRAMEWORK_CLIENT_GRPC_REFLECTION_REFLECTION_H_
