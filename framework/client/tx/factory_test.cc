#include "framework/client/tx/factory.h"

// First: the transaction headers name framework::types::tx as types::tx.
#include "framework/x/auth/tx/config.h"

#include <sstream>

#include <gtest/gtest.h>

#include "framework/client/flags/flags.h"
#include "framework/crypto/keyring/keystore.h"
#include "framework/types/errors.h"
#include "framework/types/tx/testing.h"
#include "halvoro/tx/v1beta1/tx.pb.h"

namespace framework::client::tx {
namespace {

namespace tt = types::tx::testing;
namespace sg = types::tx::signing;
const std::string kAbandon =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

struct Env {
  codec::ProtoCodec cdc{tt::NewRegistry()};
  std::shared_ptr<const x::auth::tx::TxConfig> cfg = x::auth::tx::NewTxConfigWithOptions(cdc, {}).value();
  cli::Command cmd;
  Context ctx;
  Env() {
    flags::AddTxFlagsToCmd(cmd);
    ctx.TxConfig = cfg;
    ctx.Codec = cdc;
    ctx.ChainID = "demo-1";
  }
  void Set(std::string_view name, std::string_view value) { ASSERT_FALSE(cmd.Flags().Set(name, value)); }
};

TEST(ClientFactory, FlagsAndContextMakeTheFactory) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> flags;
    bool offline;
    std::string err;  // empty: built
    uint64_t gas;
    bool simulate;
  };
  const std::vector<Case> cases = {
      {{}, false, "", 200000, false},
      {{{"gas", "auto"}}, false, "", 0, true},
      {{{"gas", "123456"}}, false, "", 123456, false},
      {{{"gas", "abc"}}, false, "gas must be either integer or auto", 0, false},
      {{{"gas", "-5"}}, false, "gas must be either integer or auto", 0, false},
      {{}, true, "account-number and sequence must be set in offline mode", 0, false},
      {{{"account-number", "3"}}, true, "account-number and sequence must be set in offline mode", 0, false},
      {{{"account-number", "3"}, {"sequence", "0"}}, true, "", 200000, false},
      {{{"fees", "1x!"}}, false, "invalid", 0, false},
  };
  for (const Case& c : cases) {
    Env env;
    for (const auto& [k, v] : c.flags) env.Set(k, v);
    env.ctx.Offline = c.offline;
    auto f = NewFactoryCLI(env.ctx, env.cmd.Flags());
    if (!c.err.empty()) {
      ASSERT_FALSE(f.has_value()) << c.err;
      EXPECT_NE(f.error().Message().find(c.err), std::string::npos) << f.error().Message();
      continue;
    }
    ASSERT_TRUE(f.has_value()) << f.error().Message();
    EXPECT_EQ(f->Gas(), c.gas);
    EXPECT_EQ(f->SimulateAndExecute(), c.simulate);
    if (c.offline) {
      EXPECT_EQ(f->AccountNumber(), 3u);
      // Offline, Prepare asks no node.
      EXPECT_TRUE(f->Prepare(env.ctx).has_value());
    }
  }
  EXPECT_EQ(SignModeFromString("direct"), SignMode::SIGN_MODE_DIRECT);
  EXPECT_EQ(SignModeFromString("direct-aux"), SignMode::SIGN_MODE_DIRECT_AUX);
  EXPECT_EQ(SignModeFromString("lodex-json"), SignMode::SIGN_MODE_LEGACY_LODEX_JSON);
  EXPECT_EQ(SignModeFromString("eip-191"), SignMode::SIGN_MODE_EIP_191);
  EXPECT_EQ(SignModeFromString("Direct"), SignMode::SIGN_MODE_UNSPECIFIED);
}

TEST(ClientFactory, BuildUnsignedTxRules) {
  struct Case {
    std::string chain;
    bool offline, generate;
    std::string fees, prices, gas, memo;
    std::string err;     // empty: built
    std::string fee;     // the built fee
  };
  const std::vector<Case> cases = {
      {"", false, false, "", "", "", "", "chain ID required but not specified", ""},
      {"", false, true, "", "", "", "", "chain ID required but not specified", ""},
      {"c", true, true, "", "", "", "", "chain ID cannot be used when offline and generate-only flags are set", ""},
      {"", true, true, "", "", "", "", "", ""},
      // ceil(0.025 × 200001) = ceil(5000.025)
      {"c", false, false, "", "0.025ulumo", "200001", "", "", "5001ulumo"},
      {"c", false, false, "", "0.025ulumo", "0", "", "", "0ulumo"},
      {"c", false, false, "7stake", "0.025ulumo", "", "", "cannot provide both fees and gas prices", ""},
      {"c", false, false, "7stake", "", "", "", "", "7stake"},
      {"c", false, false, "", "", "", kAbandon, "cannot provide a valid mnemonic seed in the memo field", ""},
      {"c", false, false, "", "", "", "ABANDON ABANDON ABANDON ABANDON ABANDON ABANDON ABANDON ABANDON ABANDON "
                                      "ABANDON ABANDON ABOUT",
       "cannot provide a valid mnemonic seed in the memo field", ""},
      // The same words with a bad checksum are only words.
      {"c", false, false, "", "", "", "about abandon abandon abandon abandon abandon abandon abandon abandon "
                                      "abandon abandon abandon", "", ""},
  };
  for (const Case& c : cases) {
    Env env;
    env.ctx.ChainID = c.chain;
    if (c.offline) {
      env.Set("account-number", "1");
      env.Set("sequence", "2");
    }
    if (!c.fees.empty()) env.Set("fees", c.fees);
    if (!c.prices.empty()) env.Set("gas-prices", c.prices);
    if (!c.gas.empty()) env.Set("gas", c.gas);
    if (!c.memo.empty()) env.Set("note", c.memo);
    env.ctx.Offline = c.offline;
    env.ctx.GenerateOnly = c.generate;
    auto f = NewFactoryCLI(env.ctx, env.cmd.Flags());
    ASSERT_TRUE(f.has_value()) << f.error().Message();
    auto b = f->BuildUnsignedTx({tt::Send(tt::kAddr1, tt::kAddr2)});
    if (!c.err.empty()) {
      ASSERT_FALSE(b.has_value()) << c.err;
      EXPECT_EQ(b.error().Message(), c.err);
      continue;
    }
    ASSERT_TRUE(b.has_value()) << b.error().Message();
    EXPECT_EQ((*b)->GetFee().String(), c.fee) << c.prices;
    EXPECT_EQ((*b)->GetMemo(), c.memo);
    EXPECT_TRUE((*b)->GetProtoTx().signatures().empty());
  }
}

TEST(ClientFactory, UnorderedRefusesASequenceEvenOffline) {
  Env env;
  env.Set("account-number", "1");
  env.Set("sequence", "4");
  env.ctx.Offline = true;
  auto f = NewFactoryCLI(env.ctx, env.cmd.Flags()).value().WithUnordered(true);
  EXPECT_EQ(f.Prepare(env.ctx).error().Message(), "unordered transactions must not have sequence values set");
  EXPECT_TRUE(f.WithSequence(0).Prepare(env.ctx).has_value());
}

TEST(ClientFactory, PrintUnsignedTxWritesTheJSONAndANewline) {
  Env env;
  std::ostringstream out;
  env.ctx.Output = &out;
  env.ctx.GenerateOnly = true;
  auto f = NewFactoryCLI(env.ctx, env.cmd.Flags()).value();
  ASSERT_FALSE(GenerateOrBroadcastTxWithFactory(env.ctx, f, {tt::Send(tt::kAddr1, tt::kAddr2)}));
  const std::string text = out.str();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  auto decoded = env.cfg->GetTxJSONDecoder()(core::BytesView(text.data(), text.size() - 1));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Message();
  EXPECT_EQ((*decoded)->GetGas(), 200000u);
  EXPECT_TRUE((*decoded)->GetProtoTx().signatures().empty());
}

// Protobuf framing of the direct sign document, written out field by
// field: body (1), auth info (2), chain id (3), account number (4).
std::string Varint(uint64_t v) {
  std::string s;
  while (v >= 0x80) {
    s.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  s.push_back(static_cast<char>(v));
  return s;
}
std::string HandSignDoc(const std::string& body, const std::string& auth, const std::string& chain, uint64_t num) {
  std::string out = "\x0a" + Varint(body.size()) + body + "\x12" + Varint(auth.size()) + auth;
  out += "\x1a" + Varint(chain.size()) + chain;
  if (num != 0) out += "\x20" + Varint(num);
  return out;
}

TEST(ClientSign, DirectSignatureCoversTheSignerInfo) {
  Env env;
  std::shared_ptr<crypto::keyring::Keyring> kr = crypto::keyring::NewInMemory();
  auto rec = kr->NewAccount("val", kAbandon, "", "m/44'/118'/0'/0/0", *crypto::keyring::Secp256k1Algo()).value();
  env.ctx.Keyring = kr;
  auto f = NewFactoryCLI(env.ctx, env.cmd.Flags()).value().WithAccountNumber(7).WithSequence(3);
  auto b = f.BuildUnsignedTx({tt::Send(tt::kAddr1, tt::kAddr2)}).value();

  EXPECT_EQ(Sign(nullptr, f.WithKeybase(nullptr), "val", *b, true).Message(),
            "keybase must be set prior to signing a transaction");
  ASSERT_FALSE(Sign(nullptr, f, "val", *b, true));
  const auto& tx = b->GetProtoTx();
  ASSERT_EQ(tx.signatures_size(), 1);
  ASSERT_EQ(tx.auth_info().signer_infos_size(), 1);
  const auto& info = tx.auth_info().signer_infos(0);
  EXPECT_EQ(info.sequence(), 3u);
  EXPECT_EQ(info.mode_info().single().mode(), halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT);
  const std::string doc = HandSignDoc(std::string(b->BodyBytes().begin(), b->BodyBytes().end()),
                                      std::string(b->AuthInfoBytes().begin(), b->AuthInfoBytes().end()), "demo-1", 7);
  EXPECT_TRUE(rec.PubKey->VerifySignature(doc, tx.signatures(0)));
  // The signature binds the account number.
  EXPECT_FALSE(rec.PubKey->VerifySignature(HandSignDoc(std::string(b->BodyBytes().begin(), b->BodyBytes().end()),
                                                       std::string(b->AuthInfoBytes().begin(), b->AuthInfoBytes().end()),
                                                       "demo-1", 8),
                                           tx.signatures(0)));

  // A second direct signer is refused; a lodex-json one may join; an
  // overwrite drops them all.
  EXPECT_EQ(Sign(nullptr, f, "val", *b, false).Message(),
            "txs signed with CLI can have maximum 1 DIRECT signer: feature not supported");
  auto b2 = f.BuildUnsignedTx({tt::Send(tt::kAddr1, tt::kAddr2)}).value();
  ASSERT_FALSE(Sign(nullptr, f, "val", *b2, true));
  ASSERT_FALSE(Sign(nullptr, f.WithSignMode(SignMode::SIGN_MODE_LEGACY_LODEX_JSON), "val", *b2, false));
  EXPECT_EQ(b2->GetProtoTx().signatures_size(), 2);
  ASSERT_FALSE(Sign(nullptr, f, "val", *b2, true));
  EXPECT_EQ(b2->GetProtoTx().signatures_size(), 1);
  EXPECT_NE(Sign(nullptr, f.WithSignMode(SignMode::SIGN_MODE_EIP_191), "val", *b2, true).Message().find(
                "unsupported sign mode"),
            std::string::npos);

  auto multi = std::make_shared<sg::MultiSignatureData>();
  multi->Signatures = {std::make_shared<sg::SingleSignatureData>(SignMode::SIGN_MODE_DIRECT, core::Bytes{}),
                       std::make_shared<sg::SingleSignatureData>(SignMode::SIGN_MODE_LEGACY_LODEX_JSON, core::Bytes{}),
                       std::make_shared<sg::SingleSignatureData>(SignMode::SIGN_MODE_DIRECT, core::Bytes{})};
  EXPECT_EQ(CountDirectSigners(multi), 2);
}

}  // namespace
}  // namespace framework::client::tx
