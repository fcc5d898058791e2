// Conversion of engine public keys into the framework's key types.
#ifndef FRAMEWORK_CRYPTO_CODEC_CMT_CODEC_H_
#define FRAMEWORK_CRYPTO_CODEC_CMT_CODEC_H_

#include "engine/crypto/crypto.h"
#include "framework/crypto/keys/keys.h"
#include "framework/errors/result.h"

namespace framework::crypto::codec {

// The framework key of the same kind and bytes: ed25519, secp256k1,
// secp256k1eth, ML-DSA-65 and BLS12-381 have counterparts. Any other key (or
// none) is ErrInvalidType wrapped as "cannot convert <key> from Olvenar
// public key".
errors::Result<keys::PubKeyPtr> FromCmtPubKeyInterface(const engine::crypto::PubKey* key);

}  // namespace framework::crypto::codec

#endif  // FRAMEWORK_CRYPTO_CODEC_CMT_CODEC_H_
