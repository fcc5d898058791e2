/*
 * Turns protobuf names into command-line words by walking the text once, looking one byte ahead
 * and, for runs of capitals, one byte back. The DescriptorKebabName overloads all come down to
 * ToDelimited with "-" and lower case, so fields, methods and messages are named by the same
 * rules.
 */
#include "framework/autocli/internal/naming.h"

#include <google/protobuf/descriptor.h>

namespace framework::autocli::internal {

namespace {

// Plain range tests, independent of the locale; the bytes of a multi-byte UTF-8 character match
// none of them.
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return isUpper(c) || isLower(c); }

}  // namespace

std::string ToDelimited(std::string_view text, char delimiter, bool upper) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const size_t b = text.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return "";
  const std::string_view s = text.substr(b, text.find_last_not_of(kSpace) - b + 1);
  auto convert = [upper](char c) -> char {
    if (upper && isLower(c)) return static_cast<char>(c - 'a' + 'A');
    if (!upper && isUpper(c)) return static_cast<char>(c - 'A' + 'a');
    return c;
  };
  std::string out;
  out.reserve(s.size() + 4);
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i + 1 < s.size()) {
      const char n = s[i + 1];
      const bool boundary = (isUpper(c) && (isLower(n) || isDigit(n))) || (isLower(c) && (isUpper(n) || isDigit(n))) ||
                            (isDigit(c) && isLetter(n));
      if (boundary) {
        // Ends a run of capitals: in "IBCDenom" the D follows C and precedes e, so the delimiter
        // goes before it.
        if (isUpper(c) && isLower(n) && i > 0 && isUpper(s[i - 1])) out += delimiter;
        out += convert(c);
        // A letter followed by a digit counts as a boundary but adds no delimiter, so "v1beta1"
        // splits only after its first digit.
        if ((isLower(c) && isUpper(n)) || (isDigit(c) && isLetter(n))) out += delimiter;
        continue;
      }
    }
    if (c == ' ' || c == '_' || c == '-' || c == '.') {
      out += delimiter;
    } else {
      out += convert(c);
    }
  }
  return out;
}

std::string DescriptorKebabName(std::string_view short_name) { return ToDelimited(short_name, '-', false); }
std::string DescriptorKebabName(const google::protobuf::FieldDescriptor& d) { return DescriptorKebabName(d.name()); }
std::string DescriptorKebabName(const google::protobuf::MethodDescriptor& d) { return DescriptorKebabName(d.name()); }
std::string DescriptorKebabName(const google::protobuf::Descriptor& d) { return DescriptorKebabName(d.name()); }

}  // namespace framework::autocli::internal
