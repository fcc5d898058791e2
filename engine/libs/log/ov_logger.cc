#include "engine/libs/log/ov_logger.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <cmath>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/libs/log/fd_write.h"
#include "framework/core/base64.h"
#include "framework/core/json.h"
#include "framework/errors/panic.h"

namespace engine::libs::log {
namespace {

using framework::errors::Error;
using Kind = Value::Kind;

// A key/value list given by reference.
class Pairs {
 public:
  Pairs(std::span<const Value* const> p) : p_(p) {}  // NOLINT
  const Value& operator[](size_t i) const { return *p_[i]; }
  size_t size() const { return p_.size(); }
  bool empty() const { return p_.empty(); }

 private:
  std::span<const Value* const> p_;
};

// ---- line buffers --------------------------------------------------------

// Each thread formats into its own reused buffer; a text form that logs
// while its line is being built gets a fresh one.
class LineBuffer {
 public:
  LineBuffer() {
    if (depth_++ == 0) {
      buf_ = &shared_;
    } else {
      buf_ = &own_;
    }
  }
  ~LineBuffer() { --depth_; }
  std::string& str() { return *buf_; }

 private:
  static thread_local std::string shared_;
  static thread_local int depth_;
  std::string own_;
  std::string* buf_;
};
thread_local std::string LineBuffer::shared_;
thread_local int LineBuffer::depth_ = 0;

// n bytes, sizeof(Word) <= n <= 2 * sizeof(Word), as two overlapping words.
template <typename Word>
[[gnu::always_inline]] inline void CopyTwoWords(char* to, const char* from, size_t n) {
  Word a, b;
  std::memcpy(&a, from, sizeof a);
  std::memcpy(&b, from + n - sizeof b, sizeof b);
  std::memcpy(to, &a, sizeof a);
  std::memcpy(to + n - sizeof b, &b, sizeof b);
}

// Copies n bytes; the short pieces of a line (keys, most values) with at
// most two overlapping moves instead of a call.
[[gnu::always_inline]] inline void CopyBytes(char* to, const char* from, size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    CopyTwoWords<uint64_t>(to, from, n);
  } else if (n >= 4) {
    CopyTwoWords<uint32_t>(to, from, n);
  } else if (n > 0) {
    // One to three bytes: the first, the middle and the last.
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

// A plain-text line being formatted: a cursor over a line buffer, whose size
// is its capacity. Every piece is copied straight into place; the buffer
// grows only when a line is longer than any before it on the thread.
class Line {
 public:
  explicit Line(std::string& buf) : buf_(buf) {
    if (buf_.size() < kInitial) buf_.resize(kInitial);
    p_ = buf_.data();
    end_ = p_ + buf_.size();
  }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // Room for n more bytes at the cursor.
  [[gnu::always_inline]] char* Room(size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) Grow(n);
    return p_;
  }
  // The cursor after bytes written through Room.
  void Commit(char* to) { p_ = to; }
  [[gnu::always_inline]] void Put(char c) { *Room(1) = c, ++p_; }
  [[gnu::always_inline]] void Put(std::string_view s) {
    CopyBytes(Room(s.size()), s.data(), s.size());
    p_ += s.size();
  }
  std::string_view View() const { return {buf_.data(), static_cast<size_t>(p_ - buf_.data())}; }

 private:
  static constexpr size_t kInitial = 512;
  [[gnu::noinline]] void Grow(size_t n) {
    const size_t used = static_cast<size_t>(p_ - buf_.data());
    buf_.resize(std::max(2 * buf_.size(), used + n));
    p_ = buf_.data() + used;
    end_ = buf_.data() + buf_.size();
  }
  std::string& buf_;
  char* p_;
  char* end_;
};

// ---- logfmt --------------------------------------------------------------

// 1 for the ASCII bytes that force quoting, 2 for bytes that start a
// multi-byte sequence (checked for valid UTF-8), 0 for plain bytes.
constexpr std::array<uint8_t, 256> kQuoteClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if (c >= 0x80) t[c] = 2;
    else if (c <= ' ' || c == '"' || c == '=' || c == 0x7f) t[c] = 1;
  }
  return t;
}();

// The offset of the first byte of s[i..] whose class is not 0, or s.size().
#if defined(__SSE2__)
// The bytes of x whose class is not 0, as a bit mask.
[[gnu::always_inline]] inline int SpecialBits(__m128i x) {
  // A signed compare: bytes of 0x80 and above are negative, so one test
  // finds them together with the controls and the space.
  __m128i m = _mm_cmplt_epi8(x, _mm_set1_epi8(0x21));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8('"')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8('=')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7f)));
  return _mm_movemask_epi8(m);
}

[[gnu::always_inline]] inline size_t NextSpecial(std::string_view s, size_t i) {
  const size_t n = s.size();
  for (; i + 16 <= n; i += 16) {
    const int bits = SpecialBits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i)));
    if (bits != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
  }
  // The tail as two overlapping words, the first one's bytes coming first.
  const size_t rest = n - i;
  if (rest >= 8) {
    uint64_t a, b;
    std::memcpy(&a, s.data() + i, 8);
    std::memcpy(&b, s.data() + n - 8, 8);
    const auto bits = static_cast<unsigned>(SpecialBits(_mm_set_epi64x(static_cast<int64_t>(b), static_cast<int64_t>(a))));
    if (bits == 0) return n;
    if ((bits & 0xff) != 0) return i + static_cast<size_t>(__builtin_ctz(bits));
    return n - 16 + static_cast<size_t>(__builtin_ctz(bits));
  }
  if (rest >= 4) {
    uint32_t a, b;
    std::memcpy(&a, s.data() + i, 4);
    std::memcpy(&b, s.data() + n - 4, 4);
    // Only the low eight lanes hold bytes of s (the zero lanes would match).
    const auto bits = static_cast<unsigned>(
        SpecialBits(_mm_set_epi32(0, 0, static_cast<int32_t>(b), static_cast<int32_t>(a))) & 0xff);
    if (bits == 0) return n;
    if ((bits & 0xf) != 0) return i + static_cast<size_t>(__builtin_ctz(bits));
    return n - 8 + static_cast<size_t>(__builtin_ctz(bits));
  }
  for (; i < n; ++i) {
    if (kQuoteClass[static_cast<unsigned char>(s[i])] != 0) return i;
  }
  return n;
}
#else
// Whether any byte of the word is <= ' ', '"', '=', DEL or above (bit tricks
// over 8 bytes at once).
inline bool WordNeedsLook(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  auto has_zero = [](uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
  const bool low = ((x - kOnes * 0x21) & ~x & kHigh) != 0;        // a byte < 0x21
  const bool high = ((x + kOnes * 0x01) | x) & kHigh;              // a byte >= 0x7f
  return low || high || has_zero(x ^ (kOnes * '"')) || has_zero(x ^ (kOnes * '='));
}

size_t NextSpecial(std::string_view s, size_t i) {
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (WordNeedsLook(w)) break;
  }
  for (; i < s.size(); ++i) {
    if (kQuoteClass[static_cast<unsigned char>(s[i])] != 0) return i;
  }
  return i;
}
#endif

// From the first byte at i that is not plain.
[[gnu::noinline]] bool NeedsQuoteFrom(std::string_view s, size_t i) {
  for (; i < s.size(); i = NextSpecial(s, i)) {
    if (kQuoteClass[static_cast<unsigned char>(s[i])] == 1) return true;
    uint32_t cp;
    const size_t n = framework::core::DecodeUTF8(s, i, cp);
    if (n == 0) return true;
    i += n;
  }
  return false;
}

// Whether s has a byte whose class is not 0: a yes-or-no that spares the
// usual short key or value (nothing to look at) the search for where.
[[gnu::always_inline]] inline bool AnySpecial(std::string_view s) {
#if defined(__SSE2__)
  const char* p = s.data();
  const size_t n = s.size();
  if (n >= 8) {
    if (n > 16) return NextSpecial(s, 0) < n;
    // Two overlapping words cover it.
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
    return SpecialBits(_mm_set_epi64x(static_cast<int64_t>(b), static_cast<int64_t>(a))) != 0;
  }
  if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    // Only the low eight lanes hold bytes of s (the zero lanes would match).
    return (SpecialBits(_mm_cvtsi64_si128(static_cast<int64_t>(a | (uint64_t{b} << 32)))) & 0xff) != 0;
  }
  if (n == 0) return false;
  // One to three bytes: the first, the middle and the last.
  return (kQuoteClass[static_cast<unsigned char>(p[0])] | kQuoteClass[static_cast<unsigned char>(p[n / 2])] |
          kQuoteClass[static_cast<unsigned char>(p[n - 1])]) != 0;
#else
  return NextSpecial(s, 0) < s.size();
#endif
}

[[gnu::always_inline]] inline bool NeedsQuote(std::string_view s) {
  return AnySpecial(s) && NeedsQuoteFrom(s, NextSpecial(s, 0));
}

[[gnu::noinline]] void AppendQuoted(Line& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  // Each byte becomes at most six ("\u00XX" or "\ufffd").
  char* p = out.Room(6 * s.size() + 2);
  *p++ = '"';
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      uint32_t cp;
      const size_t n = framework::core::DecodeUTF8(s, i, cp);
      if (n == 0) {
        std::memcpy(p, "\\ufffd", 6);
        p += 6;
        ++i;
      } else {
        std::memcpy(p, s.data() + i, n);
        p += n;
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': *p++ = '\\', *p++ = '"'; break;
      case '\\': *p++ = '\\', *p++ = '\\'; break;
      case '\n': *p++ = '\\', *p++ = 'n'; break;
      case '\r': *p++ = '\\', *p++ = 'r'; break;
      case '\t': *p++ = '\\', *p++ = 't'; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          std::memcpy(p, "\\u00", 4);
          p[4] = kHex[c >> 4];
          p[5] = kHex[c & 15];
          p += 6;
        } else {
          *p++ = static_cast<char>(c);
        }
    }
    ++i;
  }
  *p++ = '"';
  out.Commit(p);
}

void AppendStringValue(Line& out, std::string_view s, bool quote_null) {
  if ((quote_null && s == "null") || NeedsQuote(s)) {
    AppendQuoted(out, s);
  } else {
    out.Put(s);
  }
}

// Upper-case hexadecimal of b at p; the end of what was written.
char* PutUpperHex(char* p, std::string_view b) {
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: each nibble n becomes '0' + n, plus the gap
  // to 'A' when n > 9; the high and low digits are then interleaved.
  const __m128i low4 = _mm_set1_epi8(0x0f), nine = _mm_set1_epi8(9), zero = _mm_set1_epi8('0'),
                gap = _mm_set1_epi8('A' - '0' - 10);
  auto digits = [&](__m128i n) { return _mm_add_epi8(_mm_add_epi8(n, zero), _mm_and_si128(_mm_cmpgt_epi8(n, nine), gap)); };
  for (; i + 16 <= b.size(); i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + i));
    const __m128i hi = digits(_mm_and_si128(_mm_srli_epi16(x, 4), low4)), lo = digits(_mm_and_si128(x, low4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_unpacklo_epi8(hi, lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), _mm_unpackhi_epi8(hi, lo));
    p += 32;
  }
#endif
  static constexpr auto kPairs = [] {
    std::array<char, 512> t{};
    constexpr char kHex[] = "0123456789ABCDEF";
    for (int c = 0; c < 256; ++c) t[2 * c] = kHex[c >> 4], t[2 * c + 1] = kHex[c & 15];
    return t;
  }();
  for (; i < b.size(); ++i) {
    std::memcpy(p, &kPairs[2 * static_cast<unsigned char>(b[i])], 2);
    p += 2;
  }
  return p;
}

void AppendUpperHex(std::string& out, std::string_view b) {
  const size_t at = out.size();
  out.resize(at + 2 * b.size());
  PutUpperHex(out.data() + at, b);
}

void AppendUpperHex(Line& out, std::string_view b) { out.Commit(PutUpperHex(out.Room(2 * b.size()), b)); }

// Appends a key with the characters logfmt cannot carry removed.
Error AppendKeyText(Line& out, std::string_view k) {
  if (!k.empty() && !NeedsQuote(k)) {
    out.Put(k);  // nothing to remove
    return {};
  }
  char* const start = out.Room(k.size());
  char* p = start;
  for (size_t i = 0; i < k.size();) {
    const auto c = static_cast<unsigned char>(k[i]);
    if (c < 0x80) {
      if (!(c <= ' ' || c == '"' || c == '=' || c == 0x7f)) *p++ = static_cast<char>(c);
      ++i;
      continue;
    }
    uint32_t cp;
    const size_t n = framework::core::DecodeUTF8(k, i, cp);
    if (n == 0) {
      ++i;
    } else {
      std::memcpy(p, k.data() + i, n);
      p += n;
      i += n;
    }
  }
  if (p == start) return framework::errors::New("invalid key");
  out.Commit(p);
  return {};
}

std::string ScalarText(const Value& v) {
  switch (v.kind()) {
    case Kind::kInt: return fmt::format("{}", v.AsInt());
    case Kind::kUint: return fmt::format("{}", v.AsUint());
    case Kind::kFloat: return fmt::format("{}", v.AsFloat());
    case Kind::kBool: return v.AsBool() ? "true" : "false";
    case Kind::kLevel: return std::string(LevelName(v.AsLevel()));
    default: return std::string();
  }
}

// The decimal text of an integer value at p (room for 20 bytes); the end.
[[gnu::always_inline]] inline char* PutInteger(char* p, const Value& v) {
  static constexpr auto kDigitPairs = [] {
    std::array<char, 200> t{};
    for (int i = 0; i < 100; ++i) t[2 * i] = static_cast<char>('0' + i / 10), t[2 * i + 1] = static_cast<char>('0' + i % 10);
    return t;
  }();
  uint64_t u = v.AsUint();
  if (v.kind() == Kind::kInt && v.AsInt() < 0) {
    *p++ = '-';
    u = uint64_t{0} - u;  // the magnitude, INT64_MIN included
  }
  if (u < 100) {  // counts, rounds, indexes: most integers in a line
    if (u < 10) {
      *p = static_cast<char>('0' + u);
      return p + 1;
    }
    std::memcpy(p, &kDigitPairs[2 * u], 2);
    return p + 2;
  }
  // The digit count first (the bit length gives it or one more, which one
  // comparison settles), then two digits at a time from the right, in place.
  static constexpr auto kPow10 = [] {
    std::array<uint64_t, 20> t{};
    t[0] = 1;
    for (size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
    return t;
  }();
  const size_t approx = (static_cast<size_t>(64 - __builtin_clzll(u)) * 1233) >> 12;  // log10(2) ~ 1233 / 4096
  char* const end = p + approx + (u >= kPow10[approx] ? 1 : 0);
  char* q = end;
  for (; u > UINT32_MAX; u /= 100) {
    q -= 2;
    std::memcpy(q, &kDigitPairs[2 * (u % 100)], 2);
  }
  // The rest in 32 bits, whose divisions are cheaper.
  auto w = static_cast<uint32_t>(u);
  for (; w >= 100; w /= 100) {
    q -= 2;
    std::memcpy(q, &kDigitPairs[2 * (w % 100)], 2);
  }
  if (w >= 10) {
    std::memcpy(q - 2, &kDigitPairs[2 * w], 2);
  } else {
    q[-1] = static_cast<char>('0' + w);
  }
  return end;
}

void AppendScalar(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::kInt:
    case Kind::kUint: {
      char buf[20];
      out.append(buf, static_cast<size_t>(PutInteger(buf, v) - buf));
      break;
    }
    default: out += ScalarText(v);
  }
}

void AppendScalar(Line& out, const Value& v) {
  switch (v.kind()) {
    case Kind::kInt:
    case Kind::kUint: out.Commit(PutInteger(out.Room(20), v)); break;
    case Kind::kBool: out.Put(v.AsBool() ? std::string_view("true") : std::string_view("false")); break;
    case Kind::kLevel: out.Put(LevelName(v.AsLevel())); break;
    default: out.Put(ScalarText(v));
  }
}

[[gnu::noinline]] Error AppendKey(Line& out, const Value& k) {
  switch (k.kind()) {
    case Kind::kNull: return framework::errors::New("nil key");
    case Kind::kComposite: return framework::errors::New("unsupported key type");
    case Kind::kString:
    case Kind::kBytes: return AppendKeyText(out, k.text());
    case Kind::kStringer: return AppendKeyText(out, k.StringerText());
    case Kind::kHexBytes: return k.text().empty() ? framework::errors::New("invalid key") : (AppendUpperHex(out, k.text()), Error());
    case Kind::kError: return k.AsError() ? AppendKeyText(out, k.AsError().Message()) : framework::errors::New("nil key");
    default: return AppendKeyText(out, ScalarText(k));
  }
}

[[gnu::noinline]] void AppendValue(Line& out, const Value& v) {
  switch (v.kind()) {
    case Kind::kNull: out.Put("null"); break;
    case Kind::kString: AppendStringValue(out, v.text(), true); break;
    case Kind::kBytes:
    case Kind::kHexBytes: AppendUpperHex(out, v.text()); break;
    case Kind::kError:
      if (v.AsError()) {
        AppendStringValue(out, v.AsError().Message(), true);
      } else {
        out.Put("null");
      }
      break;
    case Kind::kStringer: AppendStringValue(out, v.StringerText(), true); break;
    // Lists and records cannot be logfmt values: their verbose text stands in.
    case Kind::kComposite: AppendStringValue(out, v.text(), false); break;
    default: AppendScalar(out, v);
  }
}

[[gnu::always_inline]] inline bool IsASCII(std::string_view s) {
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    any |= w;
  }
  if (s.size() >= 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + s.size() - 8, 8);  // the tail, overlapping
    any |= w;
  } else {
    for (; i < s.size(); ++i) any |= static_cast<unsigned char>(s[i]);
  }
  return (any & 0x8080808080808080ULL) == 0;
}

[[gnu::noinline]] size_t NonASCIICodePoints(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    uint32_t cp;
    const size_t len = framework::core::DecodeUTF8(s, i, cp);
    i += len == 0 ? 1 : len;
  }
  return n;
}

[[gnu::always_inline]] inline size_t CodePoints(std::string_view s) {
  return IsASCII(s) ? s.size() : NonASCIICodePoints(s);
}

char* Put2(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

// An instant as a line shows it: seconds and nanoseconds since the epoch
// and the zone offset in seconds.
struct WallTime {
  int64_t sec = 0;
  int32_t nsec = 0;
  int32_t off = 0;
};

// The wall clock at the local zone's offset, which is looked up once per
// second of each thread.
[[gnu::always_inline]] inline WallTime ReadWallTime() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  thread_local time_t cached_sec = -1;
  thread_local int32_t cached_off = 0;
  if (ts.tv_sec != cached_sec) {
    struct tm tm;
    localtime_r(&ts.tv_sec, &tm);
    cached_off = static_cast<int32_t>(tm.tm_gmtoff);
    cached_sec = ts.tv_sec;
  }
  return {ts.tv_sec, static_cast<int32_t>(ts.tv_nsec), cached_off};
}

// The "YYYY-MM-DD|hh:mm:ss.mmm" of a line's time, kept per thread with the
// instant it was made for: the date and clock change once a second (and
// with the offset), the milliseconds once a millisecond, and only what
// changed is written anew. A line shows milliseconds, so a text made for
// an instant is exactly the text of every instant in the same millisecond.
struct TimeText {
  int64_t sec = INT64_MIN;
  int32_t off = 0;
  int32_t ms = -1;
  uint8_t date_len = 0;  // up to the '.'
  char text[48];

  // The text's length.
  size_t For(const WallTime& now) {
    if (now.sec != sec || now.off != off) [[unlikely]] {
      NewSecond(now);
    }
    const int32_t m = now.nsec / 1000000;
    if (m != ms) {
      char* p = text + date_len;
      p[0] = static_cast<char>('0' + m / 100);
      p[1] = static_cast<char>('0' + m / 10 % 10);
      p[2] = static_cast<char>('0' + m % 10);
      ms = m;
    }
    return date_len + size_t{3};
  }

 private:
  [[gnu::noinline]] void NewSecond(const WallTime& now) {
    const auto c = framework::core::Time::Unix(now.sec, 0).In(now.off).ToCivil();
    std::string s;
    if (c.year >= 0 && c.year <= 9999) {
      char y[4] = {static_cast<char>('0' + c.year / 1000), static_cast<char>('0' + c.year / 100 % 10),
                   static_cast<char>('0' + c.year / 10 % 10), static_cast<char>('0' + c.year % 10)};
      s.assign(y, 4);
    } else {
      s = fmt::format("{:04}", c.year);
    }
    char rest[16];
    char* p = rest;
    *p++ = '-';
    p = Put2(p, c.month);
    *p++ = '-';
    p = Put2(p, c.day);
    *p++ = '|';
    p = Put2(p, c.hour);
    *p++ = ':';
    p = Put2(p, c.minute);
    *p++ = ':';
    p = Put2(p, c.second);
    *p++ = '.';
    s.append(rest, static_cast<size_t>(p - rest));
    date_len = static_cast<uint8_t>(std::min(s.size(), sizeof text - 3));
    std::memcpy(text, s.data(), date_len);
    sec = now.sec;
    off = now.off;
    ms = -1;
  }
};

// ---- the plain-text sink ---------------------------------------------------

constexpr std::string_view kColorDebug = "\x1b[30;1m";
constexpr std::string_view kColorWarn = "\x1b[33m";
constexpr std::string_view kColorError = "\x1b[31;1m";
constexpr std::string_view kColorReset = "\x1b[39;49;22m";

// The first four bytes of a key and the next two (those it has).
[[gnu::always_inline]] inline uint32_t Word4(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
[[gnu::always_inline]] inline uint16_t Word2(const char* p) {
  uint16_t w;
  std::memcpy(&w, p, 2);
  return w;
}

// The keys whose pairs make the head of a line instead of its tail. Their
// lengths differ, so each is one or two fixed-size comparisons.
[[gnu::always_inline]] inline bool IsHeadKey(std::string_view name) {
  const char* p = name.data();
  switch (name.size()) {
    case 4: return Word4(p) == Word4("_msg");
    case 5: return Word4(p) == Word4("leve") && p[4] == 'l';
    case 6: return Word4(p) == Word4("modu") && Word2(p + 4) == Word2("le");
    default: return false;
  }
}

const Value& MissingValue() {
  static const Value missing(ErrMissingValue());
  return missing;
}

class OVFmtSink final : public KVSink {
 public:
  // A logger's context pairs as its lines use them, worked out once when
  // the logger is made: what they put in the head (the last "level" and
  // "module" pairs) and the text of the others. Not plain (every line then
  // takes the general path) when a pair's text may change between lines (an
  // object asked for its text each time) or when the general path refuses
  // or reports the pairs.
  struct ContextText {
    bool plain = false;
    bool has_level = false;
    std::string level;
    std::string module = "unknown";
    std::string tail;  // the pairs written, separated by spaces
  };

  static std::shared_ptr<const ContextText> Digest(std::span<const Value> ctx) {
    auto c = std::make_shared<ContextText>();
    std::string buf;
    Line out(buf);
    bool sep = false;
    for (size_t i = 0; i + 1 < ctx.size(); i += 2) {
      const Value& k = ctx[i];
      const Value& v = ctx[i + 1];
      if (k.kind() == Kind::kStringer || v.kind() == Kind::kStringer) return c;
      if (k.kind() == Kind::kString && IsHeadKey(k.text())) {
        const std::string_view name = k.text();
        if (name == "level" && v.kind() == Kind::kString && !v.text().empty()) {
          c->level = std::string(v.text());
        } else if (name == "level" && v.kind() == Kind::kLevel) {
          c->level = std::string(LevelName(v.AsLevel()));
        } else if (name != "level" && v.kind() == Kind::kString) {
          if (name == "module") c->module = std::string(v.text());
        } else {
          return c;  // the general path panics
        }
        c->has_level = c->has_level || name == "level";
        continue;
      }
      if (PutPair(out, sep, k, v)) return c;  // the general path reports it
      sep = true;
    }
    if (ctx.size() % 2 != 0) return c;
    c->tail = std::string(out.View());
    c->plain = true;
    return c;
  }

  OVFmtSink(WriterRef w, Clock clock, bool color)
      : w_(std::move(w)), target_(internal::FdTargetOf(*w_)), clock_(std::move(clock)), color_(color) {}

  Error LogRefs(std::span<const Value* const> refs) override { return Emit(refs); }

  // An entry of the logger's own: its level, its context (digested), the
  // message and the call's pairs, written without listing the entry first.
  // False when the entry needs the general path (the context is not plain,
  // or a pair of the call belongs in the head); nothing is written then.
  [[gnu::always_inline]] bool EmitEntry(Level level, std::string_view msg, const ContextText& c,
                                        std::span<const Value> kv, Error& err) {
    if (!c.plain) return false;
    // Looked for before anything is formatted, so that no object is asked
    // for its text twice.
    for (size_t i = 0; i < kv.size(); i += 2) {
      if (kv[i].kind() == Kind::kString && IsHeadKey(kv[i].text())) return false;
    }
    LineBuffer lb;
    Line out(lb.str());
    std::string_view color;
    if (color_) {
      color = ColorOf(LevelName(level));
      out.Put(color);
    }
    PutHead(out, c.has_level ? std::string_view(c.level) : LevelName(level), msg, c.module);
    bool sep = !c.tail.empty();
    out.Put(c.tail);
    for (size_t i = 0; i < kv.size(); i += 2) {
      const Value& k = kv[i];
      if (Error e = PutPair(out, sep, k, i + 1 < kv.size() ? kv[i + 1] : MissingValue())) [[unlikely]] {
        err = std::move(e);
        return true;
      }
      sep = true;
    }
    out.Put('\n');
    if (!color.empty()) out.Put(kColorReset);
    err = WriteLine(out.View());
    return true;
  }

  // Any list of pairs (LogRefs, and the logger's entries that need it).
  [[gnu::noinline]] Error Emit(std::span<const Value* const> refs) {
    const Pairs kv(refs);
    LineBuffer lb;
    Line out(lb.str());
    std::string_view color;
    if (color_) {
      if (kv.empty() || !(kv[0].kind() == Kind::kString && kv[0].text() == "level")) {
        throw framework::errors::Panic(
            fmt::format("expected level key to be first, got {}", kv.empty() ? std::string("<nil>") : Text(kv[0])));
      }
      color = ColorOf(kv.size() > 1 ? Text(kv[1]) : std::string());
      out.Put(color);
    }
    if (auto err = Encode(out, kv)) return err;
    if (!color.empty()) out.Put(kColorReset);
    return WriteLine(out.View());
  }

 private:
  static std::string Text(const Value& v) {
    switch (v.kind()) {
      case Kind::kString: return std::string(v.text());
      case Kind::kStringer: return v.StringerText();
      case Kind::kNull: return "<nil>";
      case Kind::kError: return v.AsError().Message();
      default: return ScalarText(v);
    }
  }

  static std::string_view ColorOf(std::string_view level) {
    if (level == "debug") return kColorDebug;
    if (level == "warn") return kColorWarn;
    if (level == "error") return kColorError;
    return {};
  }

  // " key=" (no space for the first pair) with room for `value` more bytes
  // after it; where the value goes.
  [[gnu::always_inline]] static char* PutKey(Line& out, bool sep, std::string_view key, size_t value) {
    char* p = out.Room(2 + key.size() + value);
    *p = ' ';
    p += sep ? 1 : 0;
    CopyBytes(p, key.data(), key.size());
    p += key.size();
    *p = '=';
    return p + 1;
  }

  // The usual pair, a key with nothing to remove and an integer, byte
  // string or plain text, in one piece; false (nothing written) for any
  // other value.
  [[gnu::always_inline]] static bool PutPlainPair(Line& out, bool sep, std::string_view key, const Value& v) {
    switch (v.kind()) {
      case Kind::kInt:
      case Kind::kUint: out.Commit(PutInteger(PutKey(out, sep, key, 20), v)); return true;
      case Kind::kBytes:
      case Kind::kHexBytes: {
        const std::string_view b = v.text();
        out.Commit(PutUpperHex(PutKey(out, sep, key, 2 * b.size()), b));
        return true;
      }
      case Kind::kString: {
        const std::string_view text = v.text();
        if ((text.size() == 4 && Word4(text.data()) == Word4("null")) || NeedsQuote(text)) return false;
        char* p = PutKey(out, sep, key, text.size());
        CopyBytes(p, text.data(), text.size());
        out.Commit(p + text.size());
        return true;
      }
      default: return false;
    }
  }

  // One pair of the tail, after a space unless it is the first.
  [[gnu::always_inline]] static Error PutPair(Line& out, bool sep, const Value& k, const Value& v) {
    if (k.kind() == Kind::kString && !k.text().empty() && !NeedsQuote(k.text()) && PutPlainPair(out, sep, k.text(), v)) {
      return {};
    }
    if (sep) out.Put(' ');
    if (auto err = AppendKey(out, k)) return err;
    out.Put('=');
    AppendValue(out, v);
    return {};
  }

  // The writer's own Write, or write(2) on its descriptor under its lock.
  [[gnu::always_inline]] Error WriteLine(std::string_view line) {
    if (target_.fd < 0) return w_->Write(line);
    if (target_.mu == nullptr) return internal::WriteAll(target_.fd, line);
    std::lock_guard lock(*target_.mu);
    return internal::WriteAll(target_.fd, line);
  }

  WallTime Now() const {
    if (clock_) {
      const framework::core::Time t = clock_();
      return {t.UnixSeconds(), t.Nanosecond(), t.Offset()};
    }
    return ReadWallTime();
  }

  // The level letter, the bracketed time, the message padded to 44 code
  // points and the module ("unknown": none), in one piece.
  [[gnu::always_inline]] void PutHead(Line& out, std::string_view level, std::string_view msg,
                                      std::string_view module) const {
    if (level.empty()) throw framework::errors::Panic("empty log level");
    thread_local TimeText time;
    const size_t time_len = time.For(Now());
    const size_t width = CodePoints(msg);
    const size_t pad = width < 44 ? 44 - width : 0;
    // Fixed-size moves (the time's buffer, 48 spaces) may write past what
    // is kept; the room asked for covers them.
    char* p = out.Room(2 + sizeof time.text + 2 + msg.size() + 48 + 8 + module.size());
    *p++ = static_cast<char>(level[0] - 32);
    *p++ = '[';
    std::memcpy(p, time.text, sizeof time.text);
    p += time_len;
    p[0] = ']';
    p[1] = ' ';
    p += 2;
    CopyBytes(p, msg.data(), msg.size());
    p += msg.size();
    static_assert(44 + 1 <= 48);
    std::memset(p, ' ', 48);
    p += pad + 1;
    if (module != "unknown") {
      std::memcpy(p, "module=", 7);
      p += 7;
      CopyBytes(p, module.data(), module.size());
      p += module.size();
      *p++ = ' ';
    }
    out.Commit(p);
  }

  Error Encode(Line& out, const Pairs& kv) const {
    const size_t npairs = kv.size() / 2;
    std::string_view level = "none", msg = "unknown", module = "unknown";
    // The pairs written in the head of the line: up to 64 tracked in a
    // word, longer lists on the heap.
    uint64_t small = 0;
    std::vector<bool> big;
    if (npairs > 64) big.assign(npairs, false);
    auto exclude = [&](size_t p) { npairs > 64 ? (void)(big[p] = true) : (void)(small |= uint64_t{1} << p); };
    auto excluded = [&](size_t p) { return npairs > 64 ? static_cast<bool>(big[p]) : ((small >> p) & 1) != 0; };
    for (size_t p = 0; p < npairs; ++p) {
      const Value& k = kv[2 * p];
      if (k.kind() != Kind::kString || !IsHeadKey(k.text())) continue;
      const std::string_view name = k.text();
      const Value& v = kv[2 * p + 1];
      if (name == "level") {
        if (v.kind() == Kind::kString) {
          level = v.text();
        } else if (v.kind() == Kind::kLevel) {
          level = LevelName(v.AsLevel());
        } else {
          throw framework::errors::Panic(fmt::format("level value of unknown type {}", v.KindName()));
        }
      } else if (name == "_msg") {
        if (v.kind() != Kind::kString) throw framework::errors::Panic("log message must be a text");
        msg = v.text();
      } else {
        if (v.kind() != Kind::kString) throw framework::errors::Panic("log module must be a text");
        module = v.text();
      }
      exclude(p);
    }
    PutHead(out, level, msg, module);
    bool first = true;
    for (size_t i = 0; i < npairs; ++i) {
      if (excluded(i)) continue;
      if (auto err = PutPair(out, !first, kv[2 * i], kv[2 * i + 1])) return err;
      first = false;
    }
    out.Put('\n');
    return {};
  }

  WriterRef w_;
  internal::FdTarget target_;
  Clock clock_;
  bool color_;
};

// ---- the JSON sink ---------------------------------------------------------

class JSONSink final : public KVSink {
 public:
  JSONSink(WriterRef w, Clock clock) : w_(std::move(w)), clock_(std::move(clock)) {}

  Error Emit(std::span<const Value* const> refs) { return LogRefs(refs); }

  Error LogRefs(std::span<const Value* const> refs) override {
    const Pairs kv(refs);
    std::vector<std::pair<std::string, const Value*>> members;
    members.reserve(kv.size() / 2 + 1);
    for (size_t i = 0; i < kv.size(); i += 2) {
      const Value* v = i + 1 < kv.size() ? &kv[i + 1] : nullptr;
      members.emplace_back(KeyText(kv[i]), v);
    }
    // Sorted by key; a repeated key keeps its last value.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    LineBuffer lb;
    std::string& out = lb.str();
    out.clear();
    out += '{';
    bool wrote_ts = false;
    const std::string ts = (clock_ ? clock_() : LocalNow()).UTC().FormatRFC3339Nano();
    bool first = true;
    auto put_key = [&](std::string_view k) {
      if (!first) out += ',';
      first = false;
      framework::core::AppendJSONString(out, k, false);
      out += ':';
    };
    for (size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
      if (!wrote_ts && members[i].first > "ts") {
        put_key("ts");
        framework::core::AppendJSONString(out, ts, false);
        wrote_ts = true;
      }
      if (members[i].first == "ts") wrote_ts = true;  // a "ts" pair of the entry wins
      put_key(members[i].first);
      if (auto err = AppendJSON(out, members[i].second)) return err;
    }
    if (!wrote_ts) {
      put_key("ts");
      framework::core::AppendJSONString(out, ts, false);
    }
    out += "}\n";
    return w_->Write(out);
  }

 private:
  static std::string KeyText(const Value& k) {
    switch (k.kind()) {
      case Kind::kString:
      case Kind::kBytes:
      case Kind::kComposite: return std::string(k.text());
      case Kind::kStringer: return k.StringerText();
      case Kind::kHexBytes: return internal::UpperHex(k.text());
      case Kind::kNull: return "<nil>";
      case Kind::kError: return k.AsError() ? k.AsError().Message() : "<nil>";
      default: return ScalarText(k);
    }
  }

  static Error AppendJSON(std::string& out, const Value* v) {
    if (v == nullptr) {
      framework::core::AppendJSONString(out, ErrMissingValue().Message(), false);
      return {};
    }
    switch (v->kind()) {
      case Kind::kNull: out += "null"; break;
      case Kind::kString:
      case Kind::kComposite: framework::core::AppendJSONString(out, v->text(), false); break;
      case Kind::kBytes: {
        out += '"';
        framework::core::AppendBase64(out, v->text());
        out += '"';
        break;
      }
      case Kind::kError:
        if (v->AsError()) {
          framework::core::AppendJSONString(out, v->AsError().Message(), false);
        } else {
          out += "null";
        }
        break;
      case Kind::kStringer: framework::core::AppendJSONString(out, v->StringerText(), false); break;
      case Kind::kHexBytes:
        out += '"';
        AppendUpperHex(out, v->text());
        out += '"';
        break;
      case Kind::kLevel: framework::core::AppendJSONString(out, LevelName(v->AsLevel()), false); break;
      case Kind::kFloat: {
        const double f = v->AsFloat();
        if (!std::isfinite(f)) return framework::errors::Newf("json: unsupported value: {}", f);
        fmt::format_to(std::back_inserter(out), "{}", f);
        break;
      }
      default: AppendScalar(out, *v);
    }
    return {};
  }

  WriterRef w_;
  Clock clock_;
};

// ---- the logger --------------------------------------------------------------

// The logger over one of the two sinks (known here, so that the plain-text
// line is built and written inside Log itself).
template <typename Sink>
class OVLogger final : public Logger {
 public:
  using Logger::Log;
  using Logger::With;

  static constexpr bool kPlainText = std::is_same_v<Sink, OVFmtSink>;

  OVLogger(std::shared_ptr<Sink> sink, std::shared_ptr<const std::vector<Value>> ctx)
      : sink_(std::move(sink)), ctx_(std::move(ctx)) {
    if constexpr (kPlainText) ctx_text_ = OVFmtSink::Digest(*ctx_);
  }

  void Log(Level level, std::string_view msg, std::span<const Value> kv) override {
    framework::errors::Error err;
    if constexpr (kPlainText) {
      // The plain-text line is built and written inside this call.
      if (!sink_->EmitEntry(level, msg, *ctx_text_, kv, err)) err = EmitListed(level, msg, kv);
    } else {
      err = EmitListed(level, msg, kv);
    }
    if (err) EmitFailure(msg, err);
  }
  std::shared_ptr<Logger> With(std::span<const Value> kv) override {
    auto ctx = std::make_shared<std::vector<Value>>(*ctx_);
    for (const Value& v : kv) ctx->push_back(v.Owned());
    if (kv.size() % 2 != 0) ctx->push_back(Value(ErrMissingValue()));
    return std::make_shared<OVLogger>(sink_, std::move(ctx));
  }

 private:
  static const Value& Key(int which) {
    static const Value kLevelKey("level"), kMsgKey("_msg"), kErrKey("err");
    return which == 0 ? kLevelKey : which == 1 ? kMsgKey : kErrKey;
  }

  // The entry as one list (by reference): the level, the context, the
  // message and the call's pairs, completed when odd.
  [[gnu::noinline]] framework::errors::Error EmitListed(Level level, std::string_view msg, std::span<const Value> kv) {
    const Value level_value(level), msg_value(msg);
    const size_t n = 2 + ctx_->size() + 2 + kv.size() + (kv.size() % 2);
    // Entries of ordinary size are assembled on the stack.
    constexpr size_t kSmall = 64;
    std::array<const Value*, kSmall> small;
    std::vector<const Value*> big;
    const Value** entry = small.data();
    if (n > kSmall) {
      big.resize(n);
      entry = big.data();
    }
    size_t i = 0;
    entry[i++] = &Key(0);
    entry[i++] = &level_value;
    for (const Value& v : *ctx_) entry[i++] = &v;
    entry[i++] = &Key(1);
    entry[i++] = &msg_value;
    for (const Value& v : kv) entry[i++] = &v;
    if (kv.size() % 2 != 0) entry[i++] = &MissingValue();
    return sink_->Emit(std::span<const Value* const>(entry, i));
  }

  // The entry could not be encoded: say so at error level instead.
  [[gnu::noinline]] void EmitFailure(std::string_view msg, const framework::errors::Error& err) {
    const Value error_level(Level::kError), msg_value(msg), err_value(err);
    std::vector<const Value*> entry;
    entry.reserve(ctx_->size() + 6);
    entry.push_back(&Key(0));
    entry.push_back(&error_level);
    for (const Value& v : *ctx_) entry.push_back(&v);
    entry.push_back(&Key(1));
    entry.push_back(&msg_value);
    entry.push_back(&Key(2));
    entry.push_back(&err_value);
    (void)sink_->LogRefs(entry);
  }

  std::shared_ptr<Sink> sink_;
  std::shared_ptr<const std::vector<Value>> ctx_;
  std::shared_ptr<const OVFmtSink::ContextText> ctx_text_;  // plain-text loggers
};

}  // namespace

framework::core::Time LocalNow() {
  const WallTime now = ReadWallTime();
  return framework::core::Time::Unix(now.sec, now.nsec).In(now.off);
}

framework::errors::Error KVSink::Log(std::span<const Value> keyvals) {
  std::vector<const Value*> refs;
  refs.reserve(keyvals.size());
  for (const Value& v : keyvals) refs.push_back(&v);
  return LogRefs(refs);
}

SinkRef NewOVFmtLogger(WriterRef w, OVOptions opts) {
  return std::make_shared<OVFmtSink>(std::move(w), std::move(opts.clock), false);
}

LoggerRef NewOVLogger(WriterRef w, OVOptions opts) {
  // Whether the output is a terminal is decided once, here.
  const bool color = w->Fd() >= 0 && ::isatty(w->Fd()) == 1;
  return std::make_shared<OVLogger<OVFmtSink>>(std::make_shared<OVFmtSink>(std::move(w), std::move(opts.clock), color),
                                               std::make_shared<const std::vector<Value>>());
}

LoggerRef NewOVJSONLogger(WriterRef w, OVOptions opts) {
  return std::make_shared<OVLogger<JSONSink>>(std::make_shared<JSONSink>(std::move(w), std::move(opts.clock)),
                                              std::make_shared<const std::vector<Value>>());
}

}  // namespace engine::libs::log
