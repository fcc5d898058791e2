/*
 * Carries packed Any values through the Lodex codec by walking the value's Any fields around each
 * codec call. When encoding, Pack runs a Packer first, so the codec finds ready bytes or JSON in
 * each compatibility slot. When decoding, the codec runs first and parks raw input in the slots,
 * then Restore runs an Unpacker that turns it into cached values. Both walks pass themselves on to
 * the values they meet, so an Any packed inside another is handled too.
 */
#include "framework/codec/legacy_lodex.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>

#include "framework/codec/types/interface_registry.h"
#include "framework/errors/panic.h"

namespace framework::codec {

namespace {

using types::Any;
using types::AnyCompat;
using types::CachedValue;

// Both UnpackAny overloads end in Walk. The one that takes only a name passes a null iface and
// slot, so Walk must test each before using it. The codec is held by reference and must outlive
// the walk.
class LodexWalk : public types::AnyUnpacker {
 public:
  explicit LodexWalk(const lodex::Codec& cdc) : cdc_(cdc) {}
  using types::AnyUnpacker::UnpackAny;
  errors::Error UnpackAny(Any& any, const types::InterfaceType& iface,
                          std::shared_ptr<const CachedValue>* slot) const override {
    return Walk(any, &iface, slot);
  }
  errors::Error UnpackAny(Any& any, std::string_view) const override { return Walk(any, nullptr, nullptr); }

 protected:
  virtual errors::Error Walk(Any& any, const types::InterfaceType* iface, std::shared_ptr<const CachedValue>* slot) const = 0;
  const lodex::Codec& cdc_;
};

// Fills each Any's slot with the Lodex form of its cached value.
class Packer final : public LodexWalk {
 public:
  Packer(const lodex::Codec& cdc, bool json) : LodexWalk(cdc), json_(json) {}

 private:
  errors::Error Walk(Any& any, const types::InterfaceType*, std::shared_ptr<const CachedValue>* slot) const override {
    const auto& cached = any.GetCachedValue();
    if (slot != nullptr && cached) *slot = cached;
    if (!cached) return {};  // an empty Any has nothing to write
    // Nested values go first: the marshal call below reads the slots of this value's own Any
    // fields, and this call is what fills them.
    if (auto* u = dynamic_cast<const types::UnpackInterfacesMessage*>(cached.get())) {
      // The walk only fills the compatibility slots of the nested values.
      if (auto err = const_cast<types::UnpackInterfacesMessage*>(u)->UnpackInterfaces(*this)) return err;
    }
    // A fresh slot object replaces the old one, so packing for JSON drops the binary form or the
    // error that an earlier call left.
    auto compat = std::make_shared<AnyCompat>();
    const auto* obj = dynamic_cast<const lodex::Object*>(cached.get());
    if (obj == nullptr) {
      compat->Err = errors::Newf("{} has no Lodex form", any.TypeUrl.empty() ? "the packed value" : any.TypeUrl);
    } else if (json_) {
      auto j = cdc_.MarshalJSON(*obj);
      if (j) compat->JSON = std::move(*j);
      else compat->Err = j.error();
    } else {
      auto b = cdc_.MarshalBinaryBare(*obj);
      if (b) compat->LodexBinary = std::move(*b);
      else compat->Err = b.error();
    }
    // Copied before compat is moved away. The error also stays in the slot, where the encoder's
    // Any method reports it.
    errors::Error err = compat->Err;
    any.SetCompat(std::move(compat));
    return err;
  }
  bool json_;
};

// Rebuilds each Any from the Lodex form the decoder left in its slot.
class Unpacker final : public LodexWalk {
 public:
  Unpacker(const lodex::Codec& cdc, bool json) : LodexWalk(cdc), json_(json) {}

 private:
  errors::Error Walk(Any& any, const types::InterfaceType* iface, std::shared_ptr<const CachedValue>* slot) const override {
    const auto compat = any.GetCompat();
    // The form must match the walk: a slot holding only binary bytes counts as missing when JSON
    // is being restored.
    const bool has = compat && (json_ ? compat->JSON.has_value() : compat->LodexBinary.has_value());
    if (!has) {
      // A field the input left out is an absent value, not an error.
      if (!compat && any.TypeUrl.empty() && any.Value.empty() && !any.GetCachedValue()) return {};
      return errors::New(lodex::CompatibilityErrorText(json_ ? "JSON unmarshal" : "lodex binary unmarshal",
                                                       iface != nullptr ? iface->Name() : "Any"));
    }
    // The concrete type comes from the prefix or type name inside the slot, not from iface, so the
    // result still has to be checked against iface below.
    auto obj = json_ ? cdc_.UnmarshalJSONInterface(*compat->JSON) : cdc_.UnmarshalBinaryBareInterface(*compat->LodexBinary);
    if (!obj) return obj.error();
    auto value = std::dynamic_pointer_cast<CachedValue>(*obj);
    if (!value) return errors::New("decoded Lodex value cannot be held by an Any");
    // With a null iface there is nothing to check against, and whatever registered type was
    // decoded is accepted.
    if (iface != nullptr && !iface->Holds(*value)) {
      return errors::Newf("decoded Lodex value does not implement {}", iface->Name());
    }
    // Inner Any fields are rebuilt before this value is serialized, because their TypeUrl and
    // Value are part of the bytes written below.
    if (auto* u = dynamic_cast<types::UnpackInterfacesMessage*>(value.get())) {
      if (auto err = u->UnpackInterfaces(*this)) return err;
    }
    if (const google::protobuf::Message* m = value->AsMessage()) {
      // A message whose full name is pkg.Msg gets the TypeUrl "/pkg.Msg".
      any.TypeUrl = "/" + m->GetDescriptor()->full_name();
      any.Value.clear();
      // The streams write through a buffer, and Value gets its final length when they are
      // destroyed at the end of this block. It must not be read before that.
      google::protobuf::io::StringOutputStream raw(&any.Value);
      google::protobuf::io::CodedOutputStream out(&raw);
      // Map entries are then written in sorted key order, so equal messages do not differ by map
      // iteration order.
      out.SetSerializationDeterministic(true);
      if (!m->SerializeToCodedStream(&out)) return errors::Newf("failed to marshal {}", m->GetDescriptor()->full_name());
    }
    any.SetCachedValue(value);
    any.SetCompat(nullptr);
    // Moved last, since SetCachedValue above still needs the pointer; the Any and the slot end up
    // sharing one object.
    if (slot != nullptr) *slot = std::move(value);
    return {};
  }
  bool json_;
};

// A value that is not an UnpackInterfacesMessage exposes no Any fields and passes through
// untouched. The value is const for callers, yet its slots are rewritten on each call.
errors::Error Pack(const lodex::Codec& cdc, const lodex::Object& v, bool json) {
  auto* u = dynamic_cast<const types::UnpackInterfacesMessage*>(&v);
  if (u == nullptr) return {};
  Packer p(cdc, json);
  // Packing writes only the compatibility slots of the value's Any fields.
  return const_cast<types::UnpackInterfacesMessage*>(u)->UnpackInterfaces(p);
}

// Must follow a successful decode with the same json flag, since the flag selects which half of
// the slots is read.
errors::Error Restore(const lodex::Codec& cdc, lodex::Object& v, bool json) {
  auto* u = dynamic_cast<types::UnpackInterfacesMessage*>(&v);
  if (u == nullptr) return {};
  return u->UnpackInterfaces(Unpacker(cdc, json));
}

}  // namespace

// Tests for the shared base class, so it holds for the packing and the restoring walk alike.
bool IsLodexWalk(const types::AnyUnpacker& unpacker) { return dynamic_cast<const LodexWalk*>(&unpacker) != nullptr; }

std::shared_ptr<LegacyLodex> NewLegacyLodex() { return std::make_shared<LegacyLodex>(); }

errors::Result<core::Bytes> LegacyLodex::Marshal(const lodex::Object& v) const {
  if (auto err = Pack(*Lodex, v, false)) return errors::Fail(err);
  return Lodex->MarshalBinaryBare(v);
}

errors::Result<core::Bytes> LegacyLodex::MarshalLengthPrefixed(const lodex::Object& v) const {
  if (auto err = Pack(*Lodex, v, false)) return errors::Fail(err);
  return Lodex->MarshalBinaryLengthPrefixed(v);
}

errors::Error LegacyLodex::Unmarshal(core::BytesView bz, lodex::Object& target) const {
  // On a decode error the walk is skipped, so target may be partly filled with its slots not yet
  // restored.
  if (auto err = Lodex->UnmarshalBinaryBare(bz, target)) return err;
  return Restore(*Lodex, target, false);
}

errors::Error LegacyLodex::UnmarshalLengthPrefixed(core::BytesView bz, lodex::Object& target) const {
  if (auto err = Lodex->UnmarshalBinaryLengthPrefixed(bz, target)) return err;
  return Restore(*Lodex, target, false);
}

errors::Result<std::string> LegacyLodex::MarshalJSON(const lodex::Object& v) const {
  if (auto err = Pack(*Lodex, v, true)) return errors::Fail(err);
  return Lodex->MarshalJSON(v);
}

errors::Error LegacyLodex::UnmarshalJSON(std::string_view json, lodex::Object& target) const {
  if (auto err = Lodex->UnmarshalJSON(json, target)) return err;
  return Restore(*Lodex, target, true);
}

errors::Result<std::string> LegacyLodex::MarshalJSONIndent(const lodex::Object& v, std::string_view prefix,
                                                           std::string_view indent) const {
  if (auto err = Pack(*Lodex, v, true)) throw errors::Panic(err);
  return Lodex->MarshalJSONIndent(v, prefix, indent);
}

core::Bytes LegacyLodex::MustMarshal(const lodex::Object& v) const {
  // The Must forms call their plain counterpart and only change how the error travels, so encoding
  // rules belong in the plain methods.
  auto r = Marshal(v);
  if (!r) throw errors::Panic(r.error());
  return std::move(*r);
}
core::Bytes LegacyLodex::MustMarshalLengthPrefixed(const lodex::Object& v) const {
  auto r = MarshalLengthPrefixed(v);
  if (!r) throw errors::Panic(r.error());
  return std::move(*r);
}
void LegacyLodex::MustUnmarshal(core::BytesView bz, lodex::Object& target) const {
  if (auto err = Unmarshal(bz, target)) throw errors::Panic(err);
}
void LegacyLodex::MustUnmarshalLengthPrefixed(core::BytesView bz, lodex::Object& target) const {
  if (auto err = UnmarshalLengthPrefixed(bz, target)) throw errors::Panic(err);
}
std::string LegacyLodex::MustMarshalJSON(const lodex::Object& v) const {
  auto r = MarshalJSON(v);
  if (!r) throw errors::Panic(r.error());
  return std::move(*r);
}
void LegacyLodex::MustUnmarshalJSON(std::string_view json, lodex::Object& target) const {
  if (auto err = UnmarshalJSON(json, target)) throw errors::Panic(err);
}

errors::Error LegacyLodex::UnpackAny(types::Any&, lodex::Object*) const {
  return errors::New("LodexCodec can't handle unpack protobuf Any's");
}

}  // namespace framework::codec
