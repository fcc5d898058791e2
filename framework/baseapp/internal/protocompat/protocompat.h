// Hybrid handlers: one gRPC method callable with its request and response in
// either of the two protobuf message families.
//
//   reflection family  the generated messages (the generated pool)
//   legacy family      same-named messages of the legacy registry's pool
//                      (dynamic messages), as older callers hold them
//
// Within a family a call merges (the implementation gets a copy of the
// request; the holder a copy of the response); across families it converts
// through deterministic bytes. A method is dual - callable from the other
// family - only when the other family's registry knows its response type.
//
// The legacy registry is filled at start-up (tests add files) and read-only
// afterwards; handlers are thread-safe when their implementation is.
#ifndef FRAMEWORK_BASEAPP_INTERNAL_PROTOCOMPAT_PROTOCOMPAT_H_
#define FRAMEWORK_BASEAPP_INTERNAL_PROTOCOMPAT_PROTOCOMPAT_H_

#include <functional>
#include <string>
#include <string_view>

#include "framework/codec/proto_codec.h"
#include "framework/codec/service.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"

namespace google::protobuf {
class DescriptorPool;
class FileDescriptorProto;
class Message;
}  // namespace google::protobuf

namespace framework::baseapp::protocompat {

// Fills `response` (of the request's family) with the method's answer.
using Handler = std::function<errors::Error(const core::RequestContextRef& ctx, const google::protobuf::Message& request,
                                            google::protobuf::Message& response)>;

enum class Family { kNeither, kReflection, kLegacy };
Family FamilyOf(const google::protobuf::Message& m);

// The legacy family's pool.
const google::protobuf::DescriptorPool& LegacyPool();
// Adds a file to the legacy pool (its imports must be there already);
// start-up only. An error when the pool refuses it.
errors::Error RegisterLegacyFile(const google::protobuf::FileDescriptorProto& file);
// The prototype of a legacy message type by full name, or null.
const google::protobuf::Message* LegacyPrototype(std::string_view full_name);

// The full name of the method's input message: "cannot find method
// descriptor %s" / "invalid method descriptor %s" for "<service>.<method>".
errors::Result<std::string> RequestFullNameFromMethodDesc(const codec::ServiceDesc& sd, const codec::MethodDesc& method);

// The hybrid handler of one method; `cdc` encodes and decodes the legacy
// family.
errors::Result<Handler> MakeHybridHandler(const codec::ProtoCodec& cdc, const codec::ServiceDesc& sd,
                                          const codec::MethodDesc& method);

}  // namespace framework::baseapp::protocompat

#endif  // FRAMEWORK_BASEAPP_INTERNAL_PROTOCOMPAT_PROTOCOMPAT_H_
