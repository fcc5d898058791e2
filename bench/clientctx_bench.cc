// The client Context's query path against its floor:
//   BM_ContextQueryACI   a bank Balance request through Context::Invoke on the ACI
//                        path: encode, the HTTP engine RPC client, decode, header
//   BM_BareACIQuery      the same pre-encoded request bytes through the HTTP
//                        client's ACIQueryWithOptions, the answer bytes not decoded
//   BM_PrintOutputYAML   Context::PrintProto of a page of balances with output
//                        format "text" (JSON, then YAML)
// Both query benchmarks use one HTTP client against one engine RPC server on
// 127.0.0.1 whose application answers the balance query from memory.
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "engine/libs/log/logger.h"
#include "engine/rpc/client/http/http.h"
#include "engine/rpc/core/env.h"
#include "engine/rpc/core/routes.h"
#include "engine/rpc/jsonrpc/server/http_json_handler.h"
#include "engine/rpc/jsonrpc/server/http_server.h"
#include "framework/client/bank_query_app_test_util.h"
#include "framework/client/context.h"
#include "framework/client/zarv_rpc.h"
#include "framework/codec/proto_codec.h"
#include "halvoro/bank/v1beta1/query.pb.h"

namespace {

namespace server = engine::rpc::jsonrpc::server;
namespace bq = halvoro::bank::v1beta1;
namespace client = framework::client;

// The engine RPC routes over the in-memory application; lives for the
// whole process.
struct RPCServer {
  std::shared_ptr<engine::rpc::core::Environment> env = std::make_shared<engine::rpc::core::Environment>();
  engine::rpc::core::RoutesMap routes;  // the mux refers to it
  server::ServeMux mux;
  server::ListenerRef listener;
  std::thread thread;
  std::string remote;
  std::shared_ptr<engine::rpc::client::Client> http;
  RPCServer() {
    env->ProxyAppQuery = std::make_shared<client::testutil::BankQueryApp>();
    routes = engine::rpc::core::GetRoutes(env);
    server::RegisterRPCFuncs(mux, routes, engine::libs::log::NewNopLogger());
    listener = server::Listen("tcp://127.0.0.1:0", 0).value();
    const std::string addr = listener->Addr();
    remote = "tcp://127.0.0.1:" + addr.substr(addr.rfind(':') + 1);
    thread = std::thread([this] { (void)server::Serve(listener, mux.AsHandler(), nullptr, server::DefaultConfig()); });
    thread.detach();
    http = std::shared_ptr<engine::rpc::client::Client>(engine::rpc::client::http::HTTP::New(remote, "/websocket").value());
  }
};

RPCServer& Server() {
  static RPCServer* s = new RPCServer();
  return *s;
}

bq::QueryBalanceRequest BalanceRequest() {
  bq::QueryBalanceRequest req;
  req.set_address("halvoro1qypqxpq9qcrsszg2pvxq6rs0zqg3yyc5lzv7xu");
  req.set_denom("stake");
  return req;
}

void BM_ContextQueryACI(benchmark::State& state) {
  client::Context ctx;
  ctx.Client = client::NewZarvRPC(Server().http);
  auto registry = framework::codec::types::NewInterfaceRegistry();
  ctx.Codec = framework::codec::ProtoCodec(registry);
  ctx.InterfaceRegistry = registry;
  const bq::QueryBalanceRequest req = BalanceRequest();
  for (auto _ : state) {
    bq::QueryBalanceResponse reply;
    client::Metadata header;
    client::CallOptions opts;
    opts.Header = &header;
    if (auto err = ctx.Invoke(framework::core::Background(), client::testutil::kBalancePath, &req, &reply, opts)) {
      state.SkipWithError(err.Message().c_str());
      break;
    }
    benchmark::DoNotOptimize(reply);
    benchmark::DoNotOptimize(header);
  }
}
BENCHMARK(BM_ContextQueryACI);

void BM_BareACIQuery(benchmark::State& state) {
  const engine::libs::bytes::HexBytes data(BalanceRequest().SerializeAsString());
  const std::string path = client::testutil::kBalancePath;
  auto& http = *Server().http;
  for (auto _ : state) {
    auto res = http.ACIQueryWithOptions(framework::core::Background(), path, data, {});
    if (!res) {
      state.SkipWithError(res.error().Message().c_str());
      break;
    }
    benchmark::DoNotOptimize(res);
  }
}
BENCHMARK(BM_BareACIQuery);

void BM_PrintOutputYAML(benchmark::State& state) {
  bq::QueryAllBalancesResponse page;
  for (int i = 0; i < 8; ++i) {
    auto* coin = page.add_balances();
    coin->set_denom("denom" + std::to_string(i));
    coin->set_amount(std::to_string(1000000 + i * 7919));
  }
  page.mutable_pagination()->set_next_key("next-key-bytes");
  page.mutable_pagination()->set_total(40);
  std::ostringstream out;
  client::Context ctx;
  ctx.Output = &out;
  ctx.OutputFormat = "text";
  for (auto _ : state) {
    out.str("");
    if (auto err = ctx.PrintProto(page)) {
      state.SkipWithError(err.Message().c_str());
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PrintOutputYAML);

}  // namespace

BENCHMARK_MAIN();
