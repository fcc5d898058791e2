// Map, Item, KeySet and Sequence over a module's store.
//
// A collection owns the key space under its prefix: stored key = prefix then
// the key codec's terminal form; stored value = the value codec's bytes. An
// Item is stored under the prefix alone; a KeySet member has a zero-length
// value; a Sequence is an Item of uint64 (eight bytes big-endian) that reads
// as 0 until set. Collections are small descriptors (copies share
// everything) holding no data: every operation opens the store through the
// accessor with the call's context.
//
// Errors: an absent key on Get is "collections: not found: key '<key>' of
// type <value type>" (ErrNotFound); codec failures wrap ErrEncoding ("key
// encode", "value encode", "value decode"); store errors pass unchanged.
// Nothing is written when encoding fails.
#ifndef COLLECTIONS_MAP_H_
#define COLLECTIONS_MAP_H_

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "collections/collections.h"
#include "collections/range.h"
#include "collections/module_codec.h"
#include "collections/schema.h"

namespace collections {

struct MapOptions {
  bool isSecondaryIndex = false;
};
using MapOption = std::function<void(MapOptions&)>;
inline MapOption WithMapSecondaryIndex(bool v) {
  return [v](MapOptions& o) { o.isSecondaryIndex = v; };
}

struct KeySetOptions {
  bool uncheckedValue = false;
  bool isSecondaryIndex = false;
};
using KeySetOption = std::function<void(KeySetOptions&)>;
inline KeySetOption WithKeySetUncheckedValue() {
  return [](KeySetOptions& o) { o.uncheckedValue = true; };
}
inline KeySetOption WithKeySetSecondaryIndex() {
  return [](KeySetOptions& o) { o.isSecondaryIndex = true; };
}

// Clear holds at most this many keys at once.
inline constexpr size_t kClearBatchSize = 10000;

template <typename K, typename V>
class Map {
 public:
  struct State {
    codec::KeyCodecRef<K> kc;
    codec::ValueCodecRef<V> vc;
    // The value codec's stack path, when it has one.
    const codec::HasEncodeTo<V>* encode_to = nullptr;
    // Writes the stored keys: bound to the key codec's own type when the
    // map was made from a codec of a final type.
    detail::StoredKeyEncoder<K> encode_key = nullptr;
    StoreAccessor sa;
    // The service behind sa when sa is a ServiceAccessor (sa keeps it).
    const core::store::KVStoreService* service = nullptr;
    Bytes prefix;
    std::string name;
    bool isSecondaryIndex = false;
  };

  // The largest value a write encodes on the stack.
  static constexpr size_t kInlineValue = 96;

  Map() = default;
  explicit Map(std::shared_ptr<const State> s) : s_(std::move(s)) {}

  errors::Error Set(const Context& ctx, const K& key, const V& value) const {
    detail::StoredKey k;
    if (auto err = s_->encode_key(k, s_->prefix, *s_->kc, key)) return err;
    // A value that fits is encoded on the stack too (the same bytes).
    if (s_->encode_to != nullptr) {
      char buf[kInlineValue];
      if (const auto n = s_->encode_to->EncodeTo(buf, value)) return Store(ctx)->Set(k.View(), BytesView(buf, *n));
    }
    auto v = s_->vc->Encode(value);
    if (!v) {
      return WrapAll(fmt::format("{}: value encode: {}", ErrEncoding.Message(), v.error().Message()),
                     {ErrEncoding, v.error()});
    }
    return Store(ctx)->Set(k.View(), *v);
  }

  // Several operations of one call on the store it opened once (Store(ctx)):
  // the same effects and charges as the calls taking the context.
  errors::Error Set(core::store::KVStore& store, const K& key, const V& value) const {
    detail::StoredKey k;
    if (auto err = s_->encode_key(k, s_->prefix, *s_->kc, key)) return err;
    if (s_->encode_to != nullptr) {
      char buf[kInlineValue];
      if (const auto n = s_->encode_to->EncodeTo(buf, value)) return store.Set(k.View(), BytesView(buf, *n));
    }
    auto v = s_->vc->Encode(value);
    if (!v) {
      return WrapAll(fmt::format("{}: value encode: {}", ErrEncoding.Message(), v.error().Message()),
                     {ErrEncoding, v.error()});
    }
    return store.Set(k.View(), *v);
  }
  errors::Result<bool> Has(core::store::KVStore& store, const K& key) const {
    detail::StoredKey k;
    if (auto err = s_->encode_key(k, s_->prefix, *s_->kc, key)) return errors::Fail(err);
    return store.Has(k.View());
  }
  // The cost of Has without its answer (the key is still encoded and
  // checked).
  errors::Error ChargeHas(core::store::KVStore& store, const K& key) const {
    detail::StoredKey k;
    if (auto err = s_->encode_key(k, s_->prefix, *s_->kc, key)) return err;
    return store.ChargeHas(k.View());
  }
  errors::Error Remove(core::store::KVStore& store, const K& key) const {
    detail::StoredKey k;
    if (auto err = s_->encode_key(k, s_->prefix, *s_->kc, key)) return err;
    return store.Delete(k.View());
  }

  errors::Result<V> Get(const Context& ctx, const K& key) const {
    detail::StoredKey k;
    if (auto err = s_->encode_key(k, s_->prefix, *s_->kc, key)) return errors::Fail(err);
    auto got = Store(ctx)->Get(k.View());
    if (!got) return errors::Fail(got.error());
    if (!*got) return errors::Fail(NotFoundError(key));
    auto v = s_->vc->Decode(**got);
    if (!v) return errors::Fail(DecodeError(v.error()));
    return v;
  }

  // Get's read, with the decoding skipped (and nullopt returned) when `skip`
  // accepts the stored bytes.
  template <class Skip>
  errors::Result<std::optional<V>> GetUnless(const Context& ctx, const K& key, const Skip& skip) const {
    detail::StoredKey k;
    if (auto err = s_->encode_key(k, s_->prefix, *s_->kc, key)) return errors::Fail(err);
    auto got = Store(ctx)->Get(k.View());
    if (!got) return errors::Fail(got.error());
    if (!*got) return errors::Fail(NotFoundError(key));
    if (skip(BytesView(**got))) return std::optional<V>();
    auto v = s_->vc->Decode(**got);
    if (!v) return errors::Fail(DecodeError(v.error()));
    return std::optional<V>(std::move(*v));
  }

  errors::Result<bool> Has(const Context& ctx, const K& key) const {
    detail::StoredKey k;
    if (auto err = s_->encode_key(k, s_->prefix, *s_->kc, key)) return errors::Fail(err);
    return Store(ctx)->Has(k.View());
  }

  // Removing an absent key succeeds.
  errors::Error Remove(const Context& ctx, const K& key) const {
    detail::StoredKey k;
    if (auto err = s_->encode_key(k, s_->prefix, *s_->kc, key)) return err;
    return Store(ctx)->Delete(k.View());
  }

  // No ranger (or an empty Range): the whole collection, ascending.
  errors::Result<Iterator<K, V>> Iterate(const Context& ctx, const Ranger<K>* r = nullptr) const {
    auto rng = detail::RangeInstruction(s_->prefix, *s_->kc, r);
    if (!rng) return errors::Fail(rng.error());
    return Open(ctx, *rng);
  }
  errors::Result<Iterator<K, V>> Iterate(const Context& ctx, const Ranger<K>& r) const { return Iterate(ctx, &r); }

  // Bounds given as bytes after the prefix: no start is the prefix itself;
  // no end is the prefix end of the prefix (an empty end is the prefix).
  errors::Result<Iterator<K, V>> IterateRaw(const Context& ctx, OptView start, OptView end, Order order) const {
    detail::StoreRange rng;
    rng.start = s_->prefix;
    if (start) rng.start.append(*start);
    if (end) {
      rng.end = s_->prefix;
      rng.end->append(*end);
    } else {
      rng.end = PrefixEnd(s_->prefix);
    }
    if (auto err = detail::CheckBounds(rng.start, rng.end)) return errors::Fail(err);
    rng.order = order;
    return Open(ctx, rng);
  }

  // Calls fn(key, value) in range order until it asks to stop (true) or
  // fails; its error is returned.
  template <typename F>
  errors::Error Walk(const Context& ctx, const Ranger<K>* r, F&& fn) const {
    auto it = Iterate(ctx, r);
    if (!it) return it.error();
    for (; it->Valid(); it->Next()) {
      // Key and value handed over where they were decoded: no pair is
      // built and no record moved on the way.
      auto k = it->Key();
      if (!k) return k.error();
      auto v = it->Value();
      if (!v) return v.error();
      errors::Result<bool> stop = fn(*k, *v);
      if (!stop) return stop.error();
      if (*stop) return {};
    }
    return {};
  }

  // Deletes the range (its order ignored) in passes of at most
  // kClearBatchSize keys; each pass closes its iterator before deleting.
  errors::Error Clear(const Context& ctx, const Ranger<K>* r = nullptr) const {
    auto rng = detail::RangeInstruction(s_->prefix, *s_->kc, r);
    if (!rng) return rng.error();
    auto store = Store(ctx);
    std::vector<Bytes> keys;
    keys.reserve(kClearBatchSize);
    for (;;) {
      auto it = store->Iterator(rng->start, framework::core::View(rng->end));
      if (!it) return it.error();
      keys.clear();
      while ((*it)->Valid() && keys.size() < kClearBatchSize) {
        keys.emplace_back((*it)->Key());
        (*it)->Next();
      }
      if (auto err = (*it)->Close()) return err;
      for (const auto& k : keys) {
        if (auto err = store->Delete(k)) return err;
      }
      if (keys.size() < kClearBatchSize) return {};
    }
  }

  const codec::KeyCodec<K>& KeyCodec() const { return *s_->kc; }
  const codec::ValueCodec<V>& ValueCodec() const { return *s_->vc; }
  const codec::KeyCodecRef<K>& KeyCodecRef() const { return s_->kc; }
  const codec::ValueCodecRef<V>& ValueCodecRef() const { return s_->vc; }
  const std::string& GetName() const { return s_->name; }
  // The prefix itself.
  const Bytes& GetPrefix() const { return s_->prefix; }
  bool IsSecondaryIndex() const { return s_->isSecondaryIndex; }

  // The call's store, opened anew.
  std::shared_ptr<core::store::KVStore> Store(const Context& ctx) const {
    return s_->service != nullptr ? s_->service->OpenKVStore(ctx) : s_->sa(ctx);
  }

 private:

  errors::Result<Iterator<K, V>> Open(const Context& ctx, const detail::StoreRange& rng) const {
    auto store = Store(ctx);
    auto it = detail::OpenIterator(*store, rng);
    if (!it) return errors::Fail(it.error());
    return Iterator<K, V>(s_->kc, s_->vc, std::move(*it), s_->prefix.size());
  }

  template <typename, typename, typename>
  friend class IndexedMap;

  // Get's two halves, with an absent key as nullopt: the same single read,
  // without the not-found error (whose text formats the key), then the
  // value of the bytes read.
  errors::Result<OptBytes> ReadStored(core::store::KVStore& store, const K& key) const {
    detail::StoredKey k;
    if (auto err = s_->encode_key(k, s_->prefix, *s_->kc, key)) return errors::Fail(err);
    return store.Get(k.View());
  }
  errors::Result<V> DecodeStored(BytesView stored) const {
    auto v = s_->vc->Decode(stored);
    if (!v) return errors::Fail(DecodeError(v.error()));
    return v;
  }
  errors::Error NotFoundError(const K& key) const {
    return errors::WithCause(
        fmt::format("{}: key '{}' of type {}", ErrNotFound.Message(), s_->kc->Stringify(key), s_->vc->ValueType()),
        ErrNotFound);
  }
  static errors::Error DecodeError(const errors::Error& cause) {
    return WrapAll(fmt::format("{}: value decode: {}", ErrEncoding.Message(), cause.Message()), {ErrEncoding, cause});
  }

  std::shared_ptr<const State> s_;
};

template <typename PK, typename V, typename I>
class IndexedMap;

namespace detail {

template <typename K, typename V>
class CollectionImpl final : public Collection {
 public:
  explicit CollectionImpl(Map<K, V> m) : m_(std::move(m)) {}

  const std::string& GetName() const override { return m_.GetName(); }
  Bytes GetPrefix() const override { return m_.GetPrefix(); }
  codec::UntypedValueCodec ValueCodec() const override { return codec::NewUntypedValueCodec(m_.ValueCodecRef()); }
  errors::Error DefaultGenesis(genesis::Writer& w) const override { return w.Write("[]"); }
  bool IsSecondaryIndex() const override { return m_.IsSecondaryIndex(); }
  errors::Result<CollectionSchemaCodec> SchemaCodec() const override {
    return MakeCollectionSchemaCodec<K, V>(m_.GetName(), m_.KeyCodecRef(), m_.ValueCodecRef());
  }

  errors::Error ExportGenesis(const Context& ctx, genesis::Writer& w) const override {
    if (auto err = w.Write("[")) return err;
    auto it = m_.Iterate(ctx);
    if (!it) return it.error();
    for (bool first = true; it->Valid(); it->Next(), first = false) {
      if (!first) {
        if (auto err = w.Write(",")) return err;
      }
      auto kv = it->KeyValue();
      if (!kv) return kv.error();
      auto kj = m_.KeyCodec().EncodeJSON(kv->Key);
      if (!kj) return kj.error();
      auto vj = m_.ValueCodec().EncodeJSON(kv->Value);
      if (!vj) return vj.error();
      auto entry = genesis_json::Entry({std::move(*kj), std::move(*vj)});
      if (!entry) return entry.error();
      if (auto err = w.Write(*entry)) return err;
    }
    return w.Write("]");
  }

  errors::Error ImportGenesis(const Context& ctx, genesis::Reader& r) const override {
    return Read(r, [&](const K& k, const V& v) { return m_.Set(ctx, k, v); });
  }
  errors::Error ValidateGenesis(genesis::Reader& r) const override {
    return Read(r, [](const K&, const V&) { return errors::Error(); });
  }

 private:
  template <typename F>
  errors::Error Read(genesis::Reader& r, F&& apply) const {
    auto text = r.ReadAll();
    if (!text) return text.error();
    return genesis_json::ForEachEntry(*text, [&](std::string_view kj, std::string_view vj) -> errors::Error {
      auto k = m_.KeyCodec().DecodeJSON(kj);
      if (!k) return k.error();
      auto v = m_.ValueCodec().DecodeJSON(vj);
      if (!v) return v.error();
      return apply(*k, *v);
    });
  }

  Map<K, V> m_;
};

}  // namespace detail

namespace detail {

template <typename K, typename V>
Map<K, V> MakeMap(SchemaBuilder& sb, const Prefix& prefix, std::string name, codec::KeyCodecRef<K> kc,
                  codec::ValueCodecRef<V> vc, std::initializer_list<MapOption> opts, StoredKeyEncoder<K> encode_key) {
  MapOptions o;
  for (const auto& f : opts) f(o);
  auto s = std::make_shared<typename Map<K, V>::State>();
  s->kc = std::move(kc);
  s->vc = std::move(vc);
  s->encode_to = dynamic_cast<const codec::HasEncodeTo<V>*>(s->vc.get());
  s->encode_key = encode_key;
  s->sa = sb.Accessor();
  if (const auto* a = s->sa.template target<ServiceAccessor>()) s->service = a->service.get();
  s->prefix = prefix.bytes();
  s->name = std::move(name);
  s->isSecondaryIndex = o.isSecondaryIndex;
  Map<K, V> m(std::move(s));
  sb.AddCollection(std::make_shared<CollectionImpl<K, V>>(m));
  return m;
}

}  // namespace detail

// Makes the map and registers it in the builder; problems surface at Build.
template <typename K, typename V>
Map<K, V> NewMapOf(SchemaBuilder& sb, const Prefix& prefix, std::string name, codec::KeyCodecRef<K> kc,
                   codec::ValueCodecRef<V> vc, std::initializer_list<MapOption> opts = {}) {
  const auto encode_key = detail::StoredKeyEncoderFor<codec::KeyCodec<K>>(*kc);
  return detail::MakeMap(sb, prefix, std::move(name), std::move(kc), std::move(vc), opts, encode_key);
}

// Codec arguments: an lvalue codec is borrowed and must outlive the map (the
// package-level instances do); a temporary is owned.
template <typename KC, typename VC>
auto NewMap(SchemaBuilder& sb, const Prefix& prefix, std::string name, KC&& kc, VC&& vc,
            std::initializer_list<MapOption> opts = {}) {
  using K = codec::KeyOf<KC>;
  using V = codec::ValueOf<VC>;
  codec::KeyCodecRef<K> kref(std::forward<KC>(kc));
  const auto encode_key = detail::StoredKeyEncoderFor<std::remove_cvref_t<KC>>(*kref);
  return detail::MakeMap<K, V>(sb, prefix, std::move(name), std::move(kref), codec::ValueCodecRef<V>(std::forward<VC>(vc)),
                               opts, encode_key);
}

template <typename V>
class Item {
 public:
  Item() = default;
  explicit Item(Map<NoKey, V> m) : m_(std::move(m)) {}

  errors::Result<V> Get(const Context& ctx) const { return m_.Get(ctx, NoKey{}); }
  errors::Error Set(const Context& ctx, const V& v) const { return m_.Set(ctx, NoKey{}, v); }
  errors::Result<bool> Has(const Context& ctx) const { return m_.Has(ctx, NoKey{}); }
  errors::Error Remove(const Context& ctx) const { return m_.Remove(ctx, NoKey{}); }
  const Map<NoKey, V>& AsMap() const { return m_; }

 private:
  Map<NoKey, V> m_;
};

template <typename VC>
auto NewItem(SchemaBuilder& sb, const Prefix& prefix, std::string name, VC&& vc) {
  using V = codec::ValueOf<VC>;
  return Item<V>(NewMapOf<NoKey, V>(sb, prefix, std::move(name), codec::KeyCodecRef<NoKey>(noKey),
                                    codec::ValueCodecRef<V>(std::forward<VC>(vc))));
}

template <typename K>
class KeySet {
 public:
  KeySet() = default;
  explicit KeySet(Map<K, NoValue> m) : m_(std::move(m)) {}

  // Stores the member with a zero-length value.
  errors::Error Set(const Context& ctx, const K& key) const { return m_.Set(ctx, key, NoValue{}); }
  errors::Result<bool> Has(const Context& ctx, const K& key) const { return m_.Has(ctx, key); }
  errors::Error Remove(const Context& ctx, const K& key) const { return m_.Remove(ctx, key); }

  errors::Result<KeySetIterator<K>> Iterate(const Context& ctx, const Ranger<K>* r = nullptr) const {
    auto it = m_.Iterate(ctx, r);
    if (!it) return errors::Fail(it.error());
    return KeySetIterator<K>(std::move(*it));
  }
  errors::Result<KeySetIterator<K>> Iterate(const Context& ctx, const Ranger<K>& r) const { return Iterate(ctx, &r); }
  errors::Result<KeySetIterator<K>> IterateRaw(const Context& ctx, OptView start, OptView end, Order order) const {
    auto it = m_.IterateRaw(ctx, start, end, order);
    if (!it) return errors::Fail(it.error());
    return KeySetIterator<K>(std::move(*it));
  }
  // fn(key) gives whether to stop.
  template <typename F>
  errors::Error Walk(const Context& ctx, const Ranger<K>* r, F&& fn) const {
    return m_.Walk(ctx, r, [&](const K& k, const NoValue&) { return fn(k); });
  }
  errors::Error Clear(const Context& ctx, const Ranger<K>* r = nullptr) const { return m_.Clear(ctx, r); }

  const codec::KeyCodec<K>& KeyCodec() const { return m_.KeyCodec(); }
  const codec::ValueCodec<NoValue>& ValueCodec() const { return m_.ValueCodec(); }
  const Map<K, NoValue>& AsMap() const { return m_; }

 private:
  Map<K, NoValue> m_;
};

// With WithKeySetUncheckedValue, stored values of any content read as the
// empty value (writes stay zero-length).
template <typename KC>
auto NewKeySet(SchemaBuilder& sb, const Prefix& prefix, std::string name, KC&& kc,
               std::initializer_list<KeySetOption> opts = {}) {
  using K = codec::KeyOf<KC>;
  KeySetOptions o;
  for (const auto& f : opts) f(o);
  codec::ValueCodecRef<NoValue> vc(noValueCodec);
  if (o.uncheckedValue) {
    vc = codec::ValueCodecRef<NoValue>(codec::NewAltValueCodec<NoValue>(
        codec::ValueCodecRef<NoValue>(noValueCodec), [](BytesView) -> errors::Result<NoValue> { return NoValue{}; }));
  }
  return KeySet<K>(NewMapOf<K, NoValue>(sb, prefix, std::move(name), codec::KeyCodecRef<K>(std::forward<KC>(kc)),
                                        std::move(vc), {WithMapSecondaryIndex(o.isSecondaryIndex)}));
}

class Sequence {
 public:
  Sequence() = default;
  explicit Sequence(Item<uint64_t> item) : item_(std::move(item)) {}

  // The counter; 0 when never set.
  errors::Result<uint64_t> Peek(const Context& ctx) const {
    auto v = item_.Get(ctx);
    if (v) return *v;
    if (errors::Is(v.error(), ErrNotFound)) return uint64_t{0};
    return errors::Fail(v.error());
  }
  // The counter, which is then stored plus one.
  errors::Result<uint64_t> Next(const Context& ctx) const {
    auto v = Peek(ctx);
    if (!v) return v;
    if (auto err = item_.Set(ctx, *v + 1)) return errors::Fail(err);
    return *v;
  }
  errors::Error Set(const Context& ctx, uint64_t v) const { return item_.Set(ctx, v); }
  const Item<uint64_t>& AsItem() const { return item_; }

 private:
  Item<uint64_t> item_;
};

inline Sequence NewSequence(SchemaBuilder& sb, const Prefix& prefix, std::string name) {
  return Sequence(NewItem(sb, prefix, std::move(name), Uint64Value));
}

}  // namespace collections

#endif  // COLLECTIONS_MAP_H_
