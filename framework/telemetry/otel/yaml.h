// A YAML document as a tree (over libyaml's event parser): scalars keep
// their text and whether they were quoted, mappings their keys in order (a
// repeated key keeps its last value, in the first key's place). Aliases
// are refused, and so are documents nested deeper than 64 levels or with
// more than 100000 nodes, since the file comes from outside.
#ifndef FRAMEWORK_TELEMETRY_OTEL_YAML_H_
#define FRAMEWORK_TELEMETRY_OTEL_YAML_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/errors/result.h"

namespace framework::telemetry::otel {

struct YamlMember;

struct YamlNode {
  enum class Kind { kNull, kScalar, kSequence, kMapping } kind = Kind::kNull;
  std::string text;     // scalars
  bool quoted = false;  // scalars written in quotes (or a block) are strings
  std::vector<YamlNode> items;                          // sequences
  std::vector<YamlMember> members;  // mappings

  // The member `key` of a mapping, or null.
  const YamlNode* Find(std::string_view key) const;
  bool IsNull() const;  // absent, empty, "~" or "null" unquoted
  // A YAML 1.2 boolean: an unquoted true/false (any of their usual cases).
  std::optional<bool> Bool() const;
};

struct YamlMember {
  std::string first;  // the key
  YamlNode second;
};

// The first document of `data`; an empty document is a null node.
errors::Result<YamlNode> ParseYaml(std::string_view data);

}  // namespace framework::telemetry::otel

#endif  // FRAMEWORK_TELEMETRY_OTEL_YAML_H_
