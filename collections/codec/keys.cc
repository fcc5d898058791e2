/*
 * Converts string, byte string and bool keys between their values, their byte forms and JSON text,
 * keeping no state. The binary decoders return the count of bytes they consumed along with the
 * value, so a caller can go on to the next part of a joined key. A string in last position takes
 * all the remaining bytes; elsewhere it ends at a delimiter that it must not contain.
 */
#include "collections/codec/keys.h"

#include <algorithm>
#include <cstring>

#include "framework/core/base64.h"
#include "framework/codec/json_value.h"

namespace collections::codec {

errors::Result<std::pair<size_t, std::string>> StringKeyCodec::Decode(BytesView b) const {
  return std::pair<size_t, std::string>(b.size(), std::string(b));
}

errors::Result<std::string> StringKeyCodec::DecodeJSON(std::string_view json) const {
  return string_key::DecodeJSON(json);
}

errors::Result<std::pair<size_t, std::string>> StringKeyCodec::DecodeNonTerminal(BytesView b) const {
  // The first delimiter ends the string: 61 62 00 01 gives at = 2 and returns 3 with "ab", so the
  // next part starts at 01.
  size_t at = b.find(StringDelimiter);
  if (at == BytesView::npos) {
    return errors::Fail(EncodingErrorf("not a valid non terminal buffer, no instances of the string delimiter {} found",
                                       StringDelimiter));
  }
  return std::pair<size_t, std::string>(at + 1, std::string(b.substr(0, at)));
}

errors::Result<std::string> StringKeyCodec::EncodeJSON(const std::string& key) const {
  return string_key::EncodeJSON(key);
}

errors::Result<size_t> StringKeyCodec::EncodeNonTerminal(std::span<char> buf, const std::string& key) const {
  // A delimiter inside the key would make DecodeNonTerminal stop early and leave the rest to the
  // next part. Both checks run before the copy, so a refused key leaves buf unwritten.
  if (key.find(StringDelimiter) != std::string::npos) {
    return errors::Fail(EncodingErrorf(
        "string is not allowed to have the string delimiter ({}) in non terminal encodings of strings",
        StringDelimiter));
  }
  if (buf.size() < key.size() + 1) return errors::Fail(bytes_key::ShortBufferError(key.size() + 1, buf.size()));
  bytes_key::CopyKeyBytes(buf.data(), key.data(), key.size());
  buf[key.size()] = StringDelimiter;
  return key.size() + 1;
}

errors::Result<Bytes> BytesKeyCodec::DecodeJSON(std::string_view json) const {
  auto text = framework::core::ReadJSONString(json);
  if (!text) return errors::Fail(text.error());
  if (!*text) return Bytes();  // null
  // Canonical texts only: a key has one JSON form.
  return framework::core::Base64Decode(**text, {.canonical = true});
}

errors::Result<std::string> BytesKeyCodec::EncodeJSON(const Bytes& k) const {
  // Base64 text has no quote or backslash, so it needs no JSON escaping.
  std::string out = "\"";
  framework::core::AppendBase64(out, k);
  out += '"';
  return out;
}

errors::Result<std::pair<size_t, bool>> BoolKeyCodec::Decode(BytesView b) const {
  if (b.empty()) return errors::Fail(EncodingErrorf("wanted size to be at least 1"));
  // Where char is signed, 0xff would be -1 and pass the v > 1 test; the cast makes it 255, which
  // is refused.
  auto v = static_cast<unsigned char>(b[0]);
  if (v > 1) return errors::Fail(EncodingErrorf("invalid bool value: {}", v));
  return std::pair<size_t, bool>(1, v == 1);
}

errors::Result<bool> BoolKeyCodec::DecodeJSON(std::string_view json) const {
  auto v = framework::codec::ParseJSON(json);
  if (!v) return errors::Fail(v.error());
  if (v->kind == framework::codec::JSONValue::Kind::kNull) return false;
  if (v->kind != framework::codec::JSONValue::Kind::kBool) {
    return errors::Fail(errors::Newf("json: cannot unmarshal {} into a bool", v->raw));
  }
  return v->boolean;
}

errors::Result<size_t> BoolKeyCodec::Encode(std::span<char> buf, const bool& key) const {
  if (buf.empty()) return errors::Fail(bytes_key::ShortBuffer(1, 0));
  buf[0] = key ? '\x01' : '\x00';
  return 1;
}

}  // namespace collections::codec
