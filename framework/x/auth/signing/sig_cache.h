// SigCache: a bounded record of signatures that verified.
//
// A transaction's signatures are verified when the mempool checks it and
// again when its block executes; the second time the work is spared by
// looking the signature up here. Entries are keyed by a SHA-256 digest over
// the key's type, the key's bytes, the signed bytes and the signature, and
// only successful verifications are recorded, so a hit stands exactly where
// the verification itself would succeed (verification is a pure function of
// those four). Gas is charged by the callers from the parameters, so a hit
// changes no result.
//
// The oldest entry is dropped when a new one would pass the capacity.
// Every method may be called from any number of threads.
#ifndef FRAMEWORK_X_AUTH_SIGNING_SIG_CACHE_H_
#define FRAMEWORK_X_AUTH_SIGNING_SIG_CACHE_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <mutex>
#include <unordered_set>

#include "framework/core/bytes.h"
#include "framework/types/pubkey.h"

namespace framework::x::auth::signing {

class SigCache {
 public:
  using Digest = std::array<unsigned char, 32>;

  // Holds at most `capacity` entries (at least one).
  explicit SigCache(size_t capacity);
  SigCache(const SigCache&) = delete;
  SigCache& operator=(const SigCache&) = delete;

  // Whether `sig` is a valid signature of `msg` under `key`: true at once for
  // a signature recorded here, otherwise the key's own verification, whose
  // success is recorded. A key whose byte form is empty is never looked up.
  bool Verify(const ::framework::types::PubKey& key, core::BytesView msg, core::BytesView sig);

  size_t Size() const;
  // How many verifications the keys themselves have made through Verify.
  uint64_t Verifications() const { return verifications_.load(); }

  static Digest DigestOf(const ::framework::types::PubKey& key, core::BytesView msg, core::BytesView sig);

 private:
  struct DigestHash {
    size_t operator()(const Digest& d) const;
  };
  bool contains(const Digest& d) const;
  void add(const Digest& d);

  const size_t capacity_;
  std::atomic<uint64_t> verifications_{0};
  mutable std::mutex mu_;
  std::unordered_set<Digest, DigestHash> set_;  // guarded by mu_
  std::deque<Digest> order_;                    // guarded by mu_; oldest first
};

}  // namespace framework::x::auth::signing

#endif  // FRAMEWORK_X_AUTH_SIGNING_SIG_CACHE_H_
