// A node stand-in for the client tests: an HTTP server on 127.0.0.1 that
// records every request and answers what the test tells it.
#ifndef ENGINE_RPC_JSONRPC_CLIENT_CANNED_SERVER_TEST_H_
#define ENGINE_RPC_JSONRPC_CLIENT_CANNED_SERVER_TEST_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/rpc/jsonrpc/server/test_server_test.h"

namespace engine::rpc::jsonrpc::client::testing {

// Holds copies of the request's fields, so a test can read them after the request has been served.
struct Recorded {
  std::string method;
  std::string target;
  std::string body;
  std::string authorization;
  std::string host;
  std::string content_type;
};

class CannedServer {
 public:
  using Answer = std::function<std::pair<int, std::string>(const Recorded&)>;
  // Port 0 lets the system choose a free port. The listener is opened here and not in the thread,
  // so port() is valid once the constructor returns.
  explicit CannedServer(Answer answer, const std::string& listen = "tcp://127.0.0.1:0") : answer_(std::move(answer)) {
    auto l = server::Listen(listen, 0);
    EXPECT_TRUE(l.has_value());
    listener_ = *l;
    const std::string addr = listener_->Addr();
    if (listen.starts_with("tcp://")) port_ = static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
    server::Handler h = [this](server::ResponseWriter& w, server::Request& r) {
      Recorded rec{r.method,
                   r.target,
                   r.body,
                   std::string(r.Header("Authorization")),
                   std::string(r.Header("Host")),
                   std::string(r.Header("Content-Type"))};
      std::pair<int, std::string> a;
      {
        // The lock is held while answer_ runs, so an Answer must not call seen() or SetAnswer() on
        // its own server, and one that blocks holds those calls up too.
        std::lock_guard l(mu_);
        seen_.push_back(rec);
        a = answer_(rec);
      }
      w.SetHeader("Content-Type", "application/json");
      w.WriteHeader(a.first);
      (void)w.Write(a.second);
    };
    thread_ = std::thread([this, h] { (void)server::Serve(listener_, h, nullptr, server::DefaultConfig()); });
  }
  ~CannedServer() {
    (void)listener_->Close();
    // The thread uses this object's members, so it must end before they are destroyed; closing the
    // listener first is what lets Serve return.
    thread_.join();
  }
  uint16_t port() const { return port_; }
  std::string remote() const { return "tcp://127.0.0.1:" + std::to_string(port()); }
  std::vector<Recorded> seen() const {
    std::lock_guard l(mu_);
    return seen_;
  }
  void SetAnswer(Answer a) {
    std::lock_guard l(mu_);
    answer_ = std::move(a);
  }

 private:
  mutable std::mutex mu_;
  Answer answer_;
  std::vector<Recorded> seen_;
  server::ListenerRef listener_;
  uint16_t port_ = 0;
  std::thread thread_;
};

// Ignores the request, so the body must already contain the identifier the client will send.
inline CannedServer::Answer Always(int status, std::string body) {
  return [status, body](const Recorded&) { return std::pair{status, body}; };
}

}  // namespace engine::rpc::jsonrpc::client::testing

#endif  // ENGINE_RPC_JSONRPC_CLIENT_CANNED_SERVER_TEST_H_
