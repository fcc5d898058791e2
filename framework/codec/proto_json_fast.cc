/*
 * Converts between messages and protobuf JSON without the library's converter, for the plain
 * message shapes whose result is certain to be the same. A return of false means "not handled
 * here" rather than "invalid": the caller must then use the converter, which also produces the
 * error text, and must ignore whatever was already put into the output. Writing runs from Marshal
 * through WriteObject, WriteFields and WriteValue, which call each other for nested messages.
 * Reading runs through Reader, which emits wire bytes directly without building a message. Both
 * directions admit types by PlainType and look up packed values by PackedType.
 */
#include "framework/codec/proto_json_fast.h"

#include <charconv>
#include <cstdint>
#include <memory>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include "framework/codec/types/interface_registry.h"

namespace framework::codec::fastjson {

namespace {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

// Deeper documents are left to the converter and its own limit.
constexpr int kMaxDepth = 32;

constexpr char kAnyName[] = "google.protobuf.Any";

bool IsAny(const pb::Descriptor* d) { return d->full_name() == kAnyName; }

// The library's own types (durations, timestamps, wrappers, structs) have
// JSON forms of their own; Any is the one handled here.
bool IsWellKnown(const pb::Descriptor* d) { return d->file()->package() == "google.protobuf" && !IsAny(d); }

// Messages whose every field is one of the plain kinds (a walk over the
// declarations, far cheaper than the converter's type resolution).
bool PlainType(const pb::Descriptor* d) {
  // Proto2 types have explicit presence and defaults of their own, which the rules below do not
  // model.
  if (d->file()->syntax() != pb::FileDescriptor::SYNTAX_PROTO3 || IsWellKnown(d)) return false;
  if (d->extension_range_count() > 0) return false;
  for (int i = 0; i < d->field_count(); ++i) {
    const FD* f = d->field(i);
    // Reflection shows a map as a list of entries, but its JSON form is an object.
    if (f->is_map()) return false;
    switch (f->type()) {
      case FD::TYPE_INT32:
      case FD::TYPE_INT64:
      case FD::TYPE_UINT32:
      case FD::TYPE_UINT64:
      case FD::TYPE_BOOL:
      case FD::TYPE_STRING:
      case FD::TYPE_BYTES:
      // The nested type is not examined here but when WriteObject or Object reaches it, so a type
      // that contains itself does not loop.
      case FD::TYPE_MESSAGE:
        break;
      case FD::TYPE_ENUM:
        // With aliases one number has several names, and the choice between them is left to the
        // converter.
        if (f->enum_type()->options().allow_alias()) return false;
        break;
      // Covers floating-point numbers, fixed-width and zigzag integers, and groups. Varint relies
      // on these being refused here, since it treats every remaining scalar as a plain varint.
      default:
        return false;
    }
  }
  return true;
}

// The generated type a type URL names (the full name after its last '/'),
// held to the resolver's type when there is one; null when none or they
// differ. Names are unique in the generated pool, so the resolver's type
// stands when its name is the URL's.
const pb::Descriptor* PackedType(std::string_view url, const types::AnyResolver* res,
                                 const pb::Message** prototype = nullptr) {
  const size_t slash = url.rfind('/');
  // A URL without a slash is left to the converter.
  if (slash == std::string_view::npos) return nullptr;
  const std::string_view name = url.substr(slash + 1);
  const pb::Descriptor* d = nullptr;
  if (res != nullptr) {
    // The resolver has the last word: a name it refuses is not looked up in the generated pool
    // instead.
    auto resolved = res->ResolvePrototype(url);
    if (!resolved || *resolved == nullptr) return nullptr;
    d = (*resolved)->GetDescriptor();
    if (d->file()->pool() != pb::DescriptorPool::generated_pool() || d->full_name() != name) return nullptr;
    if (prototype != nullptr) *prototype = *resolved;
  } else {
    d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(std::string(name));
    if (d != nullptr && prototype != nullptr) *prototype = pb::MessageFactory::generated_factory()->GetPrototype(d);
  }
  return d != nullptr && PlainType(d) ? d : nullptr;
}

// ---- writing ---------------------------------------------------------------

constexpr char kHex[] = "0123456789abcdef";

// Printable ASCII as is, except the quote, the backslash, '<' and '>';
// control characters escaped; anything beyond ASCII is left to the converter
// (its UTF-8 handling).
bool AppendQuoted(std::string_view s, std::string* out) {
  // Output is appended as the scan goes, so a false return leaves an open string behind.
  out->push_back('"');
  for (const char ch : s) {
    // Plain char may be signed, in which case bytes from 0x80 up would be negative and pass the
    // range checks.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return false;
    switch (c) {
      case '"':
        out->append("\\\"");
        continue;
      case '\\':
        out->append("\\\\");
        continue;
      case '\b':
        out->append("\\b");
        continue;
      case '\f':
        out->append("\\f");
        continue;
      case '\n':
        out->append("\\n");
        continue;
      case '\r':
        out->append("\\r");
        continue;
      case '\t':
        out->append("\\t");
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f || c == '<' || c == '>') {
      out->append("\\u00");
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
      continue;
    }
    out->push_back(ch);
  }
  out->push_back('"');
  return true;
}

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each three bytes become four characters of six bits. A remainder is padded: the single byte 0xff
// gives v = 0xff0000, whose top two groups are 63 and 48, hence "/w==".
void AppendBase64(std::string_view s, std::string* out) {
  out->push_back('"');
  size_t i = 0;
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  for (; i + 3 <= s.size(); i += 3) {
    const uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out->push_back(kB64[v >> 18]);
    out->push_back(kB64[(v >> 12) & 63]);
    out->push_back(kB64[(v >> 6) & 63]);
    out->push_back(kB64[v & 63]);
  }
  if (s.size() - i == 1) {
    const uint32_t v = at(i) << 16;
    out->push_back(kB64[v >> 18]);
    out->push_back(kB64[(v >> 12) & 63]);
    out->append("==");
  } else if (s.size() - i == 2) {
    const uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
    out->push_back(kB64[v >> 18]);
    out->push_back(kB64[(v >> 12) & 63]);
    out->push_back(kB64[(v >> 6) & 63]);
    out->push_back('=');
  }
  out->push_back('"');
}

using Resolver = types::AnyResolver;

// Declared early because nested messages lead from here back to WriteObject. `first` is false when
// the object already has a member, so that a comma precedes the next one.
bool WriteFields(const pb::Message& m, const pb::Descriptor* d, const pb::Reflection* r, std::string* out, bool first,
                 int depth, const Resolver* res);

bool WriteObject(const pb::Message& m, std::string* out, int depth, const Resolver* res);

bool WriteAny(const pb::Message& any, std::string* out, int depth, const Resolver* res) {
  const pb::Descriptor* d = any.GetDescriptor();
  const pb::Reflection* r = any.GetReflection();
  // Unknown fields on the wrapper itself have no place in the output written here.
  if (!r->GetUnknownFields(any).empty()) return false;
  std::string scratch_url, scratch_value;
  const std::string& url = r->GetStringReference(any, d->FindFieldByNumber(1), &scratch_url);
  const std::string& value = r->GetStringReference(any, d->FindFieldByNumber(2), &scratch_value);
  // The converter writes an empty packed value as its type alone, whatever
  // the type.
  if (value.empty()) return false;
  const pb::Message* proto = nullptr;
  const pb::Descriptor* inner_d = PackedType(url, res, &proto);
  if (inner_d == nullptr || proto == nullptr) return false;
  std::unique_ptr<pb::Message> inner(proto->New());
  // The converter reads the packed bytes as they stand; only their canonical
  // form (each field once, in order, no defaults, nothing unknown) reads the
  // same as the decoded message.
  if (!inner->ParseFromString(value) || inner->SerializeAsString() != value) return false;
  out->append("{\"@type\":");
  if (!AppendQuoted(url, out)) return false;
  // The packed message's fields stand beside "@type" in the same object, so the first of them
  // needs a comma too.
  if (!WriteFields(*inner, inner_d, inner->GetReflection(), out, false, depth, res)) return false;
  out->push_back('}');
  return true;
}

bool WriteObject(const pb::Message& m, std::string* out, int depth, const Resolver* res) {
  // The outermost message has depth 0, so depths up to 32 are written and 33 is refused.
  if (depth > kMaxDepth) return false;
  const pb::Descriptor* d = m.GetDescriptor();
  // A packed value costs an extra level. WriteAny does not test the depth itself; the next nested
  // message does.
  if (IsAny(d)) return WriteAny(m, out, depth + 1, res);
  if (!PlainType(d)) return false;
  out->push_back('{');
  if (!WriteFields(m, d, m.GetReflection(), out, true, depth, res)) return false;
  out->push_back('}');
  return true;
}

template <class T>
void AppendInt(T v, std::string* out) {
  // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so the conversion
  // cannot run out of room. to_chars adds no terminator, hence the explicit length below.
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out->append(buf, end - buf);
}

bool WriteValue(const pb::Message& m, const pb::Reflection* r, const FD* f, int index, std::string* out, int depth,
                const Resolver* res) {
  // An index of -1 selects the singular accessors; calling the wrong kind for a field is a fatal
  // error in the reflection library.
  const bool rep = index >= 0;
  switch (f->type()) {
    case FD::TYPE_INT32:
      AppendInt(rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f), out);
      return true;
    case FD::TYPE_UINT32:
      AppendInt(rep ? r->GetRepeatedUInt32(m, f, index) : r->GetUInt32(m, f), out);
      return true;
    case FD::TYPE_INT64:
      // 64-bit integers are quoted, because many JSON readers hold numbers as doubles and lose
      // digits beyond 2^53.
      out->push_back('"');
      AppendInt(rep ? r->GetRepeatedInt64(m, f, index) : r->GetInt64(m, f), out);
      out->push_back('"');
      return true;
    case FD::TYPE_UINT64:
      out->push_back('"');
      AppendInt(rep ? r->GetRepeatedUInt64(m, f, index) : r->GetUInt64(m, f), out);
      out->push_back('"');
      return true;
    case FD::TYPE_BOOL:
      out->append((rep ? r->GetRepeatedBool(m, f, index) : r->GetBool(m, f)) ? "true" : "false");
      return true;
    case FD::TYPE_ENUM: {
      const int v = rep ? r->GetRepeatedEnumValue(m, f, index) : r->GetEnumValue(m, f);
      const pb::EnumValueDescriptor* e = f->enum_type()->FindValueByNumber(v);
      // Proto3 enums may hold numbers that have no declared name.
      if (e == nullptr) return false;
      out->push_back('"');
      out->append(e->name());
      out->push_back('"');
      return true;
    }
    case FD::TYPE_STRING: {
      // Must outlive the AppendQuoted call, as the reference may point into it.
      std::string scratch;
      return AppendQuoted(rep ? r->GetRepeatedStringReference(m, f, index, &scratch) : r->GetStringReference(m, f, &scratch),
                          out);
    }
    case FD::TYPE_BYTES: {
      std::string scratch;
      AppendBase64(rep ? r->GetRepeatedStringReference(m, f, index, &scratch) : r->GetStringReference(m, f, &scratch), out);
      return true;
    }
    case FD::TYPE_MESSAGE:
      return WriteObject(rep ? r->GetRepeatedMessage(m, f, index) : r->GetMessage(m, f), out, depth + 1, res);
    default:
      return false;
  }
}

// The fields in declaration order: unset messages and unset members of a
// oneof left out, every other field written, repeated ones as lists.
bool WriteFields(const pb::Message& m, const pb::Descriptor* d, const pb::Reflection* r, std::string* out, bool first,
                 int depth, const Resolver* res) {
  if (!r->GetUnknownFields(m).empty()) return false;
  for (int i = 0; i < d->field_count(); ++i) {
    const FD* f = d->field(i);
    // A proto3 `optional` scalar also counts as a oneof member here, so it is skipped when unset
    // and hands the message to the converter when set.
    if (!f->is_repeated() && (f->containing_oneof() != nullptr || f->type() == FD::TYPE_MESSAGE) && !r->HasField(m, f)) {
      continue;
    }
    // A set oneof scalar lands elsewhere than its declared place.
    if (f->containing_oneof() != nullptr && f->type() != FD::TYPE_MESSAGE) return false;
    if (!first) out->push_back(',');
    first = false;
    out->push_back('"');
    out->append(f->name());
    out->append("\":");
    if (!f->is_repeated()) {
      if (!WriteValue(m, r, f, -1, out, depth, res)) return false;
      continue;
    }
    out->push_back('[');
    // An empty list is still written, as [].
    const int n = r->FieldSize(m, f);
    for (int k = 0; k < n; ++k) {
      if (k > 0) out->push_back(',');
      if (!WriteValue(m, r, f, k, out, depth, res)) return false;
    }
    out->push_back(']');
  }
  return true;
}

// ---- reading ---------------------------------------------------------------

void PutVarint(uint64_t v, std::string* out) {
  // Seven bits per byte, lowest first, with the high bit set on all but the last. For 300 the cast
  // keeps 0xac, then 300 >> 7 leaves 2, giving ac 02.
  while (v >= 0x80) {
    out->push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

// Field 3 with wire type 2 gives 3 * 8 + 2 = 26, the byte 0x1a.
void PutTag(int number, int wire, std::string* out) { PutVarint((static_cast<uint64_t>(number) << 3) | wire, out); }

void PutLengthDelimited(int number, std::string_view bytes, std::string* out) {
  PutTag(number, 2, out);
  PutVarint(bytes.size(), out);
  out->append(bytes);
}

// Also gives -1 for '=', so padding has to be recognized before this is called.
int B64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Only the writer's own form: standard alphabet, padded, unused bits zero.
bool DecodeBase64(std::string_view s, std::string* out) {
  if (s.size() % 4 != 0) return false;
  out->clear();
  for (size_t i = 0; i < s.size(); i += 4) {
    const bool last = i + 4 == s.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      // Padding counts only in the last two places of the last group. Once one '=' is seen the
      // rest must be '=' as well, so "YQ=a" is refused.
      if (last && s[i + k] == '=' && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return false;
      v[k] = B64Value(s[i + k]);
      if (v[k] < 0) return false;
    }
    const uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out->push_back(static_cast<char>(n >> 16));
    if (pad == 2) {
      // "/w==" gives n = 0xff0000 and decodes to 0xff. "/x==" gives 0xff1000, whose leftover bits
      // are not zero, and is refused although a lenient decoder would read the same byte.
      if ((n & 0xffff) != 0) return false;
    } else {
      out->push_back(static_cast<char>((n >> 8) & 0xff));
      if (pad == 1) {
        if ((n & 0xff) != 0) return false;
      } else {
        out->push_back(static_cast<char>(n & 0xff));
      }
    }
  }
  return true;
}

// A single forward pass over the text: p_ only advances and never passes end_. The text and the
// resolver are borrowed and must outlive the reader. After any false return the position and the
// output are meaningless, so callers give up instead of trying another reading.
class Reader {
 public:
  Reader(std::string_view text, const Resolver* res) : p_(text.data()), end_(text.data() + text.size()), res_(res) {}

  // Appends the object's fields only. The tag and length around a nested message are added by
  // Value, which has to know the size first.
  bool Object(const pb::Descriptor* d, std::string* out, int depth) {
    if (depth > kMaxDepth || !Take('{')) return false;
    if (IsAny(d)) return AnyBody(out, depth);
    if (!PlainType(d)) return false;
    return Fields(d, out, depth, /*first=*/true);
  }

  // Without this check, text behind the closing brace would be silently accepted.
  bool AtEnd() {
    Skip();
    return p_ == end_;
  }

 private:
  void Skip() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  // Moves past the character only when it matches, which lets callers use it as a test for
  // optional commas and brackets. White space is skipped either way.
  bool Take(char c) {
    Skip();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool Peek(char c) {
    Skip();
    return p_ < end_ && *p_ == c;
  }

  // A string of ASCII characters; escapes of ASCII characters decoded.
  bool String(std::string* s) {
    if (!Take('"')) return false;
    s->clear();
    while (p_ < end_) {
      // A run of plain characters at once.
      const char* run = p_;
      while (p_ < end_ && static_cast<unsigned char>(*p_) >= 0x20 && static_cast<unsigned char>(*p_) < 0x80 && *p_ != '"' &&
             *p_ != '\\') {
        ++p_;
      }
      s->append(run, p_ - run);
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_++);
      if (c == '"') return true;
      // Raw control characters are not allowed in JSON strings, and non-ASCII text is left to the
      // converter.
      if (c < 0x20 || c >= 0x80) return false;
      if (c != '\\') {
        s->push_back(static_cast<char>(c));
        continue;
      }
      if (p_ == end_) return false;
      switch (*p_++) {
        case '"':
          s->push_back('"');
          break;
        case '\\':
          s->push_back('\\');
          break;
        case '/':
          s->push_back('/');
          break;
        case 'b':
          s->push_back('\b');
          break;
        case 'f':
          s->push_back('\f');
          break;
        case 'n':
          s->push_back('\n');
          break;
        case 'r':
          s->push_back('\r');
          break;
        case 't':
          s->push_back('\t');
          break;
        case 'u': {
          if (end_ - p_ < 4) return false;
          // Four hex digits, highest first: 003c builds 0, 0, 3, then 3 * 16 + 12 = 0x3c.
          unsigned v = 0;
          for (int k = 0; k < 4; ++k) {
            const char h = *p_++;
            v <<= 4;
            if (h >= '0' && h <= '9') {
              v |= h - '0';
            } else if (h >= 'a' && h <= 'f') {
              v |= h - 'a' + 10;
            } else if (h >= 'A' && h <= 'F') {
              v |= h - 'A' + 10;
            } else {
              return false;
            }
          }
          // Larger code points would need UTF-8 encoding and surrogate pairs, which are left to
          // the converter.
          if (v >= 0x80) return false;
          s->push_back(static_cast<char>(v));
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  // A decimal integer without sign or leading zeros, optionally negative.
  bool Integer(std::string_view t, bool allow_negative, uint64_t max_magnitude, bool* negative, uint64_t* magnitude) {
    *negative = false;
    if (!t.empty() && t[0] == '-') {
      if (!allow_negative) return false;
      *negative = true;
      t.remove_prefix(1);
    }
    // The largest unsigned 64-bit value has 20 digits, so anything longer cannot fit.
    if (t.empty() || t.size() > 20 || (t[0] == '0' && t.size() > 1)) return false;
    uint64_t v = 0;
    for (const char c : t) {
      if (c < '0' || c > '9') return false;
      const uint64_t digit = static_cast<uint64_t>(c - '0');
      // Tests before multiplying, so v never wraps. With v = 1844674407370955161 a last digit of 5
      // still fits, while 6 lowers the bound to 1844674407370955160 and is refused.
      if (v > (UINT64_MAX - digit) / 10) return false;
      v = v * 10 + digit;
    }
    // Negative numbers reach one further than positive ones: -2147483648 is valid for int32 but
    // 2147483648 is not. Unsigned callers forbid the minus sign, so adding 1 to UINT64_MAX does
    // not occur.
    if (v > max_magnitude + (*negative ? 1 : 0)) return false;
    if (*negative && v == 0) return false;  // "-0": left to the converter
    *magnitude = v;
    return true;
  }

  // Takes digits and minus signs unchecked; Integer judges them. For 1.5 it returns "1", and the
  // ".5" left behind fails the caller's next test for a comma or bracket.
  std::string_view Bare() {
    Skip();
    const char* start = p_;
    while (p_ < end_ && ((*p_ >= '0' && *p_ <= '9') || *p_ == '-')) ++p_;
    return std::string_view(start, p_ - start);
  }

  // Compares a prefix only. In "truex" the word matches, and the leftover x makes the next Take
  // fail.
  bool Literal(std::string_view word) {
    Skip();
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // One value of `f` (an element when `f` is repeated); scalars as their
  // encoded value only, messages with their tag.
  bool Value(const FD* f, std::string* out, int depth) {
    bool neg = false;
    uint64_t mag = 0;
    switch (f->type()) {
      case FD::TYPE_INT32:
        if (!Integer(Bare(), true, INT32_MAX, &neg, &mag)) return false;
        // Negative int32 values are widened to 64 bits before encoding, as the wire format
        // requires, so -1 takes ten bytes.
        PutVarint(neg ? static_cast<uint64_t>(-static_cast<int64_t>(mag)) : mag, out);
        return true;
      case FD::TYPE_UINT32:
        if (!Integer(Bare(), false, UINT32_MAX, &neg, &mag)) return false;
        PutVarint(mag, out);
        return true;
      case FD::TYPE_INT64:
      case FD::TYPE_UINT64: {
        std::string t;
        const bool is_signed = f->type() == FD::TYPE_INT64;
        if (!String(&t) || !Integer(t, is_signed, is_signed ? INT64_MAX : UINT64_MAX, &neg, &mag)) return false;
        // Unsigned subtraction gives the two's complement even for the smallest int64, where
        // negating a signed value would overflow.
        PutVarint(neg ? static_cast<uint64_t>(0) - mag : mag, out);
        return true;
      }
      case FD::TYPE_BOOL:
        if (Literal("true")) {
          PutVarint(1, out);
        } else if (Literal("false")) {
          PutVarint(0, out);
        } else {
          return false;
        }
        return true;
      case FD::TYPE_ENUM: {
        std::string name;
        if (!String(&name)) return false;
        // Names only: an enum given as a number already failed in String.
        const pb::EnumValueDescriptor* e = f->enum_type()->FindValueByName(name);
        if (e == nullptr) return false;
        PutVarint(static_cast<uint64_t>(static_cast<int64_t>(e->number())), out);
        return true;
      }
      case FD::TYPE_STRING: {
        std::string s;
        if (!String(&s)) return false;
        PutLengthDelimited(f->number(), s, out);
        return true;
      }
      case FD::TYPE_BYTES: {
        std::string s, raw;
        if (!String(&s) || !DecodeBase64(s, &raw)) return false;
        PutLengthDelimited(f->number(), raw, out);
        return true;
      }
      case FD::TYPE_MESSAGE: {
        // Built in a buffer of its own because the length has to be written before the contents.
        std::string inner;
        if (!Object(f->message_type(), &inner, depth + 1)) return false;
        PutLengthDelimited(f->number(), inner, out);
        return true;
      }
      default:
        return false;
    }
  }

  static bool Varint(const FD* f) {
    return f->type() != FD::TYPE_STRING && f->type() != FD::TYPE_BYTES && f->type() != FD::TYPE_MESSAGE;
  }

  bool Field(const FD* f, std::string* out, int depth) {
    if (!f->is_repeated()) {
      // Value writes bare varints, so their tag goes first. Strings, bytes and messages write
      // their own tag, and adding one here would double it. A default value that is present in the
      // text is encoded as well.
      if (Varint(f)) PutTag(f->number(), 0, out);
      return Value(f, out, depth);
    }
    if (!Take('[')) return false;
    // The converter writes each element with its own tag, packed or not.
    if (!Take(']')) {
      do {
        if (!Varint(f)) {
          if (!Value(f, out, depth)) return false;
        } else {
          // For field 3, the list [1,2] becomes 18 01 18 02. Decoders accept this form for packed
          // fields too.
          PutTag(f->number(), 0, out);
          if (!Value(f, out, depth)) return false;
        }
      } while (Take(','));
      if (!Take(']')) return false;
    }
    return true;
  }

  // The members of an object after its '{' (or after an Any's type): each
  // field by its declared name, at most once.
  bool Fields(const pb::Descriptor* d, std::string* out, int depth, bool first) {
    // Also ends a packed value that has nothing but its "@type".
    if (Take('}')) return true;
    if (!first && !Take(',')) return false;
    // Bit sets of the fields and oneofs met; larger messages are left to
    // the converter.
    if (d->field_count() > 64 || d->oneof_decl_count() > 64) return false;
    // One bit per index, which is why the counts above stop at 64: a shift by 64 or more is
    // undefined.
    uint64_t seen = 0, oneof_seen = 0;
    std::string key;
    do {
      if (!String(&key) || !Take(':')) return false;
      // Matches the declared name alone, so the camel-case spelling fromAddress is left to the
      // converter.
      const FD* f = d->FindFieldByName(key);
      if (f == nullptr || (seen >> f->index() & 1) != 0) return false;
      if (const pb::OneofDescriptor* o = f->containing_oneof()) {
        // A second member of a oneof is the converter's error.
        if (f->type() != FD::TYPE_MESSAGE || (oneof_seen >> o->index() & 1) != 0) return false;
        oneof_seen |= uint64_t{1} << o->index();
      }
      seen |= uint64_t{1} << f->index();
      // Fields are emitted in the order of the text, not by number, so a packed value's bytes
      // follow the order the JSON was written in.
      if (!Field(f, out, depth)) return false;
    } while (Take(','));
    return Take('}');
  }

  bool AnyBody(std::string* out, int depth) {
    std::string key, url;
    // "@type" has to be the first member, because the fields after it cannot be encoded until
    // their type is known.
    if (!String(&key) || key != "@type" || !Take(':') || !String(&url)) return false;
    const pb::Descriptor* d = PackedType(url, res_);
    if (d == nullptr) return false;
    std::string inner;
    if (!Fields(d, &inner, depth, /*first=*/false)) return false;
    PutLengthDelimited(1, url, out);
    // A packed message without fields leaves field 2 out entirely. The URL above is stored exactly
    // as it was given.
    if (!inner.empty()) PutLengthDelimited(2, inner, out);
    return true;
  }

  const char* p_;
  const char* end_;
  const Resolver* res_;
};

}  // namespace

bool Marshal(const pb::Message& msg, std::string* out, const types::AnyResolver* resolver) {
  // Messages of other pools are refused, since PackedType looks names up in the generated pool and
  // would mix the two.
  if (msg.GetDescriptor()->file()->pool() != pb::DescriptorPool::generated_pool()) return false;
  out->clear();
  out->reserve(1024);
  return WriteObject(msg, out, 0, resolver);
}

bool JSONToBinary(std::string_view json, const pb::Descriptor* d, std::string* bin, const types::AnyResolver* resolver) {
  if (d->file()->pool() != pb::DescriptorPool::generated_pool()) return false;
  bin->clear();
  Reader reader(json, resolver);
  // AtEnd must run after Object, when the position stands behind the closing brace. `bin` may be
  // used only when both succeed.
  return reader.Object(d, bin, 0) && reader.AtEnd();
}

}  // namespace framework::codec::fastjson
