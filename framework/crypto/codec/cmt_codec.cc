#include "framework/crypto/codec/cmt_codec.h"

#include <array>
#include <string_view>

#include "framework/errors/panic.h"
#include "framework/types/errors.h"

namespace framework::crypto::codec {

errors::Result<keys::PubKeyPtr> FromCmtPubKeyInterface(const engine::crypto::PubKey* key) {
  // The engine's type names are the framework's for every key with a
  // counterpart.
  static constexpr std::array<std::string_view, 5> kTypes = {keys::kEd25519, keys::kSecp256k1, keys::kSecp256k1eth,
                                                              keys::kMlDsa65, keys::kBls12381};
  if (key != nullptr) {
    const std::string type = key->Type();
    for (auto t : kTypes)
      if (type == t) {
        // A disabled type (BLS12-381) panics on Bytes: refused like any
        // key that cannot be carried over.
        try {
          if (auto pk = keys::NewPubKey(type, key->Bytes())) return pk;
        } catch (const errors::Panic&) {
        }
        break;
      }
  }
  return errors::Fail(types::ErrInvalidType.Wrapf("cannot convert {} from Olvenar public key",
                                                  key != nullptr ? key->String() : std::string("<nil>")));
}

}  // namespace framework::crypto::codec
