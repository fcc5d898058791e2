// Ranges of a collection's keys and the typed iterator over them.
//
// A Ranger gives a start bound, an end bound (each exact, next or prefix
// end) and an order; it becomes the half-open store range [start, end) under
// the collection's prefix:
//   exact       the stored key
//   next        the stored key followed by 0x00 (the first key after it)
//   prefix end  the first byte string after every key that begins with the
//               stored key (none when it is all 0xFF: open to the last key)
// A missing start is the prefix itself; a missing end is the prefix end of
// the prefix. A start after the end is ErrInvalidIterator; equal bounds visit
// nothing. Orders other than ascending (0) and descending (1) fail when the
// iterator is opened ("collections: invalid order").
#ifndef COLLECTIONS_RANGE_H_
#define COLLECTIONS_RANGE_H_

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "collections/collections.h"

namespace collections {

enum class Order : uint8_t { OrderAscending = 0, OrderDescending = 1 };

enum class RangeKeyKind : uint8_t { Exact = 0, Next = 1, PrefixEnd = 2 };

template <typename K>
struct RangeKey {
  RangeKeyKind kind = RangeKeyKind::Exact;
  K key{};
};

template <typename K>
RangeKey<K> RangeKeyExact(K key) {
  return {RangeKeyKind::Exact, std::move(key)};
}
template <typename K>
RangeKey<K> RangeKeyNext(K key) {
  return {RangeKeyKind::Next, std::move(key)};
}
template <typename K>
RangeKey<K> RangeKeyPrefixEnd(K key) {
  return {RangeKeyKind::PrefixEnd, std::move(key)};
}

template <typename K>
struct RangeValues {
  std::optional<RangeKey<K>> start;
  std::optional<RangeKey<K>> end;
  Order order = Order::OrderAscending;
};

template <typename K>
class Ranger {
 public:
  virtual ~Ranger() = default;
  virtual errors::Result<RangeValues<K>> GetRangeValues() const = 0;
};

// The ordinary ranger. The setters change the range and return it, so calls
// chain; the later setter of one bound wins. Empty: the whole collection.
template <typename K>
class Range final : public Ranger<K> {
 public:
  Range& Prefix(K key) {
    v_.start = RangeKeyExact(key);
    v_.end = RangeKeyPrefixEnd(std::move(key));
    return *this;
  }
  Range& StartInclusive(K key) {
    v_.start = RangeKeyExact(std::move(key));
    return *this;
  }
  Range& StartExclusive(K key) {
    v_.start = RangeKeyNext(std::move(key));
    return *this;
  }
  Range& EndInclusive(K key) {
    v_.end = RangeKeyNext(std::move(key));
    return *this;
  }
  Range& EndExclusive(K key) {
    v_.end = RangeKeyExact(std::move(key));
    return *this;
  }
  Range& Descending() {
    v_.order = Order::OrderDescending;
    return *this;
  }
  // Sets the bounds directly (for composite-key rangers).
  Range& SetStart(std::optional<RangeKey<K>> s) {
    v_.start = std::move(s);
    return *this;
  }
  Range& SetEnd(std::optional<RangeKey<K>> e) {
    v_.end = std::move(e);
    return *this;
  }
  errors::Result<RangeValues<K>> GetRangeValues() const override { return v_; }

 private:
  RangeValues<K> v_;
};

template <typename K, typename V>
struct KeyValue {
  K Key;
  V Value;
};

// The stored key: prefix then the key's terminal form, in one buffer of the
// exact size. A codec failure is "...: key encode: <cause>" wrapping
// ErrEncoding and the cause.
template <typename K>
errors::Result<Bytes> EncodeKeyWithPrefix(BytesView prefix, const codec::KeyCodec<K>& kc, const K& key) {
  Bytes out(prefix.size() + kc.Size(key), '\0');
  std::copy(prefix.begin(), prefix.end(), out.begin());
  auto n = kc.Encode(std::span<char>(out.data() + prefix.size(), out.size() - prefix.size()), key);
  if (!n) {
    return errors::Fail(WrapAll(fmt::format("{}: key encode: {}", ErrEncoding.Message(), n.error().Message()),
                                {ErrEncoding, n.error()}));
  }
  return out;
}

namespace detail {

// A stored key for one store call: the bytes of EncodeKeyWithPrefix, kept
// on the stack when they fit (nearly every key does), so that a Get or Set
// allocates nothing for its key.
class StoredKey {
 public:
  static constexpr size_t kInline = 96;
  StoredKey() = default;
  StoredKey(const StoredKey&) = delete;
  StoredKey& operator=(const StoredKey&) = delete;

  // A zeroed buffer of n bytes: whatever a codec leaves unwritten is zero,
  // as in EncodeKeyWithPrefix.
  std::span<char> Reset(size_t n) {
    size_ = n;
    if (n <= kInline) {
      // Fixed sizes, so that the zeroing is a few stores rather than a call.
      if (n <= 32) {
        std::memset(inline_, 0, 32);
      } else {
        std::memset(inline_, 0, kInline);
      }
      return {inline_, n};
    }
    heap_ = std::make_unique<char[]>(n);  // zeroed
    return {heap_.get(), n};
  }
  BytesView View() const { return BytesView(size_ <= kInline ? inline_ : heap_.get(), size_); }

 private:
  char inline_[kInline];
  size_t size_ = 0;
  std::unique_ptr<char[]> heap_;
};

// EncodeKeyWithPrefix into `out`, with the same bytes and errors. C is the
// codec's type as the caller knows it: the interface, or a final codec type
// whose calls are then bound at compile time.
template <typename C>
[[gnu::always_inline]] inline errors::Error EncodeStoredKey(StoredKey& out, BytesView prefix, const C& kc, const typename C::Key& key) {
  auto buf = out.Reset(prefix.size() + kc.Size(key));
  if (prefix.size() == 1) {
    buf[0] = prefix[0];  // the usual one-byte prefix
  } else if (!prefix.empty()) {
    std::memcpy(buf.data(), prefix.data(), prefix.size());
  }
  auto n = kc.Encode(buf.subspan(prefix.size()), key);
  if (!n) {
    return WrapAll(fmt::format("{}: key encode: {}", ErrEncoding.Message(), n.error().Message()),
                   {ErrEncoding, n.error()});
  }
  return {};
}

// How a map writes its stored keys.
template <typename K>
using StoredKeyEncoder = errors::Error (*)(StoredKey& out, BytesView prefix, const codec::KeyCodec<K>& kc,
                                           const K& key);

// The encoder for a map whose key codec is a C: an object of a final codec
// type is of that type only, so the codec's calls are bound to C's own (and
// inlined); any other type goes through the interface.
// A codec of such a type may also offer an encoder of its own
// (StoredKeyEncoder()), which is then used.
template <typename C>
StoredKeyEncoder<typename C::Key> StoredKeyEncoderFor(const codec::KeyCodec<typename C::Key>& kc) {
  using K = typename C::Key;
  if constexpr (std::is_final_v<C> && std::is_base_of_v<codec::KeyCodec<K>, C>) {
    if constexpr (requires(const C& c) {
                    { c.StoredKeyEncoder() } -> std::same_as<StoredKeyEncoder<K>>;
                  }) {
      return static_cast<const C&>(kc).StoredKeyEncoder();
    } else {
      return [](StoredKey& out, BytesView prefix, const codec::KeyCodec<K>& c, const K& key) {
        return EncodeStoredKey(out, prefix, static_cast<const C&>(c), key);
      };
    }
  } else {
    return [](StoredKey& out, BytesView prefix, const codec::KeyCodec<K>& c, const K& key) {
      return EncodeStoredKey(out, prefix, c, key);
    };
  }
}

}  // namespace detail

namespace detail {

struct StoreRange {
  Bytes start;
  OptBytes end;
  Order order = Order::OrderAscending;
};

template <typename K>
errors::Result<OptBytes> EncodeBound(BytesView prefix, const codec::KeyCodec<K>& kc, const RangeKey<K>& b) {
  auto k = EncodeKeyWithPrefix(prefix, kc, b.key);
  if (!k) return errors::Fail(k.error());
  switch (b.kind) {
    case RangeKeyKind::Exact:
      return OptBytes(std::move(*k));
    case RangeKeyKind::Next:
      k->push_back('\0');
      return OptBytes(std::move(*k));
    case RangeKeyKind::PrefixEnd:
      return PrefixEnd(*k);
  }
  throw errors::Panic(std::string("undefined bound kind"));
}

// A start after an existing end is ErrInvalidIterator.
errors::Error CheckBounds(const Bytes& start, const OptBytes& end);

template <typename K>
errors::Result<StoreRange> RangeInstruction(BytesView prefix, const codec::KeyCodec<K>& kc, const Ranger<K>* r) {
  StoreRange out;
  RangeValues<K> rv;
  if (r != nullptr) {
    auto got = r->GetRangeValues();
    if (!got) return errors::Fail(got.error());
    rv = std::move(*got);
  }
  if (rv.start) {
    auto s = EncodeBound(prefix, kc, *rv.start);
    if (!s) return errors::Fail(s.error());
    // A prefix-end start with no bound past it starts past every key.
    if (!*s) return errors::Fail(ErrInvalidIterator);
    out.start = std::move(**s);
  } else {
    out.start = Bytes(prefix);
  }
  if (rv.end) {
    auto e = EncodeBound(prefix, kc, *rv.end);
    if (!e) return errors::Fail(e.error());
    out.end = std::move(*e);
  } else {
    out.end = PrefixEnd(prefix);
  }
  if (auto err = CheckBounds(out.start, out.end)) return errors::Fail(err);
  out.order = rv.order;
  return out;
}

errors::Result<std::unique_ptr<core::store::Iterator>> OpenIterator(core::store::KVStore& store,
                                                                    const StoreRange& r);

}  // namespace detail

// A typed iterator over one store range; it moves forward only and belongs
// to one task. Close it when done (the destructor closes it too); the bulk
// readers close it themselves. Decoded keys and values own their bytes.
template <typename K, typename V>
class Iterator {
 public:
  Iterator(codec::KeyCodecRef<K> kc, codec::ValueCodecRef<V> vc, std::unique_ptr<core::store::Iterator> iter,
           size_t prefixLength)
      : kc_(std::move(kc)), vc_(std::move(vc)), iter_(std::move(iter)), prefixLength_(prefixLength) {}
  Iterator(Iterator&&) noexcept = default;
  Iterator& operator=(Iterator&&) noexcept = default;
  ~Iterator() { (void)Close(); }

  bool Valid() const { return iter_ && iter_->Valid(); }
  void Next() { iter_->Next(); }

  // The current key; a key the codec does not fully consume is "...: key
  // decoder didn't fully consume the key: <codec type> <hex rest> <read>"
  // wrapping ErrEncoding.
  errors::Result<K> Key() const {
    BytesView rest = iter_->Key().substr(prefixLength_);
    auto r = kc_->Decode(rest);
    if (!r) return errors::Fail(r.error());
    if (r->first != rest.size()) {
      return errors::Fail(codec::EncodingErrorf("key decoder didn't fully consume the key: {} {} {}",
                                                TypeName(typeid(*kc_)), framework::core::HexLower(rest), r->first));
    }
    return std::move(r->second);
  }
  // The current value; the codec's error unchanged.
  errors::Result<V> Value() const {
    auto v = iter_->Value();
    return vc_->Decode(v ? *v : BytesView());
  }
  errors::Result<collections::KeyValue<K, V>> KeyValue() const {
    auto k = Key();
    if (!k) return errors::Fail(k.error());
    auto v = Value();
    if (!v) return errors::Fail(v.error());
    return collections::KeyValue<K, V>{std::move(*k), std::move(*v)};
  }

  errors::Result<std::vector<K>> Keys() {
    return Collect<K>([this] { return Key(); });
  }
  errors::Result<std::vector<V>> Values() {
    return Collect<V>([this] { return Value(); });
  }
  errors::Result<std::vector<collections::KeyValue<K, V>>> KeyValues() {
    return Collect<collections::KeyValue<K, V>>([this] { return KeyValue(); });
  }

  // Releases the store iterator; its error. Later calls do nothing.
  errors::Error Close() {
    if (!iter_) return {};
    auto it = std::move(iter_);
    return it->Close();
  }

 private:
  template <typename T, typename F>
  errors::Result<std::vector<T>> Collect(F&& get) {
    std::vector<T> out;
    while (Valid()) {
      auto x = get();
      if (!x) {
        (void)Close();
        return errors::Fail(x.error());
      }
      out.push_back(std::move(*x));
      Next();
    }
    (void)Close();
    return out;
  }

  codec::KeyCodecRef<K> kc_;
  codec::ValueCodecRef<V> vc_;
  std::unique_ptr<core::store::Iterator> iter_;
  size_t prefixLength_;
};

// The iterator of a key set: keys only.
template <typename K>
class KeySetIterator {
 public:
  explicit KeySetIterator(Iterator<K, NoValue> it) : it_(std::move(it)) {}
  bool Valid() const { return it_.Valid(); }
  void Next() { it_.Next(); }
  errors::Result<K> Key() const { return it_.Key(); }
  errors::Result<std::vector<K>> Keys() { return it_.Keys(); }
  errors::Error Close() { return it_.Close(); }

 private:
  Iterator<K, NoValue> it_;
};

}  // namespace collections

#endif  // COLLECTIONS_RANGE_H_
