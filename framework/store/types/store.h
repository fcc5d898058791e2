// The vocabulary every store layer shares: store kinds, store keys, value
// kinds, and the key-value store, iterator and branch interfaces.
//
// Stores are handed around as std::shared_ptr: a branch keeps its parent alive,
// and an iterator keeps alive whatever it reads. Stores are not thread-safe
// unless a layer says so; a branch belongs to the one call that made it.
//
// Misuse (invalid keys or values, calls on an exhausted iterator) and failures
// of the database below panic (framework::errors::Panic) with fixed texts; the
// application engine recovers them.
#ifndef FRAMEWORK_STORE_TYPES_STORE_H_
#define FRAMEWORK_STORE_TYPES_STORE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "framework/core/bytes.h"
#include "framework/errors/errors.h"

namespace framework::store::types {

using core::Bytes;
using core::BytesView;
using core::OptBytes;
using core::OptView;

// ---- store kinds -----------------------------------------------------------

enum class StoreType : int32_t {
  StoreTypeMulti = 0,
  StoreTypeDB = 1,
  StoreTypeVARNEL = 2,
  StoreTypeTransient = 3,
  StoreTypeMemory = 4,
  StoreTypeSMT = 5,
  StoreTypePersistent = 6,
  StoreTypeObject = 7,
};

// The constant's own name; "unknown store type" for any other value.
std::string String(StoreType t);

// ---- store keys ------------------------------------------------------------

// The identity of a mounted store. Keys are compared by object identity where
// the mounted stores are indexed, and by Name elsewhere.
class StoreKey {
 public:
  explicit StoreKey(std::string name) : name_(std::move(name)) {}
  virtual ~StoreKey() = default;
  const std::string& Name() const { return name_; }
  // Debugging form, e.g. "KVStoreKey{0x55d0c0a0, bank}".
  virtual std::string String() const = 0;

 private:
  std::string name_;
};

class KVStoreKey final : public StoreKey {
 public:
  using StoreKey::StoreKey;
  std::string String() const override;
};
class TransientStoreKey final : public StoreKey {
 public:
  using StoreKey::StoreKey;
  std::string String() const override;
};
class MemoryStoreKey final : public StoreKey {
 public:
  using StoreKey::StoreKey;
  std::string String() const override;
};
class ObjectStoreKey final : public StoreKey {
 public:
  using StoreKey::StoreKey;
  std::string String() const override;
};

// An empty name panics with "empty key name not allowed".
std::shared_ptr<KVStoreKey> NewKVStoreKey(std::string name);
std::shared_ptr<TransientStoreKey> NewTransientStoreKey(std::string name);
std::shared_ptr<MemoryStoreKey> NewMemoryStoreKey(std::string name);
std::shared_ptr<ObjectStoreKey> NewObjectStoreKey(std::string name);

// ---- value kinds -------------------------------------------------------------

// Object stores hold values of any type, never encoded; users keep a
// shared_ptr<T> and cast it back.
using Object = std::shared_ptr<void>;

// The two value kinds. `Stored` is what a store holds and Get returns (the
// absent value stands for a missing key), `View` is what Set takes and an
// iterator's Value gives.
template <typename V>
struct ValueTraits;

template <>
struct ValueTraits<Bytes> {
  using Stored = OptBytes;
  using View = OptView;
  static bool IsZero(const OptBytes& v) { return !v.has_value(); }   // BytesIsZero
  static bool IsZero(OptView v) { return !v.has_value(); }
  static uint64_t Len(const OptBytes& v) { return v ? v->size() : 0; }  // BytesValueLen
  static uint64_t Len(OptView v) { return v ? v->size() : 0; }
  static OptBytes ToStored(OptView v) { return v ? OptBytes(Bytes(*v)) : std::nullopt; }
  static OptView ToView(const OptBytes& v) { return core::View(v); }
};

template <>
struct ValueTraits<Object> {
  using Stored = Object;
  using View = Object;
  static bool IsZero(const Object& v) { return v == nullptr; }  // AnyIsZero
  static uint64_t Len(const Object&) { return 16; }             // AnyValueLen
  static Object ToStored(const Object& v) { return v; }
  static const Object& ToView(const Object& v) { return v; }
};

// ---- interfaces --------------------------------------------------------------

// An iterator over one range [start, end) of a store, in ascending or
// descending key order. Key, Value and Next may be called only while Valid.
// Key and Value views stay good until the next call of Next or Close.
template <typename V>
class GIterator {
 public:
  using View = typename ValueTraits<V>::View;
  virtual ~GIterator() = default;

  // Releases the iterator; call it once when done.
  virtual errors::Error Close() = 0;
  // The bounds the iterator was created with; absent bounds stay absent.
  virtual std::pair<OptView, OptView> Domain() const = 0;
  // The first failure of the underlying source, if any.
  virtual errors::Error Error() = 0;
  virtual BytesView Key() = 0;
  virtual void Next() = 0;
  virtual bool Valid() = 0;
  virtual View Value() = 0;
};

using Iterator = GIterator<Bytes>;
using ObjIterator = GIterator<Object>;

class CacheWrapStore;

// Anything that can be branched.
class CacheWrapper {
 public:
  virtual ~CacheWrapper() = default;
  // A branch whose writes are buffered until its Write.
  virtual std::shared_ptr<CacheWrapStore> CacheWrap() = 0;
};

// A branch: Write applies every buffered write to the store that was
// branched, in key order, and leaves the branch empty.
class CacheWrapStore : public virtual CacheWrapper {
 public:
  virtual void Write() = 0;
};

// A store of any kind.
class Store : public virtual CacheWrapper {
 public:
  virtual StoreType GetStoreType() const = 0;
};

// The key-value store over a value kind.
template <typename V>
class GKVStore : public Store {
 public:
  using Stored = typename ValueTraits<V>::Stored;
  using View = typename ValueTraits<V>::View;

  // Removes the key; removing a missing key is no error.
  virtual void Delete(BytesView key) = 0;
  // The value, or the absent value when the key is missing.
  virtual Stored Get(BytesView key) = 0;
  virtual bool Has(BytesView key) = 0;
  // Keys in [start, end) ascending; an absent bound leaves that side open.
  virtual std::unique_ptr<GIterator<V>> Iterator(OptView start, OptView end) = 0;
  // The same range descending.
  virtual std::unique_ptr<GIterator<V>> ReverseIterator(OptView start, OptView end) = 0;
  virtual void Set(BytesView key, View value) = 0;
};

using KVStore = GKVStore<Bytes>;
using ObjKVStore = GKVStore<Object>;

// A KV store that is also a branch (the cache store): what CacheWrap of a KV
// store gives, seen with both faces.
template <typename V>
class GCacheKVStore : public GKVStore<V>, public CacheWrapStore {};

using CacheKVStore = GCacheKVStore<Bytes>;

}  // namespace framework::store::types

#endif  // FRAMEWORK_STORE_TYPES_STORE_H_
