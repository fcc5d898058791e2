// Key and value codecs of typed collections: how keys and values become the
// bytes of a store.
//
// The interfaces, the codec handles the collections hold, named codecs and
// the byte-string helpers; the scalar codecs are in keys.h, the value
// adapters in values.h. The core types implement these interfaces for their
// own keys and values.
//
// Key codecs have two forms. The terminal form is used when the key is the
// last part of a composite key; the non-terminal form for every other part,
// and must let the reader find its own end. Encode writes into a buffer sized
// by Size (or SizeNonTerminal) and reports the bytes written; a smaller
// buffer is an error. Decode reports the bytes read and the key.
#ifndef COLLECTIONS_CODEC_CODEC_H_
#define COLLECTIONS_CODEC_CODEC_H_

#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "framework/core/bytes.h"
#include "framework/core/json.h"
#include "framework/errors/result.h"
#include "collections/codec/schema_codec.h"

namespace collections::codec {

namespace errors = framework::errors;
using framework::core::Bytes;
using framework::core::BytesView;

// "collections: encoding error"
inline const errors::Error ErrEncoding = errors::New("collections: encoding error");

template <typename K>
class KeyCodec {
 public:
  using Key = K;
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
  // The JSON of a key that was never set (the absent part of a composite
  // key): the zero value's JSON unless the type has a form of its own.
  virtual errors::Result<std::string> EncodeJSONAbsent() const { return EncodeJSON(K{}); }
};

template <typename V>
class ValueCodec {
 public:
  using Value = V;
  virtual ~ValueCodec() = default;
  virtual errors::Result<V> Decode(BytesView bytes) const = 0;
  virtual errors::Result<V> DecodeJSON(std::string_view json) const = 0;
  virtual errors::Result<Bytes> Encode(const V& value) const = 0;
  virtual errors::Result<std::string> EncodeJSON(const V& value) const = 0;
  virtual std::string Stringify(const V& value) const = 0;
  virtual std::string ValueType() const = 0;
};

// A value codec that can also write a value's bytes straight into a
// caller's buffer, as a map's write does with a buffer on its stack (no
// intermediate string). EncodeTo writes exactly what Encode returns and
// gives their count, or nullopt (the buffer's content then means nothing)
// when they do not fit or Encode would fail.
template <typename V>
class HasEncodeTo {
 public:
  virtual ~HasEncodeTo() = default;
  virtual std::optional<size_t> EncodeTo(std::span<char> buffer, const V& value) const = 0;
};

// A shared handle to a codec. Made from an lvalue codec it borrows it (the
// codec must outlive every holder, as the package-level instances do); made
// from a temporary it owns a copy. Copies share the codec.
template <typename C>
struct CodecTypes {};
template <typename K>
struct CodecTypes<KeyCodec<K>> {
  using Key = K;
};
template <typename V>
struct CodecTypes<ValueCodec<V>> {
  using Value = V;
};

template <typename C>
class CodecRef : public CodecTypes<C> {
 public:
  CodecRef() = default;
  CodecRef(const C& c) : p_(std::shared_ptr<const C>(), &c) {}  // NOLINT: implicit on purpose
  template <typename D>
    requires(std::is_base_of_v<C, std::remove_cvref_t<D>> && !std::is_lvalue_reference_v<D>)
  CodecRef(D&& d) : p_(std::make_shared<const std::remove_cvref_t<D>>(std::move(d))) {}  // NOLINT
  explicit CodecRef(std::shared_ptr<const C> p) : p_(std::move(p)) {}

  const C& operator*() const { return *p_; }
  const C* operator->() const { return p_.get(); }
  const C* get() const { return p_.get(); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  std::shared_ptr<const C> p_;
};

template <typename K>
using KeyCodecRef = CodecRef<KeyCodec<K>>;

// Codec types, and the key or value type of a codec argument.
template <typename C>
concept AnyKeyCodec = std::is_base_of_v<KeyCodec<typename std::remove_cvref_t<C>::Key>, std::remove_cvref_t<C>>;
template <typename C>
concept AnyValueCodec =
    std::is_base_of_v<ValueCodec<typename std::remove_cvref_t<C>::Value>, std::remove_cvref_t<C>>;
template <typename C>
using KeyOf = typename std::remove_cvref_t<C>::Key;
template <typename C>
using ValueOf = typename std::remove_cvref_t<C>::Value;
template <typename V>
using ValueCodecRef = CodecRef<ValueCodec<V>>;

// The schema codec of a key or value codec: its own when it has one, else
// the fallback.
template <typename K>
errors::Result<SchemaCodec<K>> KeySchemaCodec(const KeyCodec<K>& c) {
  return SchemaCodecOf<K>(c);
}
template <typename V>
errors::Result<SchemaCodec<V>> ValueSchemaCodec(const ValueCodec<V>& c) {
  return SchemaCodecOf<V>(c);
}

// A codec with the name of the field it fills: every codec operation goes to
// the wrapped codec; only its schema codec differs (its one field renamed).
template <typename K>
class NamedKeyCodec final : public KeyCodec<K>, public HasSchemaCodec<K> {
 public:
  NamedKeyCodec(KeyCodecRef<K> c, std::string n) : codec(std::move(c)), name(std::move(n)) {}

  errors::Result<std::pair<size_t, K>> Decode(BytesView b) const override { return codec->Decode(b); }
  errors::Result<K> DecodeJSON(std::string_view json) const override { return codec->DecodeJSON(json); }
  errors::Result<std::pair<size_t, K>> DecodeNonTerminal(BytesView b) const override {
    return codec->DecodeNonTerminal(b);
  }
  errors::Result<size_t> Encode(std::span<char> buf, const K& key) const override { return codec->Encode(buf, key); }
  errors::Result<std::string> EncodeJSON(const K& key) const override { return codec->EncodeJSON(key); }
  errors::Result<size_t> EncodeNonTerminal(std::span<char> buf, const K& key) const override {
    return codec->EncodeNonTerminal(buf, key);
  }
  std::string KeyType() const override { return codec->KeyType(); }
  size_t Size(const K& key) const override { return codec->Size(key); }
  size_t SizeNonTerminal(const K& key) const override { return codec->SizeNonTerminal(key); }
  std::string Stringify(const K& key) const override { return codec->Stringify(key); }
  errors::Result<std::string> EncodeJSONAbsent() const override { return codec->EncodeJSONAbsent(); }

  errors::Result<::collections::codec::SchemaCodec<K>> SchemaCodec() const override {
    auto sc = KeySchemaCodec(*codec);
    if (!sc) return sc;
    return withName(std::move(*sc), name);
  }

  KeyCodecRef<K> codec;
  std::string name;
};

template <typename V>
class NamedValueCodec final : public ValueCodec<V>, public HasSchemaCodec<V> {
 public:
  NamedValueCodec(ValueCodecRef<V> c, std::string n) : codec(std::move(c)), name(std::move(n)) {}

  errors::Result<V> Decode(BytesView b) const override { return codec->Decode(b); }
  errors::Result<V> DecodeJSON(std::string_view json) const override { return codec->DecodeJSON(json); }
  errors::Result<Bytes> Encode(const V& v) const override { return codec->Encode(v); }
  errors::Result<std::string> EncodeJSON(const V& v) const override { return codec->EncodeJSON(v); }
  std::string Stringify(const V& v) const override { return codec->Stringify(v); }
  std::string ValueType() const override { return codec->ValueType(); }

  errors::Result<::collections::codec::SchemaCodec<V>> SchemaCodec() const override {
    auto sc = ValueSchemaCodec(*codec);
    if (!sc) return sc;
    return withName(std::move(*sc), name);
  }

  ValueCodecRef<V> codec;
  std::string name;
};

// Key and value codecs that can be named. WithName borrows the codec.
template <typename K>
class NameableKeyCodec : public KeyCodec<K> {
 public:
  NamedKeyCodec<K> WithName(std::string name) const { return NamedKeyCodec<K>(KeyCodecRef<K>(*this), std::move(name)); }
};
template <typename V>
class NameableValueCodec : public ValueCodec<V> {
 public:
  NamedValueCodec<V> WithName(std::string name) const {
    return NamedValueCodec<V>(ValueCodecRef<V>(*this), std::move(name));
  }
};

// An error that wraps ErrEncoding: "collections: encoding error: <detail>".
template <typename... Args>
errors::Error EncodingErrorf(fmt::format_string<Args...> f, Args&&... args) {
  return errors::WithCause(fmt::format("{}: {}", ErrEncoding.Message(), fmt::format(f, std::forward<Args>(args)...)),
                           ErrEncoding);
}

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
// The errors of the encoders below, kept out of line so that their fast
// paths inline into every key codec built on them.
[[gnu::cold, gnu::noinline]] inline errors::Error ShortBufferError(size_t want, size_t got) {
  return ShortBuffer(want, got);
}
[[gnu::cold, gnu::noinline]] inline errors::Error NonTerminalTooLong(size_t got) {
  return errors::WithCause(fmt::format("{}: bytes key non terminal size cannot exceed: {}, got: {}",
                                       ErrEncoding.Message(), kMaxNonTerminalSize, got),
                           ErrEncoding);
}

// Copies n bytes (dst and src apart): keys are short, and a few fixed-size
// moves beat a library call for them.
inline void CopyKeyBytes(char* dst, const char* src, size_t n) {
  if (n >= 16 && n <= 32) {
    std::memcpy(dst, src, 16);
    std::memcpy(dst + n - 16, src + n - 16, 16);
  } else if (n >= 8 && n < 16) {
    std::memcpy(dst, src, 8);
    std::memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(dst, src, 4);
    std::memcpy(dst + n - 4, src + n - 4, 4);
  } else if (n > 0 && n < 4) {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  } else if (n > 32) {
    std::memcpy(dst, src, n);
  }
}

inline errors::Result<size_t> Encode(std::span<char> buf, BytesView key) {
  if (buf.size() < key.size()) [[unlikely]] {
    return errors::Fail(ShortBufferError(key.size(), buf.size()));
  }
  CopyKeyBytes(buf.data(), key.data(), key.size());
  return key.size();
}

inline errors::Result<size_t> EncodeNonTerminal(std::span<char> buf, BytesView key) {
  if (key.size() > kMaxNonTerminalSize) [[unlikely]] {
    return errors::Fail(NonTerminalTooLong(key.size()));
  }
  if (buf.size() < key.size() + 1) [[unlikely]] {
    return errors::Fail(ShortBufferError(key.size() + 1, buf.size()));
  }
  buf[0] = static_cast<char>(static_cast<unsigned char>(key.size()));
  CopyKeyBytes(buf.data() + 1, key.data(), key.size());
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
