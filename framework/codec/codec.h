// The codec interfaces that the core types program against. The full
// protobuf codec with its interface registry and the legacy Lodex codec
// implement them; ProtoCodec (proto_json.h) is the registry-less protobuf
// codec used for the text forms of records.
#ifndef FRAMEWORK_CODEC_CODEC_H_
#define FRAMEWORK_CODEC_CODEC_H_

#include <memory>
#include <string>
#include <string_view>

#include "framework/codec/legacy_lodex.h"  // LegacyLodex, which the core types register with
#include "framework/errors/result.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace framework::codec {

// Registered interface names.
inline constexpr std::string_view kMsgInterface = "halvoro.base.v1beta1.Msg";
inline constexpr std::string_view kTxInterface = "halvoro.tx.v1beta1.Tx";

class JSONCodec {
 public:
  virtual ~JSONCodec() = default;
  // The message's protobuf JSON; an absent message gives
  // "cannot protobuf JSON encode nil".
  virtual errors::Result<std::string> MarshalJSON(const google::protobuf::Message* msg) const = 0;
};

class Codec : public JSONCodec {
 public:
  // Reads a JSON object whose "@type" member names a type URL into a new
  // message of the type the registry gives for that URL under
  // `interface_name`; fails when the URL is not registered for the interface
  // or the JSON does not fit.
  virtual errors::Result<std::shared_ptr<google::protobuf::Message>> UnmarshalInterfaceJSON(
      std::string_view json, std::string_view interface_name) const = 0;
};

}  // namespace framework::codec

#endif  // FRAMEWORK_CODEC_CODEC_H_
