// The key and value codecs that the core types give typed collections, and
// the sortable time text. Their byte forms are part of the state layout:
// changing one changes the keys and values on disk and the app hash.
//
//   AccAddressKey             account addresses: raw bytes as the last key
//                             part, one length byte then the bytes otherwise
//   LengthPrefixedAddressKey  an address key that writes the length byte in
//                             both positions
//   IntValue                  Int values as decimal text
//   TimeKey                   times as the 29-byte sortable text
//                             "2006-01-02T15:04:05.000000000" (UTC), so byte
//                             order is time order for years 0 to 9999
#ifndef FRAMEWORK_TYPES_COLLECTIONS_H_
#define FRAMEWORK_TYPES_COLLECTIONS_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "collections/codec/codec.h"
#include "framework/core/logger.h"
#include "framework/math/int.h"
#include "framework/types/address.h"
#include "framework/types/time.h"

namespace framework::types {

namespace ccodec = ::collections::codec;

// The length of the sortable time text.
inline constexpr size_t kTimeSize = 29;

// The address key codec of one address kind.
template <typename T>
class GenericAddressKey final : public ccodec::KeyCodec<T> {
 public:
  using StringDecoder = errors::Result<T> (*)(std::string_view);
  constexpr GenericAddressKey(StringDecoder decoder, std::string_view key_type)
      : string_decoder_(decoder), key_type_(key_type) {}

  errors::Result<std::pair<size_t, T>> Decode(core::BytesView b) const override {
    return std::pair<size_t, T>(b.size(), T(core::Bytes(b)));
  }
  errors::Result<T> DecodeJSON(std::string_view json) const override {
    auto text = ccodec::string_key::DecodeJSON(json);
    if (!text) return errors::Fail(text.error());
    return string_decoder_(*text);
  }
  errors::Result<std::pair<size_t, T>> DecodeNonTerminal(core::BytesView b) const override {
    auto r = ccodec::bytes_key::DecodeNonTerminal(b);
    if (!r) return errors::Fail(r.error());
    return std::pair<size_t, T>(r->first, T(std::move(r->second)));
  }
  errors::Result<size_t> Encode(std::span<char> buf, const T& key) const override {
    return ccodec::bytes_key::Encode(buf, key.Bytes());
  }
  errors::Result<std::string> EncodeJSON(const T& key) const override {
    return ccodec::string_key::EncodeJSON(key.String());
  }
  errors::Result<size_t> EncodeNonTerminal(std::span<char> buf, const T& key) const override {
    return ccodec::bytes_key::EncodeNonTerminal(buf, key.Bytes());
  }
  std::string KeyType() const override { return std::string(key_type_); }
  size_t Size(const T& key) const override { return key.Bytes().size(); }
  size_t SizeNonTerminal(const T& key) const override { return key.Bytes().size() + 1; }
  std::string Stringify(const T& key) const override { return key.String(); }

 private:
  StringDecoder string_decoder_;
  std::string_view key_type_;
};

// The key codec of AccAddress, key type "sdk.AccAddress".
extern const GenericAddressKey<AccAddress> AccAddressKey;

// Wraps an address key codec so that the key carries its length byte even as
// the last part of a key. Holds a reference: the wrapped codec must outlive it.
template <typename T>
class LengthPrefixedAddressKeyCodec final : public ccodec::KeyCodec<T> {
 public:
  explicit constexpr LengthPrefixedAddressKeyCodec(const ccodec::KeyCodec<T>& inner) : inner_(&inner) {}

  errors::Result<std::pair<size_t, T>> Decode(core::BytesView b) const override { return inner_->DecodeNonTerminal(b); }
  errors::Result<T> DecodeJSON(std::string_view json) const override { return inner_->DecodeJSON(json); }
  errors::Result<std::pair<size_t, T>> DecodeNonTerminal(core::BytesView b) const override {
    return inner_->DecodeNonTerminal(b);
  }
  errors::Result<size_t> Encode(std::span<char> buf, const T& key) const override {
    return inner_->EncodeNonTerminal(buf, key);
  }
  errors::Result<std::string> EncodeJSON(const T& key) const override { return inner_->EncodeJSON(key); }
  errors::Result<size_t> EncodeNonTerminal(std::span<char> buf, const T& key) const override {
    return inner_->EncodeNonTerminal(buf, key);
  }
  std::string KeyType() const override { return "index_key/" + inner_->KeyType(); }
  size_t Size(const T& key) const override { return inner_->SizeNonTerminal(key); }
  size_t SizeNonTerminal(const T& key) const override { return inner_->SizeNonTerminal(key); }
  std::string Stringify(const T& key) const override { return inner_->Stringify(key); }

 private:
  const ccodec::KeyCodec<T>* inner_;
};

template <typename T>
LengthPrefixedAddressKeyCodec<T> LengthPrefixedAddressKey(const ccodec::KeyCodec<T>& inner) {
  return LengthPrefixedAddressKeyCodec<T>(inner);
}

// The value codec of Int, value type "math.Int". A nil Int encodes as "0";
// empty bytes decode to a nil Int without error.
class IntValueCodec final : public ccodec::ValueCodec<math::Int>, public ccodec::HasEncodeTo<math::Int> {
 public:
  errors::Result<math::Int> Decode(core::BytesView b) const override;
  errors::Result<math::Int> DecodeJSON(std::string_view json) const override;
  errors::Result<core::Bytes> Encode(const math::Int& v) const override { return v.Marshal(); }
  std::optional<size_t> EncodeTo(std::span<char> buf, const math::Int& v) const override {
    const size_t n = v.MarshalInto(buf);
    return n == 0 ? std::nullopt : std::optional<size_t>(n);
  }
  errors::Result<std::string> EncodeJSON(const math::Int& v) const override { return v.MarshalJSON(); }
  std::string Stringify(const math::Int& v) const override { return v.String(); }
  std::string ValueType() const override { return "math.Int"; }
};
extern const IntValueCodec IntValue;

// The key codec of times, key type "sdk/time.Time"; 29 bytes in both
// positions, no length prefix.
class TimeKeyCodec final : public ccodec::KeyCodec<Time> {
 public:
  // The buffer must be exactly kTimeSize bytes: "invalid time buffer size".
  errors::Result<std::pair<size_t, Time>> Decode(core::BytesView b) const override;
  // RFC 3339 JSON string; null gives the zero time.
  errors::Result<Time> DecodeJSON(std::string_view json) const override;
  // At least kTimeSize bytes: "invalid time buffer size, wanted: 29 at least,
  // got: N"; reads the first kTimeSize.
  errors::Result<std::pair<size_t, Time>> DecodeNonTerminal(core::BytesView b) const override;
  // Writes as much of the text as fits and reports the count.
  errors::Result<size_t> Encode(std::span<char> buf, const Time& t) const override;
  errors::Result<std::string> EncodeJSON(const Time& t) const override;
  errors::Result<size_t> EncodeNonTerminal(std::span<char> buf, const Time& t) const override { return Encode(buf, t); }
  std::string KeyType() const override { return "sdk/time.Time"; }
  size_t Size(const Time&) const override { return kTimeSize; }
  size_t SizeNonTerminal(const Time&) const override { return kTimeSize; }
  std::string Stringify(const Time& t) const override { return t.String(); }
};
extern const TimeKeyCodec TimeKey;

// The sortable time text of the time's UTC instant.
std::string FormatTimeString(const Time& t);

// A time given as a value: the same instant in UTC.
Time ParseTime(const Time& t);
// Text (or bytes) exactly in the sortable layout, read as UTC; the parser's
// error otherwise.
errors::Result<Time> ParseTime(std::string_view text);

// The `length` bytes of `key` from `start` and the index of the last of them
// (start + length - 1). A shorter key is a broken invariant: panics with
// "expected key of length at least N, got M".
std::pair<core::BytesView, int64_t> ParseLengthPrefixedBytes(core::BytesView key, size_t start, size_t length);

// Runs `op`; when it fails, logs the error's text at error level.
void LogDeferred(core::Logger& logger, const std::function<errors::Error()>& op);

}  // namespace framework::types

#endif  // FRAMEWORK_TYPES_COLLECTIONS_H_
