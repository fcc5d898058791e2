// Checks of keys read from outside (key files), apart from crypto.h so that
// the key abstraction every package includes stays as it is.
#ifndef ENGINE_CRYPTO_CHECKED_H_
#define ENGINE_CRYPTO_CHECKED_H_

#include "engine/crypto/crypto.h"

namespace engine::crypto {

// The public key of a private key, with its address checked too: a key that
// breaks its type's contract (an ed25519 key whose public half is zero, say)
// gives its panic's text as an error instead of throwing.
framework::errors::Result<PubKeyPtr> CheckedPubKey(const PrivKey& key);

}  // namespace engine::crypto

#endif  // ENGINE_CRYPTO_CHECKED_H_
