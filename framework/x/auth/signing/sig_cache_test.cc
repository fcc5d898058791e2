/*
 * Checks the cache from outside, through Verify and its two counters. An unchanged Verifications
 * count means the answer came from the cache, and a rise of one means the key did the work; Size
 * shows what was recorded. Real keys are made from a seed byte, and a small fake key covers the
 * case without bytes.
 */
#include "framework/x/auth/signing/sig_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "framework/crypto/keys/keys.h"

namespace framework::x::auth::signing {
namespace {

namespace keys = ::framework::crypto::keys;

struct Signed {
  keys::PubKeyPtr pub;
  core::Bytes msg;
  core::Bytes sig;
};

// The seed byte repeated 32 times is the private key, so equal seeds give the same key and
// different messages under one seed differ by message alone. If signing fails, the test is marked
// failed and an empty signature is returned.
Signed Sign(char seed, std::string msg, const char* type = keys::kSecp256k1) {
  auto priv = keys::NewPrivKey(type, core::Bytes(32, seed));
  auto sig = priv->Sign(msg);
  EXPECT_TRUE(sig.has_value());
  return Signed{priv->PubKey(), core::Bytes(msg), sig.value_or(core::Bytes())};
}

TEST(SigCache, HitSkipsTheKeysVerification) {
  SigCache cache(16);
  const Signed s = Sign(1, "sign bytes");
  EXPECT_TRUE(cache.Verify(*s.pub, s.msg, s.sig));
  EXPECT_EQ(cache.Verifications(), 1u);
  EXPECT_TRUE(cache.Verify(*s.pub, s.msg, s.sig));
  EXPECT_EQ(cache.Verifications(), 1u);
}

TEST(SigCache, AnyChangedPartMisses) {
  SigCache cache(16);
  const Signed s = Sign(1, "sign bytes");
  ASSERT_TRUE(cache.Verify(*s.pub, s.msg, s.sig));
  core::Bytes flipped_sig = s.sig;
  flipped_sig[10] ^= 1;
  const Signed other_key = Sign(2, "sign bytes");
  // Same key bytes read as another type: a different verification.
  auto same_bytes_other_type = keys::NewPubKey(keys::kSecp256k1eth, s.pub->Bytes());
  struct Miss {
    const char* name;
    // Held by reference, so the keys declared above must outlive the table.
    const ::framework::types::PubKey& key;
    core::Bytes msg;
    core::Bytes sig;
  } cases[] = {
      {"changed signature", *s.pub, s.msg, flipped_sig},
      {"changed sign bytes", *s.pub, core::Bytes("sign bytez"), s.sig},
      {"other key", *other_key.pub, s.msg, s.sig},
      {"other key type", *same_bytes_other_type, s.msg, s.sig},
  };
  for (const Miss& c : cases) {
    const uint64_t before = cache.Verifications();
    EXPECT_FALSE(cache.Verify(c.key, c.msg, c.sig)) << c.name;
    EXPECT_EQ(cache.Verifications(), before + 1) << c.name;
    // A failure is not recorded: asking again verifies again.
    EXPECT_FALSE(cache.Verify(c.key, c.msg, c.sig)) << c.name;
    EXPECT_EQ(cache.Verifications(), before + 2) << c.name;
  }
  // The eight failed calls left nothing behind; the one entry is the valid signature from the
  // start.
  EXPECT_EQ(cache.Size(), 1u);
}

// A key class that verifies by its own state and shows no bytes: two such
// keys would share every digest.
class NoBytesKey final : public ::framework::types::PubKey {
 public:
  explicit NoBytesKey(bool valid) : valid_(valid) {}
  // Bytes is not overridden, so the base class's form is used, and the test below depends on it
  // being empty.
  core::Bytes Address() const override { return {}; }
  bool VerifySignature(core::BytesView, core::BytesView) const override { return valid_; }

 private:
  bool valid_;
};

TEST(SigCache, KeyWithoutBytesIsVerifiedEachTime) {
  SigCache cache(16);
  // If these keys were looked up, the success of the first would answer for the second, and its
  // false would come back as true.
  const NoBytesKey yes(true), no(false);
  EXPECT_TRUE(cache.Verify(yes, "m", "s"));
  EXPECT_FALSE(cache.Verify(no, "m", "s"));
  EXPECT_TRUE(cache.Verify(yes, "m", "s"));
  EXPECT_EQ(cache.Verifications(), 3u);
  EXPECT_EQ(cache.Size(), 0u);
}

TEST(SigCache, OldestEntryLeavesAtTheBound) {
  SigCache cache(2);
  const Signed a = Sign(1, "a"), b = Sign(1, "b"), c = Sign(1, "c");
  // Adding c exceeds the bound of 2 and pushes out a, leaving b and c.
  for (const Signed* s : {&a, &b, &c}) ASSERT_TRUE(cache.Verify(*s->pub, s->msg, s->sig));
  EXPECT_EQ(cache.Size(), 2u);
  const uint64_t before = cache.Verifications();
  // Hits do not renew an entry's place: eviction follows the order of insertion, not of use.
  EXPECT_TRUE(cache.Verify(*c.pub, c.msg, c.sig));
  EXPECT_TRUE(cache.Verify(*b.pub, b.msg, b.sig));
  EXPECT_EQ(cache.Verifications(), before);
  EXPECT_TRUE(cache.Verify(*a.pub, a.msg, a.sig));  // evicted first
  // Verifying a again records it again, which in turn pushes out b, now the oldest, so the size
  // stays 2.
  EXPECT_EQ(cache.Verifications(), before + 1);
  EXPECT_EQ(cache.Size(), 2u);
}

}  // namespace
}  // namespace framework::x::auth::signing
