// The application engine's routers and transaction contexts.
//
// BM_MsgRouterDispatch   one testpb.MsgCreateDog through the message router
//                        (lookup, fresh event manager, stateless check,
//                        handler, response packed into the Result)
// BM_RawMsgDispatch      the same implementation called directly, its
//                        response packed in an Any: the floor of the above
// BM_QueryRouterEcho     "/testpb.Query/Echo" with a 64-byte message through
//                        the query router (route, decode, run, encode)
// BM_RawEchoProto        a table lookup, parse, direct call, serialise
// BM_GetContextForTx     a Check transaction context from the check state
// BM_ContextCopy         copying the check state's Context, the floor of it
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "framework/baseapp/baseapp.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/store/db/memdb.h"
#include "framework/testutil/testdata/testdata.h"
#include "olvenar/aci/types.pb.h"
#include "testpb/query.pb.h"
#include "testpb/tx.pb.h"

namespace {

namespace ba = framework::baseapp;
namespace ft = framework::types;
namespace td = framework::testutil::testdata;

std::shared_ptr<framework::codec::types::InterfaceRegistry> Registry() {
  auto reg = framework::codec::types::NewInterfaceRegistry();
  td::RegisterInterfaces(*reg);
  return reg;
}

testpb::MsgCreateDog Dog() {
  testpb::MsgCreateDog m;
  m.mutable_dog()->set_name("rex");
  m.mutable_dog()->set_size("small");
  m.set_owner("owner");
  return m;
}

ft::Context BaseContext() { return ft::Context().WithEventManager(std::make_shared<ft::EventManager>()); }

void BM_MsgRouterDispatch(benchmark::State& state) {
  ba::MsgServiceRouter router;
  router.SetInterfaceRegistry(Registry());
  router.RegisterService(td::MsgServiceDesc(std::make_shared<td::MsgServer>()));
  const testpb::MsgCreateDog msg = Dog();
  const ft::Context ctx = BaseContext();
  for (auto _ : state) {
    const ba::MsgServiceHandler* h = router.Handler(msg);
    auto res = (*h)(ctx, msg);
    benchmark::DoNotOptimize(res);
  }
}
BENCHMARK(BM_MsgRouterDispatch);

void BM_RawMsgDispatch(benchmark::State& state) {
  const td::MsgServer server;
  const testpb::MsgCreateDog msg = Dog();
  const framework::core::RequestContextRef ctx = std::make_shared<const ft::Context>(BaseContext());
  for (auto _ : state) {
    auto resp = server.CreateDog(ctx, &msg);
    auto any = framework::codec::types::NewAnyWithValue(std::make_shared<testpb::MsgCreateDogResponse>(std::move(*resp)));
    benchmark::DoNotOptimize(any);
  }
}
BENCHMARK(BM_RawMsgDispatch);

olvenar::aci::RequestQuery EchoQuery() {
  testpb::EchoRequest req;
  req.set_message(std::string(64, 'e'));
  olvenar::aci::RequestQuery q;
  q.set_data(req.SerializeAsString());
  q.set_path("/testpb.Query/Echo");
  q.set_height(10);
  return q;
}

void BM_QueryRouterEcho(benchmark::State& state) {
  ba::GRPCQueryRouter router;
  router.SetInterfaceRegistry(Registry());
  router.RegisterService(td::QueryServiceDesc(std::make_shared<td::QueryServer>()));
  const olvenar::aci::RequestQuery q = EchoQuery();
  const ft::Context ctx = BaseContext();
  for (auto _ : state) {
    const ba::GRPCQueryHandler* h = router.Route(q.path());
    auto resp = (*h)(ctx, q);
    benchmark::DoNotOptimize(resp);
  }
}
BENCHMARK(BM_QueryRouterEcho);

void BM_RawEchoProto(benchmark::State& state) {
  const td::QueryServer server;
  using Fn = std::function<std::string(const std::string&)>;
  // As many routes as the router above holds.
  std::map<std::string, Fn, std::less<>> table;
  for (const char* path : {"/halvoro.base.reflection.v1beta1.ReflectionService/ListAllInterfaces",
                           "/halvoro.base.reflection.v1beta1.ReflectionService/ListImplementations",
                           "/testpb.Query/SayHello", "/testpb.Query/TestAny"}) {
    table.emplace(path, Fn());
  }
  const framework::core::RequestContextRef ctx = std::make_shared<const ft::Context>(BaseContext());
  table.emplace("/testpb.Query/Echo", [&](const std::string& data) {
    testpb::EchoRequest req;
    req.ParseFromString(data);
    return server.Echo(ctx, &req)->SerializeAsString();
  });
  const olvenar::aci::RequestQuery q = EchoQuery();
  for (auto _ : state) {
    auto it = table.find(q.path());
    std::string out = it->second(q.data());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RawEchoProto);

std::shared_ptr<ba::BaseApp> LoadedApp() {
  auto app = ba::NewBaseApp("bench", nullptr, framework::store::db::NewMemDB(), nullptr, {ba::SetChainID("bench")});
  app->MountStores({framework::store::types::NewKVStoreKey("main")});
  if (app->LoadLatestVersion()) std::abort();
  return app;
}

void BM_GetContextForTx(benchmark::State& state) {
  auto app = LoadedApp();
  const std::string tx(200, 't');
  for (auto _ : state) {
    ft::Context ctx = app->getContextForTx(ft::ExecMode::ExecModeCheck, tx, -1);
    benchmark::DoNotOptimize(ctx);
  }
}
BENCHMARK(BM_GetContextForTx);

void BM_ContextCopy(benchmark::State& state) {
  auto app = LoadedApp();
  const ft::Context base = app->StateManager().GetState(ft::ExecMode::ExecModeCheck)->Context();
  for (auto _ : state) {
    ft::Context copy = base;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ContextCopy);

}  // namespace

BENCHMARK_MAIN();
