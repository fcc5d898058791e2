// The RPC clients' cost on a keep-alive loopback connection:
//   BM_TypedStatus      Status through the typed HTTP client, decoded into ResultStatus
//   BM_RawBeastPost     a bare Beast POST of the same request bytes, body read whole,
//                       then the envelope and the codec's Unmarshal of the same result
//   BM_BatchSend/10     ten Status calls in one batch POST
//   BM_WSEventDelivery  one event from the websocket to its subscription's channel
// Both HTTP sides talk to the same in-bench server answering a fixed status.
#include <benchmark/benchmark.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "engine/libs/json/json.h"
#include "engine/rpc/client/http/http.h"
#include "engine/rpc/core/types/responses.h"
#include "engine/rpc/jsonrpc/server/http_server.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
namespace server = engine::rpc::jsonrpc::server;
namespace jt = engine::rpc::jsonrpc::types;
namespace ct = engine::rpc::core::types;

// A status as a small node answers it.
const std::string& StatusResult() {
  static const std::string s = [] {
    ct::RegisterResultJSONTypes();
    ct::ResultStatus st;
    st.NodeInfo.Info.Moniker = "bench-node";
    st.NodeInfo.Info.Network = "bench-chain";
    st.NodeInfo.Info.Version = "1.0.0";
    st.NodeInfo.Info.ListenAddr = "tcp://0.0.0.0:26656";
    st.NodeInfo.Info.Other.TxIndex = "on";
    st.NodeInfo.Info.Other.RPCAddress = "tcp://127.0.0.1:26657";
    st.SyncInfo.LatestBlockHash = engine::libs::bytes::HexBytes(std::string(32, '\x11'));
    st.SyncInfo.LatestAppHash = engine::libs::bytes::HexBytes(std::string(32, '\x22'));
    st.SyncInfo.LatestBlockHeight = 123456;
    st.SyncInfo.EarliestBlockHeight = 1;
    st.ValidatorInfo.Address = engine::libs::bytes::HexBytes(std::string(20, '\x33'));
    st.ValidatorInfo.VotingPower = 10;
    return engine::libs::json::Marshal(st).value();
  }();
  return s;
}

std::string AnswerFor(const jt::RPCRequest& r) {
  return jt::MarshalResponse(jt::NewRPCSuccessResponseRaw(r.ID, StatusResult()));
}

// Answers every call, single or batched, with the fixed status.
struct StatusServer {
  server::ListenerRef listener;
  std::thread thread;
  uint16_t port = 0;
  StatusServer() {
    listener = *server::Listen("tcp://127.0.0.1:0", 0);
    const std::string addr = listener->Addr();
    port = static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
    thread = std::thread([this] {
      (void)server::Serve(
          listener,
          [](server::ResponseWriter& w, server::Request& r) {
            w.SetHeader("Content-Type", "application/json");
            if (!r.body.empty() && r.body[0] == '[') {
              auto reqs = jt::ParseRPCRequests(r.body);
              std::string out = "[";
              for (const auto& q : reqs.value_or(std::vector<jt::RPCRequest>{})) {
                if (out.size() > 1) out += ',';
                out += AnswerFor(q);
              }
              (void)w.Write(out + "]");
              return;
            }
            auto q = jt::ParseRPCRequest(r.body);
            (void)w.Write(q ? AnswerFor(*q) : "{}");
          },
          nullptr, server::DefaultConfig());
    });
  }
  std::string remote() const { return "tcp://127.0.0.1:" + std::to_string(port); }
};

StatusServer& Server() {
  static StatusServer* s = new StatusServer();  // lives for the whole process
  return *s;
}

void BM_TypedStatus(benchmark::State& state) {
  auto c = engine::rpc::client::http::HTTP::New(Server().remote(), "/websocket").value();
  for (auto _ : state) {
    auto st = c->Status(framework::core::Background());
    if (!st) state.SkipWithError(st.error().Message().c_str());
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_TypedStatus);

void BM_RawBeastPost(benchmark::State& state) {
  asio::io_context ioc;
  tcp::socket sock(ioc);
  sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), Server().port));
  sock.set_option(tcp::no_delay(true));
  beast::flat_buffer buf;
  const std::string body = R"({"jsonrpc":"2.0","id":0,"method":"status","params":{}})";
  for (auto _ : state) {
    bhttp::request<bhttp::string_body> req(bhttp::verb::post, "/", 11);
    req.set(bhttp::field::host, "127.0.0.1");
    req.set(bhttp::field::content_type, "application/json");
    req.keep_alive(true);
    req.body() = body;
    req.prepare_payload();
    bhttp::write(sock, req);
    bhttp::response<bhttp::string_body> res;
    bhttp::read(sock, buf, res);
    auto resp = jt::ParseRPCResponse(res.body());
    ct::ResultStatus st;
    if (!resp || engine::libs::json::Unmarshal(resp->Result, &st)) state.SkipWithError("decode");
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_RawBeastPost);

void BM_BatchSend(benchmark::State& state) {
  auto c = engine::rpc::client::http::HTTP::New(Server().remote(), "/websocket").value();
  for (auto _ : state) {
    auto batch = c->NewBatch();
    for (int64_t i = 0; i < state.range(0); ++i) (void)batch->Status(framework::core::Background());
    auto out = batch->Send(framework::core::Background());
    if (!out) state.SkipWithError(out.error().Message().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BatchSend)->Arg(10);

// A websocket endpoint that, once subscribed, pushes the same event as
// fast as the client takes it.
struct EventPusher {
  asio::io_context ioc;
  tcp::acceptor acc{ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::thread thread;
  std::atomic<bool> stop{false};
  EventPusher() {
    thread = std::thread([this] {
      tcp::socket s(ioc);
      acc.accept(s);
      websocket::stream<tcp::socket> ws(std::move(s));
      ws.accept();
      beast::flat_buffer b;
      ws.read(b);  // the subscribe request
      const std::string ev =
          R"({"jsonrpc":"2.0","id":0,"result":{"query":"tm.event = 'Tx'","data":{"type":"olvenar/event/Tx","value":{"TxResult":{"height":"1","index":0,"tx":"YT1i","result":{}}}},"events":{"tm.event":["Tx"]}}})";
      ws.text(true);
      beast::error_code ec;
      while (!stop && !ec) ws.write(asio::buffer(ev), ec);
    });
  }
  ~EventPusher() {
    stop = true;
    thread.join();
  }
  std::string remote() const { return "tcp://127.0.0.1:" + std::to_string(acc.local_endpoint().port()); }
};

void BM_WSEventDelivery(benchmark::State& state) {
  auto pusher = std::make_unique<EventPusher>();
  auto c = engine::rpc::client::http::HTTP::New(pusher->remote(), "/websocket").value();
  if (c->Start()) {
    state.SkipWithError("start");
    return;
  }
  auto ch = c->Subscribe(framework::core::Background(), "bench", "tm.event = 'Tx'", 0).value();
  for (auto _ : state) {
    auto got = ch->Receive();
    benchmark::DoNotOptimize(got);
  }
  pusher->stop = true;
  // The client's stop closes the connection, which ends the pusher's writes.
  (void)c->Stop();
  pusher.reset();
}
BENCHMARK(BM_WSEventDelivery);

}  // namespace

BENCHMARK_MAIN();
