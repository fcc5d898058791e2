// The scalar key codecs: unsigned and signed integers, strings, byte strings
// and booleans. Their byte forms sort as their values do:
//   uintN   N/8 bytes big-endian, in both positions
//   intN    N/8 bytes big-endian two's complement with the top bit inverted
//   string  the bytes; non-terminal: the bytes then 0x00 (no 0x00 inside)
//   bytes   the bytes; non-terminal: one length byte (at most 255), the bytes
//   bool    0x01 or 0x00
// Integers read and write their JSON as a JSON string of the decimal text;
// strings as a JSON string; byte strings as a JSON string of padded base64;
// booleans as true or false. Decoded strings own their bytes.
#ifndef COLLECTIONS_CODEC_KEYS_H_
#define COLLECTIONS_CODEC_KEYS_H_

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "collections/codec/codec.h"

namespace collections::codec {

// The byte that ends a non-terminal string.
inline constexpr char StringDelimiter = '\0';
// The longest byte string allowed in non-terminal position.
inline constexpr size_t MaxBytesKeyNonTerminalSize = bytes_key::kMaxNonTerminalSize;

namespace detail {

// Reads the JSON string of an integer key (null reads as the empty text) and
// parses its decimal text within T's range. Unsigned types take digits only;
// signed types an optional leading sign. Parser errors do not wrap
// ErrEncoding.
template <typename T>
errors::Result<T> ParseIntegerJSON(std::string_view json) {
  auto text = framework::core::ReadJSONString(json);
  if (!text) return errors::Fail(text.error());
  std::string s = text->value_or(std::string());
  std::string_view digits = s;
  const char* fn = std::is_signed_v<T> ? "ParseInt" : "ParseUint";
  if constexpr (std::is_signed_v<T>) {
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (!digits.empty() && digits[0] == '-' && s[0] == '+') digits = std::string_view();  // "+-1"
  }
  T v{};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 10);
  if (digits.empty() || ec == std::errc::invalid_argument || end != digits.data() + digits.size()) {
    return errors::Fail(errors::Newf("strconv.{}: parsing {}: invalid syntax", fn, framework::core::QuoteJSONString(s)));
  }
  if (ec == std::errc::result_out_of_range) {
    return errors::Fail(
        errors::Newf("strconv.{}: parsing {}: value out of range", fn, framework::core::QuoteJSONString(s)));
  }
  return v;
}

}  // namespace detail

// The key codec of one integer type T (or an enumeration over one).
template <typename T>
class IntegerKeyCodec final : public NameableKeyCodec<T> {
  using U = std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>::type;
  using Bits = std::make_unsigned_t<U>;
  static constexpr size_t kWidth = sizeof(U);
  static_assert(kWidth == 2 || kWidth == 4 || kWidth == 8, "integer keys are 16, 32 or 64 bits");
  static_assert(std::is_unsigned_v<U> || kWidth != 2, "there is no 16-bit signed key");

 public:
  errors::Result<std::pair<size_t, T>> Decode(BytesView b) const override {
    if (b.size() < kWidth) return errors::Fail(ShortBuffer(b.size()));
    Bits bits = 0;
    for (size_t i = 0; i < kWidth; ++i) bits = static_cast<Bits>((bits << 8) | static_cast<unsigned char>(b[i]));
    if constexpr (std::is_signed_v<U>) bits ^= Bits(1) << (kWidth * 8 - 1);
    return std::pair<size_t, T>(kWidth, static_cast<T>(static_cast<U>(bits)));
  }
  errors::Result<T> DecodeJSON(std::string_view json) const override {
    auto v = detail::ParseIntegerJSON<U>(json);
    if (!v) return errors::Fail(v.error());
    return static_cast<T>(*v);
  }
  errors::Result<std::pair<size_t, T>> DecodeNonTerminal(BytesView b) const override { return Decode(b); }
  errors::Result<size_t> Encode(std::span<char> buf, const T& key) const override {
    if (buf.size() < kWidth) return errors::Fail(bytes_key::ShortBuffer(kWidth, buf.size()));
    Bits bits = static_cast<Bits>(static_cast<U>(key));
    if constexpr (std::is_signed_v<U>) bits ^= Bits(1) << (kWidth * 8 - 1);
    for (size_t i = 0; i < kWidth; ++i) buf[i] = static_cast<char>((bits >> (8 * (kWidth - 1 - i))) & 0xFF);
    return kWidth;
  }
  errors::Result<std::string> EncodeJSON(const T& key) const override { return "\"" + Stringify(key) + "\""; }
  errors::Result<size_t> EncodeNonTerminal(std::span<char> buf, const T& key) const override {
    return Encode(buf, key);
  }
  std::string KeyType() const override {
    return std::string(std::is_signed_v<U> ? "int" : "uint") + std::to_string(kWidth * 8);
  }
  size_t Size(const T&) const override { return kWidth; }
  size_t SizeNonTerminal(const T&) const override { return kWidth; }
  std::string Stringify(const T& key) const override { return std::to_string(static_cast<U>(key)); }

 private:
  static errors::Error ShortBuffer(size_t got) {
    if constexpr (std::is_unsigned_v<U>) {
      if constexpr (kWidth == 2) return EncodingErrorf("invalid buffer size, wanted at least 2");
      if constexpr (kWidth == 4) return EncodingErrorf("expected buffer of size 4");
      if constexpr (kWidth == 8) return EncodingErrorf("wanted at least 8, got: {}", got);
    } else {
      return EncodingErrorf("invalid buffer size, wanted: {}", kWidth);
    }
  }
};

template <typename T = uint16_t>
IntegerKeyCodec<T> NewUint16Key() { return {}; }
template <typename T = uint32_t>
IntegerKeyCodec<T> NewUint32Key() { return {}; }
template <typename T = uint64_t>
IntegerKeyCodec<T> NewUint64Key() { return {}; }
template <typename T = int32_t>
IntegerKeyCodec<T> NewInt32Key() { return {}; }
template <typename T = int64_t>
IntegerKeyCodec<T> NewInt64Key() { return {}; }

// Texts. No check of the text encoding in either direction.
class StringKeyCodec final : public NameableKeyCodec<std::string> {
 public:
  errors::Result<std::pair<size_t, std::string>> Decode(BytesView b) const override;
  errors::Result<std::string> DecodeJSON(std::string_view json) const override;
  errors::Result<std::pair<size_t, std::string>> DecodeNonTerminal(BytesView b) const override;
  errors::Result<size_t> Encode(std::span<char> buf, const std::string& key) const override {
    return bytes_key::Encode(buf, key);
  }
  errors::Result<std::string> EncodeJSON(const std::string& key) const override;
  errors::Result<size_t> EncodeNonTerminal(std::span<char> buf, const std::string& key) const override;
  std::string KeyType() const override { return "string"; }
  size_t Size(const std::string& key) const override { return key.size(); }
  size_t SizeNonTerminal(const std::string& key) const override { return key.size() + 1; }
  std::string Stringify(const std::string& key) const override { return key; }
};
inline StringKeyCodec NewStringKeyCodec() { return {}; }

// Byte strings. A part that was never set writes its JSON as null.
class BytesKeyCodec final : public NameableKeyCodec<Bytes>, public HasSchemaCodec<Bytes> {
 public:
  // Byte strings are schema byte strings (Bytes is a std::string, which the
  // fallback would take for text).
  errors::Result<::collections::codec::SchemaCodec<Bytes>> SchemaCodec() const override {
    return ::collections::codec::SchemaCodec<Bytes>{
        {schema::Field{"", schema::BytesKind}},
        [](const Bytes& b) -> errors::Result<schema::Value> { return schema::Value(schema::ByteString{b}); },
        [](const schema::Value& v) -> errors::Result<Bytes> {
          if (const auto* b = v.Get<schema::ByteString>()) return b->bytes;
          return errors::Fail(errors::Newf("expected type []byte, got {}", v.TypeName()));
        }};
  }
  errors::Result<std::pair<size_t, Bytes>> Decode(BytesView b) const override {
    return std::pair<size_t, Bytes>(b.size(), Bytes(b));
  }
  errors::Result<Bytes> DecodeJSON(std::string_view json) const override;
  errors::Result<std::pair<size_t, Bytes>> DecodeNonTerminal(BytesView b) const override {
    return bytes_key::DecodeNonTerminal(b);
  }
  errors::Result<size_t> Encode(std::span<char> buf, const Bytes& k) const override { return bytes_key::Encode(buf, k); }
  errors::Result<std::string> EncodeJSON(const Bytes& k) const override;
  errors::Result<std::string> EncodeJSONAbsent() const override { return std::string("null"); }
  errors::Result<size_t> EncodeNonTerminal(std::span<char> buf, const Bytes& k) const override {
    return bytes_key::EncodeNonTerminal(buf, k);
  }
  std::string KeyType() const override { return "bytes"; }
  size_t Size(const Bytes& k) const override { return k.size(); }
  size_t SizeNonTerminal(const Bytes& k) const override { return k.size() + 1; }
  std::string Stringify(const Bytes& k) const override { return "hexBytes:" + framework::core::HexLower(k); }
};
inline BytesKeyCodec NewBytesKey() { return {}; }

class BoolKeyCodec final : public NameableKeyCodec<bool> {
 public:
  errors::Result<std::pair<size_t, bool>> Decode(BytesView b) const override;
  errors::Result<bool> DecodeJSON(std::string_view json) const override;
  errors::Result<std::pair<size_t, bool>> DecodeNonTerminal(BytesView b) const override { return Decode(b); }
  errors::Result<size_t> Encode(std::span<char> buf, const bool& key) const override;
  errors::Result<std::string> EncodeJSON(const bool& key) const override {
    return std::string(key ? "true" : "false");
  }
  errors::Result<size_t> EncodeNonTerminal(std::span<char> buf, const bool& key) const override {
    return Encode(buf, key);
  }
  std::string KeyType() const override { return "bool"; }
  size_t Size(const bool&) const override { return 1; }
  size_t SizeNonTerminal(const bool&) const override { return 1; }
  std::string Stringify(const bool& key) const override { return key ? "true" : "false"; }
};
inline BoolKeyCodec NewBoolKey() { return {}; }

}  // namespace collections::codec

#endif  // COLLECTIONS_CODEC_KEYS_H_
