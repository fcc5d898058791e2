// Conversion of engine public keys into the framework's key types.
#ifndef FRAMEWORK_CRYPTO_CODEC_CMT_CODEC_H_
#define FRAMEWORK_CRYPTO_CODEC_CMT_CODEC_H_

#include "engine/crypto/crypto.h"
#include "olvenar/crypto/keys.pb.h"
#include "framework/crypto/keys/keys.h"
#include "framework/errors/result.h"

namespace framework::crypto::codec {

// The framework key of the same kind and bytes: ed25519, secp256k1,
// secp256k1eth, ML-DSA-65 and BLS12-381 have counterparts. Any other key (or
// none) is ErrInvalidType wrapped as "cannot convert <key> from Olvenar
// public key".
errors::Result<keys::PubKeyPtr> FromCmtPubKeyInterface(const engine::crypto::PubKey* key);

// The engine's protobuf key (olvenar.crypto.PublicKey, one member of five)
// to the framework key of that member's type, bytes taken over unchecked;
// no member set is ErrInvalidType wrapped as "cannot convert <nil> from
// Olvenar public key".
errors::Result<keys::PubKeyPtr> FromCmtProtoPublicKey(const olvenar::crypto::PublicKey& pk);
// The reverse for ed25519, secp256k1, BLS12-381, secp256k1eth and ML-DSA-65
// keys; any other key (or none) is ErrInvalidType wrapped as "cannot convert
// <key> to Olvenar public key".
errors::Result<olvenar::crypto::PublicKey> ToCmtProtoPublicKey(const keys::PubKey* key);
// The same, under the name the staking records and the client use.
inline errors::Result<olvenar::crypto::PublicKey> ToZrkProtoPublicKey(const keys::PubKey* key) {
  return ToCmtProtoPublicKey(key);
}
// ToCmtProtoPublicKey, then the engine's decoding, which demands exact sizes
// and refuses BLS12-381; the first error is returned.
errors::Result<engine::crypto::PubKeyPtr> ToCmtPubKeyInterface(const keys::PubKey* key);

}  // namespace framework::crypto::codec

#endif  // FRAMEWORK_CRYPTO_CODEC_CMT_CODEC_H_
