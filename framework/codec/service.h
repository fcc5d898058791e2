// Service descriptions: a gRPC service's full name, the protobuf file that
// declares it and its methods, each callable two ways:
//
//   Handler  request bytes in, response bytes out, in a gRPC codec (the
//            node's gRPC server);
//   Invoke   the method handler over messages: it makes a fresh request of
//            the implementation's own type, hands it to the decode function,
//            and then calls the interceptor with the decoded request and a
//            continuation that runs the implementation - or, with no
//            interceptor, the implementation directly. Decode always comes
//            first, so an interceptor that does not call on runs no service
//            code. The routers rely on that order.
//
// Generated-message methods also carry two direct forms of the same call,
// which skip the decode and interceptor steps: Exec (a decoded request in,
// as the message router runs it) and RawHandler (Handler with the codec's
// own decoding error, as ACI queries answer it).
//
// One description serves the message router, the query router, the
// configurator and the gRPC server; it holds the implementation. Method and
// Unary build methods over member functions or plain functions of the form
// Result<Resp>(const RequestContextRef&, const Req*). Descriptions are built
// at assembly and immutable afterwards; calling them is thread-safe when the
// implementation is.
#ifndef FRAMEWORK_CODEC_SERVICE_H_
#define FRAMEWORK_CODEC_SERVICE_H_

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <google/protobuf/message.h>

#include "framework/codec/proto_codec.h"
#include "framework/core/bytes.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"
#include "framework/errors/status.h"

namespace framework::codec {

// The REST binding of a method: "GET" or "POST", a path whose "{x}"
// segments bind request field x, and "*" as Body when the whole request is
// the JSON body.
struct HTTPRule {
  std::string Verb;
  std::string Path;
  std::string Body;
};

using MessagePtr = std::shared_ptr<google::protobuf::Message>;

// Fills the fresh request.
using DecodeFunc = std::function<errors::Error(google::protobuf::Message& fresh)>;
struct UnaryServerInfo {
  std::string Method;  // the method's name
};
// Runs the implementation with the context and request it is given.
using UnaryContinuation =
    std::function<errors::Result<MessagePtr>(const core::RequestContextRef& ctx, const google::protobuf::Message& req)>;
using Interceptor = std::function<errors::Result<MessagePtr>(
    const core::RequestContextRef& ctx, const google::protobuf::Message& req, const UnaryServerInfo& info,
    const UnaryContinuation& next)>;
using MessageHandler = std::function<errors::Result<MessagePtr>(const core::RequestContextRef& ctx,
                                                                const DecodeFunc& decode, const Interceptor* interceptor)>;
// Request bytes in, response bytes out, both in the codec's form.
using MethodHandler = std::function<errors::Result<core::Bytes>(const core::RequestContextRef& ctx,
                                                                core::BytesView request, const GRPCCodec& codec)>;
// The implementation run on a decoded request of its type (or a same-named
// message of another pool).
using ExecHandler =
    std::function<errors::Result<MessagePtr>(const core::RequestContextRef& ctx, const google::protobuf::Message& req)>;

struct MethodDesc {
  std::string MethodName;  // "GetTx"
  HTTPRule HTTP;
  std::string RequestName;   // full protobuf names, no leading "/"
  std::string ResponseName;
  MethodHandler Handler;     // a request that does not decode: status 13
  MethodHandler RawHandler;  // ... the codec's error unchanged; may be absent
  ExecHandler Exec;          // may be absent
  MessageHandler Invoke;
};

struct ServiceDesc {
  std::string ServiceName;  // full protobuf name, "halvoro.tx.v1beta1.Service"
  std::vector<MethodDesc> Methods;
  std::string Metadata;  // the declaring file, "halvoro/tx/v1beta1/service.proto"
};

// What modules register their services with (the routers, the
// configurator).
class ServiceRegistrar {
 public:
  virtual ~ServiceRegistrar() = default;
  virtual void RegisterService(const ServiceDesc& desc) = 0;
};

// The bytes handler of a message handler: decodes with the codec (a failure
// is status 13 "grpc: error unmarshalling request: ...", or the codec's
// error itself when `raw`), runs, encodes.
MethodHandler BytesHandler(MessageHandler invoke, bool raw = false);
errors::Error UnmarshalRequestError(const errors::Error& err);

// `m` as a Req: the object itself when it is one, else a copy through its
// bytes (a same-named message of another pool); null when the bytes do not
// parse as Req.
template <typename Req>
std::shared_ptr<const Req> As(const google::protobuf::Message& m) {
  // Generated classes are final: the exact type is the only match.
  if (typeid(m) == typeid(Req)) {
    return std::shared_ptr<const Req>(std::shared_ptr<const Req>{}, static_cast<const Req*>(&m));
  }
  auto copy = std::make_shared<Req>();
  if (!copy->ParseFromString(m.SerializeAsString())) return nullptr;
  return copy;
}

// Unmarshal for a message of exactly type T, with T's facts computed once.
template <typename T>
errors::Error UnmarshalAs(const GRPCCodec& codec, core::BytesView bytes, T& msg) {
  static const ProtoCodec::TypeFacts kFacts{HasMessageFields(*T::descriptor()),
                                            std::is_base_of_v<types::UnpackInterfacesMessage, T>, T::GetReflection(),
                                            SingularMessageFieldsOf(*T::descriptor())};
  return codec.Codec().UnmarshalKnown(bytes, msg, kFacts);
}

// Marshal for a message of exactly type T: without map fields anywhere the
// plain serialisation is already the deterministic one.
template <typename T>
errors::Result<core::Bytes> MarshalAs(const GRPCCodec& codec, const T& msg) {
  static const bool kMaps = HasMapFieldsBelow(*T::descriptor());
  if (kMaps) return codec.Marshal(&msg);
  core::Bytes out;
  if (!msg.SerializeToString(&out)) return codec.Marshal(&msg);  // the codec reports the failure
  return out;
}

// A unary method over generated messages; fn(ctx, const Req*) ->
// Result<Resp>.
template <typename Req, typename Resp, typename Fn>
MethodDesc Unary(std::string name, Fn fn, HTTPRule http = {}) {
  MethodDesc m;
  m.MethodName = std::move(name);
  m.HTTP = std::move(http);
  m.RequestName = Req::descriptor()->full_name();
  m.ResponseName = Resp::descriptor()->full_name();
  auto impl = std::make_shared<const Fn>(std::move(fn));
  auto exec = [impl](const core::RequestContextRef& ctx,
                     const google::protobuf::Message& req) -> errors::Result<MessagePtr> {
    std::shared_ptr<const Req> typed = As<Req>(req);
    if (!typed) return errors::Fail(errors::Newf("request is not a {}", Req::descriptor()->full_name()));
    errors::Result<Resp> resp = (*impl)(ctx, typed.get());
    if (!resp) return errors::Fail(resp.error());
    return MessagePtr(std::make_shared<Resp>(std::move(*resp)));
  };
  auto run = std::make_shared<UnaryContinuation>(exec);
  m.Exec = exec;
  m.Invoke = [run, method = m.MethodName](const core::RequestContextRef& ctx, const DecodeFunc& decode,
                                          const Interceptor* interceptor) -> errors::Result<MessagePtr> {
    Req fresh;
    if (errors::Error err = decode(fresh)) return errors::Fail(err);
    if (interceptor == nullptr || !*interceptor) return (*run)(ctx, fresh);
    return (*interceptor)(ctx, fresh, UnaryServerInfo{method}, *run);
  };
  auto bytes = [impl](bool raw) {
    return [impl, raw](const core::RequestContextRef& ctx, core::BytesView request,
                       const GRPCCodec& codec) -> errors::Result<core::Bytes> {
      Req req;
      if (errors::Error err = UnmarshalAs(codec, request, req)) {
        return errors::Fail(raw ? err : UnmarshalRequestError(err));
      }
      errors::Result<Resp> resp = (*impl)(ctx, &req);
      if (!resp) return errors::Fail(resp.error());
      return MarshalAs(codec, *resp);
    };
  };
  m.Handler = bytes(false);
  m.RawHandler = bytes(true);
  return m;
}

namespace internal {
template <typename F>
struct MemberTraits;
template <typename C, typename Req, typename Resp>
struct MemberTraits<errors::Result<Resp> (C::*)(const core::RequestContextRef&, const Req*) const> {
  using Class = C;
  using Request = Req;
  using Response = Resp;
};
template <typename C, typename Req, typename Resp>
struct MemberTraits<errors::Result<Resp> (C::*)(const core::RequestContextRef&, const Req*)> {
  using Class = C;
  using Request = Req;
  using Response = Resp;
};
}  // namespace internal

// A unary method over a member function of a shared implementation.
template <auto Fn, typename Impl>
MethodDesc Method(std::shared_ptr<Impl> impl, std::string name, HTTPRule http = {}) {
  using T = internal::MemberTraits<decltype(Fn)>;
  return Unary<typename T::Request, typename T::Response>(
      std::move(name),
      [impl = std::move(impl)](const core::RequestContextRef& ctx, const typename T::Request* req) {
        return ((*impl).*Fn)(ctx, req);
      },
      std::move(http));
}

// A unary method over messages of any descriptor pool (a dynamic message
// family): fresh requests are copies of `request` (a prototype), fn takes
// the decoded request and answers a message of the response type.
MethodDesc DynamicUnary(std::string name, const google::protobuf::Message& request,
                        const google::protobuf::Message& response,
                        std::function<errors::Result<MessagePtr>(const core::RequestContextRef& ctx,
                                                                 const google::protobuf::Message& req)>
                            fn);

// Deterministic protobuf bytes (map entries in key order).
core::Bytes DeterministicBytes(const google::protobuf::Message& m);

}  // namespace framework::codec

#endif  // FRAMEWORK_CODEC_SERVICE_H_
