/*
 * Makes the key types known to two codecs: the interface registry, which finds protobuf messages
 * by type, and the legacy Lodex codec, which knows each concrete key by a fixed name. A registry
 * entry pairs a message's default instance with a function that wraps a decoded message as a key
 * object. The two registration functions do not depend on each other, and their effect lies wholly
 * in the registry or codec passed in.
 */
#include "framework/crypto/codec/codec.h"

#include "framework/codec/legacy_lodex.h"
#include "framework/crypto/keys/keys.h"
#include "framework/crypto/multisig/multisig.h"
#include "halvoro/crypto/ed25519/keys.pb.h"
#include "halvoro/crypto/mldsa65/keys.pb.h"
#include "halvoro/crypto/multisig/keys.pb.h"
#include "halvoro/crypto/secp256k1/keys.pb.h"
#include "halvoro/crypto/secp256k1eth/keys.pb.h"
#include "halvoro/crypto/secp256r1/keys.pb.h"

namespace framework::crypto::codec {

namespace hc = halvoro::crypto;

void RegisterInterfaces(framework::codec::types::InterfaceRegistry& registry) {
  // Shared by the single-key types, public and private; the message is moved on, so the wrapper
  // takes over this reference.
  const auto key = [](std::shared_ptr<google::protobuf::Message> m) { return keys::KeyFromMessage(std::move(m)); };
  const auto multisig = [](std::shared_ptr<google::protobuf::Message> m) -> std::shared_ptr<framework::codec::types::CachedValue> {
    // The static cast is not checked at run time. It holds because this function is paired with
    // the LegacyLodexPubKey prototype alone; pairing it with another message type would be
    // undefined behaviour.
    return std::make_shared<multisig::LegacyLodexPubKey>(std::static_pointer_cast<hc::multisig::LegacyLodexPubKey>(m));
  };
  registry.RegisterInterface("halvoro.crypto.PubKey", keys::PubKeyInterface(),
                             {{hc::ed25519::PubKey::default_instance(), key},
                              {hc::secp256k1::PubKey::default_instance(), key},
                              {hc::mldsa65::PubKey::default_instance(), key},
                              {hc::secp256k1eth::PubKey::default_instance(), key},
                              {hc::multisig::LegacyLodexPubKey::default_instance(), multisig}});
  registry.RegisterInterface("halvoro.crypto.PrivKey", keys::PrivKeyInterface(),
                             {{hc::secp256k1::PrivKey::default_instance(), key},
                              {hc::ed25519::PrivKey::default_instance(), key},
                              {hc::mldsa65::PrivKey::default_instance(), key},
                              {hc::secp256k1eth::PrivKey::default_instance(), key}});
  // Adds to the public-key interface, so it follows the call that registers that interface. With
  // the five entries above this makes six public-key implementations.
  registry.RegisterImplementations(keys::PubKeyInterface(), {{hc::secp256r1::PubKey::default_instance(), key}});
}

void RegisterCrypto(framework::codec::LegacyLodex& cdc) {
  cdc.RegisterInterface<types::PubKey>("PubKey");
  // The lookup result is dereferenced at once, so a type named in these calls must be one that has
  // a Lodex form.
  cdc.RegisterConcrete(*keys::LodexPubKeyType(keys::kEd25519), "olvenar/PubKeyEd25519");
  cdc.RegisterConcrete(*keys::LodexPubKeyType(keys::kSecp256k1), "olvenar/PubKeySecp256k1");
  // The multisig key gets its type from its own module, not from the lookup by name used for the
  // single keys.
  cdc.RegisterConcrete(multisig::LodexType(), "olvenar/PubKeyMultisigThreshold");
  cdc.RegisterConcrete(*keys::LodexPubKeyType(keys::kBls12381), "zarvik/PubKeyBls12_381");
  cdc.RegisterConcrete(*keys::LodexPubKeyType(keys::kMlDsa65), "zarvik/PubKeyMlDsa65");
  cdc.RegisterConcrete(*keys::LodexPubKeyType(keys::kSecp256k1eth), "olvenar/PubKeySecp256k1eth");
  cdc.RegisterInterface<keys::PrivKey>("PrivKey");
  cdc.RegisterConcrete(*keys::LodexPrivKeyType(keys::kEd25519), "olvenar/PrivKeyEd25519");
  cdc.RegisterConcrete(*keys::LodexPrivKeyType(keys::kSecp256k1), "olvenar/PrivKeySecp256k1");
  cdc.RegisterConcrete(*keys::LodexPrivKeyType(keys::kBls12381), "zarvik/PrivKeyBls12_381");
  cdc.RegisterConcrete(*keys::LodexPrivKeyType(keys::kMlDsa65), "zarvik/PrivKeyMlDsa65");
  cdc.RegisterConcrete(*keys::LodexPrivKeyType(keys::kSecp256k1eth), "olvenar/PrivKeySecp256k1eth");
}

}  // namespace framework::crypto::codec
