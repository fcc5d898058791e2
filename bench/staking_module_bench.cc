// The staking module in the assembled application.
//
// Store: the application started from one gentx, then on a branch of its
// state N validators of powers 1..N with MaxValidators 100, the top 100
// bonded by a first set update and their tokens in the bonded pool; then 10
// bonded validators gain one unit of power each. Every iteration runs on a
// fresh branch of that branch, so each makes the same 10 updates.
//   BM_ModuleEndBlock/N               the module manager's EndBlock: every
//                                     end-blocker in order (bank, gov,
//                                     staking, feegrant, quorvane), the
//                                     one-module check of the updates
//   BM_KeeperBlockValidatorUpdates/N  the staking keeper's
//                                     BlockValidatorUpdates alone
//   BM_InitChainGentxs/N              a fresh application's chain start
//                                     from N gentxs: reported
// Target: BM_ModuleEndBlock/500 at most 1.2x
// BM_KeeperBlockValidatorUpdates/500: the other end-blockers have nothing
// to do.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/testutil_test.h"
#include "framework/core/base64.h"
#include "framework/core/logger.h"
#include "framework/errors/panic.h"
#include "framework/server/types/app_options.h"
#include "framework/store/db/db.h"
#include "framework/x/staking/keeper/keeper.h"
#include "framework/x/staking/types/validator.h"
#include "olvenar/types/types.pb.h"

namespace {

namespace st = framework::x::staking::types;
using framework::core::Bytes;
constexpr char kChain[] = "staking-bench";
constexpr int64_t M = 1000000;
constexpr int64_t kGenesis = 1700000000;

void Check(const framework::errors::Error& err) {
  if (err) throw framework::errors::Panic(err);
}

std::unique_ptr<app::App> NewApp() {
  auto db = framework::store::db::NewDB("application", std::string(framework::store::db::MemDBBackend), "");
  if (!db.has_value()) throw framework::errors::Panic(db.error());
  return app::App::New(framework::core::NewNopLogger(), std::shared_ptr<framework::store::db::DB>(std::move(*db)),
                       true, std::make_shared<framework::server::types::MapAppOptions>(),
                       {framework::baseapp::SetChainID(kChain)});
}

olvenar::aci::RequestInitChain Init(std::string state) {
  olvenar::aci::RequestInitChain init;
  init.set_chain_id(kChain);
  init.set_initial_height(1);
  init.mutable_time()->set_seconds(kGenesis);
  init.set_app_state_bytes(std::move(state));
  return init;
}

Bytes Operator(int i) {
  Bytes b(20, 'o');
  for (int k = 0; k < 4; ++k) b[16 + k] = static_cast<char>((i >> (8 * (3 - k))) & 0xff);
  return b;
}

struct Chain {
  std::unique_ptr<app::App> a = NewApp();
  framework::types::Context ctx;  // over the prepared branch

  void Mint(std::string_view module, int64_t amount) const {
    const framework::types::Coins c{framework::types::NewInt64Coin("stake", amount)};
    Check(a->BankKeeper->MintCoins(ctx, "mint", c));
    Check(a->BankKeeper->SendCoinsFromModuleToModule(ctx, "mint", module, c));
  }

  explicit Chain(int n) {
    auto r = a->Base().InitChain(Init(app::testing::FundedAppState(*a, std::vector<std::string>{})));
    if (!r.has_value()) throw framework::errors::Panic(r.error());
    app::testing::FinalizeAndCommit(*a, 1, kGenesis + 5);
    olvenar::types::Header h;
    h.set_chain_id(kChain);
    h.set_height(2);
    h.mutable_time()->set_seconds(kGenesis + 10);
    auto base = a->Base().NewUncachedContext(false, h);
    ctx = base.WithMultiStore(base.MultiStore()->CacheMultiStore());
    const auto& k = *a->StakingKeeper;
    auto p = *k.GetParams(ctx);
    p.set_max_validators(100);
    Check(k.SetParams(ctx, p));
    int64_t total = 0;
    for (int i = 0; i < n; ++i) {
      auto key = framework::crypto::keys::NewPubKey(framework::crypto::keys::kEd25519, Operator(i) + Bytes(12, 'k'));
      auto v = st::NewValidator(*k.ValidatorAddressCodec().BytesToString(Operator(i)), key,
                                st::NewDescription("moniker", "", "", "", ""))
                   .value();
      v.Tokens = framework::math::NewInt(int64_t{1 + i} * M);
      v.DelegatorShares = framework::math::LegacyNewDec(int64_t{1 + i} * M);
      total += int64_t{1 + i} * M;
      Check(k.SetValidator(ctx, v));
      Check(k.SetValidatorByConsAddr(ctx, v));
      Check(k.SetValidatorByPowerIndex(ctx, v));
    }
    Mint("not_bonded_tokens_pool", total);
    if (!k.ApplyAndReturnValidatorSetUpdates(ctx)) throw framework::errors::Panic(std::string("first set update"));
    for (int i = n - 1; i > n - 11; --i) {
      Mint("bonded_tokens_pool", M);
      if (!k.AddValidatorTokensAndShares(ctx, *k.GetValidator(ctx, Operator(i)), framework::math::NewInt(M))) {
        throw framework::errors::Panic(std::string("tokens"));
      }
    }
  }

  framework::types::Context Branch() const { return ctx.WithMultiStore(ctx.MultiStore()->CacheMultiStore()); }
};

void BM_ModuleEndBlock(benchmark::State& state) {
  const Chain c(static_cast<int>(state.range(0)));
  const auto& manager = c.a->Runtime().ModuleManager();
  size_t updates = 0;
  for (auto _ : state) {
    auto got = manager.EndBlock(c.Branch());
    if (!got || got->ValidatorUpdates.size() != 10) state.SkipWithError("wrong update list");
    updates += got->ValidatorUpdates.size();
  }
  benchmark::DoNotOptimize(updates);
  state.SetItemsProcessed(static_cast<int64_t>(updates));
}
BENCHMARK(BM_ModuleEndBlock)->Arg(500);

void BM_KeeperBlockValidatorUpdates(benchmark::State& state) {
  const Chain c(static_cast<int>(state.range(0)));
  size_t updates = 0;
  for (auto _ : state) {
    auto got = c.a->StakingKeeper->BlockValidatorUpdates(c.Branch());
    if (!got || got->size() != 10) state.SkipWithError("wrong update list");
    updates += got->size();
  }
  benchmark::DoNotOptimize(updates);
  state.SetItemsProcessed(static_cast<int64_t>(updates));
}
BENCHMARK(BM_KeeperBlockValidatorUpdates)->Arg(500);

void BM_InitChainGentxs(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) keys.push_back(framework::core::Base64Encode(Operator(i) + Bytes(12, 'c')));
  const std::string genesis = app::testing::FundedAppStateWithValidators(*NewApp(), {}, keys);
  for (auto _ : state) {
    state.PauseTiming();
    auto a = NewApp();
    const auto init = Init(genesis);
    state.ResumeTiming();
    auto r = a->Base().InitChain(init);
    if (!r || r->validators_size() != n) state.SkipWithError("wrong first set");
    state.PauseTiming();
    a.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_InitChainGentxs)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
