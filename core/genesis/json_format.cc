#include "core/genesis/json_format.h"

#include <array>

#include "framework/codec/json_value.h"
#include "framework/core/json.h"

namespace core::genesis {

framework::errors::Result<std::string> CompactJSON(std::string_view json) {
  auto parsed = framework::codec::ParseJSON(json);
  if (!parsed) return framework::errors::Fail(parsed.error());
  return CompactValidJSON(json);
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes in a string that end a plain run: the quote, a backslash, the three
// characters written as escapes and the lead byte of U+2028 and U+2029.
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) t[c] = true;
  t[0xE2] = true;
  return t;
}();

}  // namespace

std::string CompactValidJSON(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  const char* p = json.data();
  const char* const end = p + json.size();
  while (p < end) {
    const char c = *p;
    if (isBlank(c)) {
      ++p;
      continue;
    }
    if (c != '"') {
      const char* q = p + 1;
      while (q < end && *q != '"' && !isBlank(*q)) ++q;
      out.append(p, static_cast<size_t>(q - p));
      p = q;
      continue;
    }
    // A string, copied in runs up to the next byte it rewrites or ends at.
    out += '"';
    ++p;
    while (p < end) {
      const char* q = p;
      while (q < end && !kStringStop[static_cast<unsigned char>(*q)]) ++q;
      out.append(p, static_cast<size_t>(q - p));
      p = q;
      if (p >= end) break;
      const char s = *p;
      if (s == '"') {
        out += '"';
        ++p;
        break;
      }
      if (s == '\\') {
        out += s;
        if (p + 1 < end) out += p[1];
        p += (p + 1 < end) ? 2 : 1;
        continue;
      }
      if (s == '<') {
        out += "\\u003c";
      } else if (s == '>') {
        out += "\\u003e";
      } else if (s == '&') {
        out += "\\u0026";
      } else if (p + 2 < end && p[1] == '\x80' && (p[2] == '\xA8' || p[2] == '\xA9')) {
        out += p[2] == '\xA8' ? "\\u2028" : "\\u2029";
        p += 3;
        continue;
      } else {
        out += s;  // another character starting with 0xE2
      }
      ++p;
    }
  }
  return out;
}

std::string IndentJSON(std::string_view json, std::string_view indent) {
  return framework::core::IndentJSON(json, "", indent);
}

}  // namespace core::genesis
