/*
 * Non-template half of the JSON codec: value readers and writers that the header's Encode and
 * Decode templates call, plus the process-wide table of registered types. Decoders take a parsed
 * JSONValue and report bad input through a returned Error or Result, while the Append functions
 * add to the caller's string. Register throws a panic instead, because a bad registration is a
 * programming mistake. A mutex guards the table: registration locks it exclusively, lookups share
 * it.
 */
#include "engine/libs/json/json.h"

#include <charconv>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "framework/core/base64.h"
#include "framework/errors/panic.h"

namespace engine::libs::json::internal {
namespace {

namespace fe = framework::errors;

// Both maps hold the same TypeInfo object for a type. Unmarshal relies on this when it compares
// the pointer found by name with the one found by type.
struct Registry {
  std::shared_mutex mu;
  std::unordered_map<std::type_index, std::shared_ptr<const TypeInfo>> by_type;
  std::unordered_map<std::string, std::shared_ptr<const TypeInfo>> by_name;
};

// A function-local static is built on first use, so registrations run from static initialisers
// elsewhere find it ready.
Registry& Types() {
  static Registry r;
  return r;
}

// A JSON integer: optional minus, no leading zeros, digits only.
bool IsJSONInteger(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  if (i >= s.size()) return false;
  // A zero must be the last character: "0" and "-0" pass, "07" and "-01" do not.
  if (s[i] == '0') return i + 1 == s.size();
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

bool IsJSONNumber(std::string_view s) {
  auto v = framework::core::ParseJSON(s);
  return v && v->kind == JSONValue::Kind::kNumber;
}

// The size test keeps a lone double quote, which is both front and back, from counting as a
// string.
bool IsStringToken(std::string_view raw) { return raw.size() >= 2 && raw.front() == '"' && raw.back() == '"'; }

Error Int64EncodingError(std::string_view raw) {
  return fe::Newf("invalid 64-bit integer encoding {}, expected string", framework::core::QuoteJSONString(raw));
}

Error TimeEncodingError(std::string_view raw) {
  return fe::Newf("JSON time must be an RFC3339 string, but got {}", framework::core::QuoteJSONString(raw));
}

std::string_view Unquote64(const JSONValue& v, Error& err) {
  const std::string_view raw = v.raw;
  if (!IsStringToken(raw)) {
    err = Int64EncodingError(raw);
    return {};
  }
  return raw.substr(1, raw.size() - 2);
}

template <typename I>
Error ParseInteger(std::string_view s, I& out, std::string_view type) {
  if (!IsJSONInteger(s)) {
    // Valid JSON numbers that are not integers, such as 1.5 or 1e3, get the type error; text such
    // as 01 or abc gets the literal error.
    if (IsJSONNumber(s)) return fe::Newf("json: cannot unmarshal number {} into a value of type {}", s, type);
    return fe::Newf("json: invalid number literal {}", framework::core::QuoteJSONString(s));
  }
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // Overflow lands here: 9223372036854775808 for int64_t makes from_chars report an error and
  // leave out unchanged.
  if (ec != std::errc() || p != s.data() + s.size()) {
    return fe::Newf("json: cannot unmarshal number {} into a value of type {}", s, type);
  }
  return {};
}

}  // namespace

Error TypeError(const JSONValue& v, std::string_view want) {
  // Indexed by the numeric value of the kind, so the order must match the declaration of
  // JSONValue::Kind.
  static constexpr std::string_view kNames[] = {"null", "bool", "number", "string", "array", "object"};
  return fe::Newf("json: cannot unmarshal {} into a value of kind {}", kNames[static_cast<int>(v.kind)], want);
}

Error AppendTime(std::string& out, const framework::core::Time& t) {
  const auto u = t.UTC();
  const int64_t year = u.ToCivil().year;
  // The year is tested after conversion to UTC: 23:30 on 31 December 9999 at offset -01:00 is
  // already year 10000 and fails. Nothing has been appended at that point.
  if (year < 0 || year > 9999) return fe::New("Time.MarshalJSON: year outside of range [0,9999]");
  out += '"';
  out += u.FormatRFC3339Nano();
  out += '"';
  return {};
}

Error CheckTopLevelString(std::string_view data, bool time) {
  // The parser's raw value of the whole input: white space around it dropped.
  const size_t first = data.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos) return {};  // the parser's error
  const std::string_view raw = data.substr(first, data.find_last_not_of(" \t\n\r") + 1 - first);
  if (raw == "null" || IsStringToken(raw)) return {};
  return time ? TimeEncodingError(raw) : Int64EncodingError(raw);
}

Error DecodeTime(const JSONValue& v, framework::core::Time& t) {
  const std::string_view raw = v.raw;
  if (!IsStringToken(raw)) return TimeEncodingError(raw);
  // Looks at the character before the closing quote. An offset such as +00:00 is refused although
  // it means UTC, and for the empty string this reads the opening quote and fails too.
  if (raw[raw.size() - 2] != 'Z') {
    return fe::Newf("JSON time must be UTC and end with 'Z', but got {}", framework::core::QuoteJSONString(raw));
  }
  auto parsed = framework::core::ParseRFC3339(v.text);
  if (!parsed) return parsed.error();
  t = parsed->UTC();
  return {};
}

Error DecodeInt64(const JSONValue& v, int64_t& out) {
  Error err;
  const std::string_view s = Unquote64(v, err);
  if (err) return err;
  return ParseInteger(s, out, "int64");
}

Error DecodeUint64(const JSONValue& v, uint64_t& out) {
  Error err;
  const std::string_view s = Unquote64(v, err);
  if (err) return err;
  // Catches negatives before the unsigned parse; "-0" is refused as well.
  if (!s.empty() && s[0] == '-' && IsJSONInteger(s)) {
    return fe::Newf("json: cannot unmarshal number {} into a value of type uint64", s);
  }
  return ParseInteger(s, out, "uint64");
}

// Fills si or ui according to is_signed and leaves the other alone. For int8_t the bounds are -128
// and 127, so 200 parses as int64_t and then fails the range test. Casting max to int64_t loses
// nothing, since the callers' types are narrower than 8 bytes.
Error DecodeSmallInt(const JSONValue& v, int64_t min, uint64_t max, bool is_signed, int64_t& si, uint64_t& ui) {
  if (v.kind != JSONValue::Kind::kNumber) return TypeError(v, "integer");
  if (is_signed) {
    if (Error err = ParseInteger(v.text, si, "int")) return err;
    if (si < min || si > static_cast<int64_t>(max)) {
      return fe::Newf("json: cannot unmarshal number {} into a value of type int", v.text);
    }
    return {};
  }
  if (!v.text.empty() && v.text[0] == '-') return fe::Newf("json: cannot unmarshal number {} into a value of type uint", v.text);
  if (Error err = ParseInteger(v.text, ui, "uint")) return err;
  if (ui > max) return fe::Newf("json: cannot unmarshal number {} into a value of type uint", v.text);
  return {};
}

Error AppendFloat(std::string& out, double f, bool single) {
  if (!std::isfinite(f)) return fe::Newf("json: unsupported value: {}", f);
  char buf[64];
  const double a = std::fabs(f);
  // Magnitudes from 1e-6 up to but not including 1e21 are written in fixed form, as is zero, which
  // would otherwise fall under the small limit.
  const bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  const auto format = exp ? std::chars_format::scientific : std::chars_format::fixed;
  // A float is formatted as a float so that the shortest digits are chosen for its own precision:
  // 0.1f gives 0.1, not the longer expansion of its double value.
  std::to_chars_result r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(f), format)
                                  : std::to_chars(buf, buf + sizeof buf, f, format);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  std::string tmp(s);
  // e-07 is written e-7.
  const size_t n = tmp.size();
  // to_chars writes at least two exponent digits. 1e-07 has n = 5, so index 3 is dropped; 1e-10
  // has a 1 there and stays, as does 1e+21.
  if (exp && n >= 4 && tmp[n - 4] == 'e' && tmp[n - 3] == '-' && tmp[n - 2] == '0') tmp.erase(n - 2, 1);
  out += tmp;
  return {};
}

Error DecodeFloat(const JSONValue& v, double& out) {
  if (v.kind != JSONValue::Kind::kNumber) return TypeError(v, "float");
  const auto [p, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), out);
  if (ec != std::errc() || p != v.text.data() + v.text.size()) {
    return fe::Newf("json: cannot unmarshal number {} into a value of type float64", v.text);
  }
  return {};
}

Result<std::string> DecodeBase64String(const JSONValue& v) {
  if (v.kind != JSONValue::Kind::kString) return fe::Fail(TypeError(v, "base64 string"));
  // Line breaks are skipped, as the standard decoder does.
  return framework::core::Base64Decode(v.text, {.skip_line_breaks = true});
}

// Handles null itself because record fields marked as bytes come here directly, bypassing the null
// branch of Decode.
Error DecodeBytes(const JSONValue& v, std::string& out) {
  if (v.kind == JSONValue::Kind::kNull) {
    out.clear();
    return {};
  }
  auto b = DecodeBase64String(v);
  if (!b) return b.error();
  out = std::move(*b);
  return {};
}

Error DecodeBytes(const JSONValue& v, std::vector<std::string>& out) {
  if (v.kind == JSONValue::Kind::kNull) {
    out.clear();
    return {};
  }
  if (v.kind != JSONValue::Kind::kArray) return TypeError(v, "array");
  // Elements are decoded into a local list, so a failure midway leaves out as it was. A null
  // element becomes an empty string.
  std::vector<std::string> list(v.items.size());
  for (size_t i = 0; i < list.size(); ++i) {
    if (Error err = DecodeBytes(v.items[i], list[i])) return err;
  }
  out = std::move(list);
  return {};
}

Error AppendHookOutput(std::string& out, std::string_view hook) {
  // Validating first is what lets the loop below stay simple: strings are known to be closed and a
  // backslash is known to have a character after it. Invalid output adds nothing to out.
  if (auto v = framework::core::ParseJSON(hook); !v) {
    return fe::WithCause("json: error calling MarshalJSON: " + v.error().Message(), v.error());
  }
  bool in_str = false;
  for (size_t i = 0; i < hook.size(); ++i) {
    const char c = hook[i];
    if (in_str) {
      if (c == '\\') {
        out += c;
        // Copies the escaped character along with its backslash, so that \" does not end the
        // string.
        out += hook[++i];
        continue;
      }
      if (c == '"') in_str = false;
      if (c == '<') out += "\\u003c";
      else if (c == '>') out += "\\u003e";
      else if (c == '&') out += "\\u0026";
      else out += c;
      continue;
    }
    // White space is dropped only between tokens; inside strings the branch above keeps it.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '"') in_str = true;
    out += c;
  }
  return {};
}

// The returned value pointer refers into v, so the parsed tree must outlive the Wrapper. A null
// input passes the kind test but has no members, and ends in the empty-type error.
Result<Wrapper> ReadWrapper(const JSONValue& v) {
  if (v.kind != JSONValue::Kind::kObject && v.kind != JSONValue::Kind::kNull) {
    return fe::Fail(TypeError(v, "object"));
  }
  // An exact member name is preferred, else one in other letter cases.
  auto find = [&](std::string_view name) -> const JSONValue* {
    if (const JSONValue* exact = v.Find(name)) return exact;
    const JSONValue* found = nullptr;
    for (const auto& [k, m] : v.members) {
      if (k.size() != name.size()) continue;
      bool eq = true;
      // Only the member's key is lowered, so name must be given in lower case. The outer loop runs
      // on after a match, so the last of several variants wins: {"TYPE":"a","Type":"b"} yields b.
      for (size_t i = 0; i < k.size() && eq; ++i) eq = std::tolower(static_cast<unsigned char>(k[i])) == name[i];
      if (eq) found = &m;
    }
    return found;
  };
  Wrapper w;
  if (const JSONValue* t = find("type")) {
    if (t->kind != JSONValue::Kind::kString && t->kind != JSONValue::Kind::kNull) return fe::Fail(TypeError(*t, "string"));
    w.type = t->text;
  }
  w.value = find("value");
  if (w.type.empty()) return fe::Fail(fe::New("interface type cannot be empty"));
  // A missing member is an error here, but "value":null is found and passed on for the type's own
  // decoding.
  if (w.value == nullptr) return fe::Fail(fe::New("interface value cannot be empty"));
  return w;
}

// The pointer is used after the lock is released. That works because entries are added but not
// removed, and the TypeInfo they own is const. Null means the type is unregistered.
const TypeInfo* LookupType(std::type_index t) {
  auto& r = Types();
  std::shared_lock lock(r.mu);
  auto it = r.by_type.find(t);
  return it == r.by_type.end() ? nullptr : it->second.get();
}

const TypeInfo* LookupName(std::string_view name) {
  auto& r = Types();
  std::shared_lock lock(r.mu);
  auto it = r.by_name.find(std::string(name));
  return it == r.by_name.end() ? nullptr : it->second.get();
}

void Register(TypeInfo info) {
  if (info.name.empty()) throw fe::Panic("name cannot be empty");
  auto& r = Types();
  std::unique_lock lock(r.mu);
  // Both duplicate checks come before either insertion, so a refused registration leaves the two
  // maps unchanged and in step.
  if (r.by_name.contains(info.name)) {
    throw fe::Panic(fmt::format("a type with name {} is already registered", framework::core::QuoteJSONString(info.name)));
  }
  if (r.by_type.contains(info.type)) throw fe::Panic(fmt::format("the type {} is already registered", info.type.name()));
  auto shared = std::make_shared<const TypeInfo>(std::move(info));
  // The keys come from shared because info has been moved from.
  r.by_name.emplace(shared->name, shared);
  r.by_type.emplace(shared->type, shared);
}

Result<std::string> Indent(std::string_view src, std::string_view prefix, std::string_view indent) {
  return framework::core::IndentJSON(src, prefix, indent);
}

}  // namespace engine::libs::json::internal
