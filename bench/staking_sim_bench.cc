// The staking simulation on the assembled application over memdb.
//
//   BM_SimDelegateOperation/100   SimulateMsgDelegate with 100 validators and
//                                 50 simulation accounts: its draws, its reads
//                                 (every validator, the account's balances)
//                                 and its signed transaction delivered.
//   BM_DeliverDelegateDirect/100  the floor: the same delegation with account,
//                                 validator, amount and fee fixed beforehand,
//                                 signed the same way and delivered through
//                                 the same simulated delivery.
//   BM_StakingStoreDecoder        one pair of validator records decoded.
//   BM_RandomizedGenState/100     the random staking genesis of 100
//                                 validators, written as JSON.
//
// Both delegation sides reopen the block's context over the committed state
// before each delivery, so that every iteration starts from the same
// balances and sequences.
//
// Target: BM_SimDelegateOperation/100 at most 1.8x BM_DeliverDelegateDirect/100.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

// The signing headers first: they name framework::types as "types".
#include "framework/x/auth/tx/config.h"
#include "framework/x/simulation/util.h"
// NOLINT(build/include_order)
#include "framework/x/staking/simulation/app_fixture_test.h"

namespace {

namespace ft = ::framework::types;
namespace sim = ::framework::types::simulation;
namespace ss = ::framework::x::staking::simulation;
namespace xs = ::framework::x::simulation;
using ss::testing::SimChain;

// 100 validators over 100 accounts, each with plenty of stake; the
// operations are handed the first 50 accounts.
SimChain& Chain() {
  static SimChain* c = [] {
    auto* chain = new SimChain(21, 100, 100, 1000000000000);
    chain->Begin();
    return chain;
  }();
  return *c;
}

std::vector<sim::Account> FirstAccounts(const SimChain& c, size_t n) {
  return std::vector<sim::Account>(c.accounts.begin(), c.accounts.begin() + static_cast<long>(n));
}

class StoredAccounts final : public xs::AccountKeeper {
 public:
  explicit StoredAccounts(const ::app::App& a) : a_(a) {}
  framework::x::auth::types::AccountPtr GetAccount(const ft::Context& ctx,
                                                   const ft::AccAddress& addr) const override {
    return a_.AuthKeeper->GetAccount(ctx, addr);
  }

 private:
  const ::app::App& a_;
};

void BM_SimDelegateOperation(benchmark::State& state) {
  SimChain& c = Chain();
  const auto accounts = FirstAccounts(c, 50);
  const sim::Operation op = ss::SimulateMsgDelegate(c.app->TxConfig().get(), c.ak, c.bk, c.k);
  if (ss::must(c.k->GetAllValidators(c.Committed())).size() != static_cast<size_t>(state.range(0))) {
    state.SkipWithError("unexpected validator count");
    return;
  }
  sim::Rand r(1);
  int64_t delivered = 0;
  for (auto _ : state) {
    const ft::Context ctx = c.Reopen();
    sim::OperationResult res = op(r, c.app->Base(), ctx, accounts, SimChain::kChain);
    delivered += res.Msg.OK;
    benchmark::DoNotOptimize(res);
  }
  state.counters["delivered"] = benchmark::Counter(static_cast<double>(delivered) / state.iterations());
}
BENCHMARK(BM_SimDelegateOperation)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_DeliverDelegateDirect(benchmark::State& state) {
  SimChain& c = Chain();
  const sim::Account signer = c.accounts[0];
  const auto vals = ss::must(c.k->GetAllValidators(c.Committed()));
  if (vals.size() != static_cast<size_t>(state.range(0))) {
    state.SkipWithError("unexpected validator count");
    return;
  }
  const std::string validator = *vals[vals.size() / 2].OperatorAddress;
  const ft::Coin amount{"stake", framework::math::NewInt(123456789)};
  const ft::Coins fee{std::vector<ft::Coin>{{"stake", framework::math::NewInt(4321)}}};
  auto stored = std::make_shared<StoredAccounts>(*c.app);
  sim::Rand r(1);
  int64_t delivered = 0;
  for (auto _ : state) {
    xs::OperationInput in;
    in.R = &r;
    in.App = &c.app->Base();
    in.TxGen = c.app->TxConfig().get();
    in.Msg = framework::x::staking::types::NewMsgDelegate(signer.AddressBech32, validator, amount);
    in.Context = c.Reopen();
    in.SimAccount = signer;
    in.AccountKeeper = stored;
    in.ModuleName = "staking";
    sim::OperationResult res = xs::GenAndDeliverTx(in, fee);
    delivered += res.Msg.OK;
    benchmark::DoNotOptimize(res);
  }
  state.counters["delivered"] = benchmark::Counter(static_cast<double>(delivered) / state.iterations());
}
BENCHMARK(BM_DeliverDelegateDirect)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_StakingStoreDecoder(benchmark::State& state) {
  SimChain& c = Chain();
  const auto vals = ss::must(c.k->GetAllValidators(c.Committed()));
  const sim::KVPair a{framework::x::staking::types::GetValidatorKey(
                          ss::must(c.k->ValidatorAddressCodec().StringToBytes(*vals[0].OperatorAddress))),
                      framework::x::staking::types::MustMarshalValidator(vals[0])};
  const sim::KVPair b{a.Key, framework::x::staking::types::MustMarshalValidator(vals[1])};
  const sim::StoreDecoder decode = ss::NewDecodeStore(c.app->AppCodec());
  for (auto _ : state) {
    auto text = decode(a, b);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_StakingStoreDecoder)->Unit(benchmark::kMicrosecond);

void BM_RandomizedGenState(benchmark::State& state) {
  SimChain& c = Chain();
  const auto n = state.range(0);
  sim::Rand keys(5);
  const auto accounts = sim::RandomAccounts(keys, static_cast<int>(n));
  int64_t seed = 0;
  for (auto _ : state) {
    sim::Rand r(++seed);
    sim::SimulationState s;
    s.Cdc = &c.app->AppCodec();
    s.Rand = &r;
    s.Accounts = accounts;
    s.InitialStake = framework::math::NewInt(1000000);
    s.NumBonded = n;
    s.BondDenom = "stake";
    ss::RandomizedGenState(s);
    benchmark::DoNotOptimize(s.GenState);
  }
}
BENCHMARK(BM_RandomizedGenState)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
