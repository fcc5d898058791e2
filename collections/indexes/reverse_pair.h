// ReversePair: the index of a map keyed by Pair(K1, K2) that keeps the key
// set of the swapped pairs (K2, K1), so that the primary keys with one second
// part are listed in the order of their first part. Its references come from
// the primary key alone: it never reads the old value.
#ifndef COLLECTIONS_INDEXES_REVERSE_PAIR_H_
#define COLLECTIONS_INDEXES_REVERSE_PAIR_H_

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "collections/indexed_map.h"
#include "collections/pair.h"

namespace collections::indexes {

struct ReversePairOptions {
  bool uncheckedValue = false;
};
using ReversePairOption = std::function<void(ReversePairOptions&)>;
// Stored index values of any content are accepted when read.
inline ReversePairOption WithReversePairUncheckedValue() {
  return [](ReversePairOptions& o) { o.uncheckedValue = true; };
}

template <typename K2, typename K1>
class ReversePairIterator {
 public:
  explicit ReversePairIterator(KeySetIterator<Pair<K2, K1>> it) : it_(std::move(it)) {}
  bool Valid() const { return it_.Valid(); }
  void Next() { it_.Next(); }
  errors::Error Close() { return it_.Close(); }
  // The stored pair (K2, K1).
  errors::Result<Pair<K2, K1>> FullKey() const { return it_.Key(); }
  // The primary key (K1, K2).
  errors::Result<Pair<K1, K2>> PrimaryKey() const {
    auto k = it_.Key();
    if (!k) return errors::Fail(k.error());
    return Pair<K1, K2>(k->K2(), k->K1());
  }
  // All remaining primary keys; closes the iterator.
  errors::Result<std::vector<Pair<K1, K2>>> PrimaryKeys() {
    std::vector<Pair<K1, K2>> out;
    for (; Valid(); Next()) {
      auto pk = PrimaryKey();
      if (!pk) {
        (void)Close();
        return errors::Fail(pk.error());
      }
      out.push_back(std::move(*pk));
    }
    (void)Close();
    return out;
  }

 private:
  KeySetIterator<Pair<K2, K1>> it_;
};

template <typename K1, typename K2, typename V>
class ReversePair final : public Index<Pair<K1, K2>, V> {
 public:
  explicit ReversePair(KeySet<Pair<K2, K1>> refKeys) : refKeys_(std::move(refKeys)) {}

  errors::Error Reference(const Context& ctx, const Pair<K1, K2>& key, const V&, LazyValue<V>&) const override {
    return refKeys_.Set(ctx, Pair<K2, K1>(key.K2(), key.K1()));
  }
  errors::Error Unreference(const Context& ctx, const Pair<K1, K2>& key, LazyValue<V>&) const override {
    return refKeys_.Remove(ctx, Pair<K2, K1>(key.K2(), key.K1()));
  }

  // Every entry whose indexing part is k2, ascending by the first part's
  // encoding.
  errors::Result<ReversePairIterator<K2, K1>> MatchExact(const Context& ctx, const K2& k2) const {
    auto r = NewPrefixedPairRange<K2, K1>(k2);
    auto it = refKeys_.Iterate(ctx, r);
    if (!it) return errors::Fail(it.error());
    return ReversePairIterator<K2, K1>(std::move(*it));
  }
  errors::Result<ReversePairIterator<K2, K1>> Iterate(const Context& ctx, const Ranger<Pair<K2, K1>>* r = nullptr) const {
    auto it = refKeys_.Iterate(ctx, r);
    if (!it) return errors::Fail(it.error());
    return ReversePairIterator<K2, K1>(std::move(*it));
  }
  errors::Result<KeySetIterator<Pair<K2, K1>>> IterateRaw(const Context& ctx, OptView start, OptView end,
                                                          Order order) const {
    return refKeys_.IterateRaw(ctx, start, end, order);
  }
  // fn(indexing key K2, primary key's first part K1) gives whether to stop.
  template <typename F>
  errors::Error Walk(const Context& ctx, const Ranger<Pair<K2, K1>>* r, F&& fn) const {
    return refKeys_.Walk(ctx, r, [&](const Pair<K2, K1>& k) { return fn(k.K1(), k.K2()); });
  }
  const codec::KeyCodec<Pair<K2, K1>>& KeyCodec() const { return refKeys_.KeyCodec(); }
  const KeySet<Pair<K2, K1>>& RefKeys() const { return refKeys_; }

 private:
  KeySet<Pair<K2, K1>> refKeys_;
};

// V is the indexed map's value type. The key set is always flagged as a
// secondary index.
template <typename V, typename K1, typename K2>
ReversePair<K1, K2, V> NewReversePair(SchemaBuilder& sb, const Prefix& prefix, std::string name,
                                      const PairKeyCodec<K1, K2>& pairCodec,
                                      std::initializer_list<ReversePairOption> opts = {}) {
  ReversePairOptions o;
  for (const auto& f : opts) f(o);
  PairKeyCodec<K2, K1> swapped(pairCodec.KeyCodec2(), pairCodec.KeyCodec1());
  auto set = o.uncheckedValue
                 ? NewKeySet(sb, prefix, std::move(name), std::move(swapped),
                             {WithKeySetSecondaryIndex(), WithKeySetUncheckedValue()})
                 : NewKeySet(sb, prefix, std::move(name), std::move(swapped), {WithKeySetSecondaryIndex()});
  return ReversePair<K1, K2, V>(std::move(set));
}

}  // namespace collections::indexes

#endif  // COLLECTIONS_INDEXES_REVERSE_PAIR_H_
