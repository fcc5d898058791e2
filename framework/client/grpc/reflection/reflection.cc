/*
 * Answers reflection queries from an interface registry: the names of its interfaces, and the
 * message names registered for one of them. The service description binds both methods to one
 * shared server object that holds the registry. Listing implementations checks the request first
 * and reports a bad one as a gRPC status.
 */
#include "framework/client/grpc/reflection/reflection.h"

#include "halvoro/base/reflection/v1beta1/reflection.pb.h"

namespace framework::client::grpc::reflection {

errors::Result<pbr::ListAllInterfacesResponse> ReflectionServer::ListAllInterfaces(
    const core::RequestContextRef&, const pbr::ListAllInterfacesRequest*) const {
  pbr::ListAllInterfacesResponse resp;
  // Without a registry the answer is an empty list, not an error.
  if (registry_) {
    for (std::string& name : registry_->ListAllInterfaces()) resp.add_interface_names(std::move(name));
  }
  return resp;
}

errors::Result<pbr::ListImplementationsResponse> ReflectionServer::ListImplementations(
    const core::RequestContextRef&, const pbr::ListImplementationsRequest* req) const {
  // Both checks come before the registry is looked at, so a bad request fails even when there is
  // none. The null check must be first, as the next one dereferences the request.
  if (req == nullptr) return errors::Fail(errors::Status(errors::kGrpcInvalidArgument, "empty request"));
  if (req->interface_name().empty()) {
    return errors::Fail(errors::Status(errors::kGrpcInvalidArgument, "invalid interface name"));
  }
  pbr::ListImplementationsResponse resp;
  if (registry_) {
    for (std::string& url : registry_->ListImplementations(req->interface_name())) {
      resp.add_implementation_message_names(std::move(url));
    }
  }
  return resp;
}

codec::ServiceDesc ReflectionServiceDesc(std::shared_ptr<const codec::types::InterfaceRegistry> registry) {
  // Both method entries below are given this shared server, which in turn shares ownership of the
  // registry.
  auto server = std::make_shared<const ReflectionServer>(std::move(registry));
  codec::ServiceDesc d;
  d.ServiceName = "halvoro.base.reflection.v1beta1.ReflectionService";
  d.Metadata = "halvoro/base/reflection/v1beta1/reflection.proto";
  // No HTTP binding: the service is reached over gRPC and ACI queries only,
  // and the REST gateway mounts a route only for a bound method.
  d.Methods = {
      codec::Method<&ReflectionServer::ListAllInterfaces>(server, "ListAllInterfaces", {}),
      codec::Method<&ReflectionServer::ListImplementations>(server, "ListImplementations", {}),
  };
  return d;
}

}  // namespace framework::client::grpc::reflection
