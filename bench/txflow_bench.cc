// The client's transaction road against its floors:
//   BM_FactorySignDirect  NewFactoryCLI from an offline flag set, BuildUnsignedTx
//                         of one bank send, Sign in direct mode with the
//                         secp256k1 key of a "memory" keyring, TxEncoder
//   BM_BareSignDirect     the same unsigned transaction already built: its direct
//                         sign bytes from the handler map and the secp256k1
//                         signature alone
//   BM_CalculateGas       one simulation of the send through the client Context
//                         over the in-process application's query router
#include <benchmark/benchmark.h>

// First: the transaction headers name framework::types::tx as types::tx.
#include "framework/x/auth/tx/config.h"

#include <memory>
#include <string>

#include "framework/client/flags/flags.h"
#include "framework/client/tx/gas.h"
#include "framework/client/tx/inprocess_app_test.h"
#include "framework/client/tx/sign.h"
#include "framework/crypto/keyring/keyring.h"
#include "framework/x/auth/signing/verify.h"

namespace {

namespace ctx_tx = framework::client::tx;
namespace fw = framework;

ctx_tx::testutil::InProcessApp& Node() {
  static auto* node = new ctx_tx::testutil::InProcessApp();
  return *node;
}

std::vector<ctx_tx::MsgPtr> Send() { return {ctx_tx::testutil::BankSend(Node().AliceText, Node().BobText, "10")}; }

// An offline command's flags: account number, sequence and gas given.
struct OfflineFlags {
  fw::cli::Command cmd;
  fw::client::Context ctx;
  OfflineFlags() {
    fw::client::flags::AddTxFlagsToCmd(cmd);
    (void)cmd.Flags().Set("account-number", "0");
    (void)cmd.Flags().Set("sequence", "0");
    (void)cmd.Flags().Set("gas", "200000");
    ctx = Node().ClientContext().WithOffline(true).WithSignModeStr("direct").WithConfigReader("TXFLOW_BENCH");
  }
};

void BM_FactorySignDirect(benchmark::State& state) {
  OfflineFlags in;
  const auto msgs = Send();
  for (auto _ : state) {
    auto f = ctx_tx::NewFactoryCLI(in.ctx, in.cmd.Flags());
    if (!f) {
      state.SkipWithError(f.error().Message().c_str());
      return;
    }
    auto b = f->BuildUnsignedTx(msgs);
    if (auto err = ctx_tx::Sign(nullptr, *f, "alice", **b, true)) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
    auto bz = in.ctx.TxConfig->GetTxEncoder()(**b);
    benchmark::DoNotOptimize(bz);
  }
}
BENCHMARK(BM_FactorySignDirect);

void BM_BareSignDirect(benchmark::State& state) {
  namespace sg = fw::types::tx::signing;
  OfflineFlags in;
  const ctx_tx::Factory f = ctx_tx::NewFactoryCLI(in.ctx, in.cmd.Flags()).value();
  auto b = f.BuildUnsignedTx(Send()).value();
  const auto record = Node().Keyring->Key("alice").value();
  const auto priv = fw::crypto::keyring::ExtractPrivKey(record).value();
  // The signer information in place, as direct mode signs over it.
  (void)b->SetSignatures({{record.PubKey, std::make_shared<sg::SingleSignatureData>(sg::SignMode::SIGN_MODE_DIRECT, ""), 0}});
  const fw::x::auth::signing::SignerData signer{Node().AliceText, ctx_tx::testutil::kAppChain, 0, 0, record.PubKey};
  const auto& handlers = in.ctx.TxConfig->SignModeHandler();
  for (auto _ : state) {
    auto bytes = fw::x::auth::signing::GetSignBytesAdapter(*fw::core::Background(), handlers,
                                                           sg::SignMode::SIGN_MODE_DIRECT, signer, b.get(), "tx");
    auto sig = priv->Sign(*bytes);
    benchmark::DoNotOptimize(sig);
  }
}
BENCHMARK(BM_BareSignDirect);

void BM_CalculateGas(benchmark::State& state) {
  fw::cli::Command cmd;
  fw::client::flags::AddTxFlagsToCmd(cmd);
  const fw::client::Context ctx = Node().ClientContext();
  const ctx_tx::Factory f = ctx_tx::NewFactoryCLI(ctx, cmd.Flags()).value().WithGasAdjustment(1.5);
  const auto msgs = Send();
  for (auto _ : state) {
    auto gas = ctx_tx::CalculateGas(ctx, f, msgs);
    if (!gas) {
      state.SkipWithError(gas.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(gas->Adjusted);
  }
}
BENCHMARK(BM_CalculateGas);

}  // namespace

BENCHMARK_MAIN();
