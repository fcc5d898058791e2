#include "framework/codec/service.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

namespace framework::codec {

namespace pb = ::google::protobuf;

MethodHandler BytesHandler(MessageHandler invoke) {
  return [invoke = std::move(invoke)](const core::RequestContextRef& ctx, core::BytesView request,
                                      const GRPCCodec& codec) -> errors::Result<core::Bytes> {
    DecodeFunc decode = [&](pb::Message& fresh) -> errors::Error {
      if (errors::Error err = codec.Unmarshal(request, &fresh)) {
        return errors::Status(errors::kGrpcInternal, "grpc: error unmarshalling request: " + err.Message());
      }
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
  auto run = std::make_shared<UnaryContinuation>(std::move(fn));
  m.Invoke = [run, proto = &request, method = m.MethodName](const core::RequestContextRef& ctx, const DecodeFunc& decode,
                                                             const Interceptor* interceptor) -> errors::Result<MessagePtr> {
    std::unique_ptr<pb::Message> fresh(proto->New());
    if (errors::Error err = decode(*fresh)) return errors::Fail(err);
    if (interceptor == nullptr || !*interceptor) return (*run)(ctx, *fresh);
    return (*interceptor)(ctx, *fresh, UnaryServerInfo{method}, *run);
  };
  m.Handler = BytesHandler(m.Invoke);
  return m;
}

core::Bytes DeterministicBytes(const pb::Message& m) {
  core::Bytes out;
  {
    pb::io::StringOutputStream raw(&out);
    pb::io::CodedOutputStream coded(&raw);
    coded.SetSerializationDeterministic(true);
    m.SerializeToCodedStream(&coded);  // sizes computed afresh
  }
  return out;
}

}  // namespace framework::codec
