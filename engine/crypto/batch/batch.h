// The batch-verifier factory: which keys verify in batches, and a new empty
// batch for them. Only ed25519 does.
#ifndef ENGINE_CRYPTO_BATCH_BATCH_H_
#define ENGINE_CRYPTO_BATCH_BATCH_H_

#include <memory>
#include <utility>

#include "engine/crypto/crypto.h"

namespace engine::crypto::batch {

// True exactly when the key's Type() is "ed25519".
bool SupportsBatchVerifier(const PubKey& key);

// A new, empty batch and true for an ed25519 key; no batch and false for any
// other. The key only chooses the kind; it is not added.
std::pair<std::unique_ptr<BatchVerifier>, bool> CreateBatchVerifier(const PubKey& key);

}  // namespace engine::crypto::batch

#endif  // ENGINE_CRYPTO_BATCH_BATCH_H_
