/*
 * Reads and writes single JSON strings and re-indents whole JSON texts. Reader and writer share
 * one UTF-8 check, so they agree on which bytes are invalid and replace those one at a time. The
 * indenter is separate: it walks the text byte by byte, tracks only nesting depth, and hands each
 * string to a copier without decoding it.
 */
#include "framework/core/json.h"
#include "framework/core/utf8.h"

namespace framework::core {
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

// Picks the shortest form by range: U+00E9 takes two bytes, 0xC3 0xA9. The code point is not
// checked here; ReadJSONString replaces lone surrogates before it calls this.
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

// Writes only the low 16 bits, so v must fit in them; the callers here pass ASCII characters,
// U+2028 or U+2029.
void AppendUnicodeEscape(std::string& out, unsigned v) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\u";
  out += kHex[(v >> 12) & 0xf];
  out += kHex[(v >> 8) & 0xf];
  out += kHex[(v >> 4) & 0xf];
  out += kHex[v & 0xf];
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
size_t Utf8SequenceLength(std::string_view s, size_t i, uint32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t n;
  uint32_t min;
  if (b0 < 0x80) {
    cp = b0;
    // Lead bytes 0xc0 and 0xc1 could only start overlong forms, so two-byte sequences begin at
    // 0xc2.
    return 1;
  } else if (b0 >= 0xc2 && b0 <= 0xdf) {
    n = 2, cp = b0 & 0x1f, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    n = 3, cp = b0 & 0x0f, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid. cp may already hold a partial value when
  // 0 is returned, so callers must test the length first.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3f);
  }
  // Catches what the lead byte lets through: E0 80 AF decodes to 0x2F, below the three-byte
  // minimum 0x800; F4 90 80 80 gives 0x110000; ED A0 80 gives the surrogate 0xD800.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

}  // namespace

void AppendUTF8(std::string& out, uint32_t cp) { AppendUtf8(&out, cp); }

errors::Result<std::optional<std::string>> ReadJSONString(std::string_view s) {
  auto fail = [](const char* why) { return errors::Fail(errors::New(why)); };
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  size_t end = s.size();
  while (end > i && IsSpace(s[end - 1])) --end;
  // Outer white space is cut off first, so the closing quote must be the last byte of v; the check
  // after the loop relies on that.
  std::string_view v = s.substr(i, end - i);
  if (v.empty()) return fail("unexpected end of JSON input");
  if (v == "null") return std::optional<std::string>();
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
    if (static_cast<unsigned char>(c) < 0x20) return fail("control character in JSON string");
    if (c != '\\') {
      if (static_cast<unsigned char>(c) < 0x80) {
        out.push_back(c);
        ++k;
        continue;
      }
      // As the standard reader does, each byte that starts no valid UTF-8
      // sequence becomes U+FFFD, so what is read is what would be written back.
      uint32_t cp = 0;
      const size_t n = Utf8SequenceLength(v, k, cp);
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        // Moving on by a single byte means a truncated E2 82 becomes two U+FFFD, and a valid
        // character right after it is still read whole.
        ++k;
      } else {
        out.append(v.substr(k, n));
        k += n;
      }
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
          // A high surrogate needs its low half in the very next escape. If that escape is
          // malformed, lo is -1 and k stays before it, so the next round of the loop reports it.
          long lo = (k + 1 < v.size() && v[k] == '\\' && v[k + 1] == 'u') ? Read4(v, k + 2) : -1;
          if (lo >= 0xDC00 && lo < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            k += 6;
          } else {
            cp = 0xFFFD;  // lone surrogate
          }
        } else if (cp >= 0xDC00 && cp < 0xE000) {
          // A low surrogate that no high one came before.
          cp = 0xFFFD;
        }
        AppendUtf8(&out, static_cast<uint32_t>(cp));
        break;
      }
      default:
        return fail("invalid escape in JSON string");
    }
  }
  // Bytes left here follow the closing quote, as in "a" "b".
  if (k != v.size()) return fail("unexpected data after the JSON string");
  return std::optional<std::string>(std::move(out));
}


void AppendJSONString(std::string& out, std::string_view s, bool escape_html) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      uint32_t cp = 0;
      const size_t n = Utf8SequenceLength(s, i, cp);
      if (n == 0) {
        // Six ASCII characters, where the reader puts the three bytes of U+FFFD; reading this
        // escape back gives those same bytes.
        out += "\\ufffd";
        ++i;
      } else if (cp == 0x2028 || cp == 0x2029) {
        // Both are legal in JSON, but older JavaScript ends a line at them inside a string
        // literal.
        AppendUnicodeEscape(out, cp);
        i += n;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    // Only ASCII gets here, since the branch above handles bytes from 0x80 up. Each case writes
    // one input byte, which the increment below the switch consumes.
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '<':
      case '>':
      case '&':
        if (escape_html) {
          AppendUnicodeEscape(out, c);
        } else {
          out += static_cast<char>(c);
        }
        break;
      default:
        if (c < 0x20) {
          AppendUnicodeEscape(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}


size_t DecodeUTF8(std::string_view s, size_t i, uint32_t& cp) { return Utf8SequenceLength(s, i, cp); }

std::string QuoteJSONString(std::string_view s) {
  std::string out;
  // Room for the text and its two quotes; escapes make the string grow further.
  out.reserve(s.size() + 2);
  AppendJSONString(out, s);
  return out;
}

namespace {

// String contents are most of a document: copied in runs up to the next
// quote or backslash.
const char* copyJSONString(std::string& out, const char* p, const char* const end) {
  // p is on the opening quote, so the search for the closing one starts a byte later.
  const char* q = p + 1;
  for (;;) {
    while (q < end && *q != '"' && *q != '\\') ++q;
    // The text ended inside the string: what there is gets copied, and end is returned.
    if (q >= end) break;
    if (*q == '"') {
      ++q;
      break;
    }
    // Stepping over the escaped byte keeps \" from ending the string. A backslash that is the last
    // byte steps by one, so q never passes end.
    q += (q + 1 < end) ? 2 : 1;  // a backslash and what it escapes
  }
  out.append(p, static_cast<size_t>(q - p));
  return q;
}

}  // namespace

std::string IndentJSON(std::string_view json, std::string_view prefix, std::string_view indent) {
  std::string out;
  out.reserve(json.size() * 2);
  AppendIndentedJSON(out, json, prefix, indent);
  return out;
}

void AppendIndentedJSON(std::string& out, std::string_view json, std::string_view prefix, std::string_view indent,
                        JSONStringCopier copy) {
  if (copy == nullptr) copy = copyJSONString;
  // "\n", the prefix and one indent per level, grown as the nesting does:
  // each line break is one append.
  std::string pad = "\n";
  pad += prefix;
  const size_t base = pad.size();
  int depth = 0;
  bool need_indent = false;  // an opening bracket waits to see whether it is empty
  auto newline = [&] {
    // Closers without openers, as in "]},1", make depth negative, which counts as level 0. pad is
    // never shortened; a shallower line appends only its first n bytes. With no prefix and an
    // indent of two spaces, level 2 takes 1 + 2 * 2 = 5 bytes.
    const size_t n = base + static_cast<size_t>(depth > 0 ? depth : 0) * indent.size();
    while (pad.size() < n) pad += indent;
    out.append(pad.data(), n);
  };
  const char* p = json.data();
  const char* const end = p + json.size();
  while (p < end) {
    const char c = *p;
    if (IsSpace(c)) {
      ++p;
      continue;
    }
    // The line break after an opening bracket is put off until its first content byte, which is
    // also when depth goes up. An empty pair therefore never changes depth.
    if (need_indent && c != ']' && c != '}') {
      need_indent = false;
      ++depth;
      newline();
    }
    switch (c) {
      case '"':
        p = copy(out, p, end);
        // p is already past the string, so the increment at the end of the loop is skipped. A
        // copier must return a pointer beyond p, or the loop would not advance.
        continue;
      case '{':
      case '[':
        out += c;
        need_indent = true;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      case '}':
      case ']':
        if (need_indent) {
          need_indent = false;  // {} and [] stay on one line
        } else {
          // Depth drops before the break, so the closer lines up with the line that holds its
          // opener.
          --depth;
          newline();
        }
        out += c;
        break;
      default: {
        // A number, true, false or null: up to the next structural byte or
        // blank.
        const char* q = p + 1;
        // The scan starts one byte after p, so even an unexpected byte is consumed and the loop
        // moves on. The token is copied unchecked.
        while (q < end && *q != ',' && *q != ':' && *q != '}' && *q != ']' && *q != '{' && *q != '[' && *q != '"' &&
               !IsSpace(*q)) {
          ++q;
        }
        out.append(p, static_cast<size_t>(q - p));
        p = q;
        continue;
      }
    }
    ++p;
  }
}

}  // namespace framework::core
