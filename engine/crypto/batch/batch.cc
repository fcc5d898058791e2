/*
 * Choosing a verifier rests only on the key's type name, so supporting another batchable type
 * means changing both functions here.
 */
#include "engine/crypto/batch/batch.h"

#include "engine/crypto/ed25519/ed25519.h"

namespace engine::crypto::batch {

bool SupportsBatchVerifier(const PubKey& key) { return key.Type() == ed25519::KeyType; }

std::pair<std::unique_ptr<BatchVerifier>, bool> CreateBatchVerifier(const PubKey& key) {
  if (!SupportsBatchVerifier(key)) return {nullptr, false};
  return {ed25519::NewBatchVerifier(), true};
}

}  // namespace engine::crypto::batch
