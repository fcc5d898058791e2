// Commit verification against a validator set, and the cache of signatures
// already verified within one verification task.
#ifndef ENGINE_TYPES_VALIDATION_H_
#define ENGINE_TYPES_VALIDATION_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "engine/libs/math/fraction.h"
#include "framework/core/bytes.h"
#include "framework/errors/errors.h"

namespace engine::types {

struct SignatureCacheValue {
  framework::core::Bytes ValidatorAddress;
  framework::core::Bytes VoteSignBytes;
};

// Signature bytes to the validator and sign bytes they were found valid for.
// Unbounded: made for one verification task and dropped after it; one
// thread at a time.
class SignatureCache {
 public:
  void Add(const std::string& key, SignatureCacheValue value) { cache_[key] = std::move(value); }
  // (value, true), or (empty, false).
  std::pair<SignatureCacheValue, bool> Get(const std::string& key) const {
    auto it = cache_.find(key);
    if (it == cache_.end()) return {SignatureCacheValue{}, false};
    return {it->second, true};
  }
  const SignatureCacheValue* Find(const std::string& key) const {
    auto it = cache_.find(key);
    return it == cache_.end() ? nullptr : &it->second;
  }
  int Len() const { return static_cast<int>(cache_.size()); }

 private:
  std::unordered_map<std::string, SignatureCacheValue> cache_;
};

inline SignatureCache NewSignatureCache() { return SignatureCache(); }

struct BlockID;
class Commit;
class ExtendedCommit;
class ValidatorSet;

// Too little power signed: the light client tells this kind apart from
// every other failure of a trusting check.
class ErrNotEnoughVotingPowerSigned final : public framework::errors::ErrorValue {
 public:
  ErrNotEnoughVotingPowerSigned(int64_t got, int64_t needed) : Got(got), Needed(needed) {}
  std::string Message() const override;
  int64_t Got;
  int64_t Needed;
};

// Full check: every present signature is verified (nil precommits too) and
// the precommits for the block must hold more than two thirds of the power.
framework::errors::Error VerifyCommit(std::string_view chain_id, ValidatorSet* vals, const BlockID& block_id,
                                      int64_t height, const Commit* commit);
// Light checks: only the signatures for the block, stopping once more than
// two thirds is reached (unless all signatures are asked for).
framework::errors::Error VerifyCommitLight(std::string_view chain_id, ValidatorSet* vals, const BlockID& block_id,
                                           int64_t height, const Commit* commit);
framework::errors::Error VerifyCommitLightWithCache(std::string_view chain_id, ValidatorSet* vals,
                                                    const BlockID& block_id, int64_t height, const Commit* commit,
                                                    SignatureCache* cache);
framework::errors::Error VerifyCommitLightAllSignatures(std::string_view chain_id, ValidatorSet* vals,
                                                        const BlockID& block_id, int64_t height, const Commit* commit);
// Trusting checks: the commit's signers are looked up by address in a
// trusted set and must hold more than `trust_level` of its power.
framework::errors::Error VerifyCommitLightTrusting(std::string_view chain_id, ValidatorSet* vals,
                                                   const Commit* commit, engine::libs::math::Fraction trust_level);
framework::errors::Error VerifyCommitLightTrustingWithCache(std::string_view chain_id, ValidatorSet* vals,
                                                            const Commit* commit,
                                                            engine::libs::math::Fraction trust_level,
                                                            SignatureCache* cache);
framework::errors::Error VerifyCommitLightTrustingAllSignatures(std::string_view chain_id, ValidatorSet* vals,
                                                                const Commit* commit,
                                                                engine::libs::math::Fraction trust_level);
// VerifyCommit of the plain commit, then every extension signature.
framework::errors::Error VerifyCommitExtended(std::string_view chain_id, ValidatorSet* vals, const BlockID& block_id,
                                              int64_t height, const ExtendedCommit* commit);

}  // namespace engine::types

#endif  // ENGINE_TYPES_VALIDATION_H_
