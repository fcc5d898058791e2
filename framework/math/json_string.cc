#include "framework/math/json_string.h"

#include <fmt/format.h>

namespace framework::math {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 4 hex digits at s[i..i+4); -1 when malformed.
long Read4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return -1;
  long v = 0;
  for (size_t k = 0; k < 4; ++k) {
    int h = Hex(s[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// For example 0x20AC takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

errors::Result<std::string> ReadJSONString(std::string_view s, std::string_view type_name) {
  auto fail = [&](std::string_view why) {
    return errors::Fail(errors::Newf("cannot unmarshal JSON into {}: {}", type_name, why));
  };
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  size_t end = s.size();
  while (end > i && IsSpace(s[end - 1])) --end;
  std::string_view v = s.substr(i, end - i);
  if (v.empty()) return fail("unexpected end of JSON input");
  if (v == "null") return std::string();
  if (v[0] != '"') return fail("value is not a JSON string");
  std::string out;
  size_t k = 1;
  for (;;) {
    if (k >= v.size()) return fail("unterminated JSON string");
    char c = v[k];
    if (c == '"') {
      ++k;
      break;
    }
    // Without the unsigned cast, bytes of 0x80 and above would be negative where char is signed,
    // and UTF-8 text would be rejected as control characters.
    if (static_cast<unsigned char>(c) < 0x20) return fail("control character in JSON string");
    if (c != '\\') {
      out.push_back(c);
      ++k;
      continue;
    }
    if (k + 1 >= v.size()) return fail("unterminated JSON string");
    char e = v[k + 1];
    k += 2;
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        long cp = Read4(v, k);
        if (cp < 0) return fail("invalid \\u escape in JSON string");
        k += 4;
        if (cp >= 0xD800 && cp < 0xDC00) {
          // A high surrogate counts only with a low one right behind it. If the pair fails, k
          // stays put, so the text after the first escape is decoded on its own in the next
          // rounds.
          long lo = (k + 1 < v.size() && v[k] == '\\' && v[k + 1] == 'u') ? Read4(v, k + 2) : -1;
          if (lo >= 0xDC00 && lo < 0xE000) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            k += 6;
          } else {
            cp = 0xFFFD;  // lone surrogate
          }
        } else if (cp >= 0xDC00 && cp < 0xE000) {
          cp = 0xFFFD;
        }
        AppendUtf8(&out, static_cast<uint32_t>(cp));
        break;
      }
      default:
        return fail("invalid escape in JSON string");
    }
  }
  // Trailing whitespace was trimmed before the walk, so anything left after the closing quote is
  // an error.
  if (k != v.size()) return fail("unexpected data after the JSON string");
  return out;
}

}  // namespace framework::math
