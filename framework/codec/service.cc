/*
 * Builds callable method descriptions for messages known by descriptor, and adapts message
 * handlers to byte handlers. In a byte call the request passes through a decode callback into a
 * fresh message, then to the implementation, and the answer goes back through the same codec.
 * DynamicUnary wires one shared implementation into the direct, intercepted and byte forms of a
 * method.
 */
#include "framework/codec/service.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

namespace framework::codec {

namespace pb = ::google::protobuf;

errors::Error UnmarshalRequestError(const errors::Error& err) {
  return errors::Status(errors::kGrpcInternal, "grpc: error unmarshalling request: " + err.Message());
}

// The decode callback borrows the request and codec by reference, so `invoke` may use it only
// during the call. The null third argument means that byte calls run without an interceptor.
MethodHandler BytesHandler(MessageHandler invoke, bool raw) {
  return [invoke = std::move(invoke), raw](const core::RequestContextRef& ctx, core::BytesView request,
                                           const GRPCCodec& codec) -> errors::Result<core::Bytes> {
    DecodeFunc decode = [&](pb::Message& fresh) -> errors::Error {
      if (errors::Error err = codec.Unmarshal(request, &fresh)) return raw ? err : UnmarshalRequestError(err);
      return {};
    };
    errors::Result<MessagePtr> resp = invoke(ctx, decode, nullptr);
    if (!resp) return errors::Fail(resp.error());
    return codec.Marshal(resp->get());
  };
}

MethodDesc DynamicUnary(std::string name, const pb::Message& request, const pb::Message& response,
                        std::function<errors::Result<MessagePtr>(const core::RequestContextRef&, const pb::Message&)> fn) {
  MethodDesc m;
  m.MethodName = std::move(name);
  m.RequestName = request.GetDescriptor()->full_name();
  m.ResponseName = response.GetDescriptor()->full_name();
  // Shared, so that Exec, Invoke and both byte handlers run the same copy of fn.
  auto run = std::make_shared<UnaryContinuation>(std::move(fn));
  m.Exec = [run](const core::RequestContextRef& ctx, const pb::Message& req) { return (*run)(ctx, req); };
  // Only the address of `request` is kept: the prototype has to outlive the description.
  m.Invoke = [run, proto = &request, method = m.MethodName](const core::RequestContextRef& ctx, const DecodeFunc& decode,
                                                             const Interceptor* interceptor) -> errors::Result<MessagePtr> {
    // New() gives an empty message of the prototype's type; contents of the prototype are not
    // carried over.
    std::unique_ptr<pb::Message> fresh(proto->New());
    if (errors::Error err = decode(*fresh)) return errors::Fail(err);
    // An empty std::function counts as no interceptor too, since calling one would throw.
    if (interceptor == nullptr || !*interceptor) return (*run)(ctx, *fresh);
    return (*interceptor)(ctx, *fresh, UnaryServerInfo{method}, *run);
  };
  m.Handler = BytesHandler(m.Invoke);
  m.RawHandler = BytesHandler(m.Invoke, true);
  return m;
}

core::Bytes DeterministicBytes(const pb::Message& m) {
  // The sizes computed afresh, then one buffer of that size.
  core::Bytes out(m.ByteSizeLong(), '\0');
  {
    // ByteSizeLong() above also cached the nested sizes that SerializeWithCachedSizes reads, so
    // the message must not change in between.
    pb::io::ArrayOutputStream raw(out.data(), static_cast<int>(out.size()));
    pb::io::CodedOutputStream coded(&raw);
    coded.SetSerializationDeterministic(true);
    m.SerializeWithCachedSizes(&coded);
  }
  return out;
}

}  // namespace framework::codec
