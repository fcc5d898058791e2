// The engine key types registered once for the JSON decoders of the fuzz
// targets that read engine documents.
#ifndef FUZZ_ENGINE_KEYS_H_
#define FUZZ_ENGINE_KEYS_H_

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/mldsa65/mldsa65.h"
#include "engine/crypto/secp256k1/secp256k1.h"
#include "engine/crypto/secp256k1eth/secp256k1eth.h"

namespace fuzz {

inline void RegisterEngineKeyJSONTypes() {
  static const bool registered = [] {
    engine::crypto::ed25519::RegisterJSONTypes();
    engine::crypto::secp256k1::RegisterJSONTypes();
    engine::crypto::secp256k1eth::RegisterJSONTypes();
    engine::crypto::mldsa65::RegisterJSONTypes();
    return true;
  }();
  (void)registered;
}

}  // namespace fuzz

#endif  // FUZZ_ENGINE_KEYS_H_
