// The typed client against the node's real route table over a test chain
// on 127.0.0.1, with every request's method and parameters recorded.
#ifndef ENGINE_RPC_CLIENT_HTTP_HTTP_TEST_UTIL_TEST_H_
#define ENGINE_RPC_CLIENT_HTTP_HTTP_TEST_UTIL_TEST_H_

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/rpc/client/http/http.h"
#include "engine/rpc/core/core_test_util.h"
#include "engine/rpc/core/server_test_util.h"

namespace engine::rpc::client::http::testing {

namespace srv = engine::rpc::jsonrpc::server;

struct Seen {
  std::string method;
  std::string params;
};

struct TypedEnv : engine::rpc::core::testing::ChainEnv {
  std::mutex mu;
  std::vector<Seen> seen;  // guarded by mu
  std::unique_ptr<engine::rpc::core::testing::TestRPCServer> rpc;
  std::unique_ptr<HTTP> client;

  explicit TypedEnv(const std::string& userinfo = "") {
    env->P2PPeers = std::make_shared<engine::rpc::core::testing::RecordingSwitch>();
    env->P2PTransport = std::make_shared<engine::rpc::core::testing::FixedTransport>();
    env->ConsensusState = std::make_shared<engine::rpc::core::testing::FixedConsensus>();
    rpc = std::make_unique<engine::rpc::core::testing::TestRPCServer>(env, [this](srv::Handler next) {
      return [this, next](srv::ResponseWriter& w, srv::Request& r) {
        if (r.method == "POST") Record(r.body);
        next(w, r);
      };
    });
    auto c = HTTP::New(remote(userinfo), "/websocket");
    EXPECT_TRUE(c.has_value()) << c.error().Message();
    client = std::move(*c);
  }
  ~TypedEnv() {
    client.reset();
    rpc.reset();
  }
  std::string remote(const std::string& userinfo = "") const {
    return "http://" + userinfo + "127.0.0.1:" + std::to_string(rpc->port());
  }
  void Record(const std::string& body) {
    std::vector<engine::rpc::jsonrpc::types::RPCRequest> reqs;
    if (auto one = engine::rpc::jsonrpc::types::ParseRPCRequest(body)) {
      reqs.push_back(*one);
    } else if (auto many = engine::rpc::jsonrpc::types::ParseRPCRequests(body)) {
      reqs = *many;
    }
    std::lock_guard l(mu);
    for (const auto& q : reqs) seen.push_back({q.Method, q.Params});
  }
  std::vector<Seen> Recorded() {
    std::lock_guard l(mu);
    return seen;
  }
};

}  // namespace engine::rpc::client::http::testing

#endif  // ENGINE_RPC_CLIENT_HTTP_HTTP_TEST_UTIL_TEST_H_
