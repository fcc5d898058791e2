// The bank keeper against the raw store operations it makes.
//
// Store: a cache store over memdb holding 10^5 funded accounts (three
// denominations each), reached through the bank's store service in a
// gas-metered Context, the accounts held by the test account keeper (no
// store access of its own).
//   BM_SendCoins/N                 SendCoins of N denominations between two
//                                  existing accounts
//   BM_RawSendStoreOps/N           the same reads, account reads and
//                                  existence checks and writes of the same
//                                  keys and values, encoded beforehand, in
//                                  the keeper's order, on Context::KVStore
//                                  and the account keeper
//   BM_SendCoinsFromAccountToModule, BM_MintCoins   reported
// Target: BM_SendCoins/N at most 3x BM_RawSendStoreOps/N.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/x/bank/keeper/send_twin_test.h"
#include "framework/x/bank/keeper/testutil_test.h"

namespace {

namespace bk = framework::x::bank::keeper;
namespace tu = framework::x::bank::keeper::testutil;
using framework::types::AccAddress;
using framework::types::Coins;
using framework::types::NewInt64Coin;

constexpr int kAccounts = 100'000;
// Both sides of a comparison walk the same window of account pairs.
constexpr int kPairs = 4096;
const std::vector<std::string> kDenoms = {"atom", "stake", "zeta"};

AccAddress Account(int i) {
  std::string b(20, '\x5a');
  for (int k = 0; k < 4; ++k) b[k] = static_cast<char>((i >> (8 * k)) & 0xFF);
  return AccAddress(b);
}

// The funded store, built once and shared by every benchmark.
struct World {
  tu::Fixture f;
  World() {
    for (int i = 0; i < kAccounts; ++i) {
      AccAddress a = Account(i);
      f.ak->Put(std::make_shared<tu::Account>(a, i));
      for (const auto& d : kDenoms) {
        f.raw->Set(tu::RawIndexKey(a.Bytes(), d), framework::core::OptView(std::string_view("")));
        f.raw->Set(tu::RawBalanceKey(a.Bytes(), d), framework::core::OptView(std::string_view("1000000000")));
      }
    }
  }
  // A fresh branch and Context for one benchmark.
  std::pair<std::shared_ptr<framework::store::types::CacheMultiStore>, framework::types::Context> Branch() {
    auto b = f.root->CacheMultiStore();
    auto ctx = framework::types::NewContext(b, olvenar::types::Header(), false, framework::core::NewNopLogger());
    return {b, ctx};
  }
};

World& TheWorld() {
  static World* w = new World();
  return *w;
}

void BM_SendCoins(benchmark::State& state) {
  auto& w = TheWorld();
  auto [branch, ctx] = w.Branch();
  Coins amt;
  for (int64_t i = 0; i < state.range(0); ++i) amt.push_back(NewInt64Coin(kDenoms[i], 1));
  int i = 0;
  for (auto _ : state) {
    // Fresh events per send, as a transaction has.
    ctx = ctx.WithEventManager(framework::types::NewEventManager());
    auto err = w.f.keeper.SendCoins(ctx, Account(2 * i), Account(2 * i + 1), amt);
    if (err) state.SkipWithError(err.Message().c_str());
    i = (i + 1) % kPairs;
  }
}
BENCHMARK(BM_SendCoins)->Arg(1)->Arg(3);

void BM_RawSendStoreOps(benchmark::State& state) {
  auto& w = TheWorld();
  auto [branch, ctx] = w.Branch();
  std::vector<std::string> denoms(kDenoms.begin(), kDenoms.begin() + state.range(0));
  std::vector<int64_t> ones(denoms.size(), 1), before(denoms.size(), 1000000000);
  // Keys and values encoded beforehand.
  std::vector<std::vector<tu::RawOp>> sends;
  sends.reserve(kPairs);
  for (int p = 0; p < kPairs; ++p) {
    sends.push_back(tu::MakeRawSend(Account(2 * p).Bytes(), Account(2 * p + 1).Bytes(), denoms, ones, before, before));
  }
  int i = 0;
  for (auto _ : state) {
    ctx = ctx.WithEventManager(framework::types::NewEventManager());
    tu::RunRawSend(ctx, w.f.key, *w.f.ak, sends[i]);
    i = (i + 1) % kPairs;
  }
}
BENCHMARK(BM_RawSendStoreOps)->Arg(1)->Arg(3);

void BM_SendCoinsFromAccountToModule(benchmark::State& state) {
  auto& w = TheWorld();
  auto [branch, ctx] = w.Branch();
  Coins amt{NewInt64Coin("stake", 1)};
  int i = 0;
  for (auto _ : state) {
    ctx = ctx.WithEventManager(framework::types::NewEventManager());
    auto err = w.f.keeper.SendCoinsFromAccountToModule(ctx, Account(i), "distribution", amt);
    if (err) state.SkipWithError(err.Message().c_str());
    i = (i + 1) % kAccounts;
  }
}
BENCHMARK(BM_SendCoinsFromAccountToModule);

void BM_MintCoins(benchmark::State& state) {
  auto& w = TheWorld();
  auto [branch, ctx] = w.Branch();
  Coins amt{NewInt64Coin("stake", 1)};
  for (auto _ : state) {
    ctx = ctx.WithEventManager(framework::types::NewEventManager());
    auto err = w.f.keeper.MintCoins(ctx, "mint", amt);
    if (err) state.SkipWithError(err.Message().c_str());
  }
}
BENCHMARK(BM_MintCoins);

}  // namespace

BENCHMARK_MAIN();
