// The JSON-RPC server's transport cost beside bare Beast servers on the same
// loopback connection and client:
//   BM_HTTPPostHealth    a keep-alive POST of health through the whole chain
//   BM_RawBeastEcho      a Beast server answering the same request with a fixed body
//   BM_WebsocketCall     one call answered over an open websocket
//   BM_RawWebsocketEcho  a Beast websocket echo
// and two decoders: BM_BindURIParams, BM_DecodeBatch/10.
#include <benchmark/benchmark.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/rpc/jsonrpc/server/http_json_handler.h"
#include "engine/rpc/jsonrpc/server/http_server.h"
#include "engine/rpc/jsonrpc/server/ws_handler.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
namespace server = engine::rpc::jsonrpc::server;
using framework::errors::Result;

const std::string kHealthCall = R"({"jsonrpc":"2.0","id":1,"method":"health"})";
const std::string kHealthAnswer = R"({"jsonrpc":"2.0","id":1,"result":{}})";

const server::FuncMap& Routes() {
  static const server::FuncMap m = [] {
    server::FuncMap r;
    r["health"] = server::NewRPCFunc(
        [](server::Context&) -> Result<std::map<std::string, int>> { return std::map<std::string, int>{}; }, "");
    return r;
  }();
  return m;
}

// Our server on 127.0.0.1, for the whole process.
struct OurServer {
  OurServer() : ws(Routes()) {
    server::RegisterRPCFuncs(mux, Routes(), engine::libs::log::NewNopLogger());
    mux.Handle("/websocket", ws.AsHandler());
    listener = *server::Listen("tcp://127.0.0.1:0", 0);
    const std::string addr = listener->Addr();
    port = static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
    thread = std::thread([this] { (void)server::Serve(listener, mux.AsHandler(), nullptr, server::DefaultConfig()); });
  }
  ~OurServer() {
    (void)listener->Close();
    thread.join();
  }
  server::WebsocketManager ws;
  server::ServeMux mux;
  server::ListenerRef listener;
  uint16_t port = 0;
  std::thread thread;
};

OurServer& Ours() {
  static OurServer s;
  return s;
}

// Bare Beast servers: a thread per connection, reading and answering in
// place. Static, so they end at the process's exit: every thread is joined
// there (a joinable thread destroyed would abort the run after its last
// benchmark).
struct RawServer {
  explicit RawServer(bool websocket) : acceptor(ioc, {asio::ip::make_address("127.0.0.1"), 0}) {
    port = acceptor.local_endpoint().port();
    thread = std::thread([this, websocket] {
      for (;;) {
        tcp::socket s(ioc);
        beast::error_code ec;
        acceptor.accept(s, ec);
        if (ec || stopping.load()) return;
        conns.emplace_back(websocket ? &RawServer::Echo : &RawServer::Answer, std::move(s));
      }
    });
  }
  ~RawServer() {
    stopping.store(true);
    {
      // Wakes the accept that blocks: it sees the flag and ends.
      tcp::socket wake(ioc);
      beast::error_code ec;
      wake.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
      thread.join();
    }
    // Each ends when its client has gone, as every benchmark's has by now.
    for (auto& t : conns) t.join();
  }
  static void Answer(tcp::socket s) {
    beast::flat_buffer b;
    for (;;) {
      http::request<http::string_body> req;
      beast::error_code ec;
      http::read(s, b, req, ec);
      if (ec) return;
      http::response<http::string_body> res(http::status::ok, req.version());
      res.set(http::field::content_type, "application/json");
      res.body() = kHealthAnswer;
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      http::write(s, res, ec);
      if (ec) return;
    }
  }
  static void Echo(tcp::socket s) {
    websocket::stream<tcp::socket> ws(std::move(s));
    beast::error_code ec;
    ws.accept(ec);
    if (ec) return;
    for (;;) {
      beast::flat_buffer b;
      ws.read(b, ec);
      if (ec) return;
      ws.text(true);
      ws.write(asio::buffer(kHealthAnswer), ec);
      if (ec) return;
    }
  }
  asio::io_context ioc;
  tcp::acceptor acceptor;
  uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::vector<std::thread> conns;  // the accepting thread's until it is joined
  std::thread thread;
};

void PostLoop(benchmark::State& state, uint16_t port) {
  asio::io_context ioc;
  tcp::socket s(ioc);
  s.connect({asio::ip::make_address("127.0.0.1"), port});
  s.set_option(tcp::no_delay(true));
  beast::flat_buffer b;
  http::request<http::string_body> req(http::verb::post, "/", 11);
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::content_type, "application/json");
  req.body() = kHealthCall;
  req.prepare_payload();
  for (auto _ : state) {
    http::write(s, req);
    http::response<http::string_body> res;
    http::read(s, b, res);
    if (res.body() != kHealthAnswer) state.SkipWithError("wrong answer");
  }
}

void WebsocketLoop(benchmark::State& state, uint16_t port) {
  asio::io_context ioc;
  websocket::stream<tcp::socket> ws(ioc);
  ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
  ws.next_layer().set_option(tcp::no_delay(true));
  ws.handshake("127.0.0.1", "/websocket");
  ws.text(true);
  beast::flat_buffer b;
  for (auto _ : state) {
    ws.write(asio::buffer(kHealthCall));
    ws.read(b);
    if (beast::buffers_to_string(b.data()) != kHealthAnswer) state.SkipWithError("wrong answer");
    b.consume(b.size());
  }
}

void BM_HTTPPostHealth(benchmark::State& state) { PostLoop(state, Ours().port); }
BENCHMARK(BM_HTTPPostHealth)->UseRealTime();

void BM_RawBeastEcho(benchmark::State& state) {
  static RawServer raw(false);
  PostLoop(state, raw.port);
}
BENCHMARK(BM_RawBeastEcho)->UseRealTime();

void BM_WebsocketCall(benchmark::State& state) { WebsocketLoop(state, Ours().port); }
BENCHMARK(BM_WebsocketCall)->UseRealTime();

void BM_RawWebsocketEcho(benchmark::State& state) {
  static RawServer raw(true);
  WebsocketLoop(state, raw.port);
}
BENCHMARK(BM_RawWebsocketEcho)->UseRealTime();

void BM_BindURIParams(benchmark::State& state) {
  auto rf = server::NewRPCFunc(
      [](server::Context&, std::optional<int64_t>, std::vector<uint8_t>, std::string, bool) -> Result<bool> {
        return true;
      },
      "height,hash,query,prove");
  server::Request r;
  r.method = "GET";
  r.SetTarget("/tx_search?height=12345&hash=0xDEADBEEFCAFE&query=%22tx.height%3D5%22&prove=true");
  for (auto _ : state) {
    auto args = server::httpParamsToArgs(*rf, r);
    benchmark::DoNotOptimize(args);
  }
}
BENCHMARK(BM_BindURIParams);

void BM_DecodeBatch(benchmark::State& state) {
  std::string body = "[";
  for (int64_t i = 0; i < state.range(0); ++i) {
    if (i > 0) body += ',';
    body += R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1) +
            R"(,"method":"block","params":{"height":"12345"}})";
  }
  body += "]";
  for (auto _ : state) {
    auto reqs = engine::rpc::jsonrpc::types::ParseRPCRequests(body);
    benchmark::DoNotOptimize(reqs);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeBatch)->Arg(10);

}  // namespace

BENCHMARK_MAIN();
