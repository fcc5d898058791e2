// Signed mock transactions: what they carry, and that each signature
// verifies over the direct sign bytes of its signer.
#include "framework/testutil/sims/tx.h"

#include <gtest/gtest.h>

#include "framework/types/simulation/rand_util.h"
#include "framework/types/simulation/types.h"
#include "framework/types/tx/testing.h"
#include "framework/x/auth/signing/verify.h"

namespace framework::testutil::sims {
namespace {

namespace sim = ::framework::types::simulation;

TEST(SimsTx, SignedByEveryKeyWithARandomMemo) {
  auto cfg = x::auth::tx::NewTxConfigWithOptions(codec::ProtoCodec(types::tx::testing::NewRegistry()), {}).value();
  // The accounts come from their own source with a fixed seed, so the loop's seeds change the
  // transaction's draws and not the signers.
  sim::Rand ar(1);
  const auto accs = sim::RandomAccounts(ar, 2);
  auto msg = types::tx::testing::Send(accs[0].AddressBech32.c_str(), accs[1].AddressBech32.c_str());
  const types::Coins fee{types::NewInt64Coin("stake", 3)};
  for (int64_t seed : {1, 2, 3}) {
    SCOPED_TRACE(seed);
    sim::Rand r(seed);
    auto tx = GenSignedMockTx(r, *cfg, {msg}, fee, 10000000, "sim-chain", {4, 9}, {0, 2},
                              {accs[0].PrivKey, accs[1].PrivKey});
    ASSERT_TRUE(tx) << tx.error().Message();
    EXPECT_EQ((*tx)->GetGas(), 10000000u);
    EXPECT_EQ((*tx)->GetFee(), fee);
    EXPECT_LT((*tx)->GetMemo().size(), 100u);
    // An empty memo passes this check too, as find_first_not_of returns npos for it.
    EXPECT_EQ((*tx)->GetMemo().find_first_not_of(sim::kLetters), std::string::npos);
    auto sigs = (*tx)->GetSignaturesV2();
    ASSERT_TRUE(sigs);
    ASSERT_EQ(sigs->size(), 2u);
    // Key 0 signs as account 4 with sequence 0, key 1 as account 9 with sequence 2. The values
    // differ per signer, so a mix-up of the two lists or of the keys makes a check below fail.
    const uint64_t nums[] = {4, 9}, seqs[] = {0, 2};
    for (size_t i = 0; i < 2; ++i) {
      const auto& pub = accs[i].PubKey;
      EXPECT_EQ((*sigs)[i].Sequence, seqs[i]);
      // The signer data is rebuilt from the test's own inputs rather than read back from the
      // transaction, so the sign bytes are an independent expectation.
      x::auth::signing::SignerData data{accs[i].AddressBech32, "sim-chain", nums[i], seqs[i], pub};
      auto bytes = x::auth::signing::GetSignBytesAdapter(*core::Background(), cfg->SignModeHandler(),
                                                         halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT, data,
                                                         tx->get(), "tx");
      ASSERT_TRUE(bytes);
      // Data is held by a base pointer; the cast gives a null pointer for another kind of
      // signature data, which the next assertion catches.
      auto* single = dynamic_cast<const types::tx::signing::SingleSignatureData*>((*sigs)[i].Data.get());
      ASSERT_NE(single, nullptr);
      EXPECT_TRUE(pub->VerifySignature(*bytes, single->Signature));
      // Another signer's data does not verify.
      data.AccountNumber += 1;
      // For the first signer the account number goes from 4 to 5 while the transaction stays the
      // same. The number enters the sign bytes through the signer data, so the old signature must
      // fail on them.
      auto other = x::auth::signing::GetSignBytesAdapter(*core::Background(), cfg->SignModeHandler(),
                                                         halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT, data,
                                                         tx->get(), "tx");
      ASSERT_TRUE(other);
      EXPECT_FALSE(pub->VerifySignature(*other, single->Signature));
    }
  }
  sim::Rand r(1);
  EXPECT_FALSE(GenSignedMockTx(r, *cfg, {msg}, fee, 1, "c", {1}, {0, 0}, {accs[0].PrivKey}));
}

}  // namespace
}  // namespace framework::testutil::sims
