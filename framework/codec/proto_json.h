// Protobuf JSON with the system's default writer settings: field names as
// declared, fields at their default values written, enumerations by name, no
// white space. Types of packed Any values are resolved through the generated
// descriptor pool, or first through a resolver (the interface registry).
#ifndef FRAMEWORK_CODEC_PROTO_JSON_H_
#define FRAMEWORK_CODEC_PROTO_JSON_H_

#include <memory>
#include <string>

#include "framework/codec/codec.h"
#include "framework/codec/proto_codec.h"
#include "framework/errors/result.h"

namespace google::protobuf {
class DescriptorPool;
namespace util {
class TypeResolver;
}  // namespace util
}  // namespace google::protobuf

namespace framework::codec {

// The type resolver of the JSON conversions for messages of `pool`: any
// type URL resolves by the full name after its last "/", and the library's
// well-known types (Duration, Timestamp, wrappers) take their JSON forms.
// The generated pool's resolver is shared; another pool's is made into
// `owned`.
google::protobuf::util::TypeResolver* JSONTypeResolver(const google::protobuf::DescriptorPool* pool,
                                                       std::unique_ptr<google::protobuf::util::TypeResolver>* owned);

// The message's JSON text, or the writer's error.
errors::Result<std::string> ProtoMarshalJSON(const google::protobuf::Message& msg);
// As above; every packed value's type URL (nested ones too) must resolve
// through `resolver`, whose error fails the encoding.
errors::Result<std::string> ProtoMarshalJSON(const google::protobuf::Message& msg, const types::AnyResolver* resolver);

// Checks that every non-empty type URL of the message's packed values, at any
// depth, resolves; the resolver's error or a decoding error otherwise.
errors::Error ResolveAnys(const google::protobuf::Message& msg, const types::AnyResolver& resolver);

}  // namespace framework::codec

#endif  // FRAMEWORK_CODEC_PROTO_JSON_H_
