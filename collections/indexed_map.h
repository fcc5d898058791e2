// IndexedMap: a primary Map with secondary indexes kept in step. Every write
// first updates each index (in list order), every removal first clears each
// index; reads go straight to the primary map. The first index error stops
// the operation unchanged: earlier indexes keep their changes (in the call's
// store branch) and the primary entry is not touched.
//
// The indexes record I lists its indexes itself (IndexesList); a record
// that does not is refused at compile time.
#ifndef COLLECTIONS_INDEXED_MAP_H_
#define COLLECTIONS_INDEXED_MAP_H_

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "collections/map.h"

namespace collections {

// The value stored under a key before a write, read at most once and only
// when asked (the primary map's error, not-found included, when it fails).
template <typename V>
class LazyValue {
 public:
  virtual ~LazyValue() = default;
  virtual const errors::Result<V>& Get() = 0;
  // The same value, or nullptr when the key is absent (other errors as Get
  // gives them): lets an index skip building the not-found error's text.
  virtual errors::Result<const V*> Find() {
    const auto& r = Get();
    if (r) return &*r;
    if (errors::Is(r.error(), ErrNotFound)) return static_cast<const V*>(nullptr);
    return errors::Fail(r.error());
  }
  // The stored bytes themselves, from the same single read: nullptr when
  // the key is absent. Lets an index that needs one field of the old value
  // read it from the bytes instead of decoding them all.
  virtual errors::Result<const Bytes*> Stored() = 0;
};

template <typename PK, typename V>
class Index {
 public:
  virtual ~Index() = default;
  // Before the primary map stores newValue under key.
  virtual errors::Error Reference(const Context& ctx, const PK& key, const V& newValue, LazyValue<V>& lazyOldValue) const = 0;
  // Before the primary map removes key.
  virtual errors::Error Unreference(const Context& ctx, const PK& key, LazyValue<V>& lazyOldValue) const = 0;
};

template <typename PK, typename V>
class Indexes {
 public:
  virtual ~Indexes() = default;
  virtual std::vector<const Index<PK, V>*> IndexesList() const = 0;
};

template <typename PK, typename V, typename I>
class IndexedMap {
  static_assert(std::is_base_of_v<collections::Indexes<PK, V>, I>,
                "the indexes record must implement Indexes and list its indexes itself");

 public:
  IndexedMap(std::shared_ptr<const I> indexes, Map<PK, V> m)
      : indexes_(std::move(indexes)), computedIndexes_(indexes_->IndexesList()), m_(std::move(m)) {}

  // The caller's record, through which the individual indexes are queried.
  const I& Indexes() const { return *indexes_; }

  errors::Error Set(const Context& ctx, const PK& key, const V& value) const {
    if (computedIndexes_.empty()) return m_.Set(ctx, key, value);
    // One opening of the primary store for the old value's read and the
    // write.
    const auto store = m_.Store(ctx);
    for (const auto* idx : computedIndexes_) {
      CachedGet old(m_, *store, key);
      if (auto err = idx->Reference(ctx, key, value, old)) return err;
    }
    return m_.Set(*store, key, value);
  }

  errors::Error Remove(const Context& ctx, const PK& key) const {
    for (const auto* idx : computedIndexes_) {
      CachedGet old(m_, ctx, key);
      if (auto err = idx->Unreference(ctx, key, old)) return err;
    }
    return m_.Remove(ctx, key);
  }

  errors::Result<V> Get(const Context& ctx, const PK& key) const { return m_.Get(ctx, key); }
  template <class Skip>
  errors::Result<std::optional<V>> GetUnless(const Context& ctx, const PK& key, const Skip& skip) const {
    return m_.GetUnless(ctx, key, skip);
  }
  errors::Result<bool> Has(const Context& ctx, const PK& key) const { return m_.Has(ctx, key); }
  errors::Result<Iterator<PK, V>> Iterate(const Context& ctx, const Ranger<PK>* r = nullptr) const {
    return m_.Iterate(ctx, r);
  }
  errors::Result<Iterator<PK, V>> Iterate(const Context& ctx, const Ranger<PK>& r) const { return m_.Iterate(ctx, r); }
  errors::Result<Iterator<PK, V>> IterateRaw(const Context& ctx, OptView start, OptView end, Order order) const {
    return m_.IterateRaw(ctx, start, end, order);
  }
  template <typename F>
  errors::Error Walk(const Context& ctx, const Ranger<PK>* r, F&& fn) const {
    return m_.Walk(ctx, r, std::forward<F>(fn));
  }
  const codec::KeyCodec<PK>& KeyCodec() const { return m_.KeyCodec(); }
  const codec::ValueCodec<V>& ValueCodec() const { return m_.ValueCodec(); }
  const Map<PK, V>& Primary() const { return m_; }

 private:
  class CachedGet final : public LazyValue<V> {
   public:
    CachedGet(const Map<PK, V>& m, const Context& ctx, const PK& key) : m_(m), ctx_(&ctx), key_(key) {}
    CachedGet(const Map<PK, V>& m, ::core::store::KVStore& store, const PK& key) : m_(m), store_(&store), key_(key) {}
    const errors::Result<V>& Get() override {
      Load();
      if (!r_) r_.emplace(errors::Fail(m_.NotFoundError(key_)));
      return *r_;
    }
    errors::Result<const V*> Find() override {
      Load();
      if (absent_) return static_cast<const V*>(nullptr);
      if (!*r_) return errors::Fail(r_->error());
      return &**r_;
    }

    errors::Result<const Bytes*> Stored() override {
      Read();
      if (readErr_) return errors::Fail(readErr_);
      return raw_ ? &*raw_ : static_cast<const Bytes*>(nullptr);
    }

   private:
    // One read of the primary store.
    void Read() {
      if (read_) return;
      read_ = true;
      auto got = store_ != nullptr ? m_.ReadStored(*store_, key_) : m_.ReadStored(*m_.Store(*ctx_), key_);
      if (!got) {
        readErr_ = got.error();
      } else {
        raw_ = std::move(*got);
      }
    }
    // The read decoded once; an absent key leaves r_ empty until Get asks
    // for the not-found error.
    void Load() {
      if (loaded_) return;
      loaded_ = true;
      Read();
      if (readErr_) {
        r_.emplace(errors::Fail(readErr_));
      } else if (raw_) {
        r_.emplace(m_.DecodeStored(*raw_));
      } else {
        absent_ = true;
      }
    }

    const Map<PK, V>& m_;
    const Context* ctx_ = nullptr;
    ::core::store::KVStore* store_ = nullptr;  // when given, read through it
    const PK& key_;
    bool read_ = false;
    bool loaded_ = false;
    bool absent_ = false;
    errors::Error readErr_;
    OptBytes raw_;
    std::optional<errors::Result<V>> r_;
  };

  std::shared_ptr<const I> indexes_;
  std::vector<const Index<PK, V>*> computedIndexes_;
  Map<PK, V> m_;
};

// The indexes are built first on the same builder (each registers its own
// collection); the primary map is registered last, as an ordinary
// collection.
template <typename I, typename PKC, typename VC>
auto NewIndexedMap(SchemaBuilder& sb, const Prefix& prefix, std::string name, PKC&& pkc, VC&& vc, I indexes) {
  using PK = codec::KeyOf<PKC>;
  using V = codec::ValueOf<VC>;
  auto record = std::make_shared<const I>(std::move(indexes));
  auto m = NewMap(sb, prefix, std::move(name), std::forward<PKC>(pkc), std::forward<VC>(vc));
  return IndexedMap<PK, V, I>(std::move(record), std::move(m));
}

}  // namespace collections

#endif  // COLLECTIONS_INDEXED_MAP_H_
