// A block of signed sends through the engine with the accounts module from
// its provider, against the signature check each transaction must make.
//
// State: the engine over goleveldb (a fresh directory), 10^4 accounts with
// balances in genesis (the accounts module through the module manager, the
// stub bank), committed as block 1.
//   BM_SignedSendBlock/1000      FinalizeBlock and Commit of 1,000 direct-mode
//                                sends of 1stake (fee 10stake), each by another
//                                of the 10^4 accounts at its next sequence;
//                                signed outside the timing; "per_tx" is the
//                                time per transaction
//   BM_Secp256k1VerifyWithParse  libsecp256k1: parse the 33-byte key, verify
//                                one 32-byte digest
//   BM_SimulateSend              the engine's Simulate entry point for one
//                                signed send (check state, messages run on a
//                                branch that is dropped): reported
// Target: BM_SignedSendBlock/1000's per_tx at most 3.0x
// BM_Secp256k1VerifyWithParse.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/secp256k1_baseline.h"
#include "framework/errors/panic.h"
#include "framework/x/auth/testutil/app.h"
#include "olvenar/aci/types.pb.h"

namespace {

namespace at = ::framework::x::auth::testutil;
namespace sdk = ::framework::types;
using framework::core::Bytes;

constexpr int kAccounts = 10000;
constexpr int64_t kGenesisTime = 1700000000;

struct Chain {
  std::string dir;
  std::vector<at::Key> keys;
  std::vector<uint64_t> numbers, sequences;
  std::unique_ptr<at::AuthApp> app;
  int64_t height = 1;
  int next = 0;  // the next sender

  Chain() {
    dir = (std::filesystem::temp_directory_path() / ("authapp_bench_" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(dir);
    app = std::make_unique<at::AuthApp>(dir);
    std::vector<std::pair<std::string, std::string>> balances;
    for (int i = 0; i < kAccounts; ++i) {
      keys.push_back(at::NewKey(static_cast<uint32_t>(i)));
      balances.emplace_back(keys.back().Text, "1000000000stake");
    }
    Must(app->App().InitChain(app->InitChainRequest(at::AuthApp::AppState(balances))));
    Must(app->App().FinalizeBlock(at::AuthApp::Block(1, {}, kGenesisTime)));
    Must(app->App().Commit());
    const sdk::Context ctx = app->Committed();
    for (const at::Key& k : keys) {
      auto acc = app->Keeper->GetAccount(ctx, k.Address);
      if (!acc) throw framework::errors::Panic("a genesis account is missing");
      numbers.push_back(acc->GetAccountNumber());
      sequences.push_back(acc->GetSequence());
    }
  }
  ~Chain() {
    app.reset();
    std::filesystem::remove_all(dir);
  }
  template <class T>
  static T Must(framework::errors::Result<T> r) {
    if (!r) throw framework::errors::Panic(r.error());
    return std::move(*r);
  }

  // The next sender's send, signed at its next sequence.
  Bytes NextSend() {
    const int i = next;
    next = (next + 1) % kAccounts;
    const at::Key& to = keys[(i + 1) % kAccounts];
    return app->Sign(keys[i], numbers[i], sequences[i]++, {at::AuthApp::Send(keys[i].Text, to.Text, "1stake")},
                     sdk::Coins{sdk::NewInt64Coin("stake", 10)});
  }
};

Chain& TheChain() {
  static Chain c;
  return c;
}

void BM_SignedSendBlock(benchmark::State& state) {
  Chain& c = TheChain();
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Bytes> txs;
    txs.reserve(n);
    for (int i = 0; i < n; ++i) txs.push_back(c.NextSend());
    ++c.height;
    const auto req = at::AuthApp::Block(c.height, txs, kGenesisTime + c.height);
    state.ResumeTiming();
    auto res = c.app->App().FinalizeBlock(req);
    if (!res) {
      state.SkipWithError(res.error().Message().c_str());
      return;
    }
    if (auto commit = c.app->App().Commit(); !commit) {
      state.SkipWithError(commit.error().Message().c_str());
      return;
    }
    state.PauseTiming();
    for (const auto& r : res->tx_results()) {
      if (r.code() != 0) {
        state.SkipWithError(r.log().c_str());
        return;
      }
    }
    state.ResumeTiming();
  }
  state.counters["per_tx"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SignedSendBlock)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Secp256k1VerifyWithParse(benchmark::State& state) {
  bench::Secp256k1VerifyWithParse(state, at::NewKey(1).Pub->Bytes());
}
BENCHMARK(BM_Secp256k1VerifyWithParse);

void BM_SimulateSend(benchmark::State& state) {
  Chain& c = TheChain();
  const Bytes tx = c.NextSend();
  --c.sequences[(c.next + kAccounts - 1) % kAccounts];  // simulated only: the sequence is not used up
  for (auto _ : state) {
    auto out = c.app->App().Simulate(tx);
    if (out.Err) {
      state.SkipWithError(out.Err.Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(out.GasInfo);
  }
}
BENCHMARK(BM_SimulateSend);

}  // namespace

BENCHMARK_MAIN();
