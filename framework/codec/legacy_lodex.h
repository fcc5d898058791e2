// LegacyLodex: the Lodex codec plus what it cannot do alone, carrying
// packed Any values inside Lodex values.
//
// Before encoding, every Any of the value (found through its
// UnpackInterfaces) gets its cached value's Lodex bytes or JSON in its
// compatibility slot; after decoding, every Any is rebuilt from the bytes or
// JSON the decoder left there. The slots belong to the value being encoded or
// decoded, so concurrent calls on different values are safe.
#ifndef FRAMEWORK_CODEC_LEGACY_LODEX_H_
#define FRAMEWORK_CODEC_LEGACY_LODEX_H_

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "framework/codec/lodex/lodex.h"
#include "framework/codec/types/any.h"
#include "framework/core/bytes.h"
#include "framework/errors/result.h"

namespace framework::codec {

class LegacyLodex {
 public:
  LegacyLodex() : Lodex(std::make_unique<lodex::Codec>()) {}
  virtual ~LegacyLodex() = default;

  std::unique_ptr<lodex::Codec> Lodex;

  // The value's Any fields are packed first; the packing error stops it.
  errors::Result<core::Bytes> Marshal(const lodex::Object& v) const;
  errors::Result<core::Bytes> MarshalLengthPrefixed(const lodex::Object& v) const;
  errors::Error Unmarshal(core::BytesView bz, lodex::Object& target) const;
  errors::Error UnmarshalLengthPrefixed(core::BytesView bz, lodex::Object& target) const;
  errors::Result<std::string> MarshalJSON(const lodex::Object& v) const;
  errors::Error UnmarshalJSON(std::string_view json, lodex::Object& target) const;
  // Panics when packing the Any values fails.
  errors::Result<std::string> MarshalJSONIndent(const lodex::Object& v, std::string_view prefix,
                                                std::string_view indent) const;

  // As above; an error becomes a Panic carrying it.
  core::Bytes MustMarshal(const lodex::Object& v) const;
  core::Bytes MustMarshalLengthPrefixed(const lodex::Object& v) const;
  void MustUnmarshal(core::BytesView bz, lodex::Object& target) const;
  void MustUnmarshalLengthPrefixed(core::BytesView bz, lodex::Object& target) const;
  std::string MustMarshalJSON(const lodex::Object& v) const;
  void MustUnmarshalJSON(std::string_view json, lodex::Object& target) const;

  // Always "LodexCodec can't handle unpack protobuf Any's".
  errors::Error UnpackAny(types::Any& any, lodex::Object* target) const;

  // An interface known by name alone (the core message and transaction
  // interfaces, whose values are the registered message types).
  virtual void RegisterInterface(std::string_view interface_name) { Lodex->RegisterInterfaceName(std::string(interface_name)); }
  template <class I>
  void RegisterInterface(std::string display_name, lodex::InterfaceOptions opts = {}) {
    Lodex->RegisterInterface<I>(std::move(display_name), opts);
  }
  void RegisterConcrete(lodex::ConcreteType type, std::string name, lodex::ConcreteOptions opts = {}) {
    Lodex->RegisterConcrete(std::move(type), std::move(name), opts);
  }
  void Seal() { Lodex->Seal(); }
  errors::Error PrintTypes(std::ostream& out) const { return Lodex->PrintTypes(out); }
};

std::shared_ptr<LegacyLodex> NewLegacyLodex();

// Whether an unpacker is one of LegacyLodex's packing walks. A value whose
// Lodex form writes its packed members itself (the multisig key) skips them.
bool IsLodexWalk(const types::AnyUnpacker& unpacker);

}  // namespace framework::codec

#endif  // FRAMEWORK_CODEC_LEGACY_LODEX_H_
