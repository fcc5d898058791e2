#include "framework/baseapp/grpcrouter.h"

#include <fmt/format.h>

#include "framework/errors/panic.h"

namespace framework::baseapp {

void GRPCQueryRouter::RegisterService(const ServiceDesc& desc) {
  // Checked before anything is added, so a refused service leaves no method.
  for (const MethodDesc& m : desc.Methods) {
    std::string path = fmt::format("/{}/{}", desc.ServiceName, m.MethodName);
    if (routes_.contains(path)) {
      throw errors::Panic(fmt::format("gRPC query method {} is already registered", path));
    }
  }
  for (const MethodDesc& m : desc.Methods) {
    std::string path = fmt::format("/{}/{}", desc.ServiceName, m.MethodName);
    routes_.emplace(path, m.Handler);
    bindings_.push_back(Binding{std::move(path), m.HTTP});
  }
}

const MethodHandler* GRPCQueryRouter::Route(std::string_view path) const {
  auto it = routes_.find(path);
  return it == routes_.end() ? nullptr : &it->second;
}

errors::Result<core::Bytes> GRPCQueryRouter::Call(const core::RequestContextRef& ctx, std::string_view path,
                                                  core::BytesView request) const {
  const MethodHandler* h = Route(path);
  if (h == nullptr) return errors::Fail(errors::Statusf(errors::kGrpcUnimplemented, "unknown method {}", path));
  return (*h)(ctx, request, codec_);
}

}  // namespace framework::baseapp
