// Commit verification against a validator set, and the cache of signatures
// already verified within one verification task.
#ifndef ENGINE_TYPES_VALIDATION_H_
#define ENGINE_TYPES_VALIDATION_H_

#include <string>
#include <unordered_map>

#include "framework/core/bytes.h"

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

}  // namespace engine::types

#endif  // ENGINE_TYPES_VALIDATION_H_
