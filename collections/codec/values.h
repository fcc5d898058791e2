// Value codecs built from other codecs:
//   KeyToValueCodec    a key codec's terminal form as a stored value; the
//                      whole value must be consumed
//   AltValueCodec      a canonical codec with a fallback decoder for values
//                      stored in an older layout
//   UntypedValueCodec  a value codec seen through std::any, for code that
//                      handles collections without knowing their value types
#ifndef COLLECTIONS_CODEC_VALUES_H_
#define COLLECTIONS_CODEC_VALUES_H_

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "collections/codec/codec.h"

namespace collections::codec {

// Stores a key codec's terminal bytes as a value. Each operation forwards to kc_; Decode adds the
// check that no bytes are left over.
template <typename K>
class KeyToValue final : public NameableValueCodec<K>, public HasSchemaCodec<K> {
 public:
  explicit KeyToValue(KeyCodecRef<K> kc) : kc_(std::move(kc)) {}

  // The key codec's fields and conversions.
  errors::Result<::collections::codec::SchemaCodec<K>> SchemaCodec() const override { return KeySchemaCodec(*kc_); }

  errors::Result<K> Decode(BytesView b) const override {
    auto r = kc_->Decode(b);
    if (!r) return errors::Fail(r.error());
    // A key decoder may stop early, since more key parts can follow it, but a stored value has
    // nothing after it. Six bytes given to a uint32 codec consume 4, so they are refused rather
    // than cut short.
    if (r->first != b.size()) {
      return errors::Fail(EncodingErrorf("was supposed to fully consume the key '{}', consumed {} out of {}",
                                         framework::core::HexLower(b), r->first, b.size()));
    }
    return std::move(r->second);
  }
  errors::Result<K> DecodeJSON(std::string_view json) const override { return kc_->DecodeJSON(json); }
  errors::Result<Bytes> Encode(const K& v) const override {
    // The buffer is sized up front and returned whole, while the count in n serves only to detect
    // failure. Size must therefore equal what Encode writes: too small and Encode refuses, too
    // large and zero bytes trail the value.
    Bytes out(kc_->Size(v), '\0');
    auto n = kc_->Encode(std::span<char>(out.data(), out.size()), v);
    if (!n) return errors::Fail(n.error());
    return out;
  }
  errors::Result<std::string> EncodeJSON(const K& v) const override { return kc_->EncodeJSON(v); }
  std::string Stringify(const K& v) const override { return kc_->Stringify(v); }
  std::string ValueType() const override { return kc_->KeyType(); }

  // The reference points into what kc_ refers to, so it must not outlive this object or a borrowed
  // codec.
  const KeyCodec<K>& KeyCodecOf() const { return *kc_; }

 private:
  KeyCodecRef<K> kc_;
};

// Borrows an lvalue codec and owns a temporary one.
template <typename K>
KeyToValue<K> KeyToValueCodec(KeyCodecRef<K> kc) {
  return KeyToValue<K>(std::move(kc));
}
template <AnyKeyCodec C>
KeyToValue<KeyOf<C>> KeyToValueCodec(C&& kc) {
  return KeyToValue<KeyOf<C>>(KeyCodecRef<KeyOf<C>>(std::forward<C>(kc)));
}
// Reads values in two layouts but writes one: only Decode ever consults the alternative, so a
// value read in the other layout takes the canonical form when it is next encoded.
template <typename V>
class AltValueCodec final : public ValueCodec<V> {
 public:
  using AlternativeDecoder = std::function<errors::Result<V>(BytesView)>;
  // alt must hold a callable. Calling an empty std::function throws std::bad_function_call, and
  // that would show only when a canonical decoding first fails.
  AltValueCodec(ValueCodecRef<V> canonical, AlternativeDecoder alt)
      : canonicalValueCodec_(std::move(canonical)), alternativeDecoder_(std::move(alt)) {}

  // The canonical decoding; when it fails, the alternative's value or error.
  errors::Result<V> Decode(BytesView b) const override {
    // The canonical codec goes first, so bytes that it accepts never reach the alternative, even
    // if they were written in the other layout. Its own error is dropped when it fails.
    auto r = canonicalValueCodec_->Decode(b);
    if (r) return r;
    return alternativeDecoder_(b);
  }
  errors::Result<V> DecodeJSON(std::string_view json) const override { return canonicalValueCodec_->DecodeJSON(json); }
  errors::Result<Bytes> Encode(const V& v) const override { return canonicalValueCodec_->Encode(v); }
  errors::Result<std::string> EncodeJSON(const V& v) const override { return canonicalValueCodec_->EncodeJSON(v); }
  std::string Stringify(const V& v) const override { return canonicalValueCodec_->Stringify(v); }
  std::string ValueType() const override { return canonicalValueCodec_->ValueType(); }

 private:
  ValueCodecRef<V> canonicalValueCodec_;
  AlternativeDecoder alternativeDecoder_;
};

template <typename V>
AltValueCodec<V> NewAltValueCodec(ValueCodecRef<V> canonical, typename AltValueCodec<V>::AlternativeDecoder alt) {
  return AltValueCodec<V>(std::move(canonical), std::move(alt));
}
template <AnyValueCodec C>
AltValueCodec<ValueOf<C>> NewAltValueCodec(C&& canonical, typename AltValueCodec<ValueOf<C>>::AlternativeDecoder alt) {
  return AltValueCodec<ValueOf<C>>(ValueCodecRef<ValueOf<C>>(std::forward<C>(canonical)), std::move(alt));
}

// The untyped view of one value codec. A value of any other type than the
// codec's is refused with "...: expected value of type <ValueType>, got <C++
// type name>" wrapping ErrEncoding.
class UntypedValueCodec {
 public:
  // The type-erased interface. Values cross it as std::any, and the typed codec stays behind it in
  // detail::UntypedImpl.
  struct Impl {
    virtual ~Impl() = default;
    virtual errors::Result<std::any> Decode(BytesView b) const = 0;
    virtual errors::Result<Bytes> Encode(const std::any& v) const = 0;
    virtual errors::Result<std::any> DecodeJSON(std::string_view json) const = 0;
    virtual errors::Result<std::string> EncodeJSON(const std::any& v) const = 0;
    virtual errors::Result<std::string> Stringify(const std::any& v) const = 0;
    virtual std::string ValueType() const = 0;
  };
  // impl must not be null, because the methods call through it unchecked. Copies of the view share
  // one const implementation.
  explicit UntypedValueCodec(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

  errors::Result<std::any> Decode(BytesView b) const { return impl_->Decode(b); }
  errors::Result<Bytes> Encode(const std::any& v) const { return impl_->Encode(v); }
  errors::Result<std::any> DecodeJSON(std::string_view json) const { return impl_->DecodeJSON(json); }
  errors::Result<std::string> EncodeJSON(const std::any& v) const { return impl_->EncodeJSON(v); }
  errors::Result<std::string> Stringify(const std::any& v) const { return impl_->Stringify(v); }
  std::string ValueType() const { return impl_->ValueType(); }

 private:
  std::shared_ptr<const Impl> impl_;
};

namespace detail {

// Binds the untyped interface to one V. Decoders wrap the typed result in a std::any; the
// operations that take a value first pass it through Check.
template <typename V>
class UntypedImpl final : public UntypedValueCodec::Impl {
 public:
  // The type name is read from the member vc_, as the parameter has already been moved from.
  // Members are initialized in declaration order, so vc_ must stay declared before valueType_.
  explicit UntypedImpl(ValueCodecRef<V> vc) : vc_(std::move(vc)), valueType_(vc_->ValueType()) {}

  errors::Result<std::any> Decode(BytesView b) const override {
    auto r = vc_->Decode(b);
    if (!r) return errors::Fail(r.error());
    return std::any(std::move(*r));
  }
  errors::Result<Bytes> Encode(const std::any& v) const override {
    auto p = Check(v);
    if (!p) return errors::Fail(p.error());
    // The first star opens the result and the second follows the pointer into v, so the value is
    // encoded without a copy.
    return vc_->Encode(**p);
  }
  errors::Result<std::any> DecodeJSON(std::string_view json) const override {
    auto r = vc_->DecodeJSON(json);
    if (!r) return errors::Fail(r.error());
    return std::any(std::move(*r));
  }
  errors::Result<std::string> EncodeJSON(const std::any& v) const override {
    auto p = Check(v);
    if (!p) return errors::Fail(p.error());
    return vc_->EncodeJSON(**p);
  }
  errors::Result<std::string> Stringify(const std::any& v) const override {
    auto p = Check(v);
    if (!p) return errors::Fail(p.error());
    return vc_->Stringify(**p);
  }
  std::string ValueType() const override { return valueType_; }

 private:
  // Matches the exact type with no conversion: a std::any holding int 1 is refused by a uint64_t
  // codec. The pointer refers to storage inside v and is valid only while v is alive and
  // unchanged.
  errors::Result<const V*> Check(const std::any& v) const {
    if (const V* p = std::any_cast<V>(&v)) return p;
    return errors::Fail(EncodingErrorf("expected value of type {}, got {}", valueType_,
                                       v.has_value() ? v.type().name() : "<nil>"));
  }

  // May borrow the codec it was built from; a borrowed codec must outlive every copy of the view.
  ValueCodecRef<V> vc_;
  std::string valueType_;
};

}  // namespace detail

template <typename V>
UntypedValueCodec NewUntypedValueCodec(ValueCodecRef<V> vc) {
  return UntypedValueCodec(std::make_shared<const detail::UntypedImpl<V>>(std::move(vc)));
}
template <AnyValueCodec C>
UntypedValueCodec NewUntypedValueCodec(C&& vc) {
  return NewUntypedValueCodec(ValueCodecRef<ValueOf<C>>(std::forward<C>(vc)));
}

}  // namespace collections::codec

#endif  // COLLECTIONS_CODEC_VALUES_H_
