// The ante chain against the signature check it exists to make.
//
// State: a cache store over memdb holding 10^4 accounts (the accounts
// keeper's own store) and the stub bank's balances, the node's minimum gas
// price 0.025stake; one direct-mode send of 1stake, gas 200000, fee
// 5000stake, signed with one secp256k1 key.
//   BM_AnteChainSecp256k1        the whole chain in check mode on a fresh
//                                branch of the state (what the engine does
//                                per transaction), the decoded transaction
//   BM_Secp256k1VerifyWithParse  libsecp256k1: parse the 33-byte key, verify
//                                the same 32-byte digest
//   BM_CheckTxSend               the engine's CheckTx with the chain, from
//                                the transaction's bytes (one signer, each
//                                transaction at the next sequence)
//   BM_AnteChainMultisig2of3     the chain for a 2-of-3 multisignature
//                                account signed by two members: reported
// Targets: BM_AnteChainSecp256k1 at most 1.2x BM_Secp256k1VerifyWithParse;
// BM_CheckTxSend at most 1.35x of it (goal).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/secp256k1_baseline.h"
#include "framework/crypto/multisig/multisig.h"
#include "framework/errors/panic.h"
#include "framework/types/dec_coin.h"
#include "framework/x/auth/ante/ante.h"
#include "framework/x/auth/ante/testutil/testutil.h"
#include "framework/x/auth/signing/verify.h"
#include "olvenar/aci/types.pb.h"

namespace {

namespace ante = ::framework::x::auth::ante;
namespace au = ::framework::x::auth::ante::testutil;
namespace sdk = ::framework::types;
namespace tsig = ::framework::types::tx::signing;

constexpr int kAccounts = 10000;

sdk::Coins Stake(int64_t n) { return sdk::Coins{sdk::NewInt64Coin("stake", n)}; }

// 10^4 accounts besides the signers, with balances.
void Fill(const au::Env& env) {
  const sdk::Context ctx = env.Ctx();
  for (int i = 0; i < kAccounts; ++i) {
    const sdk::AccAddress addr = au::FillerAddress(i);
    env.Keeper->SetAccount(ctx, env.Keeper->NewAccountWithAddress(ctx, addr));
    env.Bank->SetBalance(ctx, addr, 1000000);
  }
}

ante::HandlerOptions OptionsOf(const au::Env& env) {
  ante::HandlerOptions o;
  o.AccountKeeper = env.AK;
  o.BankKeeper = env.Bank;
  o.FeegrantKeeper = env.Feegrant;
  o.SignModeHandler =
      std::shared_ptr<const framework::x::tx::signing::HandlerMap>(env.TxConfig, &env.TxConfig->SignModeHandler());
  return o;
}

// One signed send over the filled state, ready for the chain in check mode.
struct ChainSetup {
  au::Env env;
  ante::AnteHandler handler;
  sdk::Context ctx;
  std::shared_ptr<ante::Tx> tx;

  explicit ChainSetup(bool multisig) {
    Fill(env);
    auto made = ante::NewAnteHandler(OptionsOf(env));
    if (!made) throw framework::errors::Panic(made.error());
    handler = std::move(*made);
    if (!multisig) {
      const au::TestKey key = au::NewTestKey(1);
      const ante::AccountPtr acc = env.AddAccount(key, 1000000, true);
      tx = env.NewTx(au::TxPlan().WithFee(Stake(5000)).SignedBy(au::Signer(key, acc->GetAccountNumber())));
    } else {
      std::vector<au::TestKey> members{au::NewTestKey(2), au::NewTestKey(3), au::NewTestKey(4)};
      auto multi = framework::crypto::multisig::NewLegacyLodexPubKey(2, {members[0].Pub, members[1].Pub, members[2].Pub});
      const au::TestKey key = au::KeyOf(multi);
      const ante::AccountPtr acc = env.AddAccount(key, 1000000, true);
      tx = env.NewTx(au::TxPlan().WithFee(Stake(5000)).SignedBy(au::Signer(key, acc->GetAccountNumber()).Unsigned()));
      // Members 0 and 1 sign the same direct sign bytes.
      auto placeholder = [&](std::vector<std::string> sigs) {
        auto data = std::make_shared<tsig::MultiSignatureData>();
        data->BitArray = framework::crypto::multisig::NewCompactBitArray(3);
        framework::crypto::multisig::SetIndex(*data->BitArray, 0, true);
        framework::crypto::multisig::SetIndex(*data->BitArray, 1, true);
        for (std::string& s : sigs) {
          data->Signatures.push_back(
              std::make_shared<tsig::SingleSignatureData>(halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT, std::move(s)));
        }
        return tsig::SignatureV2{multi, data, 0};
      };
      if (auto err = tx->SetSignatures({placeholder({"", ""})})) throw framework::errors::Panic(err);
      framework::x::auth::signing::SignerData sd{key.Text, au::kChainID, acc->GetAccountNumber(), 0, multi};
      auto bytes = framework::x::auth::signing::GetSignBytesAdapter(
          *framework::core::Background(), env.TxConfig->SignModeHandler(),
          halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT, sd, tx.get(), "tx");
      if (!bytes) throw framework::errors::Panic(bytes.error());
      if (auto err = tx->SetSignatures({placeholder({*members[0].Priv->Sign(*bytes), *members[1].Priv->Sign(*bytes)})})) {
        throw framework::errors::Panic(err);
      }
    }
    auto prices = sdk::ParseDecCoins("0.025stake");
    ctx = env.TxCtx(*tx, 1, true).WithMinGasPrices(*prices);
  }

  void RunOnce(benchmark::State& state) {
    // A branch per transaction, dropped afterwards, as the engine does.
    auto [branch, write] = ctx.CacheContext();
    (void)write;
    ante::HandlerResult r = handler(branch, *tx, false);
    if (r.Err) {
      state.SkipWithError(r.Err.Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(r.Ctx.Priority());
  }
};

void BM_AnteChainSecp256k1(benchmark::State& state) {
  static ChainSetup setup(false);
  for (auto _ : state) setup.RunOnce(state);
}
BENCHMARK(BM_AnteChainSecp256k1);

void BM_AnteChainMultisig2of3(benchmark::State& state) {
  static ChainSetup setup(true);
  for (auto _ : state) setup.RunOnce(state);
}
BENCHMARK(BM_AnteChainMultisig2of3);

void BM_Secp256k1VerifyWithParse(benchmark::State& state) {
  bench::Secp256k1VerifyWithParse(state, au::NewTestKey(1).Pub->Bytes());
}
BENCHMARK(BM_Secp256k1VerifyWithParse);

// CheckTx through the engine fixture; transactions of one signer at
// consecutive sequences, signed beforehand in rounds.
void BM_CheckTxSend(benchmark::State& state) {
  static struct Setup {
    au::AnteApp app{[] {
      au::AppOptions o;
      o.MinGasPrices = "0.025stake";
      o.Filler = kAccounts;
      return o;
    }()};
    au::TestKey key = au::NewTestKey(1);
    std::vector<std::string> txs;
    uint64_t next = 0;
    Setup() {
      std::vector<au::TestKey> keys{key};
      app.Genesis(keys, 1ull << 60);
    }
    void More(size_t n) {
      for (size_t i = 0; i < n; ++i) {
        auto signer = app.SignerOf(key);
        signer.Sequence = txs.size();
        txs.push_back(app.Encode(au::TxPlan()
                                     .WithMsgs({framework::baseapp::testutil::Fixture::Send(key.Text, key.Text, 1)})
                                     .WithFee(Stake(5000))
                                     .SignedBy(signer)));
      }
    }
  } setup;
  olvenar::aci::RequestCheckTx req;
  for (auto _ : state) {
    if (setup.next == setup.txs.size()) {
      state.PauseTiming();
      setup.More(5000);
      state.ResumeTiming();
    }
    req.set_tx(setup.txs[setup.next++]);
    auto res = setup.app.App().CheckTx(req);
    if (!res || res->code() != 0) {
      state.SkipWithError(res ? res->log().c_str() : "check");
      return;
    }
  }
}
BENCHMARK(BM_CheckTxSend);

}  // namespace

BENCHMARK_MAIN();
