// Test support for proxies: the proxy variables set for one scope, and a
// CONNECT proxy on 127.0.0.1 that records each request line and relays the
// tunnel's bytes both ways.
#ifndef ENGINE_RPC_JSONRPC_CLIENT_PROXY_TEST_UTIL_TEST_H_
#define ENGINE_RPC_JSONRPC_CLIENT_PROXY_TEST_UTIL_TEST_H_

#include <boost/asio.hpp>

#include <sys/socket.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace engine::rpc::jsonrpc::client::testing {

// Sets the proxy variables for one scope and clears them after.
class ProxyEnv {
 public:
  ProxyEnv(const std::string& http_proxy, const char* no_proxy) {
    ::setenv("http_proxy", http_proxy.c_str(), 1);
    // With null the variable is left as it stands, though the destructor still clears it.
    if (no_proxy != nullptr) ::setenv("no_proxy", no_proxy, 1);
  }
  ~ProxyEnv() {
    ::unsetenv("http_proxy");
    ::unsetenv("no_proxy");
  }
  ProxyEnv(const ProxyEnv&) = delete;
  ProxyEnv& operator=(const ProxyEnv&) = delete;
};

// Runs one accepting thread and one thread per connection, which starts a second for the opposite
// direction of its tunnel. `mu_` guards the sockets, threads and request lines they share. The
// listener is open before the constructor returns, so a client may connect at once.
class ConnectProxy {
 public:
  ConnectProxy() {
    namespace asio = boost::asio;
    acc_.open(asio::ip::tcp::v4());
    // Port 0 lets the system pick a free port, which is read back below for url().
    acc_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acc_.listen();
    port_ = acc_.local_endpoint().port();
    accept_ = std::thread([this] { AcceptLoop(); });
  }
  ~ConnectProxy() {
    ::shutdown(acc_.native_handle(), SHUT_RDWR);
    // Joined first, so that no connection thread can be added after the list is swapped out below.
    accept_.join();
    std::vector<std::thread> ts;
    {
      std::lock_guard l(mu_);
      // Wakes threads blocked in a read or write on these sockets, so the joins can finish.
      for (const auto& s : sockets_) ::shutdown(s->native_handle(), SHUT_RDWR);
      // The joins happen outside the lock because Serve takes `mu_` itself and would otherwise
      // wait for the joining thread.
      ts.swap(threads_);
    }
    for (auto& t : ts) t.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Every request line read, in order: "CONNECT host:port HTTP/1.1".
  std::vector<std::string> requests() const {
    std::lock_guard l(mu_);
    return requests_;
  }

 private:
  using Socket = boost::asio::ip::tcp::socket;

  void AcceptLoop() {
    for (;;) {
      auto c = std::make_shared<Socket>(ioc_);
      boost::system::error_code ec;
      acc_.accept(*c, ec);
      if (ec) return;
      // Held over both insertions, so the destructor does not see a thread without its socket.
      std::lock_guard l(mu_);
      sockets_.push_back(c);
      threads_.emplace_back([this, c] { Serve(c); });
    }
  }

  // Copies one direction until either side ends, then ends both.
  static void Relay(Socket& from, Socket& to) {
    char buf[16384];
    boost::system::error_code ec;
    for (;;) {
      const size_t n = from.read_some(boost::asio::buffer(buf), ec);
      if (ec || boost::asio::write(to, boost::asio::buffer(buf, n), ec) != n || ec) break;
    }
    ::shutdown(from.native_handle(), SHUT_RDWR);
    ::shutdown(to.native_handle(), SHUT_RDWR);
  }

  void Serve(const std::shared_ptr<Socket>& c) {
    namespace asio = boost::asio;
    boost::system::error_code ec;
    asio::streambuf buf;
    const size_t n = asio::read_until(*c, buf, "\r\n\r\n", ec);
    if (ec) return;
    // `n` counts up to and including the blank line; the buffer may already hold tunnel bytes
    // after it.
    const std::string head(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + n);
    buf.consume(n);
    const std::string line = head.substr(0, head.find("\r\n"));
    {
      std::lock_guard l(mu_);
      // Recorded before the request is judged, so refused ones appear in requests() too.
      requests_.push_back(line);
    }
    // "CONNECT host:port HTTP/1.1"
    const size_t sp1 = line.find(' ');
    const size_t sp2 = line.rfind(' ');
    // For "CONNECT node:443 HTTP/1.1" the spaces are at 7 and 16, so 8 characters from index 8
    // give "node:443".
    const std::string authority = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const size_t colon = authority.rfind(':');
    auto up = std::make_shared<Socket>(ioc_);
    asio::ip::tcp::resolver resolver(ioc_);
    auto results = resolver.resolve(authority.substr(0, colon), authority.substr(colon + 1), ec);
    if (!ec) asio::connect(*up, results, ec);
    if (line.rfind("CONNECT ", 0) != 0 || ec) {
      asio::write(*c, asio::buffer(std::string("HTTP/1.1 502 Bad Gateway\r\n\r\n")), ec);
      return;
    }
    {
      std::lock_guard l(mu_);
      sockets_.push_back(up);
    }
    asio::write(*c, asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")), ec);
    // Bytes the client sent right behind its header go first, ahead of anything the relay reads.
    if (buf.size() > 0) asio::write(*up, buf.data(), ec);
    // Each relay shuts down both sockets when it ends, so either direction finishing also ends the
    // other and the join returns.
    std::thread back([c, up] { Relay(*up, *c); });
    Relay(*c, *up);
    back.join();
  }

  // Declared before the acceptor and the sockets, which refer to it and must be destroyed earlier.
  // No thread runs it, as the blocking calls used here need none.
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acc_{ioc_};
  std::thread accept_;
  uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Socket>> sockets_;  // shut down at the end
  std::vector<std::thread> threads_;
  std::vector<std::string> requests_;
};

}  // namespace engine::rpc::jsonrpc::client::testing

#endif  // ENGINE_RPC_JSONRPC_CLIENT_PROXY_TEST_UTIL_TEST_H_
