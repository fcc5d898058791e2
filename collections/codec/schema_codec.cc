/*
 * Does the type-independent work of the fallback schema conversion: messages go to and from
 * protobuf JSON, the text of an empty record is checked to be one JSON object, and type names and
 * field lists are rendered as text.
 */
#include "collections/codec/schema_codec.h"

#include <cxxabi.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include <cstdlib>

#include "framework/codec/json_value.h"
#include "framework/codec/proto_json.h"

namespace collections::codec::detail {

std::string DemangledName(const std::type_info& t) {
  int status = 0;
  // The demangler returns a malloc'd buffer, or null on failure. The text is copied into out
  // before the free, and freeing null does nothing.
  char* name = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : t.name();
  std::free(name);
  return out;
}

errors::Result<std::string> MessageSchemaJSON(const google::protobuf::Message& m) {
  return framework::codec::ProtoMarshalJSON(m);
}

errors::Error MessageFromSchemaJSON(std::string_view json, google::protobuf::Message* m) {
  auto st = google::protobuf::util::JsonStringToMessage(google::protobuf::StringPiece(json.data(), json.size()), m);
  if (!st.ok()) return errors::New(std::string(st.message()));
  return {};
}

errors::Error CheckJSONObject(std::string_view json) {
  auto v = framework::codec::ParseJSON(json);
  if (!v) return v.error();
  if (!v->IsObject()) return errors::Newf("expected a JSON object, got {}", v->raw);
  return {};
}

std::string FieldsText(const std::vector<schema::Field>& fields) {
  std::string out = "[";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ' ';
    // Doubled braces print as one brace, so two fields read as "[{...} {...}]".
    const auto& f = fields[i];
    out += fmt::format("{{{} {} {} {}}}", f.Name, f.Kind.String(), f.Nullable, f.ReferencedType);
  }
  return out + "]";
}

}  // namespace collections::codec::detail
