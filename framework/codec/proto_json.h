// Protobuf JSON with the system's default writer settings: field names as
// declared, fields at their default values written, enumerations by name, no
// white space. Types of packed Any values are resolved through the generated
// descriptor pool, or first through a resolver (the interface registry).
#ifndef FRAMEWORK_CODEC_PROTO_JSON_H_
#define FRAMEWORK_CODEC_PROTO_JSON_H_

#include <string>

#include "framework/codec/codec.h"
#include "framework/codec/proto_codec.h"
#include "framework/errors/result.h"

namespace framework::codec {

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
