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
//   BM_MsgSend                     the message server's Send of one coin
//   BM_BankInitGenesis/N           InitGenesis of a validated record of N
//                                  one- or two-coin balances, empty store
//   BM_RawGenesisWrites/N          its params, balance, index and supply
//                                  records, encoded beforehand, same store
//   BM_RestBalance                 the gateway handler in memory: path and
//                                  query to request, call, JSON out
//   BM_QueryRouterBalance          the request bytes through the query router
//   BM_DenomOwnersDefault/N        DenomOwners with no page request (counts
//                                  every holder): reported
//   BM_SendCoinsAuthAccounts/N     BM_SendCoins with the accounts stored by
//                                  the real account keeper (its own store,
//                                  read and decoded on every send): reported
// Targets: BM_SendCoins/N at most 3x BM_RawSendStoreOps/N; BM_MsgSend at
// most 1.5x BM_SendCoins/1; BM_BankInitGenesis at most 3x
// BM_RawGenesisWrites; BM_RestBalance at most 3x BM_QueryRouterBalance.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/baseapp/grpcrouter.h"
#include "framework/server/api/gateway.h"
#include "framework/types/coin_proto.h"
#include "framework/x/auth/keeper/keeper.h"
#include "framework/x/auth/tx/address_codec.h"
#include "framework/x/auth/types/testing_test.h"
#include "framework/x/auth/vesting/types/codec.h"
#include "framework/x/bank/accounts/adapter.h"
#include "framework/x/bank/keeper/grpc_query.h"
#include "framework/x/bank/keeper/msg_server.h"
#include "framework/x/bank/keeper/send_twin_test.h"
#include "framework/x/bank/keeper/testutil_test.h"
#include "framework/x/bank/types/genesis.h"
#include "framework/x/bank/types/params.h"

namespace {

namespace bk = framework::x::bank::keeper;
namespace tu = framework::x::bank::keeper::testutil;
using framework::types::AccAddress;
using framework::types::Coins;
using framework::types::NewInt64Coin;

// Large enough for both walks below: the pair window uses accounts 0 to 8191, and the module send
// goes through all of them.
constexpr int kAccounts = 100'000;
// Both sides of a comparison walk the same window of account pairs.
constexpr int kPairs = 4096;
// Listed in ascending order, so a prefix of one or three names gives a sorted coin list. The
// benchmarks index it with their argument unchecked, which therefore must not exceed 3.
const std::vector<std::string> kDenoms = {"atom", "stake", "zeta"};

// Derives a distinct 20-byte address from the index: the first four bytes hold i, low byte first,
// and the other sixteen stay 0x5a. For i = 258 (0x102) the address starts 02 01 00 00. Seeding,
// requests and expected keys all rely on the same index giving the same address.
AccAddress Account(int i) {
  std::string b(20, '\x5a');
  for (int k = 0; k < 4; ++k) b[k] = static_cast<char>((i >> (8 * k)) & 0xFF);
  return AccAddress(b);
}

// The funded store, built once and shared by every benchmark.
struct World {
  tu::Fixture f;
  World() {
    (void)f.keeper.SetParams(f.ctx, framework::x::bank::types::DefaultParams());
    // Balances and index records go straight into the raw store beneath the keeper, which keeps
    // the seeding of 300,000 balances cheap. The keys come from the same helpers as the raw
    // benchmarks use, so they must agree with the layout the keeper reads.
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
    // The benchmarks never write the branch back, so their sends and mints vanish with it and the
    // seeded balances stay as they were for the next caller. The branch is returned beside the
    // Context so that the caller holds both.
    auto b = f.root->CacheMultiStore();
    auto ctx = framework::types::NewContext(b, olvenar::types::Header(), false, framework::core::NewNopLogger());
    return {b, ctx};
  }
};

World& TheWorld() {
  // Built on the first call, which each benchmark makes before its timed loop. The object is never
  // deleted, so references to it stay valid until the process ends.
  static World* w = new World();
  return *w;
}

// Times the whole keeper path of a send, including the replacement of the event manager, which
// BM_RawSendStoreOps repeats so that this cost falls on both sides.
void BM_SendCoins(benchmark::State& state) {
  auto& w = TheWorld();
  auto [branch, ctx] = w.Branch();
  Coins amt;
  for (int64_t i = 0; i < state.range(0); ++i) amt.push_back(NewInt64Coin(kDenoms[i], 1));
  int i = 0;
  for (auto _ : state) {
    // Fresh events per send, as a transaction has.
    ctx = ctx.WithEventManager(framework::types::NewEventManager());
    // Pairs are (0,1), (2,3) up to (8190,8191) and never overlap, so an account is either a sender
    // or a receiver. A sender loses one unit of each denomination per pass over the window, so
    // 10^9 units outlast any practical run.
    auto err = w.f.keeper.SendCoins(ctx, Account(2 * i), Account(2 * i + 1), amt);
    if (err) state.SkipWithError(err.Message().c_str());
    i = (i + 1) % kPairs;
  }
}
BENCHMARK(BM_SendCoins)->Arg(1)->Arg(3);

// Replays prepared store operations instead of calling the keeper. The denominations, amounts and
// starting balances given to MakeRawSend must match what World seeds and BM_SendCoins sends, or
// the two would no longer do the same work.
void BM_RawSendStoreOps(benchmark::State& state) {
  auto& w = TheWorld();
  auto [branch, ctx] = w.Branch();
  std::vector<std::string> denoms(kDenoms.begin(), kDenoms.begin() + state.range(0));
  // 1000000000 repeats the balance seeded by World. The prepared values derive from it, so later
  // passes over the window replay the same bytes rather than falling balances.
  std::vector<int64_t> ones(denoms.size(), 1), before(denoms.size(), 1000000000);
  // Keys and values encoded beforehand.
  std::vector<std::vector<tu::RawOp>> sends;
  // All 4096 sends are prepared before the loop, leaving key building and number formatting out of
  // the measurement.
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

// The recipient is the same module account each time, while the sender moves through all 100,000
// accounts, one stake at a time, before it wraps to account 0.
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

// There is no index to advance: each iteration mints one more stake to the same module on the same
// branch, so the amounts there keep growing during the run.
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

// Sends the same single atom between the same pairs as BM_SendCoins/1, so the difference between
// the two is the message server's own work on top of the keeper.
void BM_MsgSend(benchmark::State& state) {
  auto& w = TheWorld();
  auto [branch, ctx] = w.Branch();
  bk::MsgServer server(w.f.keeper);
  // Requests are filled beforehand, so turning addresses and coins into their message form is not
  // timed.
  std::vector<halvoro::bank::v1beta1::MsgSend> msgs(kPairs);
  for (int p = 0; p < kPairs; ++p) {
    msgs[p].set_from_address(Account(2 * p).String());
    msgs[p].set_to_address(Account(2 * p + 1).String());
    framework::types::CoinsToProto(Coins{NewInt64Coin("atom", 1)}, msgs[p].mutable_amount());
  }
  int i = 0;
  for (auto _ : state) {
    ctx = ctx.WithEventManager(framework::types::NewEventManager());
    // The server takes a shared context, so each call copies the current Context to the heap, and
    // that copy is part of the measured time.
    auto r = server.Send(std::make_shared<framework::types::Context>(ctx), &msgs[i]);
    if (!r) state.SkipWithError(r.error().Message().c_str());
    i = (i + 1) % kPairs;
  }
}
BENCHMARK(BM_MsgSend);

// N balances: every account holds stake, every other one atom too.
framework::x::bank::types::GenesisState GenesisOf(int n) {
  // Starts from the default record and adds balances only. With n = 5, accounts 0, 2 and 4 get 3
  // atom and 7 stake, and accounts 1 and 3 get 7 stake.
  auto gs = framework::x::bank::types::DefaultGenesisState();
  for (int i = 0; i < n; ++i) {
    auto* b = gs.add_balances();
    b->set_address(Account(i).String());
    Coins c = i % 2 == 0 ? Coins{NewInt64Coin("atom", 3), NewInt64Coin("stake", 7)} : Coins{NewInt64Coin("stake", 7)};
    framework::types::CoinsToProto(c, b->mutable_coins());
  }
  return gs;
}

void BM_BankInitGenesis(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto gs = GenesisOf(n);
  // A true result means an error. The check runs once before the loop, so validation is not part
  // of the time.
  if (framework::x::bank::types::ValidateGenesis(gs)) state.SkipWithError("invalid record");
  for (auto _ : state) {
    // Each iteration needs an empty store, so the fixture is built with the clock stopped. The
    // record is copied here too, leaving gs unchanged for the next round.
    state.PauseTiming();
    auto f = std::make_unique<tu::Fixture>();
    auto copy = gs;
    state.ResumeTiming();
    f->keeper.InitGenesis(f->ctx, copy);
    state.PauseTiming();
    // Freeing a store with hundreds of thousands of records takes time of its own, so it is done
    // before the clock resumes.
    f.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BankInitGenesis)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Writes the records that genesis would leave for GenesisOf(n), prepared as key and value pairs.
// The even and odd pattern and the amounts 3 and 7 must stay in step with that function. For n =
// 100,000 this makes 300,003 writes: 200,000 for the even accounts, 100,000 for the odd ones, one
// for the params and two for the supplies.
void BM_RawGenesisWrites(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<std::pair<framework::core::Bytes, framework::core::Bytes>> writes;
  writes.emplace_back(std::string(1, '\x05'), framework::x::bank::types::DefaultParams().SerializeAsString());
  for (int i = 0; i < n; ++i) {
    const auto a = Account(i).Bytes();
    if (i % 2 == 0) {
      writes.emplace_back(tu::RawBalanceKey(a, "atom"), "3");
      writes.emplace_back(tu::RawIndexKey(a, "atom"), "");
    }
    writes.emplace_back(tu::RawBalanceKey(a, "stake"), "7");
    writes.emplace_back(tu::RawIndexKey(a, "stake"), "");
  }
  // (n + 1) / 2 counts the even indexes below n, so n = 5 gives 3 holders and 9 atom, and n =
  // 100,000 gives 150,000 atom. The count-and-character constructor is needed for the zero byte,
  // since a C string would end there.
  writes.emplace_back(std::string(1, '\x00') + "atom", std::to_string(3 * ((n + 1) / 2)));
  writes.emplace_back(std::string(1, '\x00') + "stake", std::to_string(7 * n));
  for (auto _ : state) {
    state.PauseTiming();
    auto f = std::make_unique<tu::Fixture>();
    state.ResumeTiming();
    // The store is taken from the Context rather than from the raw layer, so these writes pass
    // through the same wrapping as the keeper's.
    auto store = f->ctx.KVStore(f->key);
    for (const auto& [k, v] : writes) store->Set(k, v);
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RawGenesisWrites)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Puts one query router behind both benchmarks of the balance query: one calls it directly, the
// other through the gateway, which shares ownership of it.
struct Served {
  std::shared_ptr<framework::baseapp::GRPCQueryRouter> router =
      std::make_shared<framework::baseapp::GRPCQueryRouter>(framework::codec::ProtoCodec());
  std::unique_ptr<framework::server::api::Gateway> gateway;
  explicit Served(World& w) {
    router->RegisterService(bk::QueryServiceDesc(bk::NewQueryServer(w.f.keeper)));
    // The callback ignores the requested height and returns a new copy of the world's Context. It
    // captures w by reference, so the World must outlive the gateway; the one from TheWorld does.
    gateway = std::make_unique<framework::server::api::Gateway>(
        router, [&w](std::optional<int64_t>) -> framework::errors::Result<framework::core::RequestContextRef> {
          return framework::core::RequestContextRef(std::make_shared<framework::types::Context>(w.f.ctx));
        });
  }
};

void BM_RestBalance(benchmark::State& state) {
  auto& w = TheWorld();
  Served s(w);
  std::vector<std::string> paths(kPairs);
  // Account addresses are put into the paths before the loop, but filling the Request from them is
  // timed.
  for (int p = 0; p < kPairs; ++p) paths[p] = "/halvoro/bank/v1beta1/balances/" + Account(p).String() + "/by_denom";
  int i = 0;
  for (auto _ : state) {
    framework::server::api::Request req;
    req.Path = paths[i];
    req.Query = "denom=stake";
    auto resp = s.gateway->Handle(req);
    // An answer other than 200 stops the measurement, with the response body as the message, so
    // error replies are not timed as successful ones.
    if (resp.Status != 200) state.SkipWithError(resp.Body.c_str());
    benchmark::DoNotOptimize(resp.Body.data());
    i = (i + 1) % kPairs;
  }
}
BENCHMARK(BM_RestBalance);

// Asks for the same stake balances of the same 4096 accounts as BM_RestBalance, but starts from
// serialised requests and ends with serialised responses, without the path, query and JSON work.
void BM_QueryRouterBalance(benchmark::State& state) {
  auto& w = TheWorld();
  Served s(w);
  std::vector<std::string> reqs(kPairs);
  for (int p = 0; p < kPairs; ++p) {
    halvoro::bank::v1beta1::QueryBalanceRequest r;
    r.set_address(Account(p).String());
    r.set_denom("stake");
    reqs[p] = r.SerializeAsString();
  }
  int i = 0;
  for (auto _ : state) {
    // Matches the copy made by the gateway's context callback, so both sides pay for one Context
    // per request.
    auto ctx = framework::core::RequestContextRef(std::make_shared<framework::types::Context>(w.f.ctx));
    auto out = s.router->Call(ctx, "/halvoro.bank.v1beta1.Query/Balance", reqs[i]);
    if (!out) state.SkipWithError(out.error().Message().c_str());
    benchmark::DoNotOptimize(out->data());
    i = (i + 1) % kPairs;
  }
}
BENCHMARK(BM_QueryRouterBalance);

void BM_DenomOwnersDefault(benchmark::State& state) {
  auto& w = TheWorld();
  bk::QueryServer server(w.f.keeper);
  halvoro::bank::v1beta1::QueryDenomOwnersRequest req;
  req.set_denom("stake");
  for (auto _ : state) {
    auto r = server.DenomOwners(std::make_shared<framework::types::Context>(w.f.ctx), &req);
    if (!r) state.SkipWithError(r.error().Message().c_str());
    // Every seeded account holds stake, so the total must equal kAccounts, the registered
    // argument. Sends and mints elsewhere run on branches and do not disturb the Context read
    // here.
    if (r && r->pagination().total() != static_cast<uint64_t>(state.range(0))) state.SkipWithError("wrong total");
  }
}
BENCHMARK(BM_DenomOwnersDefault)->Arg(kAccounts)->Unit(benchmark::kMillisecond);

// The same funded bank store, the accounts held by the real account keeper
// in its own store.
struct AuthWorld {
  // Members are initialised in this order, and later ones use earlier ones: root needs both keys
  // and bankRaw, auth needs accKey, and keeper needs bankKey and auth. Reordering them would read
  // members not yet constructed.
  framework::store::types::StoreKeyRef accKey = framework::store::types::NewKVStoreKey("acc");
  std::shared_ptr<framework::store::types::KVStoreKey> bankKey = framework::store::types::NewKVStoreKey("bank");
  // Kept as a member besides being mounted in root, so that the constructor can seed balances
  // directly under the keeper.
  std::shared_ptr<framework::store::dbadapter::Store> bankRaw =
      framework::store::dbadapter::NewStore(framework::store::db::NewMemDB());
  std::shared_ptr<framework::store::cachemulti::Store> root =
      framework::store::cachemulti::NewStore(framework::store::cachemulti::StoreMap{
          {accKey, framework::store::dbadapter::NewStore(framework::store::db::NewMemDB())}, {bankKey, bankRaw}});
  std::shared_ptr<const framework::x::auth::keeper::AccountKeeper> auth =
      std::make_shared<framework::x::auth::keeper::AccountKeeper>(
          framework::codec::ProtoCodec(
              framework::x::auth::testing::NewAuthRegistry(&framework::x::auth::vesting::types::RegisterInterfaces)),
          framework::runtime::services::NewKVStoreService(accKey), framework::x::auth::types::ProtoBaseAccount,
          framework::x::auth::keeper::PermissionMap{{"fee_collector", {}}, {"mint", {"minter"}}},
          std::make_shared<framework::x::auth::tx::Bech32AddressCodec>("halvoro"), "halvoro",
          "halvoro10d07y265gmmuvt4z0w9aw880jnsr700jq3n3xu");
  // Reaches accounts through an adapter over auth, so a send reads them from the acc store, unlike
  // the keeper in World.
  bk::BaseKeeper keeper = bk::NewBaseKeeper(
      framework::codec::ProtoCodec(), framework::runtime::services::NewKVStoreService(bankKey),
      framework::x::bank::accounts::NewAuthAccountKeeper(auth), std::make_shared<bk::BlockedAddrs>(),
      tu::ModuleAddr("gov").String(), framework::core::NewNopLogger());
  AuthWorld() {
    // This Context sits on root itself, not on a branch, so the accounts set through it are
    // visible to the branches the benchmark takes later.
    auto ctx = framework::types::NewContext(root, olvenar::types::Header(), false, framework::core::NewNopLogger());
    (void)keeper.SetParams(ctx, framework::x::bank::types::DefaultParams());
    for (int i = 0; i < kAccounts; ++i) {
      AccAddress a = Account(i);
      auth->SetAccount(ctx, auth->NewAccountWithAddress(ctx, a));
      for (const auto& d : kDenoms) {
        bankRaw->Set(tu::RawIndexKey(a.Bytes(), d), framework::core::OptView(std::string_view("")));
        bankRaw->Set(tu::RawBalanceKey(a.Bytes(), d), framework::core::OptView(std::string_view("1000000000")));
      }
    }
  }
};

void BM_SendCoinsAuthAccounts(benchmark::State& state) {
  // Built on the first call and shared by both arguments. It is separate from TheWorld, so the
  // second set of 100,000 accounts is made only when this benchmark runs.
  static AuthWorld* w = new AuthWorld();
  auto branch = w->root->CacheMultiStore();
  auto ctx = framework::types::NewContext(branch, olvenar::types::Header(), false, framework::core::NewNopLogger());
  Coins amt;
  for (int64_t i = 0; i < state.range(0); ++i) amt.push_back(NewInt64Coin(kDenoms[i], 1));
  int i = 0;
  for (auto _ : state) {
    ctx = ctx.WithEventManager(framework::types::NewEventManager());
    // Same pairs and amounts as BM_SendCoins, so the difference between the two results comes from
    // the account keeper.
    auto err = w->keeper.SendCoins(ctx, Account(2 * i), Account(2 * i + 1), amt);
    if (err) state.SkipWithError(err.Message().c_str());
    i = (i + 1) % kPairs;
  }
}
BENCHMARK(BM_SendCoinsAuthAccounts)->Arg(1)->Arg(3);

}  // namespace

BENCHMARK_MAIN();
