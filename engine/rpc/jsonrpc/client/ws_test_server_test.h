// Test support for the websocket client: a websocket server on 127.0.0.1
// that records what it reads and can close with a code, drop the
// connection or refuse dials; and a logger whose lines a test can search.
#ifndef ENGINE_RPC_JSONRPC_CLIENT_WS_TEST_SERVER_TEST_H_
#define ENGINE_RPC_JSONRPC_CLIENT_WS_TEST_SERVER_TEST_H_

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/libs/log/ov_logger.h"
#include "engine/libs/log/writer.h"

namespace engine::rpc::jsonrpc::client::testing {

// Keeps every line written.
class CaptureWriter final : public engine::libs::log::Writer {
 public:
  framework::errors::Error Write(std::string_view data) override {
    std::lock_guard l(mu_);
    text_ += data;
    return {};
  }
  std::string text() const {
    std::lock_guard l(mu_);
    return text_;
  }
  size_t Count(std::string_view what) const {
    const std::string t = text();
    size_t n = 0;
    for (size_t pos = t.find(what); pos != std::string::npos; pos = t.find(what, pos + 1)) ++n;
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

inline std::pair<std::shared_ptr<CaptureWriter>, engine::libs::log::LoggerRef> CaptureLogger() {
  auto w = std::make_shared<CaptureWriter>();
  return {w, engine::libs::log::NewOVLogger(w)};
}

class WSTestServer {
 public:
  WSTestServer() { Listen(0); }
  ~WSTestServer() {
    Refuse();
    std::vector<std::thread> ts;
    {
      std::lock_guard l(mu_);
      stopping_ = true;
      for (auto& end : works_) end();
      ts.swap(threads_);
    }
    for (auto& t : ts) t.join();
  }

  uint16_t port() const { return port_; }
  std::string remote() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

  // Stops listening: dials are refused until Listen again.
  void Refuse() {
    std::thread t;
    {
      std::lock_guard l(mu_);
      // Shutting the listening socket down wakes a blocked accept; closing
      // it alone would not.
      if (acceptor_) ::shutdown(acceptor_->native_handle(), SHUT_RDWR);
      t.swap(acceptThread_);
    }
    if (t.joinable()) t.join();
    std::lock_guard l(mu_);
    acceptor_.reset();
  }
  void Listen() { Listen(port_); }

  // What the server read, in order, over all connections.
  std::vector<std::string> messages() const {
    std::lock_guard l(mu_);
    return messages_;
  }
  std::vector<std::string> authorizations() const {
    std::lock_guard l(mu_);
    return auths_;
  }
  size_t connections() const {
    std::lock_guard l(mu_);
    return conns_.size();
  }
  // The close code the client sent last (0: none yet).
  int closeCode() const {
    std::lock_guard l(mu_);
    return closeCode_;
  }
  // On the newest connection.
  void SendText(const std::string& text) {
    OnConn(Last(), [text](Conn& c) {
      boost::beast::error_code ec;
      c.ws.text(true);
      c.ws.write(boost::asio::buffer(text), ec);
    });
  }
  void CloseWith(uint16_t code) {
    OnConn(Last(), [code](Conn& c) {
      boost::beast::error_code ec;
      (void)ec;
      c.ws.async_close(boost::beast::websocket::close_reason(code), [](boost::beast::error_code) {});
    });
  }
  // Drops the newest connection without a close frame.
  void Drop() { OnConn(Last(), [](Conn& c) { CloseSocket(c); }); }
  // The next `n` connections are a peer that stops answering after the
  // handshake: it reads nothing more (so it answers no ping) and its
  // receive buffer is small, so that a large write stalls.
  void StallConnections(int n) {
    std::lock_guard l(mu_);
    stall_ = n;
  }

 private:
  // Each connection's operations run on its own serving thread.
  struct Conn {
    boost::asio::io_context ioc;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws{ioc};
    boost::beast::flat_buffer buf;
    Conn() { ws.read_message_max(64 << 20); }
  };

  static void CloseSocket(Conn& c) {
    boost::beast::error_code ec;
    c.ws.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    c.ws.next_layer().close(ec);
  }
  template <typename F>
  static void OnConn(const std::shared_ptr<Conn>& c, F f) {
    std::promise<void> done;
    boost::asio::post(c->ioc, [&] {
      f(*c);
      done.set_value();
    });
    done.get_future().wait();
  }
  std::shared_ptr<Conn> Last() {
    std::lock_guard l(mu_);
    return conns_.back();
  }

  void Listen(uint16_t port) {
    namespace asio = boost::asio;
    auto acc = std::make_unique<asio::ip::tcp::acceptor>(acceptIoc_);
    const asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    acc->open(ep.protocol());
    acc->set_option(asio::socket_base::reuse_address(true));
    acc->bind(ep);
    acc->listen();
    port_ = acc->local_endpoint().port();
    std::lock_guard l(mu_);
    acceptor_ = std::move(acc);
    acceptThread_ = std::thread([this, a = acceptor_.get()] { AcceptLoop(a); });
  }

  void AcceptLoop(boost::asio::ip::tcp::acceptor* acc) {
    for (;;) {
      auto c = std::make_shared<Conn>();
      boost::beast::error_code ec;
      acc->accept(c->ws.next_layer(), ec);
      if (ec) return;
      std::lock_guard l(mu_);
      conns_.push_back(c);
      threads_.emplace_back([this, c] { Serve(c); });
    }
  }

  void ReadNext(const std::shared_ptr<Conn>& c) {
    c->buf.clear();
    c->ws.async_read(c->buf, [this, c](boost::beast::error_code ec, size_t) {
      std::lock_guard l(mu_);
      if (ec) {
        if (ec == boost::beast::websocket::error::closed) closeCode_ = c->ws.reason().code;
        CloseSocket(*c);
        return;
      }
      messages_.push_back(boost::beast::buffers_to_string(c->buf.data()));
      ReadNext(c);
    });
  }

  void Serve(const std::shared_ptr<Conn>& c) {
    namespace http = boost::beast::http;
    auto work = boost::asio::make_work_guard(c->ioc);
    boost::beast::flat_buffer buf;
    http::request<http::string_body> req;
    boost::beast::error_code ec;
    http::read(c->ws.next_layer(), buf, req, ec);
    if (!ec) {
      {
        std::lock_guard l(mu_);
        auths_.emplace_back(req[http::field::authorization]);
      }
      c->ws.accept(req, ec);
    }
    bool stall = false;
    {
      std::lock_guard l(mu_);
      if (stall_ > 0) {
        --stall_;
        stall = true;
      }
    }
    if (!ec && stall) {
      c->ws.next_layer().set_option(boost::asio::socket_base::receive_buffer_size(4096), ec);
    } else if (!ec) {
      ReadNext(c);
    }
    {
      std::lock_guard l(mu_);
      if (stopping_) return;
      works_.push_back([c, w = std::make_shared<decltype(work)>(std::move(work))]() mutable {
        boost::asio::post(c->ioc, [c] { CloseSocket(*c); });
        w->reset();
      });
    }
    c->ioc.run();
  }

  boost::asio::io_context acceptIoc_;
  std::vector<std::function<void()>> works_;  // each ends one connection's serving thread
  mutable std::mutex mu_;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  std::thread acceptThread_;
  std::vector<std::shared_ptr<Conn>> conns_;
  std::vector<std::thread> threads_;
  std::vector<std::string> messages_;
  std::vector<std::string> auths_;
  int closeCode_ = 0;
  int stall_ = 0;
  bool stopping_ = false;
  uint16_t port_ = 0;
};

}  // namespace engine::rpc::jsonrpc::client::testing

#endif  // ENGINE_RPC_JSONRPC_CLIENT_WS_TEST_SERVER_TEST_H_
