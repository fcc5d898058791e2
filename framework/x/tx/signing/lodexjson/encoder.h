// The Lodex-JSON encoder: any protobuf message in the legacy JSON shape,
// steered by the "lodex" options of its definition (type names, field keys,
// omission, one-of names, named encoders). Keys sorted, no spaces, 64-bit
// integers as decimal strings: the output is signed, so every byte counts.
//
// Definitions are made at construction; after that an Encoder is read-only
// and used from any thread.
#ifndef FRAMEWORK_X_TX_SIGNING_LODEXJSON_ENCODER_H_
#define FRAMEWORK_X_TX_SIGNING_LODEXJSON_ENCODER_H_

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/errors/result.h"
#include "framework/x/tx/signing/resolvers.h"

namespace google::protobuf {
class Descriptor;
class FieldDescriptor;
class Message;
class OneofDescriptor;
}  // namespace google::protobuf

namespace framework::x::tx::signing::lodexjson {

class Encoder;

// A field's value: the message holding it and the field.
struct FieldValue {
  const google::protobuf::Message* Msg;
  const google::protobuf::FieldDescriptor* Field;
};
using FieldEncoder = std::function<errors::Error(const Encoder&, const FieldValue&, std::string&)>;
using MessageEncoder = std::function<errors::Error(const Encoder&, const google::protobuf::Message&, std::string&)>;

struct EncoderOptions {
  std::string Indent;
  bool DoNotSortFields = false;
  bool EnumAsString = false;
  bool LodexNameAsTypeURL = false;
  bool MarshalMappings = false;
  const signing::TypeResolver* TypeResolver = nullptr;  // absent: GlobalTypes()
  const signing::FileResolver* FileResolver = nullptr;  // absent: GlobalFiles()
};

class Encoder {
 public:
  explicit Encoder(EncoderOptions options = {});

  errors::Result<std::string> Marshal(const google::protobuf::Message& msg) const;

  Encoder& DefineMessageEncoding(std::string name, MessageEncoder enc);
  Encoder& DefineFieldEncoding(std::string name, FieldEncoder enc);
  Encoder& DefineScalarEncoding(std::string name, FieldEncoder enc);
  Encoder& DefineTypeEncoding(std::string full_name, MessageEncoder enc);

  // ---- for encoders ----
  // The message's content (never wrapped).
  errors::Error EncodeMessage(const google::protobuf::Message& msg, std::string& out) const;
  // A message begun as the content of an Any: always wrapped.
  errors::Error BeginAnyContent(const google::protobuf::Message& msg, std::string& out) const;
  // A list without field information (enums stay numbers).
  errors::Error EncodeList(const FieldValue& v, std::string& out, bool with_field) const;
  errors::Error EncodeSingular(const FieldValue& v, int index, std::string& out, bool with_field) const;
  const signing::FileResolver& Files() const { return *file_resolver_; }
  const signing::TypeResolver& Types() const { return *type_resolver_; }

 private:
  // Per message type: the fields in writing order with their keys and
  // encoders, computed once and kept in a table shared by all threads (and
  // by copies of the encoder); a definition empties it.
  struct PlanEntry {
    const google::protobuf::FieldDescriptor* field;
    std::string key;
    std::string sort_key;
    const google::protobuf::OneofDescriptor* oneof;
    std::string oneof_type;
    bool dont_omitempty;
    const FieldEncoder* encoder;
  };
  struct Plan {
    std::vector<PlanEntry> fields;
    errors::Error err;
  };
  struct PlanCache {
    std::shared_mutex mu;
    std::unordered_map<const google::protobuf::Descriptor*, std::shared_ptr<const Plan>> map;
  };
  std::shared_ptr<const Plan> PlanFor(const google::protobuf::Descriptor& d) const;
  void InvalidatePlans();
  errors::Error EncodeFieldValue(const FieldValue& v, const FieldEncoder* enc, std::string& out) const;
  const FieldEncoder* FieldEncoderFor(const google::protobuf::FieldDescriptor& f) const;

  std::shared_ptr<std::map<std::string, FieldEncoder>> scalar_encoders_;
  std::shared_ptr<std::map<std::string, MessageEncoder>> message_encoders_;
  std::shared_ptr<std::map<std::string, FieldEncoder>> field_encoders_;
  std::shared_ptr<std::map<std::string, MessageEncoder>> type_encoders_;
  std::shared_ptr<PlanCache> plans_;
  const signing::FileResolver* file_resolver_;
  const signing::TypeResolver* type_resolver_;
  bool do_not_sort_fields_;
  std::string indent_;
  bool enums_as_string_;
  bool lodex_name_as_type_url_;
  bool marshal_mappings_;
};

// JSON string with the escaping of the sign documents.
void AppendJSONString(std::string_view s, std::string& out);
// Upper camel case of a one-of name: validators -> Validators,
// my_oneof2x -> MyOneof2X, ABC -> Abc.
std::string OneofKey(std::string_view name);

}  // namespace framework::x::tx::signing::lodexjson

#endif  // FRAMEWORK_X_TX_SIGNING_LODEXJSON_ENCODER_H_
