/*
 * Converts public keys between the engine's key objects, the engine's protobuf message and the
 * framework's key objects. Going in, a key is chosen by its type name or by the message member
 * that is set; going out, the message is built first and the engine's own decoder makes the object
 * from it. A key that matches no known kind is reported as ErrInvalidType with the key's text, or
 * "<nil>" when there is none. The functions keep no state between calls.
 */
#include "framework/crypto/codec/cmt_codec.h"

#include <array>
#include <string_view>

#include "engine/crypto/encoding/codec.h"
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
          // A null result is not returned as success: control goes on to the break and ends in the
          // same refusal as an unknown type.
          if (auto pk = keys::NewPubKey(type, key->Bytes())) return pk;
        } catch (const errors::Panic&) {
        }
        break;
      }
  }
  return errors::Fail(types::ErrInvalidType.Wrapf("cannot convert {} from Olvenar public key",
                                                  key != nullptr ? key->String() : std::string("<nil>")));
}

errors::Result<keys::PubKeyPtr> FromCmtProtoPublicKey(const olvenar::crypto::PublicKey& pk) {
  using P = olvenar::crypto::PublicKey;
  // Each member that is set returns directly, so the failure after the switch is reached when none
  // of them matched.
  switch (pk.sum_case()) {
    case P::kEd25519: return keys::NewPubKey(keys::kEd25519, pk.ed25519());
    case P::kSecp256K1: return keys::NewPubKey(keys::kSecp256k1, pk.secp256k1());
    case P::kBls12381: return keys::NewPubKey(keys::kBls12381, pk.bls12381());
    case P::kMldsa65: return keys::NewPubKey(keys::kMlDsa65, pk.mldsa65());
    case P::kSecp256K1Eth: return keys::NewPubKey(keys::kSecp256k1eth, pk.secp256k1eth());
    case P::SUM_NOT_SET: break;
  }
  return errors::Fail(types::ErrInvalidType.Wrap("cannot convert <nil> from Olvenar public key"));
}

errors::Result<olvenar::crypto::PublicKey> ToCmtProtoPublicKey(const keys::PubKey* key) {
  olvenar::crypto::PublicKey pk;
  // A null key has no type name to match, so it runs through the chain to the last branch, which
  // prints "<nil>" instead of calling String on it.
  const std::string type = key != nullptr ? key->Type() : std::string();
  // Only the plain byte-string key types: their Bytes are the member.
  if (type == keys::kEd25519) pk.set_ed25519(key->Bytes());
  else if (type == keys::kSecp256k1) pk.set_secp256k1(key->Bytes());
  else if (type == keys::kBls12381) pk.set_bls12381(key->Bytes());
  else if (type == keys::kSecp256k1eth) pk.set_secp256k1eth(key->Bytes());
  else if (type == keys::kMlDsa65) pk.set_mldsa65(key->Bytes());
  else
    return errors::Fail(types::ErrInvalidType.Wrapf("cannot convert {} to Olvenar public key",
                                                    key != nullptr ? key->String() : std::string("<nil>")));
  return pk;
}

errors::Result<engine::crypto::PubKeyPtr> ToCmtPubKeyInterface(const keys::PubKey* key) {
  auto pk = ToCmtProtoPublicKey(key);
  if (!pk) return errors::Fail(pk.error());
  // Sizes are first tested here: a 31-byte ed25519 key passes the step above and is refused by
  // this call.
  return engine::crypto::encoding::PubKeyFromProto(*pk);
}

}  // namespace framework::crypto::codec
