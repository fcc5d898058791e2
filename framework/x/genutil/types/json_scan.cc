/*
 * Checks and steps through JSON text in a window, data_[pos_, end_), that fill() replaces once it
 * is used up; no method keeps a pointer into the window across a call that may refill it. A
 * scanner over a whole text runs the same code with the end of input marked from the start.
 * skipValue is the centre: a loop that gets each token from nextToken and hands strings, numbers
 * and literals to the matching skip method, while ReadString and ReadScalarText take one token
 * from the same cursor and return its content. A read failure stays in err_, and SyntaxError
 * returns it in place of a syntax message, so a failed read is not reported as malformed JSON.
 */
#include "framework/x/genutil/types/json_scan.h"

#include <unistd.h>

#include <bit>
#include <bitset>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "framework/core/json.h"
#include "framework/core/json_value.h"

namespace framework::x::genutil::types {

namespace fe = framework::errors;
using fe::Error;
using fe::Result;

// Consumes text_ from the front, so once it is empty every further call gives 0, which is how
// fill() learns of the end.
Result<size_t> StringReader::Read(char* buf, size_t n) {
  const size_t k = std::min(n, text_.size());
  std::memcpy(buf, text_.data(), k);
  text_.remove_prefix(k);
  return k;
}

Result<size_t> FDReader::Read(char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    // A signal that interrupts the read before any data came is no failure: the call is repeated.
    // Short reads need no loop, since fill() accepts any count above 0.
    if (errno == EINTR) continue;
    return fe::Fail(fe::Newf("read {}: {}", name_, std::strerror(errno)));
  }
}

// The window starts empty, so the first peek reads from the stream. data_ takes its pointer from
// owned_, which must stay declared before it in the class.
JSONScanner::JSONScanner(Reader* r, size_t buffer_size)
    : reader_(r), owned_(new char[buffer_size]), cap_(buffer_size), data_(owned_.get()) {}

// With eof_ set from the start, fill() never touches the null reader_ and base_ stays 0, so
// Offset() is an index into the text.
JSONScanner::JSONScanner(std::string_view text) : data_(text.data()), end_(text.size()), eof_(true) {}

bool JSONScanner::fill() {
  if (pos_ < end_) return true;
  // The end and a failure are both final: the reader is not called again after either.
  if (eof_ || err_) return false;
  // Moving the used bytes into base_ before the cursor goes back to 0 leaves Offset() unchanged:
  // with 65536 bytes consumed, 0 + 65536 becomes 65536 + 0.
  base_ += end_;
  pos_ = end_ = 0;
  auto n = reader_->Read(owned_.get(), cap_);
  if (!n) {
    err_ = n.error();
    return false;
  }
  if (*n == 0) {
    eof_ = true;
    return false;
  }
  end_ = *n;
  return true;
}

// Expects the cursor still on the offending byte. For the text "x" the cursor is at 0 and the
// reported offset is 1; at the end of the input (c is -1) nothing is added.
Error JSONScanner::SyntaxError(int c, std::string_view context) const {
  if (err_) return err_;
  std::string text;
  if (c < 0) {
    text = "unexpected end of JSON input";
  } else if (c == '\'') {
    text = fmt::format("invalid character '\\'' {}", context);
  } else if (c == '"') {
    text = fmt::format("invalid character '\"' {}", context);
  } else if (c < 0x20 || c >= 0x7f) {
    text = fmt::format("invalid character '\\x{:02x}' {}", c, context);
  } else {
    text = fmt::format("invalid character '{}' {}", static_cast<char>(c), context);
  }
  // The byte at the cursor is the offending one: counted as read.
  const int64_t offset = static_cast<int64_t>(Offset()) + (c < 0 ? 0 : 1);
  return Error(std::make_shared<JSONSyntaxError>(std::move(text), offset));
}

size_t JSONScanner::skipBlanks() {
  size_t n = 0;
  for (;;) {
    // Indentation runs are long: eight blanks at a time.
    while (end_ - pos_ >= 8) {
      uint64_t word;
      std::memcpy(&word, data_ + pos_, 8);
      // A blank becomes a zero byte, so the lowest nonzero byte in memory order marks the end of
      // the run. With three blanks and then a quote, byte 3 is 0x22 ^ 0x20 = 0x02; on a
      // little-endian machine that gives 25 trailing zero bits, and 25 / 8 = 3 blanks.
      const uint64_t other = word ^ 0x2020202020202020ULL;
      if (other != 0) {
        // The first byte in memory that is not a blank.
        const int bits = std::endian::native == std::endian::little ? std::countr_zero(other) : std::countl_zero(other);
        const size_t k = static_cast<size_t>(bits) / 8;
        pos_ += k;
        return n + k;
      }
      pos_ += 8;
      n += 8;
    }
    while (pos_ < end_ && data_[pos_] == ' ') {
      ++pos_;
      ++n;
    }
    // Stops at a byte that is not a blank or at the end of the input. After a refill the count
    // goes on, so a run split between two buffers is still measured as one.
    if (pos_ < end_ || !fill()) return n;
  }
}

int JSONScanner::PeekSignificant() {
  for (;;) {
    // Indented files are mostly blanks between tokens: skipped in the buffer.
    while (pos_ < end_) {
      const auto c = static_cast<unsigned char>(data_[pos_]);
      if (c > ' ') return c;
      if (c == ' ') {
        skipBlanks();
        continue;
      }
      // Only tab, line feed and carriage return are white space here besides the blank. Other
      // control bytes are returned, and the callers reject them as an invalid character.
      if (c != '\t' && c != '\n' && c != '\r') return c;
      ++pos_;
    }
    if (!fill()) return -1;
  }
}

namespace {

// The first byte in [p, p + n) that is a quote, a backslash or a control
// character, or n when there is none. String contents are most of a genesis
// file, so this runs on 16 bytes at a time where the CPU allows.
size_t specialInString(const char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // The unsigned maximum of a byte and 0x1f equals 0x1f only when the byte is 0x1f or less. Bytes
  // from 0x80 up are therefore no hits, as they would be in a signed comparison.
  const __m128i ctl = _mm_set1_epi8(0x1f);
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                               _mm_cmpeq_epi8(_mm_max_epu8(v, ctl), ctl));
    int mask = _mm_movemask_epi8(hit);
    // Bit k of the mask stands for byte i + k, so the lowest set bit is the first hit: a mask of
    // 0b101000 gives i + 3.
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  // Takes the last bytes, fewer than 16, or the whole run where SSE2 is not available.
  for (; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || c < 0x20) return i;
  }
  return n;
}

// Gives -1 for anything that is not a hex digit, including the -1 that peek() returns at the end
// of the input.
int hexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point up to 0x10FFFF that is not a surrogate; the callers put U+FFFD in place of
// those. U+00E9 becomes 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
void appendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

size_t utf8Length(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

void keepCodePoint(JSONScanner::String* out, size_t keep, uint32_t cp) {
  // A code point is kept whole or not at all, so the text never ends inside a sequence. With keep
  // = 4, two code points of 3 bytes each leave 3 bytes of text and a length of 6.
  if (out->text.size() + utf8Length(cp) <= keep) appendUTF8(out->text, cp);
  out->length += utf8Length(cp);
  if (!IsUnicodeSpace(cp)) out->all_space = false;
}

}  // namespace

bool IsUnicodeSpace(uint32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Expects the cursor on the opening quote. Checks escapes and control characters but decodes
// nothing, so invalid UTF-8 passes here, where ReadString would turn it into U+FFFD.
Error JSONScanner::skipString() {
  ++pos_;  // the opening quote
  for (;;) {
    if (pos_ >= end_ && !fill()) return SyntaxError(-1, "");
    pos_ += specialInString(data_ + pos_, end_ - pos_);
    // The buffer ended inside the string: the top of the loop refills it, or reports the end of
    // the input.
    if (pos_ >= end_) continue;
    unsigned char c = static_cast<unsigned char>(data_[pos_]);
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c < 0x20) return SyntaxError(c, "in string literal");
    // A backslash.
    ++pos_;
    int e = peek();
    if (e == 'u') {
      ++pos_;
      for (int k = 0; k < 4; ++k) {
        int h = peek();
        if (hexValue(h) < 0) return SyntaxError(h, "in \\u hexadecimal character escape");
        ++pos_;
      }
      continue;
    }
    if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
      return SyntaxError(e, "in string escape code");
    }
    ++pos_;
  }
}

// Expects the backslash already consumed, and leaves the cursor after the escape. Each byte goes
// through peek(), so an escape may be split between two buffers.
Error JSONScanner::readEscape(String* out, size_t keep) {
  int e = peek();
  uint32_t simple = 0;
  switch (e) {
    case '"': simple = '"'; break;
    case '\\': simple = '\\'; break;
    case '/': simple = '/'; break;
    case 'b': simple = '\b'; break;
    case 'f': simple = '\f'; break;
    case 'n': simple = '\n'; break;
    case 'r': simple = '\r'; break;
    case 't': simple = '\t'; break;
    case 'u': break;
    default: return SyntaxError(e, "in string escape code");
  }
  ++pos_;
  if (e != 'u') {
    keepCodePoint(out, keep, simple);
    return {};
  }
  auto hex4 = [this](uint32_t& v) -> Error {
    v = 0;
    for (int k = 0; k < 4; ++k) {
      int h = peek();
      int d = hexValue(h);
      if (d < 0) return SyntaxError(h, "in \\u hexadecimal character escape");
      v = v * 16 + static_cast<uint32_t>(d);
      ++pos_;
    }
    return {};
  };
  uint32_t cp;
  if (Error err = hex4(cp)) return err;
  if (cp >= 0xD800 && cp < 0xDC00) {
    // A high surrogate pairs only with a following \u low surrogate.
    if (peek() == '\\') {
      ++pos_;
      if (peek() == 'u') {
        ++pos_;
        uint32_t lo;
        if (Error err = hex4(lo)) return err;
        if (lo >= 0xDC00 && lo < 0xE000) {
          keepCodePoint(out, keep, 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00));
          return {};
        }
        keepCodePoint(out, keep, 0xFFFD);
        keepCodePoint(out, keep, lo >= 0xD800 && lo < 0xE000 ? 0xFFFD : lo);
        return {};
      }
      keepCodePoint(out, keep, 0xFFFD);
      return readEscape(out, keep);
    }
    keepCodePoint(out, keep, 0xFFFD);
    return {};
  }
  keepCodePoint(out, keep, cp >= 0xDC00 && cp < 0xE000 ? 0xFFFD : cp);
  return {};
}

namespace {

// Whether `seq` (1 to 4 bytes, the first a lead byte) can begin a valid UTF-8
// sequence; `complete` tells whether it is one.
bool validUTF8Prefix(std::string_view seq, bool& complete) {
  // `seq` must not be empty. The narrower second-byte ranges below shut out overlong forms (E0,
  // F0), surrogates (ED) and code points above 0x10FFFF (F4); C0, C1 and F5 to FF can begin
  // nothing valid.
  const auto b0 = static_cast<unsigned char>(seq[0]);
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return false;
  }
  for (size_t i = 1; i < seq.size(); ++i) {
    const auto b = static_cast<unsigned char>(seq[i]);
    if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return false;
  }
  if (seq.size() > need) return false;
  complete = seq.size() == need;
  return true;
}

}  // namespace

Result<JSONScanner::String> JSONScanner::ReadString(size_t keep) {
  String out;
  int c = PeekSignificant();
  if (c != '"') return fe::Fail(SyntaxError(c, "looking for beginning of string"));
  ++pos_;
  // The bytes of a UTF-8 sequence not yet complete; always a valid prefix.
  std::string pending;
  auto flushInvalid = [&] {
    // Each byte of a sequence cut short decodes to U+FFFD on its own.
    for (size_t k = 0; k < pending.size(); ++k) keepCodePoint(&out, keep, 0xFFFD);
    pending.clear();
  };
  for (;;) {
    int b = peek();
    if (b < 0) return fe::Fail(SyntaxError(-1, ""));
    ++pos_;
    // A byte that does not continue the pending sequence first turns that sequence into U+FFFD and
    // is then handled afresh below. E2 82 41 gives U+FFFD twice and then A, and a closing quote
    // still ends the string.
    if (!pending.empty()) {
      if (b >= 0x80) {
        std::string next = pending + static_cast<char>(b);
        bool complete = false;
        if (validUTF8Prefix(next, complete)) {
          if (complete) {
            uint32_t cp;
            framework::core::DecodeUTF8(next, 0, cp);
            keepCodePoint(&out, keep, cp);
            pending.clear();
          } else {
            pending = std::move(next);
          }
          continue;
        }
      }
      flushInvalid();
    }
    if (b == '"') return out;
    if (b < 0x20) return fe::Fail(SyntaxError(b, "in string literal"));
    if (b == '\\') {
      if (Error err = readEscape(&out, keep)) return fe::Fail(err);
      continue;
    }
    if (b < 0x80) {
      keepCodePoint(&out, keep, static_cast<uint32_t>(b));
      continue;
    }
    // Not read afterwards: a lead byte from 0x80 up needs at least one more byte, so one byte
    // alone is never complete.
    bool complete = false;
    std::string one(1, static_cast<char>(b));
    if (validUTF8Prefix(one, complete)) {
      pending = std::move(one);
    } else {
      keepCodePoint(&out, keep, 0xFFFD);
    }
  }
}

Error JSONScanner::skipNumber() {
  int c = peek();
  if (c == '-') {
    ++pos_;
    c = peek();
  }
  // A leading zero ends the integer part. In [01] the 1 is left unread, and skipValue rejects it
  // as an invalid character after an array element.
  if (c == '0') {
    ++pos_;
  } else if (c >= '1' && c <= '9') {
    while (c >= '0' && c <= '9') {
      ++pos_;
      c = peek();
    }
  } else {
    return SyntaxError(c, "in numeric literal");
  }
  c = peek();
  if (c == '.') {
    ++pos_;
    c = peek();
    if (c < '0' || c > '9') return SyntaxError(c, "after decimal point in numeric literal");
    while (c >= '0' && c <= '9') {
      ++pos_;
      c = peek();
    }
  }
  if (c == 'e' || c == 'E') {
    ++pos_;
    c = peek();
    if (c == '+' || c == '-') {
      ++pos_;
      c = peek();
    }
    if (c < '0' || c > '9') return SyntaxError(c, "in exponent of numeric literal");
    while (c >= '0' && c <= '9') {
      ++pos_;
      c = peek();
    }
  }
  return {};
}

Error JSONScanner::skipLiteral(std::string_view word) {
  for (char w : word) {
    int c = peek();
    if (c != static_cast<unsigned char>(w)) {
      return SyntaxError(c, fmt::format("in literal {} (expecting '{}')", word, w));
    }
    ++pos_;
  }
  return {};
}

Result<std::string> JSONScanner::ReadScalarText(size_t keep) {
  std::string out;
  int c = PeekSignificant();
  auto take = [&](int b) {
    // Bytes past `keep` are dropped but still consumed, so the cursor ends after the whole token.
    if (out.size() < keep) out += static_cast<char>(b);
    ++pos_;
  };
  if (c == '-' || (c >= '0' && c <= '9')) {
    // Takes the run of characters a number can consist of without checking their order; skipNumber
    // is the method that checks the grammar.
    while (c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E' || (c >= '0' && c <= '9')) {
      take(c);
      c = peek();
    }
    return out;
  }
  for (std::string_view word : {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
    if (c == word[0]) {
      if (Error err = skipLiteral(word)) return fe::Fail(err);
      return std::string(word);
    }
  }
  return fe::Fail(SyntaxError(c, "looking for beginning of value"));
}

namespace {

// Shapes of the white space between two tokens, as spaceShape reports them;
// a line break followed by n blanks is n itself.
constexpr long kNoSpace = -1;
// The named shapes are negative so that they cannot be mistaken for a count of blanks, which may
// be 0.
constexpr long kOneBlank = -2;
constexpr long kOtherSpace = -3;

bool isSpaceByte(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Leaves the cursor on the next significant byte whatever the shape. A line break and four blanks
// give 4, a single blank kOneBlank; two blanks, a tab or a second line break give kOtherSpace.
long JSONScanner::spaceShape() {
  int c = peek();
  if (c == ' ') {
    ++pos_;
    if (!isSpaceByte(peek())) return kOneBlank;
  } else if (c == '\n') {
    ++pos_;
    const auto n = static_cast<long>(skipBlanks());
    if (!isSpaceByte(peek())) return n;
  } else if (!isSpaceByte(c)) {
    return kNoSpace;
  }
  PeekSignificant();
  return kOtherSpace;
}

template <bool kLayout>
int JSONScanner::nextToken(long& shape) {
  // Most tokens follow the one before without white space.
  if (pos_ < end_ && static_cast<unsigned char>(data_[pos_]) > ' ') {
    shape = kNoSpace;
    return static_cast<unsigned char>(data_[pos_]);
  }
  if constexpr (kLayout) {
    shape = spaceShape();
    return peek();
  } else {
    // Without kLayout `shape` is not measured; skipValue then does not compare it either.
    return PeekSignificant();
  }
}

Error JSONScanner::SkipValue() { return skipValue<false>(0, nullptr); }

Error JSONScanner::SkipIndentedValue(size_t spaces, bool& laid_out) {
  laid_out = true;
  return skipValue<true>(static_cast<long>(spaces), &laid_out);
}

// Nesting is held in a bit set and a counter, not in recursive calls, so deeply nested input does
// not use up the call stack.
template <bool kLayout>
Error JSONScanner::skipValue(long spaces, bool* laid_out) {
  constexpr size_t kMax = static_cast<size_t>(framework::core::kMaxJSONDepth);
  std::bitset<kMax> is_array;  // one bit per open container
  size_t depth = 0;
  // With two blanks per level, an object holding "a": 1 on its own line shows these shapes in
  // turn: none before the brace, 2 before the key, none before the colon, kOneBlank before the 1,
  // and 0 before the closing brace.
  enum { kValue, kKey, kAfter } state = kValue;
  // The white space the indenter writes before the next token (checked only
  // with kLayout): none before the first, a blank after a colon, a line
  // break and the level's blanks before members, elements and the closing
  // bracket of a container that is not empty.
  long expect = kNoSpace;
  // Only ever clears the flag: a layout mismatch is no error, and the scan goes on to check the
  // syntax.
  auto want = [laid_out](long shape, long wanted) {
    if (shape != wanted) *laid_out = false;
  };
  auto level = [spaces](size_t d) { return static_cast<long>(d) * spaces; };
  for (;;) {
    long shape = kNoSpace;
    const int c = nextToken<kLayout>(shape);
    switch (state) {
      case kValue:
        if constexpr (kLayout) want(shape, expect);
        switch (c) {
          case '{':
          case '[': {
            // Tested before the bit is written, since is_array has room for exactly kMax levels.
            if (depth == kMax) return fe::Newf("JSON nests deeper than {} levels", kMax);
            is_array[depth++] = (c == '[');
            ++pos_;
            // A closing bracket is accepted here, right after the opening one, but not after a
            // comma: [1,] fails because the state is then kValue, which has no case for it.
            if (nextToken<kLayout>(shape) == (c == '{' ? '}' : ']')) {
              if constexpr (kLayout) want(shape, kNoSpace);
              ++pos_;
              --depth;
              state = kAfter;
            } else {
              if constexpr (kLayout) want(shape, level(depth));
              // The white space before the first member was consumed and checked just above, so
              // the next pass finds none.
              expect = kNoSpace;
              state = c == '{' ? kKey : kValue;
            }
            continue;
          }
          case '"':
            if (Error err = skipString()) return err;
            break;
          case 't':
            if (Error err = skipLiteral("true")) return err;
            break;
          case 'f':
            if (Error err = skipLiteral("false")) return err;
            break;
          case 'n':
            if (Error err = skipLiteral("null")) return err;
            break;
          default:
            if (c == '-' || (c >= '0' && c <= '9')) {
              if (Error err = skipNumber()) return err;
              break;
            }
            return SyntaxError(c, "looking for beginning of value");
        }
        state = kAfter;
        continue;
      case kKey: {
        if constexpr (kLayout) want(shape, expect);
        if (c != '"') return SyntaxError(c, "looking for beginning of object key string");
        if (Error err = skipString()) return err;
        const int colon = nextToken<kLayout>(shape);
        if constexpr (kLayout) want(shape, kNoSpace);
        if (colon != ':') return SyntaxError(colon, "after object key");
        ++pos_;
        expect = kOneBlank;
        state = kValue;
        continue;
      }
      case kAfter:
        // The top-level value is complete. nextToken has already consumed the white space after
        // it, and the byte that follows is left unread for the caller.
        if (depth == 0) {
          if constexpr (kLayout) want(shape, kNoSpace);
          return {};
        }
        if (c == ',') {
          if constexpr (kLayout) want(shape, kNoSpace);
          expect = level(depth);
        } else if (c == (is_array[depth - 1] ? ']' : '}')) {
          // A closing bracket stands at the indentation of the line that opened its container, one
          // level less than the members.
          if constexpr (kLayout) want(shape, level(depth - 1));
        }
        if (is_array[depth - 1]) {
          if (c == ',') {
            ++pos_;
            state = kValue;
          } else if (c == ']') {
            ++pos_;
            // The state stays kAfter, because the closed container is itself a finished value of
            // the one around it.
            --depth;
          } else {
            return SyntaxError(c, "after array element");
          }
        } else {
          if (c == ',') {
            ++pos_;
            state = kKey;
          } else if (c == '}') {
            ++pos_;
            --depth;
          } else {
            return SyntaxError(c, "after object key:value pair");
          }
        }
        continue;
    }
  }
}

}  // namespace framework::x::genutil::types
