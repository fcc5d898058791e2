// LegacyPubKeyCodec: the part of the legacy Lodex codec that the legacy
// bech32 text of public keys uses.
//
// The process-wide legacy codec implements it once the key types are
// registered; until then the public-key text functions of address.h take an
// implementation as a parameter or through SetLegacyPubKeyCodec.
#ifndef FRAMEWORK_TYPES_LEGACY_CODEC_H_
#define FRAMEWORK_TYPES_LEGACY_CODEC_H_

#include <memory>

#include "framework/core/bytes.h"
#include "framework/errors/result.h"
#include "framework/types/pubkey.h"

namespace framework::types {

class LegacyPubKeyCodec {
 public:
  virtual ~LegacyPubKeyCodec() = default;
  // The key's Lodex binary encoding without a length prefix; panics on an
  // encoding error.
  virtual core::Bytes MustMarshal(const PubKey& key) const = 0;
  // Decodes Lodex binary bytes without a length prefix into a registered
  // public-key type; the decoder's error otherwise.
  virtual errors::Result<std::shared_ptr<PubKey>> Unmarshal(core::BytesView bz) const = 0;
};

}  // namespace framework::types

#endif  // FRAMEWORK_TYPES_LEGACY_CODEC_H_
