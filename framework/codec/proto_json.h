// Protobuf JSON with the system's default writer settings: field names as
// declared, fields at their default values written, enumerations by name, no
// white space. Types of packed Any values are resolved through the generated
// descriptor pool.
#ifndef FRAMEWORK_CODEC_PROTO_JSON_H_
#define FRAMEWORK_CODEC_PROTO_JSON_H_

#include <string>

#include "framework/codec/codec.h"
#include "framework/errors/result.h"

namespace framework::codec {

// The message's JSON text, or the writer's error.
errors::Result<std::string> ProtoMarshalJSON(const google::protobuf::Message& msg);

// The protobuf codec without an interface registry: only its JSON writer.
class ProtoCodec final : public JSONCodec {
 public:
  errors::Result<std::string> MarshalJSON(const google::protobuf::Message* msg) const override;
};

}  // namespace framework::codec

#endif  // FRAMEWORK_CODEC_PROTO_JSON_H_
