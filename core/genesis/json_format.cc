#include "core/genesis/json_format.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A byte set as a table.
template <size_t N>
constexpr std::array<bool, 256> markTable(const std::array<char, N>& set) {
  std::array<bool, 256> t{};
  for (char c : set) t[static_cast<unsigned char>(c)] = true;
  return t;
}

// Bytes in a string that end a plain run: the quote, a backslash, the three
// characters written as escapes and the lead byte of U+2028 and U+2029.
constexpr std::array<char, 6> kStringStopSet = {'"', '\\', '<', '>', '&', '\xE2'};
constexpr std::array<bool, 256> kStringStop = markTable(kStringStopSet);

// The first byte in [p, end) that `table` marks, or end; `set` lists the
// marked bytes. Most of a state export is plain runs: looked at 16 bytes at
// a time where the CPU allows.
template <size_t N>
const char* firstMarked(const char* p, const char* end, const std::array<char, N>& set,
                        const std::array<bool, 256>& table) {
#if defined(__SSE2__)
  __m128i needles[N];
#pragma GCC unroll 8
  for (size_t i = 0; i < N; ++i) needles[i] = _mm_set1_epi8(set[i]);
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_cmpeq_epi8(v, needles[0]);
#pragma GCC unroll 8
    for (size_t i = 1; i < N; ++i) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, needles[i]));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#else
  (void)set;
#endif
  while (p < end && !table[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

const char* stringStop(const char* p, const char* end) { return firstMarked(p, end, kStringStopSet, kStringStop); }

// Appends the string whose opening quote is at p, rewritten as the
// compaction writes it; returns the byte after its closing quote (or end
// when the text stops inside it).
const char* appendString(std::string& out, const char* p, const char* const end) {
  out += '"';
  ++p;
  while (p < end) {
    const char* q = stringStop(p, end);
    out.append(p, static_cast<size_t>(q - p));
    p = q;
    if (p >= end) break;
    const char s = *p;
    if (s == '"') {
      out += '"';
      return p + 1;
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
  return p;
}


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
    p = appendString(out, p, end);
  }
  return out;
}

void AppendIndentedValidJSON(std::string& out, std::string_view json, std::string_view prefix,
                             std::string_view indent) {
  framework::core::AppendIndentedJSON(out, json, prefix, indent, appendString);
}

namespace {

// Line breaks and the bytes the compaction rewrites. In valid JSON the
// rewritten bytes occur only inside strings and a line break only outside
// them, so no string state is needed.
constexpr std::array<char, 5> kLayoutStopSet = {'\n', '<', '>', '&', '\xE2'};
constexpr std::array<bool, 256> kLayoutStop = markTable(kLayoutStopSet);

}  // namespace

void AppendLaidOutValidJSON(std::string& out, std::string_view json, std::string_view prefix) {
  // Written straight into the string a block at a time, room made for the
  // most a byte can become: a line break with the prefix, or an escape.
  const size_t grow = std::max<size_t>(1 + prefix.size(), 6);
  constexpr size_t kBlock = 64 * 1024;
  const char* p = json.data();
  const char* const end = p + json.size();
  while (p < end) {
    const char* const stop = static_cast<size_t>(end - p) > kBlock ? p + kBlock : end;
    const size_t at = out.size();
    out.resize_and_overwrite(at + static_cast<size_t>(stop - p) * grow, [&](char* buf, size_t) {
      char* w = buf + at;
      auto put = [&w](const char* text, size_t n) {
        std::memcpy(w, text, n);
        w += n;
      };
      while (p < stop) {
        const char* q = firstMarked(p, stop, kLayoutStopSet, kLayoutStop);
        put(p, static_cast<size_t>(q - p));
        p = q;
        if (p >= stop) break;
        switch (*p) {
          case '\n':
            *w++ = '\n';
            put(prefix.data(), prefix.size());
            break;
          case '<':
            put("\\u003c", 6);
            break;
          case '>':
            put("\\u003e", 6);
            break;
          case '&':
            put("\\u0026", 6);
            break;
          default:
            // U+2028 and U+2029 may end past the block: their first byte's
            // room is enough.
            if (end - p > 2 && p[1] == '\x80' && (p[2] == '\xA8' || p[2] == '\xA9')) {
              put(p[2] == '\xA8' ? "\\u2028" : "\\u2029", 6);
              p += 3;
              continue;
            }
            *w++ = *p;  // another character starting with 0xE2
        }
        ++p;
      }
      return static_cast<size_t>(w - buf);
    });
  }
}

std::string IndentJSON(std::string_view json, std::string_view indent) {
  return framework::core::IndentJSON(json, "", indent);
}

}  // namespace core::genesis
