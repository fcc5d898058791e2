/*
 * Builds a tree of YamlNode values from libyaml's event stream. ParseYaml makes a Parser whose
 * next() pulls one event at a time into ev_ and whose node() turns the current event, and by
 * recursion those nested in it, into a node. Since ev_ is shared and next() overwrites it, node()
 * copies a scalar's text before anything else is pulled. The first error ends the parse and passes
 * up unchanged.
 */
#include "framework/telemetry/otel/yaml.h"

#include <yaml.h>

#include <fmt/format.h>

namespace framework::telemetry::otel {
namespace {

// The root has depth 0, so a node at depth 64 passes and one at 65 fails. Mapping keys count as
// nodes too: {a: 1} takes three.
constexpr int kMaxDepth = 64;
constexpr size_t kMaxNodes = 100000;

class Parser {
 public:
  explicit Parser(std::string_view data) {
    yaml_parser_initialize(&p_);
    // libyaml keeps the pointer without copying the text, so data has to outlive the parser.
    yaml_parser_set_input_string(&p_, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  }
  ~Parser() { yaml_parser_delete(&p_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  errors::Result<YamlNode> Document() {
    // Stream start, then a document or the stream's end.
    if (auto e = next(); !e) return errors::Fail(e.error());
    auto first = next();
    if (!first) return errors::Fail(first.error());
    if (*first == YAML_STREAM_END_EVENT) return YamlNode{};
    auto start = next();
    if (!start) return errors::Fail(start.error());
    // Stops at the end of the root node, so whatever follows the first document is not parsed.
    return node(*start, 0);
  }

 private:
  errors::Result<yaml_event_type_t> next() {
    yaml_event_delete(&ev_);
    if (!yaml_parser_parse(&p_, &ev_)) {
      std::string problem = p_.problem != nullptr ? p_.problem : "invalid YAML";
      // libyaml counts lines from 0.
      return errors::Fail(errors::Newf("yaml: line {}: {}", p_.problem_mark.line + 1, problem));
    }
    live_ = true;
    return ev_.type;
  }

  errors::Result<YamlNode> node(yaml_event_type_t type, int depth) {
    if (depth > kMaxDepth) return errors::Fail(errors::New("yaml: document nested too deeply"));
    if (++nodes_ > kMaxNodes) return errors::Fail(errors::New("yaml: document too large"));
    YamlNode n;
    switch (type) {
      case YAML_ALIAS_EVENT:
        return errors::Fail(errors::New("yaml: aliases are not supported"));
      case YAML_SCALAR_EVENT:
        n.kind = YamlNode::Kind::kScalar;
        n.text.assign(reinterpret_cast<const char*>(ev_.data.scalar.value), ev_.data.scalar.length);
        n.quoted = ev_.data.scalar.style != YAML_PLAIN_SCALAR_STYLE;
        return n;
      case YAML_SEQUENCE_START_EVENT:
        n.kind = YamlNode::Kind::kSequence;
        while (true) {
          auto t = next();
          if (!t) return errors::Fail(t.error());
          if (*t == YAML_SEQUENCE_END_EVENT) return n;
          auto item = node(*t, depth + 1);
          if (!item) return item;
          n.items.push_back(std::move(*item));
        }
      case YAML_MAPPING_START_EVENT:
        n.kind = YamlNode::Kind::kMapping;
        while (true) {
          auto t = next();
          if (!t) return errors::Fail(t.error());
          if (*t == YAML_MAPPING_END_EVENT) return n;
          auto key = node(*t, depth + 1);
          if (!key) return key;
          if (key->kind != YamlNode::Kind::kScalar) return errors::Fail(errors::New("yaml: mapping keys must be scalars"));
          auto vt = next();
          if (!vt) return errors::Fail(vt.error());
          auto value = node(*vt, depth + 1);
          if (!value) return value;
          bool replaced = false;
          for (auto& [k, v] : n.members) {
            // Only the texts are compared, so a plain a and a quoted "a" are the same key. {a: 1,
            // b: 2, a: 3} ends as a = 3, b = 2.
            if (k == key->text) {
              v = std::move(*value);
              replaced = true;
              break;
            }
          }
          if (!replaced) n.members.emplace_back(std::move(key->text), std::move(*value));
        }
      default:
        return errors::Fail(errors::New("yaml: unexpected event"));
    }
  }

  yaml_parser_t p_;
  yaml_event_t ev_{};
  bool live_ = false;
  size_t nodes_ = 0;

 public:
  // The destructor frees the parser but not the last event, so this has to run before the parser
  // goes away.
  void Release() {
    if (live_) yaml_event_delete(&ev_);
    live_ = false;
  }
};

}  // namespace

const YamlNode* YamlNode::Find(std::string_view key) const {
  for (const auto& [k, v] : members) {
    if (k == key) return &v;
  }
  return nullptr;
}

bool YamlNode::IsNull() const {
  if (kind == Kind::kNull) return true;
  // A key with nothing after it has a null value, but a quoted "" or "null" is a string.
  return kind == Kind::kScalar && !quoted && (text.empty() || text == "~" || text == "null" || text == "Null" ||
                                              text == "NULL");
}

std::optional<bool> YamlNode::Bool() const {
  if (kind != Kind::kScalar || quoted) return std::nullopt;
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  // Plain yes, no, on and off end here, as do 0 and 1.
  return std::nullopt;
}

errors::Result<YamlNode> ParseYaml(std::string_view data) {
  Parser p(data);
  auto doc = p.Document();
  p.Release();
  return doc;
}

}  // namespace framework::telemetry::otel
