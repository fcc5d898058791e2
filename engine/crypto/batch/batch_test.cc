/*
 * Exercises the factory with a real ed25519 key, whose batch must start empty and then verify one
 * signed entry, and with keys of other types, which must get no batch.
 */
#include "engine/crypto/batch/batch.h"

#include <gtest/gtest.h>

#include "engine/crypto/bls12381/bls12381.h"
#include "engine/crypto/ed25519/ed25519.h"

namespace engine::crypto::batch {
namespace {

// Only Type() matters here, since the factory reads nothing else from a key; the other answers are
// fillers that satisfy the interface.
class TypedKey final : public PubKey {
 public:
  explicit TypedKey(std::string type) : type_(std::move(type)) {}
  crypto::Address Address() const override { return {}; }
  framework::core::Bytes Bytes() const override { return std::string(33, 'k'); }
  bool Equals(const PubKey&) const override { return false; }
  std::string Type() const override { return type_; }
  bool VerifySignature(framework::core::BytesView, framework::core::BytesView) const noexcept override { return false; }
  std::string String() const override { return type_; }

 private:
  std::string type_;
};

TEST(BatchFactory, OnlyEd25519) {
  ed25519::PrivKey k = ed25519::GenPrivKeyFromSecret("batch");
  auto pub = k.PubKey();
  EXPECT_TRUE(SupportsBatchVerifier(*pub));
  auto [bv, ok] = CreateBatchVerifier(*pub);
  ASSERT_TRUE(ok);
  ASSERT_NE(bv, nullptr);
  // Empty: the key was not added.
  EXPECT_FALSE(bv->Verify().first);
  EXPECT_TRUE(bv->Verify().second.empty());
  const std::string msg = "m";
  // Add returns an error that tests true when set, so ASSERT_FALSE means the entry was queued.
  ASSERT_FALSE(bv->Add(*pub, msg, *k.Sign(msg)));
  EXPECT_TRUE(bv->Verify().first);

  for (const char* type : {"secp256k1", "secp256k1eth", "ml_dsa_65"}) {
    TypedKey other(type);
    EXPECT_FALSE(SupportsBatchVerifier(other)) << type;
    auto [none, ok2] = CreateBatchVerifier(other);
    EXPECT_FALSE(ok2) << type;
    EXPECT_EQ(none, nullptr) << type;
  }
  // A BLS key throws from Address(), Bytes() and Equals(), so getting a plain false also shows
  // that the check calls none of them.
  EXPECT_FALSE(SupportsBatchVerifier(bls12381::PubKey()));
}

}  // namespace
}  // namespace engine::crypto::batch
