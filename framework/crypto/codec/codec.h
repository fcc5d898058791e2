// Registration of the key types with the interface registry.
#ifndef FRAMEWORK_CRYPTO_CODEC_CODEC_H_
#define FRAMEWORK_CRYPTO_CODEC_CODEC_H_

#include "framework/codec/types/interface_registry.h"

namespace framework::codec {
class LegacyLodex;
}  // namespace framework::codec

namespace framework::crypto::codec {

// On a legacy Lodex codec, in this order: the public-key interface, the
// public keys "olvenar/PubKeyEd25519", "olvenar/PubKeySecp256k1",
// "olvenar/PubKeyMultisigThreshold", "zarvik/PubKeyBls12_381",
// "zarvik/PubKeyMlDsa65", "olvenar/PubKeySecp256k1eth", the private-key
// interface and the private keys "olvenar/PrivKeyEd25519",
// "olvenar/PrivKeySecp256k1", "zarvik/PrivKeyBls12_381",
// "zarvik/PrivKeyMlDsa65", "olvenar/PrivKeySecp256k1eth". secp256r1 keys
// have no Lodex form.
void RegisterCrypto(framework::codec::LegacyLodex& cdc);

// "halvoro.crypto.PubKey": ed25519, secp256k1, ML-DSA-65, secp256k1eth and
// the multisig key; "halvoro.crypto.PrivKey": secp256k1, ed25519, ML-DSA-65,
// secp256k1eth; last the secp256r1 public key. BLS12-381 keys and the
// secp256r1 private key are not registered.
void RegisterInterfaces(framework::codec::types::InterfaceRegistry& registry);

}  // namespace framework::crypto::codec

#endif  // FRAMEWORK_CRYPTO_CODEC_CODEC_H_
