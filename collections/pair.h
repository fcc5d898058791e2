// Composite keys of two or three parts. Every part but the last is written
// in its self-delimiting non-terminal form, so composite keys sort by the
// first part, then the next, and a key holding only its leading parts
// encodes to the byte prefix shared by every key that begins with them. An
// absent part contributes no bytes.
//
//   Pair    terminal: part 1 non-terminal, part 2 terminal
//   Triple  terminal: parts 1 and 2 non-terminal, part 3 terminal
// Non-terminal forms write every part non-terminal. JSON: an array of the
// parts' JSON. Part errors pass unchanged and stop the operation.
#ifndef COLLECTIONS_PAIR_H_
#define COLLECTIONS_PAIR_H_

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "collections/collections.h"
#include "collections/range.h"
#include "framework/codec/json_value.h"

namespace collections {

template <typename A, typename B>
class Pair {
 public:
  Pair() = default;
  Pair(std::optional<A> k1, std::optional<B> k2) : key1_(std::move(k1)), key2_(std::move(k2)) {}

  // The part, or the zero value when absent.
  A K1() const { return key1_.value_or(A{}); }
  B K2() const { return key2_.value_or(B{}); }
  const std::optional<A>& Key1() const { return key1_; }
  const std::optional<B>& Key2() const { return key2_; }

  friend bool operator==(const Pair&, const Pair&) = default;
  friend auto operator<=>(const Pair&, const Pair&) = default;

 private:
  std::optional<A> key1_;
  std::optional<B> key2_;
};

template <typename K1, typename K2>
Pair<K1, K2> NewPair(K1 k1, K2 k2) {
  return Pair<K1, K2>(std::move(k1), std::move(k2));
}
template <typename K1, typename K2>
Pair<K1, K2> PairPrefix(K1 k1) {
  return Pair<K1, K2>(std::move(k1), std::nullopt);
}

template <typename A, typename B, typename C>
class Triple {
 public:
  Triple() = default;
  Triple(std::optional<A> k1, std::optional<B> k2, std::optional<C> k3)
      : k1_(std::move(k1)), k2_(std::move(k2)), k3_(std::move(k3)) {}

  A K1() const { return k1_.value_or(A{}); }
  B K2() const { return k2_.value_or(B{}); }
  C K3() const { return k3_.value_or(C{}); }
  const std::optional<A>& Key1() const { return k1_; }
  const std::optional<B>& Key2() const { return k2_; }
  const std::optional<C>& Key3() const { return k3_; }

  friend bool operator==(const Triple&, const Triple&) = default;
  friend auto operator<=>(const Triple&, const Triple&) = default;

 private:
  std::optional<A> k1_;
  std::optional<B> k2_;
  std::optional<C> k3_;
};

template <typename K1, typename K2, typename K3>
Triple<K1, K2, K3> NewTriple(K1 a, K2 b, K3 c) {
  return Triple<K1, K2, K3>(std::move(a), std::move(b), std::move(c));
}
// A triple holding only its first part (or first two), for prefix ranges.
template <typename K1, typename K2, typename K3>
Triple<K1, K2, K3> TriplePrefix(K1 a) {
  return Triple<K1, K2, K3>(std::move(a), std::nullopt, std::nullopt);
}
template <typename K1, typename K2, typename K3>
Triple<K1, K2, K3> TripleSuperPrefix(K1 a, K2 b) {
  return Triple<K1, K2, K3>(std::move(a), std::move(b), std::nullopt);
}

namespace detail {

// Writes one part at `off` and advances it. C is the part codec's type as
// the caller knows it.
template <typename C>
[[gnu::always_inline]] inline errors::Error PutPart(const C& c, std::span<char> buf, size_t& off, const std::optional<typename C::Key>& k,
                      bool terminal) {
  if (!k) return {};
  auto n = terminal ? c.Encode(buf.subspan(off), *k) : c.EncodeNonTerminal(buf.subspan(off), *k);
  if (!n) return n.error();
  off += *n;
  return {};
}

template <typename K>
errors::Result<K> GetPart(const codec::KeyCodec<K>& c, BytesView b, size_t& off, bool terminal) {
  auto r = terminal ? c.Decode(b.substr(off)) : c.DecodeNonTerminal(b.substr(off));
  if (!r) return errors::Fail(r.error());
  off += r->first;
  return std::move(r->second);
}

template <typename K>
errors::Result<std::string> PartJSON(const codec::KeyCodec<K>& c, const std::optional<K>& k) {
  return k ? c.EncodeJSON(*k) : c.EncodeJSONAbsent();
}

template <typename K>
std::string PartText(const codec::KeyCodec<K>& c, const std::optional<K>& k) {
  return k ? "\"" + c.Stringify(*k) + "\"" : std::string("<nil>");
}

// The one schema field of a composite key's part, named by its component
// name (part is "key1", "key2" or "key3").
template <typename K>
errors::Result<schema::Field> CompositeField(std::string_view part, const codec::KeyCodec<K>& c, const std::string& name) {
  auto sc = codec::KeySchemaCodec(c);
  errors::Error err;
  if (!sc) {
    err = sc.error();
  } else if (sc->Fields.size() != 1) {
    err = errors::Newf("key schema in composite key has more than one field, got {}", codec::detail::FieldsText(sc->Fields));
  } else {
    schema::Field f = sc->Fields[0];
    f.Name = name;
    return f;
  }
  return errors::Fail(errors::WithCause(fmt::format("error getting {} field: {}", part, err.Message()), err));
}

template <typename K>
errors::Result<codec::SchemaCodec<K>> PartSchemaCodec(std::string_view part, const codec::KeyCodec<K>& c) {
  auto sc = codec::KeySchemaCodec(c);
  if (!sc) {
    return errors::Fail(
        errors::WithCause(fmt::format("error getting {} schema codec: {}", part, sc.error().Message()), sc.error()));
  }
  return sc;
}

// The type a composite key calls a part codec of type C as: C itself when
// it is final (an object of a final type is of no other type, so its calls
// are bound at compile time), else the interface.
template <typename C, typename K>
using BoundPartCodec =
    std::conditional_t<std::is_final_v<C> && std::is_base_of_v<codec::KeyCodec<K>, C>, C, codec::KeyCodec<K>>;

// The raw texts of the first n elements of a JSON array (empty for missing
// ones); the JSON reader's error otherwise.
errors::Result<std::vector<std::string>> ArrayElements(std::string_view json, size_t n);

}  // namespace detail

template <typename K1, typename K2>
class PairKeyCodec final : public codec::KeyCodec<Pair<K1, K2>>,
                           public codec::HasSchemaCodec<Pair<K1, K2>>,
                           public codec::HasName {
 public:
  using P = Pair<K1, K2>;
  // The parts' codecs, each a codec (an lvalue is borrowed, a temporary
  // owned) or a codec handle; the names are the schema field names of the
  // two parts. The size and encoding calls of a part given as a codec of a
  // final type are bound to that type: a key is then sized and written with
  // one indirect call each instead of one per part.
  template <typename C1, typename C2>
    requires(std::is_constructible_v<codec::KeyCodecRef<K1>, C1 &&> &&
             std::is_constructible_v<codec::KeyCodecRef<K2>, C2 &&>)
  PairKeyCodec(C1&& c1, C2&& c2, std::string name1 = {}, std::string name2 = {})
      : key1Name_(std::move(name1)),
        key2Name_(std::move(name2)),
        keyCodec1_(std::forward<C1>(c1)),
        keyCodec2_(std::forward<C2>(c2)),
        bound_(&kBound<detail::BoundPartCodec<std::remove_cvref_t<C1>, K1>,
                       detail::BoundPartCodec<std::remove_cvref_t<C2>, K2>>) {}

  errors::Result<std::pair<size_t, P>> Decode(BytesView b) const override { return DecodeAs(b, true); }
  errors::Result<std::pair<size_t, P>> DecodeNonTerminal(BytesView b) const override { return DecodeAs(b, false); }
  errors::Result<size_t> Encode(std::span<char> buf, const P& k) const override {
    return bound_->encode(*this, buf, k, true);
  }
  errors::Result<size_t> EncodeNonTerminal(std::span<char> buf, const P& k) const override {
    return bound_->encode(*this, buf, k, false);
  }
  errors::Result<P> DecodeJSON(std::string_view json) const override {
    auto parts = detail::ArrayElements(json, 2);
    if (!parts) return errors::Fail(parts.error());
    auto a = keyCodec1_->DecodeJSON((*parts)[0]);
    if (!a) return errors::Fail(a.error());
    auto b = keyCodec2_->DecodeJSON((*parts)[1]);
    if (!b) return errors::Fail(b.error());
    return P(std::move(*a), std::move(*b));
  }
  errors::Result<std::string> EncodeJSON(const P& k) const override {
    auto a = detail::PartJSON(*keyCodec1_, k.Key1());
    if (!a) return a;
    auto b = detail::PartJSON(*keyCodec2_, k.Key2());
    if (!b) return b;
    return "[" + *a + "," + *b + "]";
  }
  std::string KeyType() const override {
    return fmt::format("Pair[{}, {}]", keyCodec1_->KeyType(), keyCodec2_->KeyType());
  }
  size_t Size(const P& k) const override { return bound_->size(*this, k, true); }
  size_t SizeNonTerminal(const P& k) const override { return bound_->size(*this, k, false); }
  std::string Stringify(const P& k) const override {
    return "(" + detail::PartText(*keyCodec1_, k.Key1()) + ", " + detail::PartText(*keyCodec2_, k.Key2()) + ")";
  }

  const codec::KeyCodecRef<K1>& KeyCodec1() const { return keyCodec1_; }
  const codec::KeyCodecRef<K2>& KeyCodec2() const { return keyCodec2_; }
  std::string Name() const override { return fmt::format("{},{}", key1Name_, key2Name_); }

  // How a map with this key codec writes its stored keys: with the parts'
  // calls bound as above, in one call.
  detail::StoredKeyEncoder<P> StoredKeyEncoder() const { return bound_->stored; }

  // Two fields named by the component names; the schema form is a list of
  // the two parts' schema values.
  errors::Result<::collections::codec::SchemaCodec<P>> SchemaCodec() const override {
    auto f1 = detail::CompositeField("key1", *keyCodec1_, key1Name_);
    if (!f1) return errors::Fail(f1.error());
    auto f2 = detail::CompositeField("key2", *keyCodec2_, key2Name_);
    if (!f2) return errors::Fail(f2.error());
    auto s1 = detail::PartSchemaCodec("key1", *keyCodec1_);
    if (!s1) return errors::Fail(s1.error());
    auto s2 = detail::PartSchemaCodec("key2", *keyCodec2_);
    if (!s2) return errors::Fail(s2.error());
    ::collections::codec::SchemaCodec<P> out;
    out.Fields = {std::move(*f1), std::move(*f2)};
    out.ToSchemaType = [s1 = *s1, s2 = *s2](const P& p) -> errors::Result<schema::Value> {
      auto a = codec::ToSchemaValue(s1, p.K1());
      if (!a) return a;
      auto b = codec::ToSchemaValue(s2, p.K2());
      if (!b) return b;
      return schema::Value(schema::ValueList{std::move(*a), std::move(*b)});
    };
    out.FromSchemaType = [s1 = *s1, s2 = *s2](const schema::Value& v) -> errors::Result<P> {
      const auto* l = v.Get<schema::ValueList>();
      if (!l || l->size() != 2) return errors::Fail(errors::Newf("expected slice of length 2, got {}", v.TypeName()));
      auto a = codec::FromSchemaValue(s1, (*l)[0]);
      if (!a) return errors::Fail(a.error());
      auto b = codec::FromSchemaValue(s2, (*l)[1]);
      if (!b) return errors::Fail(b.error());
      return P(std::move(*a), std::move(*b));
    };
    return out;
  }

 private:
  // Sizing and encoding with the parts called as C1 and C2.
  struct Bound {
    size_t (*size)(const PairKeyCodec& p, const P& k, bool terminal);
    errors::Result<size_t> (*encode)(const PairKeyCodec& p, std::span<char> buf, const P& k, bool terminal);
    detail::StoredKeyEncoder<P> stored;
  };
  // The pair's terminal form with the parts called as C1 and C2, as a key
  // codec of its own for detail::EncodeStoredKey.
  template <typename C1, typename C2>
  struct TerminalAs {
    using Key = P;
    const PairKeyCodec& p;
    size_t Size(const P& k) const { return SizeAs<C1, C2>(p, k, true); }
    errors::Result<size_t> Encode(std::span<char> buf, const P& k) const { return EncodeAs<C1, C2>(p, buf, k, true); }
  };
  template <typename C1, typename C2>
  [[gnu::always_inline]] static size_t SizeAs(const PairKeyCodec& p, const P& k, bool terminal) {
    const auto& c1 = static_cast<const C1&>(*p.keyCodec1_);
    const auto& c2 = static_cast<const C2&>(*p.keyCodec2_);
    return (k.Key1() ? c1.SizeNonTerminal(*k.Key1()) : 0) +
           (k.Key2() ? (terminal ? c2.Size(*k.Key2()) : c2.SizeNonTerminal(*k.Key2())) : 0);
  }
  template <typename C1, typename C2>
  [[gnu::always_inline]] static errors::Result<size_t> EncodeAs(const PairKeyCodec& p, std::span<char> buf, const P& k, bool terminal) {
    size_t off = 0;
    if (auto err = detail::PutPart(static_cast<const C1&>(*p.keyCodec1_), buf, off, k.Key1(), false)) {
      return errors::Fail(err);
    }
    if (auto err = detail::PutPart(static_cast<const C2&>(*p.keyCodec2_), buf, off, k.Key2(), terminal)) {
      return errors::Fail(err);
    }
    return off;
  }
  template <typename C1, typename C2>
  static errors::Error StoredAs(detail::StoredKey& out, BytesView prefix, const codec::KeyCodec<P>& kc, const P& k) {
    return detail::EncodeStoredKey(out, prefix, TerminalAs<C1, C2>{static_cast<const PairKeyCodec&>(kc)}, k);
  }
  template <typename C1, typename C2>
  static constexpr Bound kBound{&SizeAs<C1, C2>, &EncodeAs<C1, C2>, &StoredAs<C1, C2>};

  errors::Result<std::pair<size_t, P>> DecodeAs(BytesView b, bool terminal) const {
    size_t off = 0;
    auto a = detail::GetPart(*keyCodec1_, b, off, false);
    if (!a) return errors::Fail(a.error());
    auto c = detail::GetPart(*keyCodec2_, b, off, terminal);
    if (!c) return errors::Fail(c.error());
    return std::pair<size_t, P>(off, P(std::move(*a), std::move(*c)));
  }

  std::string key1Name_;
  std::string key2Name_;
  codec::KeyCodecRef<K1> keyCodec1_;
  codec::KeyCodecRef<K2> keyCodec2_;
  const Bound* bound_;
};

// Lvalue codecs are borrowed, temporaries owned.
template <typename C1, typename C2>
auto NewPairKeyCodec(C1&& c1, C2&& c2) {
  return PairKeyCodec<codec::KeyOf<C1>, codec::KeyOf<C2>>(std::forward<C1>(c1), std::forward<C2>(c2));
}
// A pair codec whose parts carry schema field names.
template <typename C1, typename C2>
auto NewNamedPairKeyCodec(std::string name1, C1&& c1, std::string name2, C2&& c2) {
  return PairKeyCodec<codec::KeyOf<C1>, codec::KeyOf<C2>>(std::forward<C1>(c1), std::forward<C2>(c2), std::move(name1),
                                                          std::move(name2));
}

template <typename K1, typename K2, typename K3>
class TripleKeyCodec final : public codec::KeyCodec<Triple<K1, K2, K3>>,
                             public codec::HasSchemaCodec<Triple<K1, K2, K3>>,
                             public codec::HasName {
 public:
  using T = Triple<K1, K2, K3>;
  TripleKeyCodec(codec::KeyCodecRef<K1> c1, codec::KeyCodecRef<K2> c2, codec::KeyCodecRef<K3> c3,
                 std::string name1 = {}, std::string name2 = {}, std::string name3 = {})
      : key1Name_(std::move(name1)),
        key2Name_(std::move(name2)),
        key3Name_(std::move(name3)),
        keyCodec1_(std::move(c1)),
        keyCodec2_(std::move(c2)),
        keyCodec3_(std::move(c3)) {}

  errors::Result<std::pair<size_t, T>> Decode(BytesView b) const override { return DecodeAs(b, true); }
  errors::Result<std::pair<size_t, T>> DecodeNonTerminal(BytesView b) const override { return DecodeAs(b, false); }
  errors::Result<size_t> Encode(std::span<char> buf, const T& k) const override { return EncodeAs(buf, k, true); }
  errors::Result<size_t> EncodeNonTerminal(std::span<char> buf, const T& k) const override {
    return EncodeAs(buf, k, false);
  }
  errors::Result<T> DecodeJSON(std::string_view json) const override {
    auto parts = detail::ArrayElements(json, 3);
    if (!parts) return errors::Fail(parts.error());
    auto a = keyCodec1_->DecodeJSON((*parts)[0]);
    if (!a) return errors::Fail(a.error());
    auto b = keyCodec2_->DecodeJSON((*parts)[1]);
    if (!b) return errors::Fail(b.error());
    auto c = keyCodec3_->DecodeJSON((*parts)[2]);
    if (!c) return errors::Fail(c.error());
    return T(std::move(*a), std::move(*b), std::move(*c));
  }
  // Absent parts write the JSON of their zero value, as for pairs.
  errors::Result<std::string> EncodeJSON(const T& k) const override {
    auto a = detail::PartJSON(*keyCodec1_, k.Key1());
    if (!a) return a;
    auto b = detail::PartJSON(*keyCodec2_, k.Key2());
    if (!b) return b;
    auto c = detail::PartJSON(*keyCodec3_, k.Key3());
    if (!c) return c;
    return "[" + *a + "," + *b + "," + *c + "]";
  }
  std::string KeyType() const override {
    return fmt::format("Triple[{},{},{}]", keyCodec1_->KeyType(), keyCodec2_->KeyType(), keyCodec3_->KeyType());
  }
  size_t Size(const T& k) const override {
    return (k.Key1() ? keyCodec1_->SizeNonTerminal(*k.Key1()) : 0) +
           (k.Key2() ? keyCodec2_->SizeNonTerminal(*k.Key2()) : 0) + (k.Key3() ? keyCodec3_->Size(*k.Key3()) : 0);
  }
  size_t SizeNonTerminal(const T& k) const override {
    return (k.Key1() ? keyCodec1_->SizeNonTerminal(*k.Key1()) : 0) +
           (k.Key2() ? keyCodec2_->SizeNonTerminal(*k.Key2()) : 0) +
           (k.Key3() ? keyCodec3_->SizeNonTerminal(*k.Key3()) : 0);
  }
  std::string Stringify(const T& k) const override {
    return "(" + detail::PartText(*keyCodec1_, k.Key1()) + ", " + detail::PartText(*keyCodec2_, k.Key2()) + ", " +
           detail::PartText(*keyCodec3_, k.Key3()) + ")";
  }
  std::string Name() const override { return fmt::format("{},{},{}", key1Name_, key2Name_, key3Name_); }

  // Three fields named by the component names. Each part converts as in a
  // pair, so the schema values match their fields' kinds; an element of the
  // wrong type is refused as the pair refuses it.
  errors::Result<::collections::codec::SchemaCodec<T>> SchemaCodec() const override {
    auto f1 = detail::CompositeField("key1", *keyCodec1_, key1Name_);
    if (!f1) return errors::Fail(f1.error());
    auto f2 = detail::CompositeField("key2", *keyCodec2_, key2Name_);
    if (!f2) return errors::Fail(f2.error());
    auto f3 = detail::CompositeField("key3", *keyCodec3_, key3Name_);
    if (!f3) return errors::Fail(f3.error());
    auto s1 = detail::PartSchemaCodec("key1", *keyCodec1_);
    if (!s1) return errors::Fail(s1.error());
    auto s2 = detail::PartSchemaCodec("key2", *keyCodec2_);
    if (!s2) return errors::Fail(s2.error());
    auto s3 = detail::PartSchemaCodec("key3", *keyCodec3_);
    if (!s3) return errors::Fail(s3.error());
    ::collections::codec::SchemaCodec<T> out;
    out.Fields = {std::move(*f1), std::move(*f2), std::move(*f3)};
    out.ToSchemaType = [s1 = *s1, s2 = *s2, s3 = *s3](const T& t) -> errors::Result<schema::Value> {
      auto a = codec::ToSchemaValue(s1, t.K1());
      if (!a) return a;
      auto b = codec::ToSchemaValue(s2, t.K2());
      if (!b) return b;
      auto c = codec::ToSchemaValue(s3, t.K3());
      if (!c) return c;
      return schema::Value(schema::ValueList{std::move(*a), std::move(*b), std::move(*c)});
    };
    out.FromSchemaType = [s1 = *s1, s2 = *s2, s3 = *s3](const schema::Value& v) -> errors::Result<T> {
      const auto* l = v.Get<schema::ValueList>();
      if (!l || l->size() != 3) return errors::Fail(errors::Newf("expected slice of length 3, got {}", v.TypeName()));
      auto a = codec::FromSchemaValue(s1, (*l)[0]);
      if (!a) return errors::Fail(a.error());
      auto b = codec::FromSchemaValue(s2, (*l)[1]);
      if (!b) return errors::Fail(b.error());
      auto c = codec::FromSchemaValue(s3, (*l)[2]);
      if (!c) return errors::Fail(c.error());
      return T(std::move(*a), std::move(*b), std::move(*c));
    };
    return out;
  }

 private:
  errors::Result<size_t> EncodeAs(std::span<char> buf, const T& k, bool terminal) const {
    size_t off = 0;
    if (auto err = detail::PutPart(*keyCodec1_, buf, off, k.Key1(), false)) return errors::Fail(err);
    if (auto err = detail::PutPart(*keyCodec2_, buf, off, k.Key2(), false)) return errors::Fail(err);
    if (auto err = detail::PutPart(*keyCodec3_, buf, off, k.Key3(), terminal)) return errors::Fail(err);
    return off;
  }
  errors::Result<std::pair<size_t, T>> DecodeAs(BytesView b, bool terminal) const {
    size_t off = 0;
    auto a = detail::GetPart(*keyCodec1_, b, off, false);
    if (!a) return errors::Fail(a.error());
    auto c2 = detail::GetPart(*keyCodec2_, b, off, false);
    if (!c2) return errors::Fail(c2.error());
    auto c3 = detail::GetPart(*keyCodec3_, b, off, terminal);
    if (!c3) return errors::Fail(c3.error());
    return std::pair<size_t, T>(off, T(std::move(*a), std::move(*c2), std::move(*c3)));
  }

  std::string key1Name_;
  std::string key2Name_;
  std::string key3Name_;
  codec::KeyCodecRef<K1> keyCodec1_;
  codec::KeyCodecRef<K2> keyCodec2_;
  codec::KeyCodecRef<K3> keyCodec3_;
};

template <typename C1, typename C2, typename C3>
auto NewTripleKeyCodec(C1&& c1, C2&& c2, C3&& c3) {
  using K1 = codec::KeyOf<C1>;
  using K2 = codec::KeyOf<C2>;
  using K3 = codec::KeyOf<C3>;
  return TripleKeyCodec<K1, K2, K3>(codec::KeyCodecRef<K1>(std::forward<C1>(c1)),
                                    codec::KeyCodecRef<K2>(std::forward<C2>(c2)),
                                    codec::KeyCodecRef<K3>(std::forward<C3>(c3)));
}

template <typename C1, typename C2, typename C3>
auto NewNamedTripleKeyCodec(std::string name1, C1&& c1, std::string name2, C2&& c2, std::string name3, C3&& c3) {
  using K1 = codec::KeyOf<C1>;
  using K2 = codec::KeyOf<C2>;
  using K3 = codec::KeyOf<C3>;
  return TripleKeyCodec<K1, K2, K3>(
      codec::KeyCodecRef<K1>(std::forward<C1>(c1)), codec::KeyCodecRef<K2>(std::forward<C2>(c2)),
      codec::KeyCodecRef<K3>(std::forward<C3>(c3)), std::move(name1), std::move(name2), std::move(name3));
}

// The ranger of pairs under one first part; the setters take the first part
// from the bound they replace.
template <typename K1, typename K2>
class PairRange final : public Ranger<Pair<K1, K2>> {
 public:
  using P = Pair<K1, K2>;
  explicit PairRange(K1 prefix) : prefix_(std::move(prefix)) {}
  PairRange(K1 prefix, std::optional<RangeKey<P>> start, std::optional<RangeKey<P>> end)
      : prefix_(std::move(prefix)), start_(std::move(start)), end_(std::move(end)) {}

  PairRange& StartInclusive(K2 k) {
    start_ = RangeKeyExact(P(First(start_), std::move(k)));
    return *this;
  }
  PairRange& StartExclusive(K2 k) {
    start_ = RangeKeyNext(P(First(start_), std::move(k)));
    return *this;
  }
  PairRange& EndInclusive(K2 k) {
    end_ = RangeKeyNext(P(First(end_), std::move(k)));
    return *this;
  }
  PairRange& EndExclusive(K2 k) {
    end_ = RangeKeyExact(P(First(end_), std::move(k)));
    return *this;
  }
  PairRange& Descending() {
    order_ = Order::OrderDescending;
    return *this;
  }
  errors::Result<RangeValues<P>> GetRangeValues() const override { return RangeValues<P>{start_, end_, order_}; }

 private:
  K1 First(const std::optional<RangeKey<P>>& b) const { return b ? b->key.K1() : prefix_; }

  K1 prefix_;
  std::optional<RangeKey<P>> start_;
  std::optional<RangeKey<P>> end_;
  Order order_ = Order::OrderAscending;
};

// Every pair with first part p, ascending.
template <typename K1, typename K2>
PairRange<K1, K2> NewPrefixedPairRange(K1 p) {
  auto prefix = PairPrefix<K1, K2>(p);
  return PairRange<K1, K2>(std::move(p), RangeKeyExact(prefix), RangeKeyPrefixEnd(prefix));
}
// No start; the end after the last pair with first part p.
template <typename K1, typename K2>
PairRange<K1, K2> NewPrefixUntilPairRange(K1 p) {
  auto prefix = PairPrefix<K1, K2>(p);
  return PairRange<K1, K2>(std::move(p), std::nullopt, RangeKeyPrefixEnd(prefix));
}
template <typename K1, typename K2, typename K3>
Range<Triple<K1, K2, K3>> NewPrefixUntilTripleRange(K1 p) {
  Range<Triple<K1, K2, K3>> r;
  r.SetEnd(RangeKeyPrefixEnd(TriplePrefix<K1, K2, K3>(std::move(p))));
  return r;
}
// Every triple with first part p, ascending.
template <typename K1, typename K2, typename K3>
Range<Triple<K1, K2, K3>> NewPrefixedTripleRange(K1 p) {
  Range<Triple<K1, K2, K3>> r;
  r.Prefix(TriplePrefix<K1, K2, K3>(std::move(p)));
  return r;
}

}  // namespace collections

#endif  // COLLECTIONS_PAIR_H_
