// Registration of the key types with the interface registry.
#ifndef FRAMEWORK_CRYPTO_CODEC_CODEC_H_
#define FRAMEWORK_CRYPTO_CODEC_CODEC_H_

#include "framework/codec/types/interface_registry.h"

namespace framework::crypto::codec {

// "halvoro.crypto.PubKey": ed25519, secp256k1, ML-DSA-65, secp256k1eth and
// the multisig key; "halvoro.crypto.PrivKey": secp256k1, ed25519, ML-DSA-65,
// secp256k1eth; last the secp256r1 public key. BLS12-381 keys and the
// secp256r1 private key are not registered.
void RegisterInterfaces(framework::codec::types::InterfaceRegistry& registry);

}  // namespace framework::crypto::codec

#endif  // FRAMEWORK_CRYPTO_CODEC_CODEC_H_
