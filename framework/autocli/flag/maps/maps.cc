/*
 * Turns "key=value" text into typed maps held by command-line flags, and hands those maps on as
 * protobuf map fields. A flag value parses an occurrence into a temporary map and merges it only
 * when the whole text was good. Registration gives the flag to the flag set and returns a pointer
 * to the map inside it; the field side keeps that pointer and reads the pairs later, after
 * parsing. The typed constructors and the binding by field kind both go through the same
 * registration, so they share syntax and type names.
 */
#include "framework/autocli/flag/maps/maps.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

namespace framework::autocli::flag::maps {

namespace {

using FD = google::protobuf::FieldDescriptor;

errors::Error syntax(std::string_view fn, std::string_view text) {
  return errors::Newf("{}: parsing \"{}\": invalid syntax", fn, text);
}
errors::Error range(std::string_view fn, std::string_view text) {
  return errors::Newf("{}: parsing \"{}\": value out of range", fn, text);
}

// Has no general body: a key or value type without a specialization below fails at link time
// instead of being parsed in some default way.
template <typename T>
errors::Result<T> parseAs(std::string_view text);
template <>
errors::Result<std::string> parseAs<std::string>(std::string_view text) {
  return std::string(text);
}
template <>
errors::Result<bool> parseAs<bool>(std::string_view text) {
  return ParseBool(text);
}
// The 32-bit limit is checked by the parser, so the narrowing cast cannot lose digits: 2147483648
// is refused before it gets here.
template <>
errors::Result<int32_t> parseAs<int32_t>(std::string_view text) {
  auto v = ParseDecimalInt(text, 32);
  if (!v) return errors::Fail(v.error());
  return static_cast<int32_t>(*v);
}
template <>
errors::Result<int64_t> parseAs<int64_t>(std::string_view text) {
  return ParseDecimalInt(text, 64);
}
template <>
errors::Result<uint32_t> parseAs<uint32_t>(std::string_view text) {
  auto v = ParseDecimalUint(text, 32);
  if (!v) return errors::Fail(v.error());
  return static_cast<uint32_t>(*v);
}
template <>
errors::Result<uint64_t> parseAs<uint64_t>(std::string_view text) {
  return ParseDecimalUint(text, 64);
}

// Holds the map of one flag. The map starts as the default and changed_ records whether an
// occurrence has succeeded yet, which decides between replacing and merging.
template <typename K, typename V>
class genericMapValue final : public cli::FlagValue {
 public:
  genericMapValue(std::map<K, V> def, std::string type, bool text_pairs)
      : value_(std::move(def)), genericType_(std::move(type)), textPairs_(text_pairs) {}

  // Works in three steps: cut the text into pieces, parse them into a local map, then commit.
  // Every error return comes before the commit, so value_ and changed_ stay as they were on
  // failure.
  errors::Error Set(std::string_view text) override {
    std::vector<std::string> pieces;
    if (textPairs_ && std::count(text.begin(), text.end(), '=') == 1) {
      // One pair: the quotes around it go, the value keeps its commas.
      std::string_view t = text;
      while (!t.empty() && t.front() == '"') t.remove_prefix(1);
      while (!t.empty() && t.back() == '"') t.remove_suffix(1);
      pieces.emplace_back(t);
    } else if (textPairs_) {
      // Reached with no "=" or with several. For b=1,"c=2,3" the quoting keeps the second comma,
      // giving b=1 and c=2,3. An empty text has no pieces and succeeds, so as a first occurrence
      // it clears the default.
      auto csv = ReadCSV(text);
      if (!csv) return csv.error();
      pieces = std::move(*csv);
    } else {
      // Plain split without quoting. It yields at least one piece, so an empty text or a trailing
      // comma leaves an empty piece, which then fails for lack of "=".
      size_t start = 0;
      while (true) {
        const size_t comma = text.find(',', start);
        pieces.emplace_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
    }
    std::map<K, V> out;
    for (const std::string& piece : pieces) {
      // The first "=" is the cut, so 1=b=c gives key 1 and value b=c.
      const size_t eq = piece.find('=');
      if (eq == std::string::npos) return errors::Newf("{} must be formatted as key=value", piece);
      auto k = parseAs<K>(std::string_view(piece).substr(0, eq));
      if (!k) return k.error();
      auto v = parseAs<V>(std::string_view(piece).substr(eq + 1));
      if (!v) return v.error();
      // Assignment rather than insertion, so with a=1,a=2 in one occurrence the later value wins.
      out[std::move(*k)] = std::move(*v);
    }
    if (!changed_) {
      value_ = std::move(out);
    } else {
      // Keys already present are overwritten and the others kept: {k1:1, k2:2} merged with k1=3
      // becomes {k1:3, k2:2}.
      for (auto& [k, v] : out) value_[k] = std::move(v);
    }
    changed_ = true;
    return {};
  }
  std::string String() const override { return ""; }
  std::string Type() const override { return genericType_; }
  // The pointer leads into this object, so it is valid only as long as the flag value lives.
  std::map<K, V>* target() { return &value_; }

 private:
  std::map<K, V> value_;
  bool changed_ = false;
  std::string genericType_;
  bool textPairs_;
};

// Shared by the typed constructors and bindValue. The returned map belongs to the flag value and
// must not be deleted by the caller.
template <typename K, typename V>
std::map<K, V>* registerMap(cli::FlagSet& fs, std::string name, std::string shorthand, std::map<K, V> def,
                            std::string usage, std::string type, bool text_pairs = false) {
  auto value = std::make_unique<genericMapValue<K, V>>(std::move(def), std::move(type), text_pairs);
  // Taken before the value is moved into the flag, after which the local pointer is null. The move
  // transfers ownership of the heap object without relocating it, so the address stays good.
  std::map<K, V>* target = value->target();
  auto f = std::make_unique<cli::Flag>();
  f->Name = std::move(name);
  f->Shorthand = std::move(shorthand);
  f->Usage = std::move(usage);
  f->Value = std::move(value);
  fs.Add(std::move(f));
  return target;
}

// Delivers a map flag's pairs into the field's new map.
template <typename K, typename V>
class mapValue final : public HasValue {
 public:
  explicit mapValue(const std::map<K, V>* value) : value_(value) {}
  // Entries already in the passed map are kept and the flag's pairs appended in key order. The
  // pairs are copied, so a repeated call delivers them again. Anything other than a map in the
  // argument is dropped and an empty map used.
  errors::Result<FieldValue> Get(FieldValue fresh) const override {
    MapValue out;
    if (auto* m = std::get_if<MapValue>(&fresh.V)) out = std::move(*m);
    out.reserve(out.size() + value_->size());
    for (const auto& [k, v] : *value_) out.push_back({MapKey(k), FieldValue(v)});
    return FieldValue(std::move(out));
  }

 private:
  const std::map<K, V>* value_;
};

// The six kind classes of map keys and values.
enum class Class { kNone, kInt64, kUint64, kInt32, kUint32, kBool, kString };

// Wire encodings collapse here: sint32 and sfixed32 parse just like int32, and fixed64 like
// uint64. kNone makes the binding return null.
Class classOf(FD::Type t) {
  switch (t) {
    case FD::TYPE_INT64:
    case FD::TYPE_SINT64:
    case FD::TYPE_SFIXED64:
      return Class::kInt64;
    case FD::TYPE_UINT64:
    case FD::TYPE_FIXED64:
      return Class::kUint64;
    case FD::TYPE_INT32:
    case FD::TYPE_SINT32:
    case FD::TYPE_SFIXED32:
      return Class::kInt32;
    case FD::TYPE_UINT32:
    case FD::TYPE_FIXED32:
      return Class::kUint32;
    case FD::TYPE_BOOL:
      return Class::kBool;
    case FD::TYPE_STRING:
      return Class::kString;
    default:
      return Class::kNone;
  }
}

std::string typeName(std::string_view k, std::string_view v) { return fmt::format("{}To{}", k, v); }

// Picks the value type at run time for a key type fixed at compile time. A flag is registered only
// inside a matching case, so an unsupported value kind leaves the flag set untouched.
template <typename K>
std::shared_ptr<const HasValue> bindValue(cli::FlagSet& fs, Class v, std::string_view kname, const std::string& name,
                                          const std::string& shorthand, const std::string& usage) {
  // Quoting and the single-pair rule apply only when both sides are text; a text key with an
  // integer value uses the plain split.
  const bool textKey = std::is_same_v<K, std::string>;
  // V does not appear in the parameters and cannot be deduced, hence the explicit operator() calls
  // below.
  auto bind = [&]<typename V>(std::string_view vname, bool text_pairs) -> std::shared_ptr<const HasValue> {
    return std::make_shared<mapValue<K, V>>(
        registerMap<K, V>(fs, name, shorthand, {}, usage, typeName(kname, vname), text_pairs));
  };
  switch (v) {
    case Class::kString:
      return bind.template operator()<std::string>("String", textKey);
    case Class::kInt32:
      return bind.template operator()<int32_t>("Int32", false);
    case Class::kInt64:
      return bind.template operator()<int64_t>("Int64", false);
    case Class::kUint32:
      return bind.template operator()<uint32_t>("Uint32", false);
    case Class::kUint64:
      return bind.template operator()<uint64_t>("Uint64", false);
    case Class::kBool:
      return bind.template operator()<bool>("Bool", false);
    default:
      return nullptr;
  }
}

}  // namespace

errors::Result<int64_t> ParseDecimalInt(std::string_view text, int bits) {
  std::string_view s = text;
  // from_chars does not accept a leading plus, so it is removed first; error messages still quote
  // the text as typed.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  // The whole text must be consumed. On overflow from_chars still moves past the digits, so an
  // overlong number followed by a letter is reported as a syntax error and an overlong number
  // alone as out of range.
  if (s.empty() || p != s.data() + s.size() || (ec != std::errc() && ec != std::errc::result_out_of_range) ||
      (!s.empty() && s[0] == '+')) {
    return errors::Fail(syntax("strconv.ParseInt", text));
  }
  // For 32 bits the limit is 2147483647 and -max - 1 gives -2147483648. The 64-bit case is
  // separate because the shift would not fit in int64_t.
  const int64_t max = bits >= 64 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << (bits - 1)) - 1;
  if (ec == std::errc::result_out_of_range || v > max || v < -max - 1) return errors::Fail(range("strconv.ParseInt", text));
  return v;
}

errors::Result<uint64_t> ParseDecimalUint(std::string_view text, int bits) {
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  // Unlike the signed parser this one refuses a leading plus as well as a minus.
  if (text.empty() || text[0] == '-' || text[0] == '+' || p != text.data() + text.size() ||
      (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return errors::Fail(syntax("strconv.ParseUint", text));
  }
  // For 32 bits the largest value is 4294967295. Shifting a 64-bit number by 64 is undefined, so
  // that width takes the limit from numeric_limits.
  const uint64_t max = bits >= 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
  if (ec == std::errc::result_out_of_range || v > max) return errors::Fail(range("strconv.ParseUint", text));
  return v;
}

errors::Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return errors::Fail(syntax("strconv.ParseBool", s));
}

// Collects one value per round until no comma follows. A trailing comma therefore yields a last
// empty value: "a," gives a and an empty text. Columns in errors are byte positions counted from
// 1.
errors::Result<std::vector<std::string>> ReadCSV(std::string_view s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  std::string cur;
  size_t i = 0;
  while (true) {
    cur.clear();
    if (i < s.size() && s[i] == '"') {
      // A quoted value: to the closing quote, "" standing for one quote.
      ++i;
      while (true) {
        // The text ended inside the quotes; the column is one past the last byte, so 4 for a quote
        // followed by ab.
        if (i >= s.size()) {
          return errors::Fail(errors::Newf("parse error on line 1, column {}: extraneous or missing \" in quoted-field",
                                           s.size() + 1));
        }
        if (s[i] == '"') {
          if (i + 1 < s.size() && s[i + 1] == '"') {
            cur += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        cur += s[i++];
      }
      // After a closing quote only a separator or a line end may follow.
      if (i < s.size() && s[i] != ',' && s[i] != '\n' && s[i] != '\r') {
        return errors::Fail(
            errors::Newf("parse error on line 1, column {}: extraneous or missing \" in quoted-field", i + 1));
      }
    } else {
      while (i < s.size() && s[i] != ',' && s[i] != '\n') {
        // A quote is allowed only as the first byte of a value; in a"b it is refused at column 2.
        if (s[i] == '"') {
          return errors::Fail(errors::Newf("parse error on line 1, column {}: bare \" in non-quoted-field", i + 1));
        }
        cur += s[i++];
      }
      // Drops the carriage return of a CRLF line end, or one at the very end of the text;
      // elsewhere it stays part of the value.
      if (!cur.empty() && cur.back() == '\r' && (i >= s.size() || s[i] == '\n')) cur.pop_back();
    }
    out.push_back(cur);
    if (i < s.size() && s[i] == ',') {
      ++i;
      continue;
    }
    break;  // the end of the text or of its first line
  }
  return out;
}

#define QV_AUTOCLI_MAP_FLAG(Name, K, V, type, text)                                                                  \
  std::map<K, V>* Name(cli::FlagSet& flags, std::string name, std::string shorthand, std::map<K, V> def,           \
                       std::string usage) {                                                                         \
    return registerMap<K, V>(flags, std::move(name), std::move(shorthand), std::move(def), std::move(usage), type, \
                             text);                                                                                 \
  }
// The type name comes from joining adjacent literals, "bool" "ToString" becoming "boolToString".
// It has to agree with what typeName builds for bound fields.
#define QV_AUTOCLI_MAP_FLAGS_OF(KName, kname, K)                                      \
  QV_AUTOCLI_MAP_FLAG(KName##ToStringP, K, std::string, kname "ToString", false)      \
  QV_AUTOCLI_MAP_FLAG(KName##ToInt32P, K, int32_t, kname "ToInt32", false)            \
  QV_AUTOCLI_MAP_FLAG(KName##ToInt64P, K, int64_t, kname "ToInt64", false)            \
  QV_AUTOCLI_MAP_FLAG(KName##ToUint32P, K, uint32_t, kname "ToUint32", false)         \
  QV_AUTOCLI_MAP_FLAG(KName##ToUint64P, K, uint64_t, kname "ToUint64", false)         \
  QV_AUTOCLI_MAP_FLAG(KName##ToBoolP, K, bool, kname "ToBool", false)
QV_AUTOCLI_MAP_FLAGS_OF(Bool, "bool", bool)
QV_AUTOCLI_MAP_FLAGS_OF(Int32, "int32", int32_t)
QV_AUTOCLI_MAP_FLAGS_OF(Int64, "int64", int64_t)
QV_AUTOCLI_MAP_FLAGS_OF(Uint32, "uint32", uint32_t)
QV_AUTOCLI_MAP_FLAGS_OF(Uint64, "uint64", uint64_t)
QV_AUTOCLI_MAP_FLAG(StringToInt32P, std::string, int32_t, "stringToInt32", false)
QV_AUTOCLI_MAP_FLAG(StringToUint32P, std::string, uint32_t, "stringToUint32", false)
QV_AUTOCLI_MAP_FLAG(StringToUint64P, std::string, uint64_t, "stringToUint64", false)
QV_AUTOCLI_MAP_FLAG(StringToBoolP, std::string, bool, "stringToBool", false)
QV_AUTOCLI_MAP_FLAG(StringToInt64P, std::string, int64_t, "stringToInt64", false)
QV_AUTOCLI_MAP_FLAG(StringToStringP, std::string, std::string, "stringToString", true)
#undef QV_AUTOCLI_MAP_FLAGS_OF
#undef QV_AUTOCLI_MAP_FLAG

std::shared_ptr<const HasValue> bindSimpleMapFlag(cli::FlagSet& fs, FD::Type key, FD::Type value,
                                                  const std::string& name, const std::string& shorthand,
                                                  const std::string& usage) {
  // Value and key kinds are resolved separately, and either one being kNone ends in null with
  // nothing registered.
  const Class v = classOf(value);
  switch (classOf(key)) {
    case Class::kBool:
      return bindValue<bool>(fs, v, "bool", name, shorthand, usage);
    case Class::kInt32:
      return bindValue<int32_t>(fs, v, "int32", name, shorthand, usage);
    case Class::kInt64:
      return bindValue<int64_t>(fs, v, "int64", name, shorthand, usage);
    case Class::kUint32:
      return bindValue<uint32_t>(fs, v, "uint32", name, shorthand, usage);
    case Class::kUint64:
      return bindValue<uint64_t>(fs, v, "uint64", name, shorthand, usage);
    case Class::kString:
      return bindValue<std::string>(fs, v, "string", name, shorthand, usage);
    default:
      return nullptr;
  }
}

}  // namespace framework::autocli::flag::maps
