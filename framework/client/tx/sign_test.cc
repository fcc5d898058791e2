/*
 * Exercises Sign with an in-memory keyring and reads the outcome back from the builder's protobuf
 * transaction. SignEnv supplies the configuration, flags and Context; the tests take a Factory
 * from F() and unsigned builders from Built(), then vary the sign mode and the last argument of
 * Sign: true replaces earlier signatures, false appends. Refusals, the limit of one direct signer,
 * nested multi signatures and the preprocess hook are covered. A builder keeps its signatures
 * between calls, so the order of Sign calls on one builder matters.
 */
#include "framework/client/tx/sign.h"

// First: the transaction headers name framework::types::tx as types::tx.
#include "framework/x/auth/tx/config.h"

#include <gtest/gtest.h>

#include "framework/client/flags/flags.h"
#include "framework/crypto/keyring/keystore.h"
#include "framework/types/tx/testing.h"
#include "halvoro/tx/v1beta1/tx.pb.h"

namespace framework::client::tx {
namespace {

namespace tt = types::tx::testing;
namespace sg = types::tx::signing;
constexpr char kMnemonic[] =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";


// Members are initialised in declaration order and cfg is made from cdc, so cdc has to stay above
// it. The constructor body then fills ctx from members that already exist.
struct SignEnv {
  codec::ProtoCodec cdc{tt::NewRegistry()};
  std::shared_ptr<const x::auth::tx::TxConfig> cfg = x::auth::tx::NewTxConfigWithOptions(cdc, {}).value();
  std::shared_ptr<crypto::keyring::Keyring> kr = crypto::keyring::NewInMemory();
  cli::Command cmd;
  Context ctx;
  SignEnv() {
    flags::AddTxFlagsToCmd(cmd);
    ctx.TxConfig = cfg;
    ctx.Codec = cdc;
    ctx.ChainID = "demo-1";
    ctx.Keyring = kr;
    EXPECT_TRUE(kr->NewAccount("val", kMnemonic, "", "m/44'/118'/0'/0/0", *crypto::keyring::Secp256k1Algo()));
  }
  // Account number and sequence are given here rather than looked up; the 3 is the sequence the
  // first test reads back from the signer information.
  Factory F() { return NewFactoryCLI(ctx, cmd.Flags()).value().WithAccountNumber(7).WithSequence(3); }
  std::unique_ptr<TxBuilder> Built() { return F().BuildUnsignedTx({tt::Send(tt::kAddr1, tt::kAddr2)}).value(); }
};

// Signing modes in signer order. Meant for single signers: on a multi signer, single() yields
// protobuf's default instance and so the default mode.
std::vector<halvoro::tx::signing::v1beta1::SignMode> Modes(const TxBuilder& b) {
  std::vector<halvoro::tx::signing::v1beta1::SignMode> out;
  for (const auto& info : b.GetProtoTx().auth_info().signer_infos()) out.push_back(info.mode_info().single().mode());
  return out;
}

TEST(ClientSign, ModesSignersAndTheDirectRule) {
  SignEnv env;
  const Factory f = env.F();
  using M = halvoro::tx::signing::v1beta1::SignMode;

  // Without a keyring nothing is looked up.
  auto b = env.Built();
  // The refusal comes before the builder is touched, as the empty signature list below confirms.
  EXPECT_EQ(Sign(nullptr, f.WithKeybase(nullptr), "val", *b, true).Message(),
            "keybase must be set prior to signing a transaction");
  EXPECT_TRUE(b->GetProtoTx().signatures().empty());
  EXPECT_NE(Sign(nullptr, f, "nobody", *b, true).Message().find("nobody"), std::string::npos);

  // Unspecified signs in the configuration's default mode, direct; the
  // signer information is in place and carries the sequence.
  ASSERT_EQ(f.GetSignMode(), SignMode::SIGN_MODE_UNSPECIFIED);
  ASSERT_FALSE(Sign(nullptr, f, "val", *b, true));
  EXPECT_EQ(Modes(*b), std::vector<M>{M::SIGN_MODE_DIRECT});
  EXPECT_EQ(b->GetProtoTx().auth_info().signer_infos(0).sequence(), 3u);

  // Appending a second direct signer is refused; a lodex-json one may join.
  EXPECT_EQ(Sign(nullptr, f, "val", *b, false).Message(),
            "txs signed with CLI can have maximum 1 DIRECT signer: feature not supported");
  auto b2 = env.Built();
  ASSERT_FALSE(Sign(nullptr, f, "val", *b2, true));
  // With false the direct signature stays, so the result is two signers in signing order: one
  // direct, which is within the limit.
  ASSERT_FALSE(Sign(nullptr, f.WithSignMode(SignMode::SIGN_MODE_LEGACY_LODEX_JSON), "val", *b2, false));
  EXPECT_EQ(Modes(*b2), (std::vector<M>{M::SIGN_MODE_DIRECT, M::SIGN_MODE_LEGACY_LODEX_JSON}));
  EXPECT_EQ(b2->GetProtoTx().signatures_size(), 2);
  EXPECT_FALSE(b2->GetProtoTx().signatures(0).empty());
  // Overwrite drops them all, the ones that would break the rule too.
  auto twice = std::make_shared<sg::SingleSignatureData>(SignMode::SIGN_MODE_DIRECT, core::Bytes("x"));
  const auto pub = env.kr->Key("val").value().PubKey;
  // The forbidden pair of direct signers is planted through SetSignatures, because Sign would
  // refuse to append the second one.
  ASSERT_FALSE(b2->SetSignatures({{pub, twice, 1}, {pub, twice, 1}}));
  ASSERT_FALSE(Sign(nullptr, f, "val", *b2, true));
  EXPECT_EQ(Modes(*b2), std::vector<M>{M::SIGN_MODE_DIRECT});

  // EIP-191 is accepted by the factory and fails at the sign bytes.
  auto b3 = env.Built();
  const std::string eip = Sign(nullptr, f.WithSignMode(SignMode::SIGN_MODE_EIP_191), "val", *b3, true).Message();
  EXPECT_NE(eip.find("unsupported sign mode"), std::string::npos) << eip;

  // A tree with direct leaves at two depths: one direct, one lodex-json and an inner multi
  // signature holding one direct. The count descends into it: 1 + 0 + 1 = 2.
  auto multi = std::make_shared<sg::MultiSignatureData>();
  auto inner = std::make_shared<sg::MultiSignatureData>();
  inner->Signatures = {std::make_shared<sg::SingleSignatureData>(SignMode::SIGN_MODE_DIRECT, core::Bytes{})};
  multi->Signatures = {std::make_shared<sg::SingleSignatureData>(SignMode::SIGN_MODE_DIRECT, core::Bytes{}),
                       std::make_shared<sg::SingleSignatureData>(SignMode::SIGN_MODE_LEGACY_LODEX_JSON, core::Bytes{}),
                       inner};
  EXPECT_EQ(CountDirectSigners(multi), 2);
  // DIRECT_AUX is a mode of its own and does not count towards the direct limit.
  EXPECT_EQ(CountDirectSigners(std::make_shared<sg::SingleSignatureData>(SignMode::SIGN_MODE_DIRECT_AUX, "")), 0);
  // Two direct leaves in one multi signature are two direct signers.
  auto b4 = env.Built();
  ASSERT_FALSE(b4->SetSignatures({{pub, multi, 0}}));
  EXPECT_EQ(checkMultipleSigners(*b4).Message(),
            "txs signed with CLI can have maximum 1 DIRECT signer: feature not supported");
}

TEST(ClientSign, PreprocessHookRunsLastOnTheSignedBuilder) {
  SignEnv env;
  std::string seen_chain;
  // The starting values differ from the expected ones, so the checks pass only if the hook ran.
  // For seen_sigs, -1 means not called, 0 called without one filled signature, 1 called after
  // signing.
  crypto::keyring::KeyType seen_type = crypto::keyring::KeyType::kOffline;
  int seen_sigs = -1;
  // The hook captures the locals above by reference, so they must outlive the calls to Sign that
  // use f.
  const Factory f = env.F().WithPreprocessTxHook(
      [&](const std::string& chain, crypto::keyring::KeyType type, TxBuilder& b) -> errors::Error {
        seen_chain = chain;
        seen_type = type;
        seen_sigs = b.GetProtoTx().signatures_size() == 1 && !b.GetProtoTx().signatures(0).empty() ? 1 : 0;
        return errors::New("hook says no");
      });
  auto b = env.Built();
  // An error from the hook becomes the result of Sign, even though the signature was already in
  // the builder.
  EXPECT_EQ(Sign(nullptr, f, "val", *b, true).Message(), "hook says no");
  EXPECT_EQ(seen_chain, "demo-1");
  EXPECT_EQ(seen_type, crypto::keyring::KeyType::kLocal);
  EXPECT_EQ(seen_sigs, 1);
}

}  // namespace
}  // namespace framework::client::tx
