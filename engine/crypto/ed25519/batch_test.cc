/*
 * Checks BatchVerifier against single verification: which inputs Add refuses, and whether the
 * flags from Verify point at exactly the bad entries. MakeSigned supplies valid triples, which the
 * tests then damage in one place, while the oracle cases come from testdata::LoadCases. An Error
 * converts to true when set, so EXPECT_FALSE around Add means the entry was accepted.
 */
#include <gtest/gtest.h>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/ed25519/testdata_cases.h"

namespace engine::crypto::ed25519 {
namespace {

using framework::core::Bytes;

// A key of another type with ed25519-sized bytes.
class OtherKey final : public crypto::PubKey {
 public:
  crypto::Address Address() const override { return crypto::Address(std::string(20, 'a')); }
  framework::core::Bytes Bytes() const override { return std::string(32, 'a'); }
  bool Equals(const crypto::PubKey&) const override { return false; }
  std::string Type() const override { return "secp256k1"; }
  bool VerifySignature(framework::core::BytesView, framework::core::BytesView) const noexcept override { return false; }
  std::string String() const override { return "other"; }
};

struct Signed {
  PubKey key;
  Bytes msg, sig;
};

// The key depends only on the secret, so equal secrets give equal keys. PrivKey::PubKey returns a
// pointer to the general interface, so the concrete PubKey is rebuilt from its bytes to be held by
// value.
Signed MakeSigned(const std::string& secret, const std::string& msg) {
  PrivKey k = GenPrivKeyFromSecret(secret);
  return {PubKey(k.PubKey()->Bytes()), msg, *k.Sign(msg)};
}

TEST(Ed25519Batch, AddRefusals) {
  BatchVerifier b;
  const Signed s = MakeSigned("a", "m");
  EXPECT_EQ(b.Add(OtherKey(), s.msg, s.sig).Message(), "pubkey is not Ed25519");
  // Keys of different types are never equal, whatever their bytes.
  EXPECT_FALSE(PubKey(OtherKey().Bytes()).Equals(OtherKey()));
  EXPECT_EQ(b.Add(PubKey(Bytes(31, 'a')), s.msg, s.sig).Message(), "pubkey size is incorrect; expected: 32, got 31");
  EXPECT_EQ(b.Add(s.key, s.msg, s.sig.substr(0, 63)).Message(), "invalid signature");
  // Nothing was queued by the refusals.
  auto [ok, flags] = b.Verify();
  // An empty batch does not count as verified: the result is false with no flags.
  EXPECT_FALSE(ok);
  EXPECT_TRUE(flags.empty());
  // An undecodable key is queued and reported invalid.
  Bytes off(32, '\0');
  // The low byte comes first, so this encodes y = 2, for which no curve point exists.
  off[0] = 2;
  EXPECT_FALSE(b.Add(PubKey(off), s.msg, s.sig));
  EXPECT_FALSE(b.Add(s.key, s.msg, s.sig));
  auto [ok2, flags2] = b.Verify();
  EXPECT_FALSE(ok2);
  // The flags follow the order of the Add calls, and one bad entry does not spoil the flag of the
  // good one.
  EXPECT_EQ(flags2, (std::vector<bool>{false, true}));
}

TEST(Ed25519Batch, BadMiddleOfThree) {
  const Signed a = MakeSigned("a", "one"), b = MakeSigned("b", "two"), c = MakeSigned("c", "three");
  BatchVerifier v;
  ASSERT_FALSE(v.Add(a.key, a.msg, a.sig));
  // The message differs from the one signed, so the entry is well formed and Add takes it; the
  // mismatch may only show in Verify.
  ASSERT_FALSE(v.Add(b.key, b.msg + "!", b.sig));
  ASSERT_FALSE(v.Add(c.key, c.msg, c.sig));
  auto [ok, flags] = v.Verify();
  EXPECT_FALSE(ok);
  EXPECT_EQ(flags, (std::vector<bool>{true, false, true}));

  BatchVerifier good;
  for (const Signed* s : {&a, &b, &c}) ASSERT_FALSE(good.Add(s->key, s->msg, s->sig));
  auto [ok2, flags2] = good.Verify();
  EXPECT_TRUE(ok2);
  EXPECT_EQ(flags2, (std::vector<bool>{true, true, true}));
}

// Batch and single agree on every oracle case, alone, between two valid
// entries, and all valid cases (small-order and mixed-order parts included)
// verify together as one product.
TEST(Ed25519Batch, AgreesWithSingleOnEveryCase) {
  const auto cases = testdata::LoadCases();
  ASSERT_FALSE(cases.empty());
  const Signed a = MakeSigned("left", "l"), c = MakeSigned("right", "r");
  BatchVerifier all_valid;
  size_t n_valid = 0;
  for (const auto& tc : cases) {
    const PubKey key(tc.pub);
    const bool single = key.VerifySignature(tc.msg, tc.sig);
    // Pinning the single result to the oracle first lets the batch checks below compare with
    // tc.valid and still prove that both ways agree.
    ASSERT_EQ(single, tc.valid) << tc.name;

    BatchVerifier alone;
    ASSERT_FALSE(alone.Add(key, tc.msg, tc.sig));
    auto [ok1, f1] = alone.Verify();
    EXPECT_EQ(ok1, tc.valid) << tc.name;
    EXPECT_EQ(f1, std::vector<bool>{tc.valid}) << tc.name;

    BatchVerifier three;
    ASSERT_FALSE(three.Add(a.key, a.msg, a.sig));
    ASSERT_FALSE(three.Add(key, tc.msg, tc.sig));
    ASSERT_FALSE(three.Add(c.key, c.msg, c.sig));
    auto [ok3, f3] = three.Verify();
    EXPECT_EQ(ok3, tc.valid) << tc.name;
    EXPECT_EQ(f3, (std::vector<bool>{true, tc.valid, true})) << tc.name;

    if (tc.valid) {
      ASSERT_FALSE(all_valid.Add(key, tc.msg, tc.sig));
      ++n_valid;
    }
  }
  auto [ok, flags] = all_valid.Verify();
  EXPECT_TRUE(ok);
  EXPECT_EQ(flags, std::vector<bool>(n_valid, true));
}

TEST(Ed25519Batch, LargeBatchWithOneBadEntry) {
  std::vector<Signed> s;
  // The secrets repeat after 40 entries while the messages stay distinct: k0 signs messages 0, 40,
  // 80 and 120. The batch therefore holds many entries that share a key.
  for (int i = 0; i < 150; ++i) s.push_back(MakeSigned("k" + std::to_string(i % 40), "msg" + std::to_string(i)));
  // First, middle and last position, so that a search for the bad entry is tried at both ends.
  for (size_t bad : {size_t{0}, size_t{77}, size_t{149}}) {
    BatchVerifier v;
    for (size_t i = 0; i < s.size(); ++i) {
      Bytes sig = s[i].sig;
      // S fills bytes 32 to 63 of the signature, so byte 40 is byte 8 of S and the flip moves S by
      // 2^64.
      if (i == bad) sig[40] ^= 1;  // S changes: still below L, wrong value
      ASSERT_FALSE(v.Add(s[i].key, s[i].msg, sig));
    }
    auto [ok, flags] = v.Verify();
    EXPECT_FALSE(ok);
    std::vector<bool> want(s.size(), true);
    want[bad] = false;
    EXPECT_EQ(flags, want);
  }
}

}  // namespace
}  // namespace engine::crypto::ed25519
