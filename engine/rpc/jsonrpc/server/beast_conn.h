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

#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "engine/libs/log/logger.h"
#include "engine/rpc/jsonrpc/server/http.h"
#include "engine/rpc/jsonrpc/server/http_server.h"

namespace engine::rpc::jsonrpc::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

// One stream type for TCP and Unix sockets alike.
using Stream = beast::basic_stream<asio::generic::stream_protocol, asio::any_io_executor, beast::unlimited_rate_policy>;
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

// What every connection of one Serve call shares.
struct ServerCore {
  asio::any_io_executor io;           // the I/O pool
  std::shared_ptr<asio::thread_pool> routes;  // where handlers and route functions run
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
