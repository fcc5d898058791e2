// Unique: a one-to-one index, a map from a reference key computed from the
// primary key and value to the primary key, refusing two entries with one
// reference key ("collections: conflict: index uniqueness constraint
// violation: <reference key>", wrapping ErrConflict).
//
// A refused write changes nothing: the new reference is tested before the
// entry's old reference is dropped (the entry's own old reference is no
// conflict). A successful write makes the same store operations as dropping
// first would: has, delete of the old reference (when there is one), set.
#ifndef COLLECTIONS_INDEXES_UNIQUE_H_
#define COLLECTIONS_INDEXES_UNIQUE_H_

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "collections/indexed_map.h"
#include "collections/pair.h"

namespace collections::indexes {

errors::Error UniquenessViolation(const std::string& refKeyText);

template <typename RK, typename PK>
class UniqueIterator {
 public:
  explicit UniqueIterator(Iterator<RK, PK> it) : it_(std::move(it)) {}
  bool Valid() const { return it_.Valid(); }
  void Next() { it_.Next(); }
  errors::Error Close() { return it_.Close(); }
  errors::Result<PK> PrimaryKey() const { return it_.Value(); }
  errors::Result<std::vector<PK>> PrimaryKeys() { return it_.Values(); }
  errors::Result<Pair<RK, PK>> FullKey() const {
    auto kv = it_.KeyValue();
    if (!kv) return errors::Fail(kv.error());
    return Pair<RK, PK>(std::move(kv->Key), std::move(kv->Value));
  }
  errors::Result<std::vector<Pair<RK, PK>>> FullKeys() {
    auto kvs = it_.KeyValues();
    if (!kvs) return errors::Fail(kvs.error());
    std::vector<Pair<RK, PK>> out;
    out.reserve(kvs->size());
    for (auto& kv : *kvs) out.emplace_back(std::move(kv.Key), std::move(kv.Value));
    return out;
  }

 private:
  Iterator<RK, PK> it_;
};

template <typename RK, typename PK, typename V>
class Unique final : public Index<PK, V> {
 public:
  using RefKeyFunc = std::function<errors::Result<RK>(const PK&, const V&)>;
  // The reference key of a value read straight from its stored bytes, when
  // those bytes certainly decode and give it; absent: decode them to know.
  using StoredRefKeyFunc = std::function<std::optional<RK>(const PK&, BytesView)>;
  Unique(RefKeyFunc getRefKey, Map<RK, PK> refKeys) : getRefKey_(std::move(getRefKey)), refKeys_(std::move(refKeys)) {}

  // Lets a write find the old value's reference key without decoding the
  // old value where `f` can tell it from the bytes.
  void SetStoredRefKey(StoredRefKeyFunc f) { storedRefKey_ = std::move(f); }

  errors::Error Reference(const Context& ctx, const PK& key, const V& newValue, LazyValue<V>& lazyOld) const override {
    std::optional<RK> oldRef;
    const V* oldValue = nullptr;
    bool known = false;
    if (storedRefKey_) {
      auto raw = lazyOld.Stored();
      if (!raw) return raw.error();
      if (*raw == nullptr) {
        known = true;
      } else if (auto r = storedRefKey_(key, **raw)) {
        oldRef = std::move(*r);
        known = true;
      }
    }
    if (!known) {
      auto old = lazyOld.Find();
      if (!old) return old.error();
      oldValue = *old;
    }
    auto newRef = getRefKey_(key, newValue);
    if (!newRef) return newRef.error();
    if (oldValue != nullptr) {
      auto r = getRefKey_(key, *oldValue);
      if (!r) return r.error();
      oldRef = std::move(*r);
    }
    // One opening of the store for the check and the two writes.
    const auto store = refKeys_.Store(ctx);
    if (oldRef && SameKey(*oldRef, *newRef)) {
      // Our own reference: taken or not, no conflict. The check is paid for
      // all the same, since what a write costs must not depend on it.
      if (auto err = refKeys_.ChargeHas(*store, *newRef)) return err;
    } else {
      auto taken = refKeys_.Has(*store, *newRef);
      if (!taken) return taken.error();
      if (*taken) return UniquenessViolation(refKeys_.KeyCodec().Stringify(*newRef));
    }
    if (oldRef) {
      if (auto err = refKeys_.Remove(*store, *oldRef)) return err;
    }
    return refKeys_.Set(*store, *newRef, key);
  }

  errors::Error Unreference(const Context& ctx, const PK& key, LazyValue<V>& getValue) const override {
    const auto& v = getValue.Get();
    if (!v) return v.error();
    auto ref = getRefKey_(key, *v);
    if (!ref) return ref.error();
    return refKeys_.Remove(ctx, *ref);
  }

  // The primary key stored for the reference key, or the not-found error.
  errors::Result<PK> MatchExact(const Context& ctx, const RK& ref) const { return refKeys_.Get(ctx, ref); }
  errors::Result<UniqueIterator<RK, PK>> Iterate(const Context& ctx, const Ranger<RK>* r = nullptr) const {
    auto it = refKeys_.Iterate(ctx, r);
    if (!it) return errors::Fail(it.error());
    return UniqueIterator<RK, PK>(std::move(*it));
  }
  errors::Result<Iterator<RK, PK>> IterateRaw(const Context& ctx, OptView start, OptView end, Order order) const {
    return refKeys_.IterateRaw(ctx, start, end, order);
  }
  // fn(reference key, primary key) gives whether to stop.
  template <typename F>
  errors::Error Walk(const Context& ctx, const Ranger<RK>* r, F&& fn) const {
    return refKeys_.Walk(ctx, r, std::forward<F>(fn));
  }
  const Map<RK, PK>& RefKeys() const { return refKeys_; }

 private:
  bool SameKey(const RK& a, const RK& b) const {
    // An integer key's encoding is one-to-one and never fails.
    if constexpr (std::is_integral_v<RK>) return a == b;
    auto ea = codec::EncodeKey(refKeys_.KeyCodec(), a);
    auto eb = codec::EncodeKey(refKeys_.KeyCodec(), b);
    return ea && eb && *ea == *eb;
  }

  RefKeyFunc getRefKey_;
  StoredRefKeyFunc storedRefKey_;
  Map<RK, PK> refKeys_;
};

// V is the indexed map's value type; the reference map stores the primary
// key's key encoding as its value and is an ordinary collection.
template <typename V, typename RKC, typename PKC>
auto NewUnique(SchemaBuilder& sb, const Prefix& prefix, std::string name, RKC&& rkc, PKC&& pkc,
               typename Unique<codec::KeyOf<RKC>, codec::KeyOf<PKC>, V>::RefKeyFunc getRefKey) {
  using RK = codec::KeyOf<RKC>;
  using PK = codec::KeyOf<PKC>;
  auto m = NewMap(sb, prefix, std::move(name), std::forward<RKC>(rkc),
                  codec::KeyToValueCodec(codec::KeyCodecRef<PK>(std::forward<PKC>(pkc))));
  return Unique<RK, PK, V>(std::move(getRefKey), std::move(m));
}

}  // namespace collections::indexes

#endif  // COLLECTIONS_INDEXES_UNIQUE_H_
