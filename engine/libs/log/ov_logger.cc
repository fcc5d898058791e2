#include "engine/libs/log/ov_logger.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <array>
#include <climits>
#include <cstring>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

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
    buf_->clear();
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

// Whether any byte of the word is <= ' ', '"', '=', DEL or above (bit tricks
// over 8 bytes at once).
inline bool WordNeedsLook(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  auto has_zero = [](uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
  const bool low = ((x - kOnes * 0x21) & ~x & kHigh) != 0;        // a byte < 0x21
  const bool high = ((x + kOnes * 0x01) | x) & kHigh;              // a byte >= 0x7f
  return low || high || has_zero(x ^ (kOnes * '"')) || has_zero(x ^ (kOnes * '='));
}

bool NeedsQuote(std::string_view s) {
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (WordNeedsLook(w)) break;
  }
  for (; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const uint8_t cls = kQuoteClass[c];
    if (cls == 0) {
      ++i;
      continue;
    }
    if (cls == 1) return true;
    uint32_t cp;
    const size_t n = framework::core::DecodeUTF8(s, i, cp);
    if (n == 0) return true;
    i += n;
  }
  return false;
}

void AppendQuoted(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      uint32_t cp;
      const size_t n = framework::core::DecodeUTF8(s, i, cp);
      if (n == 0) {
        out += "\\ufffd";
        ++i;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

void AppendStringValue(std::string& out, std::string_view s, bool quote_null) {
  if ((quote_null && s == "null") || NeedsQuote(s)) {
    AppendQuoted(out, s);
  } else {
    out += s;
  }
}

void AppendUpperHex(std::string& out, std::string_view b) {
  static const char kHex[] = "0123456789ABCDEF";
  const size_t at = out.size();
  out.resize(at + 2 * b.size());
  char* p = out.data() + at;
  for (unsigned char c : b) {
    *p++ = kHex[c >> 4];
    *p++ = kHex[c & 15];
  }
}

// Appends a key with the characters logfmt cannot carry removed.
Error AppendKeyText(std::string& out, std::string_view k) {
  if (!k.empty() && !NeedsQuote(k)) {
    out += k;  // nothing to remove
    return {};
  }
  const size_t start = out.size();
  for (size_t i = 0; i < k.size();) {
    const auto c = static_cast<unsigned char>(k[i]);
    if (c < 0x80) {
      if (!(c <= ' ' || c == '"' || c == '=' || c == 0x7f)) out += static_cast<char>(c);
      ++i;
      continue;
    }
    uint32_t cp;
    const size_t n = framework::core::DecodeUTF8(k, i, cp);
    if (n == 0) {
      ++i;
    } else {
      out.append(k.substr(i, n));
      i += n;
    }
  }
  if (out.size() == start) return framework::errors::New("invalid key");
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

void AppendScalar(std::string& out, const Value& v) {
  char buf[24];
  switch (v.kind()) {
    case Kind::kInt: out.append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v.AsInt()).ptr - buf)); break;
    case Kind::kUint: out.append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v.AsUint()).ptr - buf)); break;
    default: out += ScalarText(v);
  }
}

Error AppendKey(std::string& out, const Value& k) {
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

void AppendValue(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::kNull: out += "null"; break;
    case Kind::kString: AppendStringValue(out, v.text(), true); break;
    case Kind::kBytes:
    case Kind::kHexBytes: AppendUpperHex(out, v.text()); break;
    case Kind::kError:
      if (v.AsError()) {
        AppendStringValue(out, v.AsError().Message(), true);
      } else {
        out += "null";
      }
      break;
    case Kind::kStringer: AppendStringValue(out, v.StringerText(), true); break;
    // Lists and records cannot be logfmt values: their verbose text stands in.
    case Kind::kComposite: AppendStringValue(out, v.text(), false); break;
    default: AppendScalar(out, v);
  }
}

size_t CodePoints(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return s.size();
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    uint32_t cp;
    const size_t len = framework::core::DecodeUTF8(s, i, cp);
    i += len == 0 ? 1 : len;
  }
  return n;
}

void Append2(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

// ---- the plain-text sink ---------------------------------------------------

constexpr std::string_view kColorDebug = "\x1b[30;1m";
constexpr std::string_view kColorWarn = "\x1b[33m";
constexpr std::string_view kColorError = "\x1b[31;1m";
constexpr std::string_view kColorReset = "\x1b[39;49;22m";

class OVFmtSink final : public KVSink {
 public:
  OVFmtSink(WriterRef w, Clock clock, bool color) : w_(std::move(w)), clock_(std::move(clock)), color_(color) {}

  Error LogRefs(std::span<const Value* const> refs) override {
    const Pairs kv(refs);
    LineBuffer lb;
    std::string& out = lb.str();
    std::string_view color;
    if (color_) {
      if (kv.empty() || !(kv[0].kind() == Kind::kString && kv[0].text() == "level")) {
        throw framework::errors::Panic(
            fmt::format("expected level key to be first, got {}", kv.empty() ? std::string("<nil>") : Text(kv[0])));
      }
      const std::string lvl = kv.size() > 1 ? Text(kv[1]) : std::string();
      if (lvl == "debug") color = kColorDebug;
      else if (lvl == "warn") color = kColorWarn;
      else if (lvl == "error") color = kColorError;
      out += color;
    }
    if (auto err = Encode(out, kv)) return err;
    if (!color.empty()) out += kColorReset;
    return w_->Write(out);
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

  static bool KeyIs(const Value& k, std::string_view name) { return k.kind() == Kind::kString && k.text() == name; }

  Error Encode(std::string& out, const Pairs& kv) const {
    const size_t npairs = kv.size() / 2;
    std::string_view level = "none", msg = "unknown", module = "unknown";
    std::string level_owned;
    // Up to 64 pairs are tracked on the stack; longer lists use the heap.
    std::array<bool, 64> small{};
    std::vector<bool> big;
    if (npairs > small.size()) big.assign(npairs, false);
    auto exclude = [&](size_t p) { npairs > small.size() ? (void)(big[p] = true) : (void)(small[p] = true); };
    auto excluded = [&](size_t p) { return npairs > small.size() ? static_cast<bool>(big[p]) : small[p]; };
    for (size_t p = 0; p < npairs; ++p) {
      const Value& k = kv[2 * p];
      const Value& v = kv[2 * p + 1];
      if (KeyIs(k, "level")) {
        if (v.kind() == Kind::kString) {
          level = v.text();
        } else if (v.kind() == Kind::kLevel) {
          level = LevelName(v.AsLevel());
        } else {
          throw framework::errors::Panic(fmt::format("level value of unknown type {}", v.KindName()));
        }
        exclude(p);
      } else if (KeyIs(k, "_msg")) {
        if (v.kind() != Kind::kString) throw framework::errors::Panic("log message must be a text");
        msg = v.text();
        exclude(p);
      } else if (KeyIs(k, "module")) {
        if (v.kind() != Kind::kString) throw framework::errors::Panic("log module must be a text");
        module = v.text();
        exclude(p);
      }
    }
    if (level.empty()) throw framework::errors::Panic("empty log level");

    out += static_cast<char>(level[0] - 32);
    out += '[';
    const framework::core::Time now = clock_ ? clock_() : LocalNow();
    // The date and time up to the seconds change once a second.
    thread_local int64_t cached_sec = INT64_MIN;
    thread_local int32_t cached_off = 0;
    thread_local std::string cached;
    if (now.UnixSeconds() != cached_sec || now.Offset() != cached_off) {
      const auto c = now.ToCivil();
      cached.clear();
      if (c.year >= 0 && c.year <= 9999) {
        cached += static_cast<char>('0' + c.year / 1000);
        cached += static_cast<char>('0' + c.year / 100 % 10);
        Append2(cached, static_cast<int>(c.year % 100));
      } else {
        fmt::format_to(std::back_inserter(cached), "{:04}", c.year);
      }
      cached += '-';
      Append2(cached, c.month);
      cached += '-';
      Append2(cached, c.day);
      cached += '|';
      Append2(cached, c.hour);
      cached += ':';
      Append2(cached, c.minute);
      cached += ':';
      Append2(cached, c.second);
      cached += '.';
      cached_sec = now.UnixSeconds();
      cached_off = now.Offset();
    }
    out += cached;
    const int ms = now.Nanosecond() / 1000000;
    const char tail[5] = {static_cast<char>('0' + ms / 100), static_cast<char>('0' + ms / 10 % 10),
                          static_cast<char>('0' + ms % 10), ']', ' '};
    out.append(tail, 5);
    out += msg;
    if (const size_t n = CodePoints(msg); n < 44) out.append(44 - n, ' ');
    out += ' ';
    if (module != "unknown") {
      out += "module=";
      out += module;
      out += ' ';
    }
    bool first = true;
    for (size_t p = 0; p < npairs; ++p) {
      if (excluded(p)) continue;
      if (!first) out += ' ';
      first = false;
      if (auto err = AppendKey(out, kv[2 * p])) return err;
      out += '=';
      AppendValue(out, kv[2 * p + 1]);
    }
    out += '\n';
    return {};
  }

  WriterRef w_;
  Clock clock_;
  bool color_;
};

// ---- the JSON sink ---------------------------------------------------------

class JSONSink final : public KVSink {
 public:
  JSONSink(WriterRef w, Clock clock) : w_(std::move(w)), clock_(std::move(clock)) {}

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

class OVLogger final : public Logger {
 public:
  using Logger::Log;
  using Logger::With;

  OVLogger(SinkRef sink, std::shared_ptr<const std::vector<Value>> ctx) : sink_(std::move(sink)), ctx_(std::move(ctx)) {}

  void Log(Level level, std::string_view msg, std::span<const Value> kv) override {
    static const Value kLevelKey("level"), kMsgKey("_msg"), kErrKey("err"), kMissing(ErrMissingValue());
    const Value level_value(level), msg_value(msg);
    const size_t n = 2 + ctx_->size() + 2 + kv.size() + (kv.size() % 2);
    // Entries of ordinary size are assembled on the stack, by reference.
    constexpr size_t kSmall = 64;
    std::array<const Value*, kSmall> small;
    std::vector<const Value*> big;
    const Value** entry = small.data();
    if (n > kSmall) {
      big.resize(n);
      entry = big.data();
    }
    size_t i = 0;
    entry[i++] = &kLevelKey;
    entry[i++] = &level_value;
    for (const Value& v : *ctx_) entry[i++] = &v;
    entry[i++] = &kMsgKey;
    entry[i++] = &msg_value;
    for (const Value& v : kv) entry[i++] = &v;
    if (kv.size() % 2 != 0) entry[i++] = &kMissing;
    framework::errors::Error err = sink_->LogRefs(std::span<const Value* const>(entry, i));
    if (!err) return;
    // The entry could not be encoded: say so at error level instead.
    const Value error_level(Level::kError), err_value(err);
    i = 0;
    entry[i++] = &kLevelKey;
    entry[i++] = &error_level;
    for (const Value& v : *ctx_) entry[i++] = &v;
    entry[i++] = &kMsgKey;
    entry[i++] = &msg_value;
    entry[i++] = &kErrKey;
    entry[i++] = &err_value;
    (void)sink_->LogRefs(std::span<const Value* const>(entry, i));
  }

  std::shared_ptr<Logger> With(std::span<const Value> kv) override {
    auto ctx = std::make_shared<std::vector<Value>>(*ctx_);
    for (const Value& v : kv) ctx->push_back(v.Owned());
    if (kv.size() % 2 != 0) ctx->push_back(Value(ErrMissingValue()));
    return std::make_shared<OVLogger>(sink_, std::move(ctx));
  }

 private:
  SinkRef sink_;
  std::shared_ptr<const std::vector<Value>> ctx_;
};

}  // namespace

framework::core::Time LocalNow() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // The zone offset is looked up once per second of each thread.
  thread_local time_t cached_sec = -1;
  thread_local int32_t cached_off = 0;
  if (ts.tv_sec != cached_sec) {
    struct tm tm;
    localtime_r(&ts.tv_sec, &tm);
    cached_off = static_cast<int32_t>(tm.tm_gmtoff);
    cached_sec = ts.tv_sec;
  }
  return framework::core::Time::Unix(ts.tv_sec, ts.tv_nsec).In(cached_off);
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
  return std::make_shared<OVLogger>(std::make_shared<OVFmtSink>(std::move(w), std::move(opts.clock), color),
                                    std::make_shared<const std::vector<Value>>());
}

LoggerRef NewOVJSONLogger(WriterRef w, OVOptions opts) {
  return std::make_shared<OVLogger>(std::make_shared<JSONSink>(std::move(w), std::move(opts.clock)),
                                    std::make_shared<const std::vector<Value>>());
}

}  // namespace engine::libs::log
