/*
 * Maps kind numbers to names and back, and checks values against a kind. A kind's number is both
 * its position in the name table and its case label in the type check, so the two must change
 * together. Value checks run in two stages: first the C++ type held by the value, then, for
 * string, integer, decimal and JSON kinds, the content. Going from a value to a kind uses the
 * position in the variant instead, which is a different numbering.
 */
#include "schema/kind.h"

#include <re2/re2.h>

#include <array>
#include <map>

#include "framework/codec/json_value.h"
#include "framework/core/json.h"

namespace schema {

namespace {

// Indexed by kind number: position 11 is "integer", position 20 is "json". Position 0 is empty
// because 0 is no valid kind.
constexpr std::array<std::string_view, MAX_VALID_KIND + 1> kNames = {
    "",        "string",  "bytes", "int8",  "uint8",    "int16",   "uint16",  "int32",   "uint32", "int64", "uint64",
    "integer", "decimal", "bool",  "time",  "duration", "float32", "float64", "address", "enum",   "json"};

// The keys are views into kNames, which lives as long as the program. The loop starts at 1, so the
// empty name is never found. The map is built on first use and never destroyed.
const std::map<std::string_view, Kind, std::less<>>& NameTable() {
  static const auto* table = [] {
    auto* t = new std::map<std::string_view, Kind, std::less<>>();
    for (int32_t k = 1; k <= MAX_VALID_KIND; ++k) t->emplace(kNames[k], Kind(k));
    return t;
  }();
  return *table;
}

// A letter or underscore, then up to 63 letters, digits or underscores: 1 to 64 characters in all.
const RE2& NamePattern() {
  static const RE2 re("^[a-zA-Z_][a-zA-Z0-9_]{0,63}$");
  return re;
}
// Up to 100 digits with an optional minus. Leading zeros pass, as in "-007"; a plus sign does not.
const RE2& IntegerPattern() {
  static const RE2 re("^-?[0-9]{1,100}$");
  return re;
}
// Digits are required on both sides of the point, and the exponent has at most two digits:
// "1.5e10" matches, while ".5", "5." and "1e100" do not.
const RE2& DecimalPattern() {
  static const RE2 re(R"(^-?[0-9]{1,50}(\.[0-9]{1,50})?([eE][-+]?[0-9]{1,2})?$)");
  return re;
}

// Decodes each sequence into cp, where n is the number of continuation bytes. For E2 82 AC, n is 2
// and cp goes 0x2, 0x82, 0x20AC. Empty text is valid.
bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      // A continuation byte without a lead (80 to BF), or a byte from F8 up, cannot start a
      // sequence.
      return false;
    }
    // The last continuation byte sits at i + n, so a sequence cut off by the end of the text is
    // refused before it is read.
    if (i + n >= s.size()) return false;
    for (size_t j = 1; j <= n; ++j) {
      unsigned char cc = static_cast<unsigned char>(s[i + j]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return false;
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += n + 1;
  }
  return true;
}

template <typename T>
bool Holds(const Value& v) {
  return v.Get<T>() != nullptr;
}

}  // namespace

std::string Kind::String() const {
  if (v_ >= 1 && v_ <= MAX_VALID_KIND) return std::string(kNames[v_]);
  return fmt::format("invalid({})", v_);
}

// Zero and negative numbers are reported as unknown, numbers past the last kind as invalid; an
// empty error means the kind is valid.
errors::Error Kind::Validate() const {
  if (v_ <= 0) return errors::Newf("unknown type: {}", v_);
  if (v_ > MAX_VALID_KIND) return errors::Newf("invalid type: {}", v_);
  return {};
}

// Excludes the float and JSON kinds only. Whether the number is in range is for Validate to check.
bool Kind::ValidKeyKind() const { return *this != Float32Kind && *this != Float64Kind && *this != JSONKind; }

// Checks the held type only. Several kinds share one: string, integer, decimal and enum (1, 11,
// 12, 19) are all held as std::string, and bytes and address (2, 18) as ByteString.
errors::Error Kind::ValidateValueType(const Value& value) const {
  auto want = [&](bool ok, std::string_view name) -> errors::Error {
    if (ok) return {};
    return errors::Newf("expected {}, got {}", name, value.TypeName());
  };
  switch (v_) {
    case 1:
    case 11:
    case 12:
    case 19:
      return want(Holds<std::string>(value), "string");
    case 2:
    case 18:
      return want(Holds<ByteString>(value), "[]byte");
    case 3:
      return want(Holds<int8_t>(value), "int8");
    case 4:
      return want(Holds<uint8_t>(value), "uint8");
    case 5:
      return want(Holds<int16_t>(value), "int16");
    case 6:
      return want(Holds<uint16_t>(value), "uint16");
    case 7:
      return want(Holds<int32_t>(value), "int32");
    case 8:
      return want(Holds<uint32_t>(value), "uint32");
    case 9:
      return want(Holds<int64_t>(value), "int64");
    case 10:
      return want(Holds<uint64_t>(value), "uint64");
    case 13:
      return want(Holds<bool>(value), "bool");
    case 14:
      return want(Holds<Time>(value), "time.Time");
    case 15:
      return want(Holds<Duration>(value), "time.Duration");
    case 16:
      return want(Holds<float>(value), "float32");
    case 17:
      return want(Holds<double>(value), "float64");
    case 20:
      return want(Holds<RawJSON>(value), "json.RawMessage");
    default:
      return errors::Newf("invalid type: {}", v_);
  }
}

// The type check must come first: it ensures that the Get calls below do not return null. Kinds
// without a branch here, enum among them, pass on their type alone.
errors::Error Kind::ValidateValue(const Value& value) const {
  if (auto err = ValidateValueType(value)) return err;
  if (*this == StringKind) {
    const auto& s = *value.Get<std::string>();
    if (!ValidUTF8(s)) return errors::Newf("expected valid utf-8 string, got {}", s);
    // A null character is valid UTF-8, so it needs a check of its own.
    if (s.find('\0') != std::string::npos) return errors::Newf("expected string without null characters, got {}", s);
  } else if (*this == IntegerKind) {
    const auto& s = *value.Get<std::string>();
    if (!MatchesIntegerPattern(s)) return errors::Newf("expected base10 integer, got {}", s);
  } else if (*this == DecimalKind) {
    const auto& s = *value.Get<std::string>();
    if (!MatchesDecimalPattern(s)) return errors::Newf("expected decimal number, got {}", s);
  } else if (*this == JSONKind) {
    const auto& j = *value.Get<RawJSON>();
    if (!framework::codec::ParseJSON(j.text)) return errors::Newf("expected valid JSON, got {}", j.text);
  }
  return {};
}

errors::Result<std::string> Kind::MarshalJSON() const {
  // Without this check, an out-of-range kind would be written as text such as "invalid(0)", which
  // UnmarshalJSON cannot read back.
  if (auto err = Validate()) return errors::Fail(err);
  return framework::core::QuoteJSONString(String());
}

// The kind is assigned last, so it keeps its old value on any error.
errors::Error Kind::UnmarshalJSON(std::string_view json) {
  auto s = framework::core::ReadJSONString(json);
  if (!s) return s.error();
  if (!*s) return errors::New("value is not a JSON string");
  auto it = NameTable().find(**s);
  if (it == NameTable().end()) return errors::Newf("invalid kind: {}", **s);
  *this = it->second;
  return {};
}

// The alternatives' positions in Value::Variant that the switch below uses.
static_assert(std::is_same_v<std::variant_alternative_t<1, Value::Variant>, std::string>);
static_assert(std::is_same_v<std::variant_alternative_t<11, Value::Variant>, bool>);
// Adding or removing an alternative before RawJSON shifts this position and stops the build.
// Reordering between the checked positions does not, so the switch must then be updated by hand.
static_assert(std::is_same_v<std::variant_alternative_t<16, Value::Variant>, RawJSON>);

// The result is never integer, decimal, address or enum, as their C++ types map to string or bytes
// here. The index must not be cast to a Kind: bool is alternative 11 but kind 13.
Kind KindForGoValue(const Value& value) {
  switch (value.variant().index()) {
    case 1:
      return StringKind;
    case 2:
      return BytesKind;
    case 3:
      return Int8Kind;
    case 4:
      return Uint8Kind;
    case 5:
      return Int16Kind;
    case 6:
      return Uint16Kind;
    case 7:
      return Int32Kind;
    case 8:
      return Uint32Kind;
    case 9:
      return Int64Kind;
    case 10:
      return Uint64Kind;
    case 11:
      return BoolKind;
    case 12:
      return TimeKind;
    case 13:
      return DurationKind;
    case 14:
      return Float32Kind;
    case 15:
      return Float64Kind;
    case 16:
      return JSONKind;
    default:
      return InvalidKind;
  }
}

bool ValidateName(std::string_view name) { return RE2::FullMatch(name, NamePattern()); }
bool MatchesIntegerPattern(std::string_view text) { return RE2::FullMatch(text, IntegerPattern()); }
bool MatchesDecimalPattern(std::string_view text) { return RE2::FullMatch(text, DecimalPattern()); }

}  // namespace schema
