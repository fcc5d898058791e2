// Key and value codecs of typed collections: how keys and values become the
// bytes of a store.
//
// Header-only until the collections library lands; the core types implement
// these interfaces for their own keys and values.
//
// Key codecs have two forms. The terminal form is used when the key is the
// last part of a composite key; the non-terminal form for every other part,
// and must let the reader find its own end. Encode writes into a buffer sized
// by Size (or SizeNonTerminal) and reports the bytes written; a smaller
// buffer is an error. Decode reports the bytes read and the key.
#ifndef COLLECTIONS_CODEC_CODEC_H_
#define COLLECTIONS_CODEC_CODEC_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "framework/core/bytes.h"
#include "framework/core/json.h"
#include "framework/errors/result.h"

namespace collections::codec {

namespace errors = framework::errors;
using framework::core::Bytes;
using framework::core::BytesView;

// "collections: encoding error"
inline const errors::Error ErrEncoding = errors::New("collections: encoding error");

template <typename K>
class KeyCodec {
 public:
  virtual ~KeyCodec() = default;
  virtual errors::Result<std::pair<size_t, K>> Decode(BytesView buffer) const = 0;
  virtual errors::Result<K> DecodeJSON(std::string_view json) const = 0;
  virtual errors::Result<std::pair<size_t, K>> DecodeNonTerminal(BytesView buffer) const = 0;
  virtual errors::Result<size_t> Encode(std::span<char> buffer, const K& key) const = 0;
  virtual errors::Result<std::string> EncodeJSON(const K& key) const = 0;
  virtual errors::Result<size_t> EncodeNonTerminal(std::span<char> buffer, const K& key) const = 0;
  virtual std::string KeyType() const = 0;
  virtual size_t Size(const K& key) const = 0;
  virtual size_t SizeNonTerminal(const K& key) const = 0;
  virtual std::string Stringify(const K& key) const = 0;
};

template <typename V>
class ValueCodec {
 public:
  virtual ~ValueCodec() = default;
  virtual errors::Result<V> Decode(BytesView bytes) const = 0;
  virtual errors::Result<V> DecodeJSON(std::string_view json) const = 0;
  virtual errors::Result<Bytes> Encode(const V& value) const = 0;
  virtual errors::Result<std::string> EncodeJSON(const V& value) const = 0;
  virtual std::string Stringify(const V& value) const = 0;
  virtual std::string ValueType() const = 0;
};

// Encodes a key into a fresh buffer of exactly its size.
template <typename K>
errors::Result<Bytes> EncodeKey(const KeyCodec<K>& c, const K& key) {
  Bytes out(c.Size(key), '\0');
  auto n = c.Encode(std::span<char>(out.data(), out.size()), key);
  if (!n) return errors::Fail(n.error());
  out.resize(*n);
  return out;
}

template <typename K>
errors::Result<Bytes> EncodeKeyNonTerminal(const KeyCodec<K>& c, const K& key) {
  Bytes out(c.SizeNonTerminal(key), '\0');
  auto n = c.EncodeNonTerminal(std::span<char>(out.data(), out.size()), key);
  if (!n) return errors::Fail(n.error());
  out.resize(*n);
  return out;
}

// The byte-string helpers of the bytes key, shared by keys that are byte
// strings underneath (addresses).
namespace bytes_key {

inline constexpr size_t kMaxNonTerminalSize = 255;

inline errors::Error ShortBuffer(size_t want, size_t got) {
  return errors::Newf("collections: buffer too small, want: {}, got: {}", want, got);
}

inline errors::Result<size_t> Encode(std::span<char> buf, BytesView key) {
  if (buf.size() < key.size()) return errors::Fail(ShortBuffer(key.size(), buf.size()));
  std::copy(key.begin(), key.end(), buf.begin());
  return key.size();
}

inline errors::Result<size_t> EncodeNonTerminal(std::span<char> buf, BytesView key) {
  if (key.size() > kMaxNonTerminalSize) {
    return errors::Fail(errors::WithCause(
        fmt::format("{}: bytes key non terminal size cannot exceed: {}, got: {}", ErrEncoding.Message(),
                    kMaxNonTerminalSize, key.size()),
        ErrEncoding));
  }
  if (buf.size() < key.size() + 1) return errors::Fail(ShortBuffer(key.size() + 1, buf.size()));
  buf[0] = static_cast<char>(static_cast<unsigned char>(key.size()));
  std::copy(key.begin(), key.end(), buf.begin() + 1);
  return key.size() + 1;
}

// (bytes read, key bytes)
inline errors::Result<std::pair<size_t, Bytes>> DecodeNonTerminal(BytesView buf) {
  if (buf.empty()) {
    return errors::Fail(errors::WithCause(
        fmt::format("{}: bytes key non terminal decoding cannot have an empty buffer", ErrEncoding.Message()),
        ErrEncoding));
  }
  size_t n = static_cast<unsigned char>(buf[0]);
  if (buf.size() - 1 < n) {
    return errors::Fail(errors::WithCause(
        fmt::format("{}: bytes key non terminal decoding isn't big enough, want at least: {}, got: {}",
                    ErrEncoding.Message(), n, buf.size() - 1),
        ErrEncoding));
  }
  return std::pair<size_t, Bytes>(n + 1, Bytes(buf.substr(1, n)));
}

}  // namespace bytes_key

// The key codec of byte strings.
class BytesKey final : public KeyCodec<Bytes> {
 public:
  errors::Result<std::pair<size_t, Bytes>> Decode(BytesView b) const override {
    return std::pair<size_t, Bytes>(b.size(), Bytes(b));
  }
  // The JSON form is the standard base64 JSON string of the bytes; this
  // codec's users only need the binary forms so far.
  errors::Result<Bytes> DecodeJSON(std::string_view) const override {
    return errors::Fail(errors::New("collections: bytes key JSON is not supported"));
  }
  errors::Result<std::pair<size_t, Bytes>> DecodeNonTerminal(BytesView b) const override {
    return bytes_key::DecodeNonTerminal(b);
  }
  errors::Result<size_t> Encode(std::span<char> buf, const Bytes& k) const override { return bytes_key::Encode(buf, k); }
  errors::Result<std::string> EncodeJSON(const Bytes&) const override {
    return errors::Fail(errors::New("collections: bytes key JSON is not supported"));
  }
  errors::Result<size_t> EncodeNonTerminal(std::span<char> buf, const Bytes& k) const override {
    return bytes_key::EncodeNonTerminal(buf, k);
  }
  std::string KeyType() const override { return "bytes"; }
  size_t Size(const Bytes& k) const override { return k.size(); }
  size_t SizeNonTerminal(const Bytes& k) const override { return k.size() + 1; }
  std::string Stringify(const Bytes& k) const override { return "hexBytes:" + framework::core::HexLower(k); }
};

// The JSON forms of the text key codec.
namespace string_key {

inline std::string EncodeJSON(std::string_view s) { return framework::core::QuoteJSONString(s); }

inline errors::Result<std::string> DecodeJSON(std::string_view json) {
  auto r = framework::core::ReadJSONString(json);
  if (!r) return errors::Fail(r.error());
  return r->value_or(std::string());  // null reads as the empty text
}

}  // namespace string_key

}  // namespace collections::codec

#endif  // COLLECTIONS_CODEC_CODEC_H_
