// Execution under a grant against the same send run directly, the pruning
// of due grants and the grantee query's walk over every grant.
//
// State: the authorisation keeper over a cache store on memdb with the real
// account and bank keepers and a message router carrying the bank's
// service; granter and grantee funded, the granter's SendAuthorization for
// the grantee with a limit of 10^12 stake.
//   BM_BankMsgSend       the router's handler for one MsgSend of 1stake, on a
//                        fresh branch per iteration
//   BM_AuthzExecSend     the message server's Exec of the same MsgSend: the
//                        message resolved, the grant read, decoded with its
//                        Any, accepted, re-encoded and written, the same
//                        handler, the index attribute
//   BM_AuthzPrune/200    200 due queue entries pruned on a fresh branch
//   BM_GranteeGrants/10000  one grantee's grants among 10000: reported
// Target: BM_AuthzExecSend at most 2x BM_BankMsgSend.
#include <benchmark/benchmark.h>

#include <memory>

#include "framework/errors/panic.h"
#include "framework/x/authz/keeper/grpc_query.h"
#include "framework/x/authz/keeper/msg_server.h"
#include "framework/x/authz/keeper/testutil_test.h"

namespace {

namespace tu = ::framework::x::authz::keeper::testutil;
namespace az = ::framework::x::authz;

void Must(const framework::errors::Error& e) {
  if (e) throw framework::errors::Panic(e);
}

struct State : tu::Fixture {
  az::AccAddress granter = tu::Addr(1), grantee = tu::Addr(2), to = tu::Addr(3);
  State() {
    Fund(granter, 1'000'000'000'000);
    Fund(grantee, 1'000'000'000'000);
    Must(k.SaveGrant(ctx, grantee, granter, tu::SendAuth(1'000'000'000'000), std::nullopt));
    // The store as committed: the branches of the iterations read through.
    root->Write();
  }
};

void BM_BankMsgSend(benchmark::State& state) {
  State s;
  auto send = tu::Send(s.granter, s.to, 1);
  const auto* handler = s.router->Handler(*send);
  for (auto _ : state) {
    auto [branch, write] = s.ctx.CacheContext();
    auto r = (*handler)(branch, *send);
    if (!r) throw framework::errors::Panic(r.error());
    benchmark::DoNotOptimize(r);
  }
}

void BM_AuthzExecSend(benchmark::State& state) {
  State s;
  az::keeper::MsgServer server(s.k);
  const auto exec = az::NewMsgExec(s.grantee, {tu::Send(s.granter, s.to, 1)});
  for (auto _ : state) {
    auto [branch, write] = s.ctx.CacheContext();
    // Borrowed, as the message router hands a Context to a service.
    const framework::core::RequestContextRef call(framework::core::RequestContextRef(), &branch);
    auto r = server.Exec(call, &exec);
    if (!r) throw framework::errors::Panic(r.error());
    benchmark::DoNotOptimize(r);
  }
}

void BM_AuthzPrune(benchmark::State& state) {
  State s;
  const int n = static_cast<int>(state.range(0));
  for (int i = 0; i < n; ++i) {
    framework::core::Bytes b(20, '\x09');
    b[0] = static_cast<char>(i >> 8);
    b[1] = static_cast<char>(i);
    Must(s.k.SaveGrant(s.ctx, az::AccAddress(b), s.granter, tu::SendAuth(1), tu::AddNanos(s.now, 1 + i)));
  }
  s.root->Write();
  auto due = s.ctx.WithBlockTime(tu::AddNanos(s.now, 1'000'000));
  for (auto _ : state) {
    auto [branch, write] = due.CacheContext();
    Must(s.k.DequeueAndDeleteExpiredGrants(branch, az::kBeginBlockPruneLimit));
  }
}

void BM_GranteeGrants(benchmark::State& state) {
  State s;
  const int n = static_cast<int>(state.range(0));
  for (int i = 0; i < n; ++i) {
    framework::core::Bytes g(20, '\x07');
    g[0] = static_cast<char>(i >> 8);
    g[1] = static_cast<char>(i);
    // Every hundredth grant is the grantee's.
    Must(s.k.SaveGrant(s.ctx, i % 100 == 0 ? s.grantee : tu::Addr(5), az::AccAddress(g), tu::SendAuth(1),
                       std::nullopt));
  }
  s.root->Write();
  az::keeper::QueryServer q(s.k);
  halvoro::authz::v1beta1::QueryGranteeGrantsRequest req;
  req.set_grantee(s.grantee.String());
  auto call = std::make_shared<framework::types::Context>(s.ctx);
  for (auto _ : state) {
    auto r = q.GranteeGrants(call, &req);
    if (!r) throw framework::errors::Panic(r.error());
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(BM_BankMsgSend);
BENCHMARK(BM_AuthzExecSend);
BENCHMARK(BM_AuthzPrune)->Arg(200);
BENCHMARK(BM_GranteeGrants)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
