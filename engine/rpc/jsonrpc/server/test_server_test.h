// Test helpers: a server on 127.0.0.1 serving a handler in its own thread,
// and small blocking HTTP and websocket clients.
#ifndef ENGINE_RPC_JSONRPC_SERVER_TEST_SERVER_TEST_H_
#define ENGINE_RPC_JSONRPC_SERVER_TEST_SERVER_TEST_H_

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "engine/rpc/jsonrpc/server/http_server.h"

namespace engine::rpc::jsonrpc::server::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

class TestServer {
 public:
  TestServer(Handler h, Config cfg = DefaultConfig(), engine::libs::log::LoggerRef logger = nullptr) {
    auto l = Listen("tcp://127.0.0.1:0", cfg.MaxOpenConnections);
    EXPECT_TRUE(l.has_value());
    listener_ = *l;
    const std::string addr = listener_->Addr();
    port_ = static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
    thread_ = std::thread([this, h = std::move(h), cfg, logger] { served_ = Serve(listener_, h, logger, cfg); });
  }
  ~TestServer() { Stop(); }
  void Stop() {
    if (!thread_.joinable()) return;
    (void)listener_->Close();
    thread_.join();
  }
  uint16_t port() const { return port_; }
  framework::errors::Error served() const { return served_; }

 private:
  ListenerRef listener_;
  uint16_t port_ = 0;
  std::thread thread_;
  framework::errors::Error served_;
};

struct HTTPResult {
  int status = 0;
  std::map<std::string, std::string> headers;  // names as sent
  std::string body;
  bool has(const std::string& name) const { return headers.contains(name); }
};

// One keep-alive connection.
class HTTPClient {
 public:
  explicit HTTPClient(uint16_t port) : socket_(ioc_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }
  HTTPResult Do(http::verb method, const std::string& target, const std::string& body = "",
                const std::map<std::string, std::string>& headers = {}) {
    http::request<http::string_body> req(method, target, 11);
    req.set(http::field::host, "127.0.0.1");
    for (const auto& [k, v] : headers) req.set(k, v);
    req.body() = body;
    req.prepare_payload();
    http::write(socket_, req);
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 << 20);
    http::read(socket_, buffer_, parser);
    auto res = parser.release();
    HTTPResult out;
    out.status = res.result_int();
    for (const auto& f : res) out.headers[std::string(f.name_string())] = std::string(f.value());
    out.body = res.body();
    return out;
  }
  HTTPResult Post(const std::string& body) {
    return Do(http::verb::post, "/", body, {{"Content-Type", "application/json"}});
  }
  HTTPResult Get(const std::string& target) { return Do(http::verb::get, target); }
  tcp::socket& socket() { return socket_; }

 private:
  asio::io_context ioc_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};

class WSClient {
 public:
  // Empty when the upgrade failed; `status` then holds the HTTP status.
  static std::unique_ptr<WSClient> Dial(uint16_t port, const std::string& path = "/websocket",
                                        std::optional<std::string> origin = std::nullopt, int* status = nullptr) {
    auto c = std::unique_ptr<WSClient>(new WSClient());
    c->ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    if (origin) {
      c->ws_.set_option(websocket::stream_base::decorator(
          [o = *origin](websocket::request_type& req) { req.set(http::field::origin, o); }));
    }
    websocket::response_type res;
    beast::error_code ec;
    c->ws_.handshake(res, "127.0.0.1:" + std::to_string(port), path, ec);
    if (status != nullptr) *status = res.result_int();
    if (ec) return nullptr;
    return c;
  }
  // A failed write shows in the next read, which then fails too: a test
  // sees its check fail rather than the process end.
  void Send(const std::string& text) {
    ws_.text(true);
    beast::error_code ec;
    ws_.write(asio::buffer(text), ec);
  }
  // The next message, or the error that ended reading. A message that has
  // not come within `limit` fails the test and closes the connection (the
  // error is then timed_out, and every later read fails at once): a test
  // whose rule broke fails with a name rather than waiting for ever.
  std::string Read(beast::error_code* err = nullptr, std::chrono::seconds limit = std::chrono::seconds(60)) {
    beast::flat_buffer b;
    beast::error_code ec;
    bool done = false;
    ws_.async_read(b, [&](beast::error_code e, size_t) {
      ec = e;
      done = true;
    });
    ioc_.restart();
    ioc_.run_for(limit);
    if (!done) {
      ADD_FAILURE() << "no websocket message within " << limit.count() << " s";
      beast::error_code ignored;
      ws_.next_layer().close(ignored);  // ends the read
      ioc_.restart();
      ioc_.run();
      ec = asio::error::timed_out;
    }
    if (err != nullptr) *err = ec;
    if (ec) return "";
    return beast::buffers_to_string(b.data());
  }
  websocket::stream<tcp::socket>& ws() { return ws_; }

 private:
  WSClient() : ws_(ioc_) {}
  asio::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
};

}  // namespace engine::rpc::jsonrpc::server::testing

#endif  // ENGINE_RPC_JSONRPC_SERVER_TEST_SERVER_TEST_H_
