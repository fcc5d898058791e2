// A direct JSON writer and reader for the plain message forms transactions
// use (proto3 messages of strings, bytes, booleans, integers, enumerations,
// nested messages and packed values). The library's converter resolves every
// message type afresh on each call, which costs more than a signature; these
// walk the descriptors instead. Each gives exactly the converter's result or
// declines, and the converter then handles the input, errors included.
#ifndef FRAMEWORK_CODEC_PROTO_JSON_FAST_H_
#define FRAMEWORK_CODEC_PROTO_JSON_FAST_H_

#include <string>
#include <string_view>

namespace google::protobuf {
class Descriptor;
class Message;
}  // namespace google::protobuf

namespace framework::codec::types {
class AnyResolver;
}  // namespace framework::codec::types

namespace framework::codec::fastjson {

// The converter's JSON text of `msg` (declared names, defaults written, no
// white space) into `out`, or false when `msg` holds a form left to the
// converter (`out` then undefined). With a `resolver`, also false unless
// every packed value's type URL resolves through it to the type read: a
// success means every packed value resolves (ResolveAnys would pass).
bool Marshal(const google::protobuf::Message& msg, std::string* out, const types::AnyResolver* resolver = nullptr);

// The converter's binary encoding of the JSON object `json` read as message
// type `d` (unknown fields refused) into `bin`, or false when `json` holds a
// form left to the converter, which then accepts or refuses it. A
// `resolver` is held to the same as above: on success every packed value of
// the decoded message resolves through it.
bool JSONToBinary(std::string_view json, const google::protobuf::Descriptor* d, std::string* bin,
                  const types::AnyResolver* resolver = nullptr);

}  // namespace framework::codec::fastjson

#endif  // FRAMEWORK_CODEC_PROTO_JSON_FAST_H_
