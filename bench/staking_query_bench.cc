// The staking read service's cost over a committed store.
//
//   BM_QueryValidatorsBonded/500  Validators with status "BOND_STATUS_BONDED",
//                                 limit 100 and count_total, through the query
//                                 router, over 500 validators of which 300 are
//                                 bonded
//   BM_ValidatorsIterBare/500     a plain iterator over 0x21 of the same store:
//                                 every record parsed, the first 100 bonded
//                                 kept in the response message, all bonded
//                                 counted
//   BM_QueryDelegatorDelegations/100  one delegator's 100 delegations, valued
//   BM_RestValidators/500         the Validators query over the REST gateway
//
// Target: BM_QueryValidatorsBonded at most 1.5x BM_ValidatorsIterBare (both
// decode all 500 records; ours adds the key unpacking, the status filter
// and the router's request and response handling).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/staking_bench_store.h"
#include "framework/baseapp/grpcrouter.h"
#include "framework/server/api/gateway.h"
#include "framework/x/staking/keeper/grpc_query.h"

namespace {

namespace sk = framework::x::staking::keeper;
namespace st = framework::x::staking::types;
namespace sq = ::halvoro::staking::v1beta1;
namespace tu = framework::x::staking::keeper::testutil;
using framework::core::Bytes;

// Operator i's 20 address bytes.
Bytes Op(int i) {
  Bytes b(20, 'o');
  b[0] = static_cast<char>(i >> 8);
  b[1] = static_cast<char>(i & 0xff);
  return b;
}

struct World {
  bench_staking::Store s;
  std::shared_ptr<framework::baseapp::GRPCQueryRouter> router;
  std::unique_ptr<framework::server::api::Gateway> gateway;
  // n validators, the first 3/5 of every five bonded; one delegator with a
  // delegation to each of the first `dels`.
  World(int n, int dels) {
    auto& f = s.f;
    for (int i = 0; i < n; ++i) {
      auto v = st::NewValidator(f.ValText(Op(i)),
                                framework::crypto::keys::NewPubKey(framework::crypto::keys::kEd25519, Bytes(12, 'k') + Op(i)),
                                st::NewDescription("v" + std::to_string(i), "", "", "", ""))
                   .value();
      v.Tokens = framework::math::NewInt(1000 + i);
      v.DelegatorShares = framework::math::LegacyNewDec(1000 + i);
      v.Status = i % 5 < 3 ? st::Bonded : st::Unbonded;
      f.Store(v);
      if (i < dels) {
        auto d = st::NewDelegation(f.AccText(tu::Addr('d')), f.ValText(Op(i)), framework::math::LegacyNewDec(7));
        if (auto err = f.keeper->SetDelegation(f.ctx, d)) throw framework::errors::Panic(err);
      }
    }
    s.Commit();
    router = std::make_shared<framework::baseapp::GRPCQueryRouter>(f.cdc);
    router->RegisterService(sk::QueryServiceDesc(sk::NewQuerier(*f.keeper)));
    gateway = std::make_unique<framework::server::api::Gateway>(
        router, [this](std::optional<int64_t>) -> framework::errors::Result<framework::core::RequestContextRef> {
          return framework::core::RequestContextRef(std::make_shared<framework::types::Context>(s.f.ctx));
        });
  }
  framework::core::RequestContextRef Call() const {
    return std::make_shared<framework::types::Context>(s.f.ctx);
  }
};

World& TheWorld(int n) {
  static World* w500 = new World(500, 100);
  (void)n;
  return *w500;
}

void BM_QueryValidatorsBonded(benchmark::State& state) {
  auto& w = TheWorld(static_cast<int>(state.range(0)));
  sq::QueryValidatorsRequest r;
  r.set_status("BOND_STATUS_BONDED");
  r.mutable_pagination()->set_limit(100);
  r.mutable_pagination()->set_count_total(true);
  const std::string req = r.SerializeAsString();
  for (auto _ : state) {
    auto out = w.router->Call(w.Call(), "/halvoro.staking.v1beta1.Query/Validators", req);
    if (!out) {
      state.SkipWithError(out.error().Message().c_str());
      break;
    }
    benchmark::DoNotOptimize(out->data());
  }
}
BENCHMARK(BM_QueryValidatorsBonded)->Arg(500);

void BM_ValidatorsIterBare(benchmark::State& state) {
  auto& w = TheWorld(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto store = w.s.f.ctx.MultiStore()->GetKVStore(w.s.f.stakingKey);
    const Bytes start(st::ValidatorsKey);
    const Bytes end = Bytes(1, static_cast<char>(st::ValidatorsKey[0] + 1));
    sq::QueryValidatorsResponse resp;
    uint64_t bonded = 0;
    for (auto it = store->Iterator(start, end); it->Valid(); it->Next()) {
      sq::Validator v;
      const std::string_view val = *it->Value();
      if (!v.ParseFromArray(val.data(), static_cast<int>(val.size()))) state.SkipWithError("bad record");
      if (v.status() != sq::BOND_STATUS_BONDED) continue;
      if (++bonded <= 100) *resp.add_validators() = std::move(v);
    }
    resp.mutable_pagination()->set_total(bonded);
    benchmark::DoNotOptimize(resp.validators_size());
  }
}
BENCHMARK(BM_ValidatorsIterBare)->Arg(500);

void BM_QueryDelegatorDelegations(benchmark::State& state) {
  auto& w = TheWorld(500);
  sq::QueryDelegatorDelegationsRequest r;
  r.set_delegator_addr(w.s.f.AccText(tu::Addr('d')));
  const std::string req = r.SerializeAsString();
  for (auto _ : state) {
    auto out = w.router->Call(w.Call(), "/halvoro.staking.v1beta1.Query/DelegatorDelegations", req);
    if (!out) {
      state.SkipWithError(out.error().Message().c_str());
      break;
    }
    benchmark::DoNotOptimize(out->data());
  }
}
BENCHMARK(BM_QueryDelegatorDelegations)->Arg(100);

void BM_RestValidators(benchmark::State& state) {
  auto& w = TheWorld(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    framework::server::api::Request req;
    req.Path = "/halvoro/staking/v1beta1/validators";
    req.Query = "status=BOND_STATUS_BONDED&pagination.limit=100&pagination.count_total=true";
    auto resp = w.gateway->Handle(req);
    if (resp.Status != 200) {
      state.SkipWithError(resp.Body.c_str());
      break;
    }
    benchmark::DoNotOptimize(resp.Body.data());
  }
}
BENCHMARK(BM_RestValidators)->Arg(500);

}  // namespace

BENCHMARK_MAIN();
