#include "core/genesis/json_format.h"

#include "framework/codec/json_value.h"
#include "framework/core/json.h"

namespace core::genesis {

framework::errors::Result<std::string> CompactJSON(std::string_view json) {
  auto parsed = framework::codec::ParseJSON(json);
  if (!parsed) return framework::errors::Fail(parsed.error());
  return CompactValidJSON(json);
}

std::string CompactValidJSON(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool inString = false;
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (inString) {
      if (c == '\\') {
        out += c;
        if (i + 1 < json.size()) out += json[++i];
        continue;
      }
      if (c == '"') inString = false;
      if (c == '<') { out += "\\u003c"; continue; }
      if (c == '>') { out += "\\u003e"; continue; }
      if (c == '&') { out += "\\u0026"; continue; }
      if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' && (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
        out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        i += 2;
        continue;
      }
      out += c;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '"') inString = true;
    out += c;
  }
  return out;
}

std::string IndentJSON(std::string_view json, std::string_view indent) {
  return framework::core::IndentJSON(json, "", indent);
}

}  // namespace core::genesis
