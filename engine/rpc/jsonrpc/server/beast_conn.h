// Transport types shared by the HTTP server and the websocket endpoint: the
// stream of one connection (TCP or Unix, plain or TLS), the hand-over of a
// connection for an upgrade, and the bookkeeping that closes every live
// connection when serving ends. Included by the server's .cc files only,
// so that no other code compiles Beast.
#ifndef ENGINE_RPC_JSONRPC_SERVER_BEAST_CONN_H_
#define ENGINE_RPC_JSONRPC_SERVER_BEAST_CONN_H_

#include <boost/asio.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "engine/libs/log/logger.h"
#include "engine/rpc/jsonrpc/server/http.h"
#include "engine/rpc/jsonrpc/server/http_server.h"
#include "engine/rpc/jsonrpc/server/io_pool.h"

namespace engine::rpc::jsonrpc::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

// One stream type for TCP and Unix sockets alike. A bare socket: the time
// limits are the connections' own (Deadline), set once per request rather
// than on every operation.
using Stream = asio::generic::stream_protocol::socket;
using TLSStream = beast::ssl_stream<Stream>;

// A live connection that serving's end must close.
class Closable {
 public:
  virtual ~Closable() = default;
  // Closes the socket on the connection's own strand; pending operations
  // end with an error. Any thread.
  virtual void CloseNow() = 0;
};

class ConnTracker {
 public:
  // A connection added after CloseAll is closed at once.
  void Add(const std::shared_ptr<Closable>& c);
  void CloseAll();

 private:
  std::mutex mu_;
  bool closed_ = false;
  std::vector<std::weak_ptr<Closable>> conns_;
};

// A connection's time limit, moved on every request. The timer waits for
// the earliest limit set and, when it fires, waits again if the limit has
// moved later meanwhile, so the usual move (later, once per request) costs
// no timer operation. On the owner's strand only.
class Deadline {
 public:
  // `expired` runs on the strand once a limit passes.
  Deadline(const asio::any_io_executor& ex, std::function<void()> expired)
      : timer_(ex), expired_(std::move(expired)) {}

  // The limit is `d` from now; `owner` is kept alive while the timer waits.
  void ExpiresAfter(std::chrono::steady_clock::duration d, const std::shared_ptr<void>& owner) {
    limit_ = std::chrono::steady_clock::now() + d;
    if (armed_ && timer_.expiry() <= limit_) return;
    Arm(owner);
  }
  // Whether the limit set last has passed (also before the timer has run).
  bool Passed() const { return std::chrono::steady_clock::now() >= limit_; }
  // No limit, until the next ExpiresAfter.
  void Clear() { limit_ = std::chrono::steady_clock::time_point::max(); }
  // No limit, and the owner is released at once.
  void Cancel() {
    Clear();
    armed_ = false;
    ++gen_;
    timer_.cancel();
  }

 private:
  void Arm(const std::shared_ptr<void>& owner) {
    armed_ = true;
    const uint64_t gen = ++gen_;
    timer_.expires_at(limit_);
    timer_.async_wait([this, owner, gen](boost::system::error_code ec) {
      // A wait replaced by a newer one is stale, even if it had already
      // fired.
      if (ec || gen != gen_) return;
      armed_ = false;
      if (limit_ == std::chrono::steady_clock::time_point::max()) return;
      if (std::chrono::steady_clock::now() < limit_) return Arm(owner);
      Clear();
      expired_();
    });
  }

  asio::steady_timer timer_;
  std::function<void()> expired_;
  std::chrono::steady_clock::time_point limit_ = std::chrono::steady_clock::time_point::max();
  bool armed_ = false;
  uint64_t gen_ = 0;
};

// What every connection of one Serve call shares.
struct ServerCore {
  IOPool* pool = nullptr;  // the connections' threads; outlives every connection's handlers
  ConnTracker tracker;
  Config config;
  Handler chain;
};

struct HijackedConnection {
  std::variant<std::unique_ptr<Stream>, std::unique_ptr<TLSStream>> stream;
  beast::flat_buffer buffer;  // bytes read past the request
  http::request<http::string_body> req;
  std::shared_ptr<void> admission;  // keeps the connection counted against the cap
  std::shared_ptr<ServerCore> core;
  std::string remote_addr;
};

// "127.0.0.1:26657", "[::1]:26657" or a socket path.
std::string EndpointString(const asio::generic::stream_protocol::endpoint& ep);

}  // namespace engine::rpc::jsonrpc::server

#endif  // ENGINE_RPC_JSONRPC_SERVER_BEAST_CONN_H_
