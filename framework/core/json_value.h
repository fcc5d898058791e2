// A small JSON reader that keeps each value's raw source text beside its
// decoded form. Typed events need the raw text of every top-level member; the
// YAML writer and the log reader need the decoded tree.
//
// Input is outside data: any malformed text, excessive nesting or trailing
// garbage is reported as an error, never a crash.
#ifndef FRAMEWORK_CORE_JSON_VALUE_H_
#define FRAMEWORK_CORE_JSON_VALUE_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/errors/result.h"

namespace framework::core {

struct JSONValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  Kind kind = Kind::kNull;
  bool boolean = false;
  // kNumber: the number's text as written; kString: the decoded text.
  std::string text;
  std::vector<JSONValue> items;                              // kArray
  std::vector<std::pair<std::string, JSONValue>> members;    // kObject, in document order
  std::string raw;  // the value's source text, without surrounding white space

  // Declared here and defined in the .cc: members holds pairs of this very
  // type, and clang (with libstdc++) cannot instantiate the pair while the
  // implicit destructor is being formed.
  JSONValue() = default;
  JSONValue(const JSONValue&) = default;
  JSONValue(JSONValue&&) noexcept = default;
  JSONValue& operator=(const JSONValue&) = default;
  JSONValue& operator=(JSONValue&&) noexcept = default;
  ~JSONValue();

  bool IsObject() const { return kind == Kind::kObject; }
  bool IsArray() const { return kind == Kind::kArray; }
  // The last member with this name (later duplicates win), or null.
  const JSONValue* Find(std::string_view name) const;
};

// Nesting deeper than this is refused.
inline constexpr int kMaxJSONDepth = 256;

// Parses exactly one JSON value (surrounding white space allowed).
errors::Result<JSONValue> ParseJSON(std::string_view text);

// Writes the value back as compact JSON (members in their order).
std::string WriteJSON(const JSONValue& v);

}  // namespace framework::core

#endif  // FRAMEWORK_CORE_JSON_VALUE_H_
