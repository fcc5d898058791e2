/*
 * Turns a protobuf message into signing JSON by walking its descriptor and reflection and
 * appending text to one output string. Marshal adds the outer type wrapper and hands the body to
 * EncodeMessage, which tries encoders by type name, then by message option, then follows a cached
 * plan of the message's fields. Field values go to a named encoder or to the default writers,
 * which call back into EncodeMessage for nested messages. The encoder tables and the plan cache
 * are shared by copies of an Encoder, so definitions must be finished before encoding starts. On
 * error the output may hold a partial document, which Marshal drops.
 */
#include "framework/x/tx/signing/lodexjson/encoder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include <google/protobuf/any.pb.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include <fmt/format.h>

#include "framework/codec/json_value.h"
#include "framework/core/base64.h"
#include "framework/math/int.h"
#include "framework/math/legacy_dec.h"
#include "halvoro_proto/halvoro.pb.h"
#include "lodex/lodex.pb.h"

namespace framework::x::tx::signing::lodexjson {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

// ---- text helpers ------------------------------------------------------------

void AppendJSONString(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    // A run of characters written as they are, in one append.
    size_t j = i;
    while (j < s.size()) {
      const auto p = static_cast<unsigned char>(s[j]);
      // The run stops at whatever needs a decision below: control bytes, non-ASCII bytes, the two
      // JSON specials, and <, > and &, which are escaped too. Byte 0x7F is in none of these groups
      // and is copied as it is.
      if (p < 0x20 || p >= 0x80 || p == '"' || p == '\\' || p == '<' || p == '>' || p == '&') break;
      ++j;
    }
    if (j > i) {
      out.append(s.substr(i, j - i));
      i = j;
      continue;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    // A UTF-8 sequence: copied when valid, else each bad byte is U+FFFD.
    size_t n = 0;
    uint32_t cp = 0;
    // The lead byte gives the sequence length and the first payload bits. A stray continuation
    // byte (0x80 to 0xBF) or a byte from 0xF8 up matches no branch and leaves n at 0, which marks
    // it bad.
    if ((c & 0xE0) == 0xC0) {
      n = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 4;
      cp = c & 0x07;
    }
    // The length test comes first so that a sequence cut off at the end of the text is refused
    // before s[i + k] could read past it.
    bool ok = n != 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok) {
      // Refuses code points written in more bytes than they need, surrogates, and values past the
      // Unicode range. C0 80 decodes to 0, which is below 0x80, so it is bad although its bit
      // pattern looks right.
      const uint32_t min = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
      if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
    }
    if (!ok) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // Both line separators are legal inside JSON strings but are escaped here, so they must not
    // fall into the plain copy below.
    if (cp == 0x2028) {
      out += "\\u2028";
    } else if (cp == 0x2029) {
      out += "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

// Builds the key in one pass with two flags: cap_next starts a new word, prev_upper flattens runs
// of capitals. PlanFor uses the result both as the sort key and as the written key of a one-of, so
// a change here can move fields as well as rename them.
std::string OneofKey(std::string_view name) {
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) name.remove_prefix(1);
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.remove_suffix(1);
  std::string out;
  bool cap_next = true;
  bool prev_upper = false;
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    if (upper || lower) {
      if (cap_next) {
        out.push_back(static_cast<char>(std::toupper(c)));
      } else if (upper && prev_upper) {
        // Inside a run of capitals the later ones are lowered, while a lone capital after a small
        // letter stays: fooBar gives FooBar, but HTTPServer gives Httpserver because S follows P.
        out.push_back(static_cast<char>(std::tolower(c)));
      } else {
        out.push_back(static_cast<char>(c));
      }
      cap_next = false;
      // Records the case of the input letter, not of the written one; otherwise the third letter
      // of ABC would come out as a capital again.
      prev_upper = upper;
    } else if (c >= '0' && c <= '9') {
      out.push_back(static_cast<char>(c));
      // A digit ends the word, so the next letter is raised even without a separator.
      cap_next = true;
      prev_upper = false;
    } else {
      // Separators are dropped and start a new word. Other characters are dropped too but leave
      // cap_next alone, so a$b becomes Ab.
      if (c == '_' || c == ' ' || c == '-' || c == '.') cap_next = true;
      prev_upper = false;
    }
  }
  return out;
}

namespace {

// Type name for error texts. It looks at the C++ type of one element, so a bytes field reads as
// string and a repeated field reads like a singular one.
std::string TypeOf(const FD& f) {
  switch (f.cpp_type()) {
    case FD::CPPTYPE_FLOAT: return "float32";
    case FD::CPPTYPE_DOUBLE: return "float64";
    case FD::CPPTYPE_MESSAGE: return "*" + f.message_type()->full_name();
    default: return f.cpp_type_name();
  }
}


// Callers take an empty result to mean that the message has no registered name.
std::string LodexName(const pb::Descriptor& d) { return d.options().GetExtension(lodex::name); }

// ECMAScript number text of a double, shortest round trip.
std::string ECMANumber(double v) {
  // Negative zero compares equal to zero, so it loses its sign here. The value must be finite,
  // which WriteNormalized checks before calling: the parsing below relies on finding an exponent.
  if (v == 0) return "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  bool neg = sci[0] == '-';
  if (neg) sci.erase(0, 1);
  const size_t e = sci.find('e');
  std::string digits;
  for (size_t i = 0; i < e; ++i) {
    if (sci[i] != '.') digits.push_back(sci[i]);
  }
  // The text after e carries a sign and padding, such as +02, and stoi accepts both.
  const int exp10 = std::stoi(sci.substr(e + 1));
  const int k = static_cast<int>(digits.size());
  // n is the place of the decimal point counted from the first digit, and k is the digit count.
  // For 150 the scientific text is 1.5e+02, so digits is 15, k is 2 and n is 3, and the first
  // branch adds one zero.
  const int n = exp10 + 1;
  std::string out = neg ? "-" : "";
  if (k <= n && n <= 21) {
    out += digits + std::string(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    // The point falls inside the digits: 1.5 has digits 15 and n 1, which gives 1 and 5 around the
    // point.
    out += digits.substr(0, static_cast<size_t>(n)) + "." + digits.substr(static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    // Small values get zeros after the point: 0.00015 has n -3, so three zeros precede 15. At 1e-7
    // n is -6, which fails the test and goes to exponent form.
    out += "0." + std::string(static_cast<size_t>(-n), '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    out += "e";
    // The plus sign is written out, as in 1e+21, where n is 22 and just past the limit for plain
    // digits.
    out += n - 1 >= 0 ? "+" : "-";
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

// The plain writer of re-written JSON: keys sorted, last duplicate kept.
errors::Error WriteNormalized(const codec::JSONValue& v, std::string& out) {
  using K = codec::JSONValue::Kind;
  switch (v.kind) {
    case K::kNull: out += "null"; return errors::Error();
    case K::kBool: out += v.boolean ? "true" : "false"; return errors::Error();
    case K::kNumber: {
      double d = 0;
      auto r = std::from_chars(v.text.data(), v.text.data() + v.text.size(), d);
      if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) return errors::New("invalid JSON bytes");
      if (!std::isfinite(d)) return errors::New("invalid JSON bytes");
      // Numbers pass through a double, so their spelling is not kept: 1.0 becomes 1, and
      // 9007199254740993 becomes 9007199254740992, the nearest double.
      out += ECMANumber(d);
      return errors::Error();
    }
    case K::kString: AppendJSONString(v.text, out); return errors::Error();
    case K::kArray: {
      out.push_back('[');
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i) out.push_back(',');
        if (auto err = WriteNormalized(v.items[i], out)) return err;
      }
      out.push_back(']');
      return errors::Error();
    }
    case K::kObject: {
      // The map sorts by the unescaped key bytes and holds pointers into v, which must stay
      // unchanged until the loop below is done.
      std::map<std::string, const codec::JSONValue*> sorted;
      for (const auto& [k, m] : v.members) sorted[k] = &m;
      out.push_back('{');
      bool first = true;
      for (const auto& [k, m] : sorted) {
        if (!first) out.push_back(',');
        first = false;
        AppendJSONString(k, out);
        out.push_back(':');
        if (auto err = WriteNormalized(*m, out)) return err;
      }
      out.push_back('}');
      return errors::Error();
    }
  }
  return errors::Error();
}

// Reads string and bytes fields alike. The field must be singular and of the string C++ type,
// because protobuf reflection aborts on a mismatch; the encoders below check this first.
std::string StringField(const FieldValue& v) { return v.Msg->GetReflection()->GetString(*v.Msg, v.Field); }

// ---- built-in field encoders --------------------------------------------------

errors::Error IntEncoder(const Encoder&, const FieldValue& v, std::string& out) {
  // The string C++ type covers both string and bytes fields, and the two are told apart further
  // down.
  if (v.Field->cpp_type() != FD::CPPTYPE_STRING || v.Field->is_repeated()) {
    return errors::Newf("unsupported type {}", TypeOf(*v.Field));
  }
  const std::string s = StringField(v);
  // An unset number has to read as zero, not as an empty string.
  if (s.empty()) {
    out += "\"0\"";
    return errors::Error();
  }
  // A string field already holds the decimal text and is written without parsing, so its digits
  // are not normalised. Bytes go through Int and come out as its text.
  if (v.Field->type() == FD::TYPE_STRING) {
    AppendJSONString(s, out);
    return errors::Error();
  }
  math::Int i;
  if (auto err = i.Unmarshal(s)) return err;
  AppendJSONString(i.String(), out);
  return errors::Error();
}

errors::Error DecEncoder(const Encoder&, const FieldValue& v, std::string& out) {
  if (v.Field->cpp_type() != FD::CPPTYPE_STRING || v.Field->is_repeated()) {
    return errors::Newf("unsupported type {}", TypeOf(*v.Field));
  }
  const std::string s = StringField(v);
  if (s.empty()) {
    out += "\"0\"";
    return errors::Error();
  }
  math::LegacyDec d;
  // Unlike IntEncoder, string fields are parsed here too, so the output is the text LegacyDec
  // gives and not the stored one.
  if (auto err = d.Unmarshal(s)) {
    // For bytes the parse error is passed on as it is; for strings the value is quoted into the
    // message.
    if (v.Field->type() == FD::TYPE_BYTES) return err;
    std::string quoted;
    AppendJSONString(s, quoted);
    return errors::Newf("failed to unmarshal for Lodex JSON encoding; string {} into Dec: {}", quoted, err.Message());
  }
  AppendJSONString(d.String(), out);
  return errors::Error();
}

// Differs from the default list writer in two ways: an empty list becomes [] instead of null, and
// enums in it stay numbers. EncodeMessage skips empty lists before asking an encoder, so the []
// shows up when the field also has dont_omitempty set.
errors::Error NullSliceAsEmpty(const Encoder& e, const FieldValue& v, std::string& out) {
  if (!v.Field->is_repeated() || v.Field->is_map()) return errors::Newf("unsupported type {}", TypeOf(*v.Field));
  if (v.Msg->GetReflection()->FieldSize(*v.Msg, v.Field) == 0) {
    out += "[]";
    return errors::Error();
  }
  return e.EncodeList(v, out, false);
}

errors::Error InlineJSON(const Encoder&, const FieldValue& v, std::string& out) {
  if (v.Field->type() != FD::TYPE_BYTES || v.Field->is_repeated()) {
    return errors::Newf("unsupported type {}", TypeOf(*v.Field));
  }
  auto parsed = codec::ParseJSON(StringField(v));
  if (!parsed) return errors::New("could not normalize JSON: invalid JSON bytes");
  // Written to a side buffer first, so a failure halfway through the value leaves out untouched.
  std::string tmp;
  if (auto err = WriteNormalized(*parsed, tmp)) return errors::New("could not normalize JSON: invalid JSON bytes");
  out += tmp;
  return errors::Error();
}

// ---- built-in message encoders -------------------------------------------------

errors::Error KeyField(const Encoder&, const pb::Message& m, std::string& out) {
  const FD* f = m.GetDescriptor()->FindFieldByName("key");
  // A key field of the wrong type or a repeated one gets the same error as a missing one.
  if (f == nullptr || f->type() != FD::TYPE_BYTES || f->is_repeated()) {
    return errors::New("message encoder for key_field: no field named \"key\" found");
  }
  const std::string k = m.GetReflection()->GetString(m, f);
  // An empty key is null here, whereas a plain empty bytes field is written by EncodeSingular as
  // an empty string.
  if (k.empty()) {
    out += "null";
    return errors::Error();
  }
  out.push_back('"');
  core::AppendBase64(out, k);
  out.push_back('"');
  return errors::Error();
}

// Flattens the nested base account into the outer object. The keys are written by hand in
// alphabetical order and no plan is consulted, so the sorting option and the field options have no
// effect on this type.
errors::Error ModuleAccount(const Encoder&, const pb::Message& m, std::string& out) {
  const pb::Descriptor* d = m.GetDescriptor();
  if (d->full_name() != "halvoro.auth.v1beta1.ModuleAccount") {
    return errors::New("moduleAccountEncoder: msg not a auth.ModuleAccount");
  }
  const pb::Reflection* r = m.GetReflection();
  std::string address;
  uint64_t number = 0, sequence = 0;
  const FD* base = d->FindFieldByName("base_account");
  // Without a base account the address stays empty and both numbers stay 0; the keys are written
  // all the same.
  if (base != nullptr && r->HasField(m, base)) {
    const pb::Message& b = r->GetMessage(m, base);
    const pb::Descriptor* bd = b.GetDescriptor();
    address = b.GetReflection()->GetString(b, bd->FindFieldByName("address"));
    number = b.GetReflection()->GetUInt64(b, bd->FindFieldByName("account_number"));
    sequence = b.GetReflection()->GetUInt64(b, bd->FindFieldByName("sequence"));
  }
  // These 64-bit numbers go out bare, in contrast to EncodeSingular, which puts them in quotes.
  out += "{\"account_number\":" + std::to_string(number) + ",\"address\":";
  AppendJSONString(address, out);
  out += ",\"name\":";
  AppendJSONString(r->GetString(m, d->FindFieldByName("name")), out);
  out += ",\"permissions\":";
  const FD* perms = d->FindFieldByName("permissions");
  const int n = r->FieldSize(m, perms);
  // No permissions gives null, not an empty array.
  if (n == 0) {
    out += "null";
  } else {
    out.push_back('[');
    for (int i = 0; i < n; ++i) {
      if (i) out.push_back(',');
      AppendJSONString(r->GetRepeatedString(m, perms, i), out);
    }
    out.push_back(']');
  }
  out += ",\"public_key\":\"\",\"sequence\":" + std::to_string(sequence) + "}";
  return errors::Error();
}

// Writes the key list and threshold in a fixed shape. The threshold is quoted although it is a
// 32-bit field, which the default writer would leave bare.
errors::Error ThresholdString(const Encoder& e, const pb::Message& m, std::string& out) {
  const pb::Descriptor* d = m.GetDescriptor();
  if (d->full_name() != "halvoro.crypto.multisig.LegacyLodexPubKey") {
    return errors::New("thresholdStringEncoder: msg not a multisig.LegacyLodexPubKey");
  }
  const pb::Reflection* r = m.GetReflection();
  const FD* keys = d->FindFieldByName("public_keys");
  out += "{\"pubkeys\":";
  // The empty case is handled here because EncodeList would write null.
  if (r->FieldSize(m, keys) == 0) {
    out += "[]";
  } else if (auto err = e.EncodeList({&m, keys}, out, true)) {
    return err;
  }
  out += ",\"threshold\":\"" + std::to_string(r->GetUInt32(m, d->FindFieldByName("threshold"))) + "\"}";
  return errors::Error();
}

// Shared start of the time encoders. A missing nanos field is handed back as null, not reported,
// so that DurationEncoder can report a range error ahead of it; callers must test the pointer
// before using it.
errors::Error SecondsNanos(const pb::Message& m, int64_t* seconds, const FD** nanos_field) {
  const FD* s = m.GetDescriptor()->FindFieldByName("seconds");
  if (s == nullptr) return errors::New("expected seconds field");
  *seconds = m.GetReflection()->GetInt64(m, s);
  *nanos_field = m.GetDescriptor()->FindFieldByName("nanos");
  return errors::Error();
}

errors::Error TimestampEncoder(const Encoder&, const pb::Message& m, std::string& out) {
  int64_t secs = 0;
  const FD* nf = nullptr;
  if (auto err = SecondsNanos(m, &secs, &nf)) return err;
  if (nf == nullptr) return errors::New("expected nanos field");
  const int32_t nanos = m.GetReflection()->GetInt32(m, nf);
  if (nanos < 0) return errors::Newf("nanos must be non-negative on timestamp {}", m.ShortDebugString());
  // Civil date from days since 1970-01-01.
  int64_t days = secs / 86400;
  // Division truncates toward zero, so times before 1970 need the correction below. For -1 second
  // days is 0 and rem is -1, which becomes day -1 and 86399, or 23:59:59 on 1969-12-31.
  int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Moves day 0 to 1 March of year 0, so that a leap day falls at the end of a counted year. Day 0
  // of 1970 becomes 719468.
  const int64_t z = days + 719468;
  // Rounds down to a 400-year cycle of 146097 days, for negative z as well. 719468 lies in era 4
  // with doe 135080.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365: for doe 135080 this is (135080 - 92 + 3 - 0) /
  // 365, which gives 369.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month index counted from March, with doy the day within that year. A doy of 306 gives mp 10
  // and day 1.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  // Index 0 to 9 stands for March to December, 10 and 11 for January and February.
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February still belong to the year that began the March before, so they get one
  // more: 369 + 1600 + 1 is 1970.
  const int64_t year = yoe + era * 400 + (month <= 2);
  std::string t = fmt::format("\"{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, day, rem / 3600, rem / 60 % 60,
                              rem % 60);
  if (nanos != 0) {
    // Padded to nine digits before trailing zeros are cut, so leading zeros keep their weight:
    // 500000000 gives .5 and 1000 gives .000001. The non-zero test above means a digit remains
    // after the cut.
    std::string frac = fmt::format("{:09}", nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    t += "." + frac;
  }
  out += t + "Z\"";
  return errors::Error();
}

// Writes the whole duration as one quoted count of nanoseconds: 1 second and 500000000 nanos
// become "1500000000".
errors::Error DurationEncoder(const Encoder&, const pb::Message& m, std::string& out) {
  int64_t secs = 0;
  const FD* nf = nullptr;
  if (auto err = SecondsNanos(m, &secs, &nf)) return err;
  // Both ends: below -9223372036 s the nanosecond total no longer fits.
  constexpr int64_t kMax = 9223372036;
  // The bounds are themselves refused, which leaves room to add a nanos part of less than one
  // second. This must run before the multiplication below, since signed overflow is undefined.
  if (secs >= kMax || secs <= -kMax) {
    return errors::Newf("{} seconds would overflow an int64 when represented as nanoseconds", secs);
  }
  if (nf == nullptr) return errors::New("expected nanos field");
  const int64_t total = secs * 1000000000 + m.GetReflection()->GetInt32(m, nf);
  out += "\"" + std::to_string(total) + "\"";
  return errors::Error();
}

// Unpacks the value into a real message and writes that, so the signed text shows the content and
// not the packed bytes. It needs a type it can resolve, by message first and by descriptor second.
errors::Error AnyEncoder(const Encoder& e, const pb::Message& m, std::string& out) {
  const pb::Descriptor* d = m.GetDescriptor();
  const FD* url_f = d->FindFieldByName("type_url");
  const FD* value_f = d->FindFieldByName("value");
  if (d->full_name() != "google.protobuf.Any" || url_f == nullptr || value_f == nullptr) {
    return errors::Newf("expected *anypb.Any, got *{}", d->full_name());
  }
  const std::string url = m.GetReflection()->GetString(m, url_f);
  // A packed value must name its type.
  if (url.empty()) return errors::New("can't resolve type URL : empty type URL");
  const std::string value = m.GetReflection()->GetString(m, value_f);
  std::unique_ptr<pb::Message> content;
  if (const pb::Message* proto = e.Types().FindMessageByURL(url); proto != nullptr) {
    content.reset(proto->New());
  } else {
    // Drops the first character, taken to be the slash of a URL such as /pkg.Msg. The empty check
    // above is what keeps substr from throwing.
    const pb::Descriptor* desc = e.Files().FindDescriptorByName(std::string_view(url).substr(1));
    if (desc == nullptr) return errors::Newf("can't resolve type URL {}: proto: not found", url);
    // Dynamic messages must not outlive their factory, so one factory is kept for the life of the
    // process. It caches prototypes by descriptor, so the descriptors a file resolver returns must
    // live as long.
    static pb::DynamicMessageFactory* const kFactory = new pb::DynamicMessageFactory();
    content.reset(kFactory->GetPrototype(desc)->New());
  }
  // ParseFromArray takes an int length, so the size is checked before the cast could cut it short.
  if (value.size() > INT32_MAX || !content->ParseFromArray(value.data(), static_cast<int>(value.size()))) {
    return errors::Newf("failed to unmarshal {}", url);
  }
  return e.BeginAnyContent(*content, out);
}

}  // namespace

// ---- Encoder --------------------------------------------------------------------

Encoder::Encoder(EncoderOptions o)
    : scalar_encoders_(std::make_shared<std::map<std::string, FieldEncoder>>()),
      message_encoders_(std::make_shared<std::map<std::string, MessageEncoder>>()),
      field_encoders_(std::make_shared<std::map<std::string, FieldEncoder>>()),
      type_encoders_(std::make_shared<std::map<std::string, MessageEncoder>>()),
      plans_(std::make_shared<PlanCache>()),
      file_resolver_(o.FileResolver ? o.FileResolver : &GlobalFiles()),
      type_resolver_(o.TypeResolver ? o.TypeResolver : &GlobalTypes()),
      do_not_sort_fields_(o.DoNotSortFields),
      indent_(std::move(o.Indent)),
      enums_as_string_(o.EnumAsString),
      lodex_name_as_type_url_(o.LodexNameAsTypeURL),
      marshal_mappings_(o.MarshalMappings) {
  (*scalar_encoders_)["halvoro.Dec"] = DecEncoder;
  (*scalar_encoders_)["halvoro.Int"] = IntEncoder;
  (*message_encoders_)["key_field"] = KeyField;
  (*message_encoders_)["module_account"] = ModuleAccount;
  (*message_encoders_)["threshold_string"] = ThresholdString;
  (*field_encoders_)["legacy_coins"] = NullSliceAsEmpty;
  (*field_encoders_)["null_slice_as_empty"] = NullSliceAsEmpty;
  (*field_encoders_)["inline_json"] = InlineJSON;
  (*type_encoders_)["google.protobuf.Timestamp"] = TimestampEncoder;
  (*type_encoders_)["google.protobuf.Duration"] = DurationEncoder;
  (*type_encoders_)["google.protobuf.Any"] = AnyEncoder;
}

// Plans hold the outcome of encoder lookups, including a null for no encoder found, so a later
// definition would go unnoticed without this. The lock covers the plan table but not the encoder
// tables, so definitions must not run while another thread is encoding.
void Encoder::InvalidatePlans() {
  std::unique_lock lock(plans_->mu);
  plans_->map.clear();
}

// The name is matched against the message_encoding option. Defining an existing name replaces its
// encoder, built-in ones included, for copies of this Encoder as well.
Encoder& Encoder::DefineMessageEncoding(std::string name, MessageEncoder enc) {
  (*message_encoders_)[std::move(name)] = std::move(enc);
  InvalidatePlans();
  return *this;
}
// Matched against the field's encoding option, which FieldEncoderFor tries before the scalar.
Encoder& Encoder::DefineFieldEncoding(std::string name, FieldEncoder enc) {
  (*field_encoders_)[std::move(name)] = std::move(enc);
  InvalidatePlans();
  return *this;
}
// Matched against the field's scalar option. An entry for halvoro.Dec still applies just to fields
// whose customtype is LegacyDec.
Encoder& Encoder::DefineScalarEncoding(std::string name, FieldEncoder enc) {
  (*scalar_encoders_)[std::move(name)] = std::move(enc);
  InvalidatePlans();
  return *this;
}
// Matched against the message's full name. It is tried first in EncodeMessage, so it overrides
// both the message option and the field plan.
Encoder& Encoder::DefineTypeEncoding(std::string full_name, MessageEncoder enc) {
  (*type_encoders_)[std::move(full_name)] = std::move(enc);
  InvalidatePlans();
  return *this;
}

namespace {

// Standard pretty form of compact JSON.
std::string Reindent(std::string_view in, const std::string& unit) {
  std::string out;
  int depth = 0;
  bool in_string = false;
  // Reads depth at the time of the call, so depth must be changed before calling it.
  auto newline = [&] {
    out.push_back('\n');
    for (int i = 0; i < depth; ++i) out += unit;
  };
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (in_string) {
      out.push_back(c);
      // Copies the escaped character along with its backslash; otherwise an escaped quote would be
      // taken for the end of the string.
      if (c == '\\') {
        out.push_back(in[++i]);
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; out.push_back(c); break;
      case '{':
      case '[':
        // Empty objects and arrays stay on one line as {} or [], and depth is not touched.
        if (i + 1 < in.size() && (in[i + 1] == '}' || in[i + 1] == ']')) {
          out.push_back(c);
          out.push_back(in[++i]);
          break;
        }
        out.push_back(c);
        ++depth;
        newline();
        break;
      case '}':
      case ']':
        // Lowered before the line break, so the closing bracket lines up with the line that opened
        // it.
        --depth;
        newline();
        out.push_back(c);
        break;
      case ',': out.push_back(c); newline(); break;
      case ':': out += ": "; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// Wraps the top message when it has a registered name; an unnamed one is written bare even if type
// URLs are asked for. Messages nested as ordinary fields go straight to EncodeMessage and get no
// wrapper.
errors::Result<std::string> Encoder::Marshal(const pb::Message& msg) const {
  std::string out;
  const std::string name = LodexName(*msg.GetDescriptor());
  if (!name.empty()) {
    out += "{\"type\":\"" + (lodex_name_as_type_url_ ? "/" + msg.GetDescriptor()->full_name() : name) + "\",\"value\":";
    if (auto err = EncodeMessage(msg, out)) return errors::Fail(err);
    out += "}";
  } else if (auto err = EncodeMessage(msg, out)) {
    return errors::Fail(err);
  }
  // Indentation is done last, over the finished text, so the encoders can write compact JSON
  // without knowing their depth.
  if (!indent_.empty()) return Reindent(out, indent_);
  return out;
}

errors::Error Encoder::BeginAnyContent(const pb::Message& msg, std::string& out) const {
  std::string name = LodexName(*msg.GetDescriptor());
  // Unlike Marshal, an unnamed message gets its type URL, because a reader of an Any could not
  // tell the type otherwise: pkg.Msg gives "/pkg.Msg".
  if (lodex_name_as_type_url_ || name.empty()) name = "/" + msg.GetDescriptor()->full_name();
  out += "{\"type\":\"" + name + "\",\"value\":";
  if (auto err = EncodeMessage(msg, out)) return err;
  out += "}";
  return errors::Error();
}

// Returns a pointer into the encoder tables, or null for the default writer. Map nodes do not move
// when others are added, so a plan can hold on to it.
const FieldEncoder* Encoder::FieldEncoderFor(const FD& f) const {
  const std::string& enc = f.options().GetExtension(lodex::encoding);
  if (!enc.empty()) {
    // A name with no registered encoder is not an error: the lookup goes on to the scalar option.
    if (auto it = field_encoders_->find(enc); it != field_encoders_->end()) return &it->second;
  }
  const std::string& scalar = f.options().GetExtension(halvoro_proto::scalar);
  if (!scalar.empty()) {
    // Without the LegacyDec custom type the field is written by its plain protobuf type, so a
    // string goes out as stored.
    if (scalar == "halvoro.Dec" && f.options().GetExtension(halvoro_proto::customtype) != "LegacyDec") return nullptr;
    if (auto it = scalar_encoders_->find(scalar); it != scalar_encoders_->end()) return &it->second;
  }
  return nullptr;
}

// Writes one value: element index of a repeated field, or the field itself, in which case index is
// ignored and callers pass -1. With with_field false, enums stay numbers whatever the option says.
errors::Error Encoder::EncodeSingular(const FieldValue& v, int index, std::string& out, bool with_field) const {
  const pb::Reflection* r = v.Msg->GetReflection();
  const FD* f = v.Field;
  const bool rep = f->is_repeated();
  switch (f->cpp_type()) {
    case FD::CPPTYPE_BOOL:
      out += (rep ? r->GetRepeatedBool(*v.Msg, f, index) : r->GetBool(*v.Msg, f)) ? "true" : "false";
      return errors::Error();
    case FD::CPPTYPE_INT32:
      out += std::to_string(rep ? r->GetRepeatedInt32(*v.Msg, f, index) : r->GetInt32(*v.Msg, f));
      return errors::Error();
    case FD::CPPTYPE_UINT32:
      out += std::to_string(rep ? r->GetRepeatedUInt32(*v.Msg, f, index) : r->GetUInt32(*v.Msg, f));
      return errors::Error();
    case FD::CPPTYPE_INT64:
      out += "\"" + std::to_string(rep ? r->GetRepeatedInt64(*v.Msg, f, index) : r->GetInt64(*v.Msg, f)) + "\"";
      return errors::Error();
    case FD::CPPTYPE_UINT64:
      out += "\"" + std::to_string(rep ? r->GetRepeatedUInt64(*v.Msg, f, index) : r->GetUInt64(*v.Msg, f)) + "\"";
      return errors::Error();
    case FD::CPPTYPE_ENUM: {
      const int n = rep ? r->GetRepeatedEnumValue(*v.Msg, f, index) : r->GetEnumValue(*v.Msg, f);
      // A number the enum does not define has no descriptor, so it is written as a number even
      // when names are wanted.
      const pb::EnumValueDescriptor* ev = f->enum_type()->FindValueByNumber(n);
      if (with_field && enums_as_string_ && ev != nullptr) {
        AppendJSONString(ev->name(), out);
      } else {
        out += std::to_string(n);
      }
      return errors::Error();
    }
    case FD::CPPTYPE_STRING: {
      const std::string s = rep ? r->GetRepeatedString(*v.Msg, f, index) : r->GetString(*v.Msg, f);
      if (f->type() == FD::TYPE_BYTES) {
        out.push_back('"');
        core::AppendBase64(out, s);
        out.push_back('"');
      } else {
        AppendJSONString(s, out);
      }
      return errors::Error();
    }
    case FD::CPPTYPE_MESSAGE:
      return EncodeMessage(rep ? r->GetRepeatedMessage(*v.Msg, f, index) : r->GetMessage(*v.Msg, f), out);
    case FD::CPPTYPE_FLOAT:
    case FD::CPPTYPE_DOUBLE:
      // Floating-point fields are refused, not formatted, so a set one makes the whole message
      // fail unless a named encoder handles it.
      return errors::Newf("unknown type {}", TypeOf(*f));
  }
  return errors::Newf("unknown type {}", TypeOf(*f));
}

errors::Error Encoder::EncodeList(const FieldValue& v, std::string& out, bool with_field) const {
  const int n = v.Msg->GetReflection()->FieldSize(*v.Msg, v.Field);
  // An empty list is null. Callers that need [] must test for it themselves, as NullSliceAsEmpty
  // and ThresholdString do.
  if (n == 0) {
    out += "null";
    return errors::Error();
  }
  out.push_back('[');
  for (int i = 0; i < n; ++i) {
    if (i) out.push_back(',');
    if (auto err = EncodeSingular(v, i, out, with_field)) return err;
  }
  out.push_back(']');
  return errors::Error();
}

std::shared_ptr<const Encoder::Plan> Encoder::PlanFor(const pb::Descriptor& d) const {
  {
    // Lookups share the lock, and the plan is then built without holding it, so two threads may
    // build the same plan at once.
    std::shared_lock lock(plans_->mu);
    if (auto it = plans_->map.find(&d); it != plans_->map.end()) return it->second;
  }
  auto plan = std::make_shared<Plan>();
  plan->fields.reserve(static_cast<size_t>(d.field_count()));
  for (int i = 0; i < d.field_count(); ++i) {
    const FD* f = d.field(i);
    // Initialised by position, so the order must match the members of PlanEntry. The two empty
    // places are sort_key and oneof_type, filled in below. containing_oneof also returns the
    // synthetic one-of of a proto3 optional field, so such fields fall under the one-of rules too.
    PlanEntry e{f, f->options().GetExtension(lodex::field_name), {}, f->containing_oneof(), {},
                f->options().GetExtension(lodex::dont_omitempty), FieldEncoderFor(*f)};
    if (e.key.empty()) e.key = f->name();
    if (e.oneof != nullptr) {
      e.oneof_type = f->options().GetExtension(lodex::oneof_name);
      if (e.oneof_type.empty()) {
        // Every member is checked before anything is written, set or not.
        plan->err = errors::Newf("field {} within a oneof must have the lodex.oneof_type_name option set", f->name());
        // The plan is still cached with its error, so later messages of this type fail at once
        // without building it again.
        break;
      }
      // Members of a one-of sort under the key of the one-of, because that is the key the object
      // shows.
      e.sort_key = OneofKey(e.oneof->name());
    } else {
      e.sort_key = e.key;
    }
    plan->fields.push_back(std::move(e));
  }
  if (!do_not_sort_fields_) {
    // Members of one one-of have equal sort keys, and the stable sort keeps them in declaration
    // order. That fixes which of them comes first when EncodeMessage writes an unset one-of.
    std::stable_sort(plan->fields.begin(), plan->fields.end(),
                     [](const PlanEntry& a, const PlanEntry& b) { return a.sort_key < b.sort_key; });
  }
  std::unique_lock lock(plans_->mu);
  // If another thread stored a plan in the meantime, emplace leaves it in place and both threads
  // return that one.
  return plans_->map.emplace(&d, std::move(plan)).first->second;
}

errors::Error Encoder::EncodeFieldValue(const FieldValue& v, const FieldEncoder* enc, std::string& out) const {
  // A named encoder comes before the map and list handling, so it receives the whole field and
  // must check the field's shape itself.
  if (enc != nullptr) return (*enc)(*this, v, out);
  if (v.Field->is_map()) {
    if (!marshal_mappings_) return errors::New("maps are not supported");
    const pb::Reflection* r = v.Msg->GetReflection();
    const int n = r->FieldSize(*v.Msg, v.Field);
    if (n == 0) {
      out += "null";
      return errors::Error();
    }
    // Entries by key text in byte order; values by the plain writer.
    std::map<std::string, std::string> entries;
    const FD* kf = v.Field->message_type()->map_key();
    const FD* vf = v.Field->message_type()->map_value();
    for (int i = 0; i < n; ++i) {
      const pb::Message& entry = r->GetRepeatedMessage(*v.Msg, v.Field, i);
      std::string key;
      std::string value;
      if (kf->cpp_type() == FD::CPPTYPE_STRING) {
        key = entry.GetReflection()->GetString(entry, kf);
      } else {
        std::string k;
        if (auto err = EncodeSingular({&entry, kf}, -1, k, false)) return err;
        // 64-bit keys arrive with quotes, which are removed here because AppendJSONString adds
        // them again later: "7" becomes 7 and is then written as "7". Bool and 32-bit keys have
        // none to remove.
        key = k.size() >= 2 && k.front() == '"' ? k.substr(1, k.size() - 2) : k;
      }
      if (auto err = EncodeSingular({&entry, vf}, -1, value, false)) return err;
      if ((vf->cpp_type() == FD::CPPTYPE_INT64 || vf->cpp_type() == FD::CPPTYPE_UINT64) && value.size() >= 2) {
        value = value.substr(1, value.size() - 2);  // plain numbers
      }
      // Number keys are ordered as text too, so 10 comes before 9.
      entries[key] = value;
    }
    out.push_back('{');
    bool first = true;
    for (const auto& [k, val] : entries) {
      if (!first) out.push_back(',');
      first = false;
      AppendJSONString(k, out);
      out.push_back(':');
      out += val;
    }
    out.push_back('}');
    return errors::Error();
  }
  if (v.Field->is_repeated()) return EncodeList(v, out, true);
  return EncodeSingular(v, -1, out, true);
}

errors::Error Encoder::EncodeMessage(const pb::Message& msg, std::string& out) const {
  const pb::Descriptor* d = msg.GetDescriptor();
  // Lookup by full name is done on each call, ahead of the options, so even a nested Timestamp
  // reaches its own encoder.
  if (auto it = type_encoders_->find(d->full_name()); it != type_encoders_->end()) return it->second(*this, msg, out);
  const std::string& menc = d->options().GetExtension(lodex::message_encoding);
  if (!menc.empty()) {
    if (auto it = message_encoders_->find(menc); it != message_encoders_->end()) return it->second(*this, msg, out);
  }
  // The local pointer keeps the plan alive if the cache is emptied, and the views in
  // oneofs_written point into its strings.
  auto plan = PlanFor(*d);
  // Checked before the brace is written, so a one-of without its option fails even if none of its
  // members is set.
  if (plan->err) return plan->err;
  const auto& fields = plan->fields;
  const pb::Reflection* r = msg.GetReflection();
  std::vector<std::string_view> oneofs_written;  // one-of keys written as null
  bool first = true;
  out.push_back('{');
  auto comma = [&] {
    if (!first) out.push_back(',');
    first = false;
  };
  for (const auto& e : fields) {
    const FD* f = e.field;
    // A proto3 field without presence counts as unset at its default value, so a plain 0 or empty
    // string is left out unless dont_omitempty is set.
    const bool set = f->is_repeated() ? r->FieldSize(msg, f) > 0 : r->HasField(msg, f);
    if (!set) {
      // True when no member of the one-of is set. A synthetic one-of has a single field, so that
      // field is asked directly.
      if (e.oneof != nullptr && !(e.oneof->is_synthetic() ? r->HasField(msg, e.oneof->field(0)) : r->HasOneof(msg, e.oneof))) {
        // The loop comes here for each member of the unset one-of, but its key may appear just
        // once.
        if (std::find(oneofs_written.begin(), oneofs_written.end(), e.sort_key) == oneofs_written.end()) {
          oneofs_written.push_back(e.sort_key);
          comma();
          AppendJSONString(e.sort_key, out);
          out.push_back(':');
          // The first member in plan order decides: if it has a named encoder, that one writes the
          // value in place of null.
          if (const FieldEncoder* enc = e.encoder) {
            if (auto err = (*enc)(*this, {&msg, f}, out)) return err;
          } else {
            out += "null";
          }
        }
        continue;
      }
      // Also drops the unset members of a one-of in which another member is set. With
      // dont_omitempty the field goes on and is written with its default, such as "0" for a uint64
      // or null for an empty list.
      if (!e.dont_omitempty) continue;
      // An unset message has no content to show, so asking to keep it is an error and not a null.
      if (f->cpp_type() == FD::CPPTYPE_MESSAGE && !f->is_repeated()) {
        return errors::Newf("not supported: dont_omit_empty=true on invalid (nil?) message field: {}", e.key);
      }
    }
    comma();
    if (e.oneof != nullptr && set) {
      AppendJSONString(e.sort_key, out);
      // A set member is nested under the one-of key with its type name. For key Sum, type T and
      // field a, the text is "Sum":{"type":"T","value":{"a":1}}, and the two braces after the
      // value close value and wrapper.
      out += ":{\"type\":\"" + e.oneof_type + "\",\"value\":{";
      AppendJSONString(e.key, out);
      out.push_back(':');
      if (auto err = EncodeFieldValue({&msg, f}, e.encoder, out)) return err;
      out += "}}";
      continue;
    }
    AppendJSONString(e.key, out);
    out.push_back(':');
    if (auto err = EncodeFieldValue({&msg, f}, e.encoder, out)) return err;
  }
  out.push_back('}');
  return errors::Error();
}

}  // namespace framework::x::tx::signing::lodexjson
