/*
 * Four threads verify the same 24 signatures, good and bad, through one small cache and count each
 * answer that differs from the expected one. The cache is the only state they change besides the
 * atomic counter; the set is built beforehand and only read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "framework/crypto/keys/keys.h"
#include "framework/x/auth/signing/sig_cache.h"

namespace framework::x::auth::signing {
namespace {

namespace keys = ::framework::crypto::keys;

// Checking and execution verify on different threads; with a bound smaller
// than the set, entries are added and evicted on every thread at once.
TEST(SigCacheConcurrency, VerifyFromManyThreads) {
  struct Signed {
    keys::PubKeyPtr pub;
    core::Bytes msg;
    core::Bytes sig;
    bool valid;
  };
  std::vector<Signed> set;
  auto priv = keys::NewPrivKey(keys::kSecp256k1, core::Bytes(32, 7));
  for (int i = 0; i < 24; ++i) {
    core::Bytes msg = "msg " + std::to_string(i);
    auto sig = priv->Sign(msg);
    ASSERT_TRUE(sig.has_value());
    core::Bytes s = *sig;
    // Indices 0, 4, 8 and so on to 20 are spoiled by one flipped bit: 6 bad signatures and 18 good
    // ones, more than the 8 places.
    const bool valid = i % 4 != 0;
    if (!valid) s[3] ^= 1;
    set.push_back(Signed{priv->PubKey(), msg, s, valid});
  }
  SigCache cache(8);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (size_t i = 0; i < set.size(); ++i) {
          // Threads start at 0, 5, 10 and 15, so they meet the entries in different phases.
          const Signed& s = set[(i + static_cast<size_t>(t) * 5) % set.size()];
          if (cache.Verify(*s.pub, s.msg, s.sig) != s.valid) wrong.fetch_add(1);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(cache.Size(), 8u);
}

}  // namespace
}  // namespace framework::x::auth::signing
