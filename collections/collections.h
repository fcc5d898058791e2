// Typed collections over a module's store: the shared pieces.
//
//   Prefix        the bytes that open every stored key of one collection
//   StoreAccessor the call's context to the module's store, called anew for
//                 every operation (nothing is cached between calls)
//   NoKey/NoValue the key of an Item and the value of a KeySet
//   the codec instances modules use: Uint16Key ... BoolKey, and the value
//   codecs Uint16Value ... BoolValue (a stored scalar value is the terminal
//   form of the key of that type). BoolValue here is one byte 00/01; the
//   protobuf boolean value codec is another codec.
//
// Collections keep no mutable state and may serve any number of tasks at
// once; what the store allows concurrently is the store's rule.
#ifndef COLLECTIONS_COLLECTIONS_H_
#define COLLECTIONS_COLLECTIONS_H_

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "collections/codec/codec.h"
#include "collections/codec/keys.h"
#include "collections/codec/values.h"
#include "collections/errors.h"
#include "core/store/store.h"
#include "framework/core/request_context.h"
#include "framework/errors/panic.h"

namespace collections {

using framework::core::Bytes;
using framework::core::BytesView;
using framework::core::OptBytes;
using framework::core::OptView;
// The call's context, handed unchanged to the store accessor.
using Context = framework::core::RequestContext;
using StoreAccessor = std::function<std::shared_ptr<core::store::KVStore>(const Context&)>;

// The accessor of a store service: its OpenKVStore. The accessor holds the
// service.
StoreAccessor AccessorOf(std::shared_ptr<const core::store::KVStoreService> service);

// What AccessorOf wraps; a collection that finds it behind its accessor
// calls the service itself, one call fewer per operation.
struct ServiceAccessor {
  std::shared_ptr<const core::store::KVStoreService> service;
  std::shared_ptr<core::store::KVStore> operator()(const Context& ctx) const { return service->OpenKVStore(ctx); }
};

class Prefix {
 public:
  // One byte 0..255; anything else panics "invalid integer prefix value: must
  // be between 0 and 255".
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Prefix(T v) {  // NOLINT: implicit on purpose
    if (static_cast<std::make_unsigned_t<T>>(v) > 255u) {
      throw errors::Panic(std::string("invalid integer prefix value: must be between 0 and 255"));
    }
    bytes_.assign(1, static_cast<char>(static_cast<unsigned char>(v)));
  }
  // The bytes of a text or byte string, copied.
  Prefix(std::string_view b) : bytes_(b) {}  // NOLINT
  Prefix(const char* b) : bytes_(b) {}       // NOLINT
  Prefix(const Bytes& b) : bytes_(b) {}      // NOLINT

  const framework::core::Bytes& bytes() const { return bytes_; }

 private:
  framework::core::Bytes bytes_;
};

template <typename T>
Prefix NewPrefix(const T& v) {
  return Prefix(v);
}

// The empty key of an Item.
struct NoKey {
  friend bool operator==(NoKey, NoKey) = default;
};
// The empty value of a KeySet member.
struct NoValue {
  friend bool operator==(NoValue, NoValue) = default;
};

// The key codec of every Item: no bytes; JSON the string "item".
class NoKeyCodec final : public codec::KeyCodec<NoKey> {
 public:
  errors::Result<std::pair<size_t, NoKey>> Decode(BytesView) const override { return std::pair<size_t, NoKey>(0, {}); }
  errors::Result<NoKey> DecodeJSON(std::string_view json) const override;
  errors::Result<std::pair<size_t, NoKey>> DecodeNonTerminal(BytesView) const override;
  errors::Result<size_t> Encode(std::span<char>, const NoKey&) const override { return size_t{0}; }
  errors::Result<std::string> EncodeJSON(const NoKey&) const override { return std::string("\"item\""); }
  errors::Result<size_t> EncodeNonTerminal(std::span<char>, const NoKey&) const override;
  std::string KeyType() const override { return "no_key"; }
  size_t Size(const NoKey&) const override { return 0; }
  size_t SizeNonTerminal(const NoKey&) const override;
  std::string Stringify(const NoKey&) const override { return "no_key"; }
};

// The value codec of key sets: zero-length values; no JSON at all.
class NoValueCodec final : public codec::ValueCodec<NoValue> {
 public:
  errors::Result<NoValue> Decode(BytesView b) const override;
  errors::Result<NoValue> DecodeJSON(std::string_view json) const override;
  errors::Result<Bytes> Encode(const NoValue&) const override { return framework::core::Bytes(); }
  errors::Result<std::string> EncodeJSON(const NoValue&) const override { return std::string(); }
  std::string Stringify(const NoValue&) const override { return "no_value"; }
  std::string ValueType() const override { return "no_value"; }
};

inline const NoKeyCodec noKey{};
inline const NoValueCodec noValueCodec{};

inline const codec::IntegerKeyCodec<uint16_t> Uint16Key{};
inline const codec::IntegerKeyCodec<uint32_t> Uint32Key{};
inline const codec::IntegerKeyCodec<uint64_t> Uint64Key{};
inline const codec::IntegerKeyCodec<int32_t> Int32Key{};
inline const codec::IntegerKeyCodec<int64_t> Int64Key{};
inline const codec::StringKeyCodec StringKey{};
inline const codec::BytesKeyCodec BytesKey{};
inline const codec::BoolKeyCodec BoolKey{};

inline const codec::KeyToValue<bool> BoolValue{BoolKey};
inline const codec::KeyToValue<uint16_t> Uint16Value{Uint16Key};
inline const codec::KeyToValue<uint32_t> Uint32Value{Uint32Key};
inline const codec::KeyToValue<uint64_t> Uint64Value{Uint64Key};
inline const codec::KeyToValue<int32_t> Int32Value{Int32Key};
inline const codec::KeyToValue<int64_t> Int64Value{Int64Key};
inline const codec::KeyToValue<std::string> StringValue{StringKey};
inline const codec::KeyToValue<Bytes> BytesValue{BytesKey};

// The prefix end of b: the first byte string after every string that begins
// with b; none when b is empty or all 0xFF.
OptBytes PrefixEnd(BytesView b);

}  // namespace collections

#endif  // COLLECTIONS_COLLECTIONS_H_
