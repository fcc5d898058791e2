// Protobuf messages as Lodex records, so that generated messages can be
// registered with the Lodex codec under their Lodex names: the fields in
// declaration order under their protobuf names (or the "lodex.field_name"
// option), empty values left out unless "lodex.dont_omitempty" is set.
// Scalars, strings, bytes, flags, nested messages and repeated strings or
// messages are supported; any other field kind fails the visit.
#ifndef FRAMEWORK_CODEC_LEGACY_PROTO_OBJECT_H_
#define FRAMEWORK_CODEC_LEGACY_PROTO_OBJECT_H_

#include <utility>

#include "framework/codec/lodex/lodex.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace framework::codec::legacy {

// Visits the fields of a message it does not own.
class ProtoRecord final : public lodex::Object {
 public:
  explicit ProtoRecord(google::protobuf::Message& msg) : msg_(msg) {}
  void LodexFields(lodex::Visitor& v) override;

 private:
  google::protobuf::Message& msg_;
};

// A message of type T held by value, one registrable Lodex type per T.
template <class T>
class ProtoObject final : public lodex::Object {
 public:
  ProtoObject() = default;
  explicit ProtoObject(T msg) : Msg(std::move(msg)) {}
  void LodexFields(lodex::Visitor& v) override { ProtoRecord(Msg).LodexFields(v); }
  T Msg;
};

}  // namespace framework::codec::legacy

#endif  // FRAMEWORK_CODEC_LEGACY_PROTO_OBJECT_H_
