/*
 * Turns each method of a service descriptor into a stored query handler, an HTTP binding and a
 * hybrid handler, and finds them again by path or by request name. Setting the registry replaces
 * both codecs first and then registers the reflection service the same way as other services.
 * Query handlers hold a pointer to the router's own codec, so the router must stay in place and
 * outlive them.
 */
#include "framework/baseapp/grpcrouter.h"

#include <fmt/format.h>

#include "framework/client/grpc/reflection/reflection.h"
#include "framework/errors/panic.h"
#include "olvenar/aci/types.pb.h"

namespace framework::baseapp {

namespace pb = ::google::protobuf;

GRPCQueryRouter::GRPCQueryRouter() : cdc_(codec::ProtoCodec().NewGRPCCodec()) {}

// Members are initialised in declaration order, cdc_ before binaryCodec_, so cdc is read before it
// is moved from.
GRPCQueryRouter::GRPCQueryRouter(codec::ProtoCodec cdc) : cdc_(cdc.NewGRPCCodec()), binaryCodec_(std::move(cdc)) {}

void GRPCQueryRouter::SetInterfaceRegistry(std::shared_ptr<const codec::types::InterfaceRegistry> registry) {
  // Assigned in place, so handlers that point at cdc_ see the new codec. Both codecs share the
  // registry, which is moved from only at its last use.
  cdc_ = codec::ProtoCodec(registry).NewGRPCCodec();
  binaryCodec_ = codec::ProtoCodec(registry);
  RegisterService(client::grpc::reflection::ReflectionServiceDesc(std::move(registry)));
}

void GRPCQueryRouter::RegisterService(const ServiceDesc& desc) {
  for (const MethodDesc& m : desc.Methods) {
    std::string path = fmt::format("/{}/{}", desc.ServiceName, m.MethodName);
    if (routes_.contains(path)) {
      throw errors::Panic(errors::Newf(
          "gRPC query service {} has already been registered. Please make sure to only register each service once. "
          "This usually means that there are conflicting modules registering the same gRPC query service",
          path));
    }
    codec::MessageHandler invoke = m.Invoke;
    codec::MethodHandler raw = m.RawHandler;
    // Taken by address, so a call uses whatever codec cdc_ holds at that time; invoke and raw are
    // copies and do not depend on desc.
    const codec::GRPCCodec* cdc = &cdc_;
    GRPCQueryHandler handler = [invoke, raw, cdc](const types::Context& ctx, const olvenar::aci::RequestQuery& req)
        -> errors::Result<olvenar::aci::ResponseQuery> {
      // The Context is the standard context: asked for "sdk-context" it
      // answers with itself. Borrowed, not copied: the call runs within this one.
      const core::RequestContextRef sctx(core::RequestContextRef(), &ctx);
      errors::Result<core::Bytes> bytes;
      if (raw) {
        bytes = raw(sctx, req.data(), *cdc);  // decode, run, encode in one step
      } else {
        // The callback decodes the request's data into the message that invoke hands it.
        auto resp = invoke(sctx, [&](pb::Message& fresh) { return cdc->Unmarshal(req.data(), &fresh); }, nullptr);
        if (!resp) return errors::Fail(resp.error());
        bytes = cdc->Marshal(resp->get());
      }
      if (!bytes) return errors::Fail(bytes.error());
      olvenar::aci::ResponseQuery out;
      out.set_value(std::move(*bytes));
      out.set_height(req.height());
      return out;
    };
    routes_.emplace(path, Route_{std::move(handler), m});
    bindings_.push_back(Binding{path, m.HTTP});

    auto name = protocompat::RequestFullNameFromMethodDesc(desc, m);
    if (!name) throw errors::Panic(name.error());
    auto hybrid = protocompat::MakeHybridHandler(binaryCodec_, desc, m);
    if (!hybrid) throw errors::Panic(hybrid.error());
    // Methods that share a request type append to one list; the first of them creates it.
    hybridHandlers_[*name].push_back(std::move(*hybrid));
  }
  serviceData_.push_back(desc);
}

const GRPCQueryHandler* GRPCQueryRouter::Route(std::string_view path) const {
  auto it = routes_.find(path);
  return it == routes_.end() ? nullptr : &it->second.query;
}

const MethodDesc* GRPCQueryRouter::Method(std::string_view path) const {
  auto it = routes_.find(path);
  return it == routes_.end() ? nullptr : &it->second.method;
}

const std::vector<protocompat::Handler>& GRPCQueryRouter::HybridHandlerByRequestName(std::string_view name) const {
  // A miss returns a reference too, so the empty list must outlive the call; find, unlike
  // operator[], adds no entry.
  static const std::vector<protocompat::Handler> kNone;
  auto it = hybridHandlers_.find(name);
  return it == hybridHandlers_.end() ? kNone : it->second;
}

errors::Result<core::Bytes> GRPCQueryRouter::Call(const core::RequestContextRef& ctx, std::string_view path,
                                                  core::BytesView request) const {
  const MethodDesc* m = Method(path);
  if (m == nullptr) return errors::Fail(errors::Statusf(errors::kGrpcUnimplemented, "unknown method {}", path));
  return m->Handler(ctx, request, cdc_);
}

}  // namespace framework::baseapp
