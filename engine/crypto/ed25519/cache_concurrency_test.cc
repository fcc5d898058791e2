// The process-wide key cache under concurrent single and batch verification,
// with more keys than it holds so that lookups, insertions and evictions
// interleave. Run under ThreadSanitizer (label "concurrency").
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/crypto/ed25519/ed25519.h"

namespace engine::crypto::ed25519 {
namespace {

TEST(Ed25519Cache, ConcurrentVerificationWithEvictions) {
  struct Entry {
    std::string pub, msg, sig;
  };
  const size_t n_keys = kKeyCacheCapacity + 512;
  std::vector<Entry> entries;
  entries.reserve(n_keys);
  for (size_t i = 0; i < n_keys; ++i) {
    PrivKey k = GenPrivKeyFromSecret("cache" + std::to_string(i));
    std::string msg = "m" + std::to_string(i);
    entries.push_back({k.PubKey()->Bytes(), msg, *k.Sign(msg)});
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (size_t j = 0; j < 700; ++j) {
        const Entry& e = entries[(j * 7919 + static_cast<size_t>(t) * 1543) % n_keys];
        if (!PubKey(e.pub).VerifySignature(e.msg, e.sig)) ++wrong;
        if (PubKey(e.pub).VerifySignature(e.msg + "x", e.sig)) ++wrong;
        if (j % 50 == 0) {
          BatchVerifier b;
          for (size_t i = 0; i < 4; ++i) {
            const Entry& f = entries[(j + i * 977 + static_cast<size_t>(t)) % n_keys];
            if (b.Add(PubKey(f.pub), f.msg, f.sig)) ++wrong;
          }
          if (!b.Verify().first) ++wrong;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(KeyCacheLen(), kKeyCacheCapacity);
  // Every key once more: the cache is full and holds no more than its size.
  for (const Entry& e : entries) ASSERT_TRUE(PubKey(e.pub).VerifySignature(e.msg, e.sig));
  EXPECT_EQ(KeyCacheLen(), kKeyCacheCapacity);
}

}  // namespace
}  // namespace engine::crypto::ed25519
