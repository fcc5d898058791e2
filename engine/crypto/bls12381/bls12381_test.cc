/*
 * Pins down how the disabled key type behaves: which calls still answer, which throw, and that the
 * generators return ErrDisabled instead of throwing.
 */
#include "engine/crypto/bls12381/bls12381.h"

#include <gtest/gtest.h>

#include "framework/errors/panic.h"

namespace engine::crypto::bls12381 {
namespace {

// Passes only if f throws a Panic with the exact text. A normal return is recorded as a failure
// without stopping the test, so later checks still run.
template <typename F>
void ExpectDisabled(F f) {
  try {
    f();
    ADD_FAILURE() << "no panic";
  } catch (const framework::errors::Panic& p) {
    EXPECT_STREQ(p.what(), "bls12_381 is disabled");
  }
}

TEST(Bls12381Disabled, EveryOperationRefuses) {
  PubKey pub("abc");
  PrivKey priv("secret");
  EXPECT_EQ(pub.Type(), "bls12_381");
  EXPECT_EQ(priv.Type(), "bls12_381");
  EXPECT_EQ(priv.Bytes(), "secret");
  EXPECT_FALSE(pub.VerifySignature("m", "s"));
  ExpectDisabled([&] { pub.Address(); });
  ExpectDisabled([&] { pub.Bytes(); });
  // Even comparing a key with itself must throw; there is no identity shortcut.
  ExpectDisabled([&] { pub.Equals(pub); });
  ExpectDisabled([&] { priv.PubKey(); });
  ExpectDisabled([&] { priv.Equals(priv); });
  ExpectDisabled([&] { (void)priv.Sign("m"); });
  ExpectDisabled([&] { priv.Zeroize(); });
  auto g = GenPrivKey();
  ASSERT_FALSE(g.has_value());
  EXPECT_EQ(g.error(), ErrDisabled);
  auto s = GenPrivKeyFromSecret("x");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), ErrDisabled);
}

}  // namespace
}  // namespace engine::crypto::bls12381
