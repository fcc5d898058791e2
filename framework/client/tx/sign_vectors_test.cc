#include "framework/client/tx/sign.h"

// First: the transaction headers name framework::types::tx as types::tx.
#include "framework/x/auth/tx/config.h"

#include <gtest/gtest.h>

#include "framework/client/tx/vector_env_test.h"
#include "framework/core/bytes.h"

// Client signatures of a bank send against the vectors of
// testdata/sign_vectors.py, over the application's transaction
// configuration.
namespace framework::client::tx {
namespace {

namespace vec = vectors;

core::Bytes Unhex(std::string_view h) { return core::HexDecode(h).value(); }

// The vectors' send with a fee from gas prices and a memo, as signed.
struct VectorEnv : testutil::VectorEnv {
  VectorEnv() {
    Set("gas", std::to_string(vec::kGas));
    Set("gas-prices", "0.025stake");
    Set("note", vec::kMemo);
  }
};

TEST(ClientSign, SignaturesMatchTheIndependentVectors) {
  VectorEnv env;
  ASSERT_EQ(core::HexLower(env.Pub()->Bytes()), vec::kPubHex);
  struct Case {
    const char* name;
    SignMode mode;
    const char* doc;
    const char* sig;
  };
  const Case cases[] = {
      {"direct", SignMode::SIGN_MODE_DIRECT, vec::kDirectDoc, vec::kDirectSig},
      {"lodex-json", SignMode::SIGN_MODE_LEGACY_LODEX_JSON, vec::kLodexJsonDoc, vec::kLodexJsonSig},
  };
  for (const Case& c : cases) {
    env.ctx.SignModeStr = c.name;
    auto f = NewFactoryCLI(env.ctx, env.cmd.Flags());
    ASSERT_TRUE(f.has_value()) << f.error().Message();
    auto b = f->BuildUnsignedTx(env.Msgs());
    ASSERT_TRUE(b.has_value()) << b.error().Message();
    ASSERT_FALSE(Sign(nullptr, *f, "vec", **b, true)) << c.name;
    const auto& tx = (*b)->GetProtoTx();
    ASSERT_EQ(tx.signatures_size(), 1);
    // Over the document written independently: the signed bytes are those.
    EXPECT_TRUE(env.Pub()->VerifySignature(Unhex(c.doc), tx.signatures(0))) << c.name;
    // And the very signature python3-cryptography verified.
    EXPECT_EQ(core::HexLower(tx.signatures(0)), c.sig) << c.name;
  }
}

}  // namespace
}  // namespace framework::client::tx
