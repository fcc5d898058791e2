// The node's RPC handler in small, for tests on 127.0.0.1: the route table
// at "/" and per method, and the websocket endpoint whose disconnects end
// the client's subscriptions.
#ifndef ENGINE_RPC_CORE_SERVER_TEST_UTIL_H_
#define ENGINE_RPC_CORE_SERVER_TEST_UTIL_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/rpc/core/routes.h"
#include "engine/rpc/jsonrpc/server/http_json_handler.h"
#include "engine/rpc/jsonrpc/server/test_server_test.h"
#include "engine/rpc/jsonrpc/server/ws_handler.h"
#include "framework/core/json.h"
#include "framework/core/json_value.h"

namespace engine::rpc::core::testing {

struct TestRPCServer {
  RoutesMap routes;
  engine::rpc::jsonrpc::server::ServeMux mux;
  std::unique_ptr<engine::rpc::jsonrpc::server::WebsocketManager> wm;
  std::unique_ptr<engine::rpc::jsonrpc::server::testing::TestServer> server;

  // `wrap`, when given, sees every request before the route table does.
  using Wrap = std::function<engine::rpc::jsonrpc::server::Handler(engine::rpc::jsonrpc::server::Handler)>;
  explicit TestRPCServer(const std::shared_ptr<Environment>& env, const Wrap& wrap = nullptr) {
    namespace srv = engine::rpc::jsonrpc::server;
    routes = GetRoutes(env);
    wm = std::make_unique<srv::WebsocketManager>(
        routes, std::vector<srv::WSConnOption>{srv::OnDisconnect(env->DisconnectHook())});
    mux.Handle("/websocket", wm->AsHandler());
    srv::RegisterRPCFuncs(mux, routes, engine::libs::log::NewNopLogger());
    server = std::make_unique<srv::testing::TestServer>(wrap ? wrap(mux.AsHandler()) : mux.AsHandler());
  }
  ~TestRPCServer() { server->Stop(); }
  uint16_t port() const { return server->port(); }
  std::unique_ptr<engine::rpc::jsonrpc::server::testing::WSClient> Dial() {
    return engine::rpc::jsonrpc::server::testing::WSClient::Dial(port());
  }
};

inline std::string Call(const std::string& id, const std::string& method, const std::string& params = "{}") {
  return R"({"jsonrpc":"2.0","id":")" + id + R"(","method":")" + method + R"(","params":)" + params + "}";
}

inline std::string QueryParams(const std::string& query) {
  return R"({"query":)" + framework::core::QuoteJSONString(query) + "}";
}

inline framework::core::JSONValue ParseAnswer(const std::string& text) {
  auto v = framework::core::ParseJSON(text);
  return v ? *v : framework::core::JSONValue{};
}

// The error data of an answer, or "" for a success.
inline std::string ErrorData(const framework::core::JSONValue& v) {
  const auto* err = v.Find("error");
  if (err == nullptr) return "";
  const auto* data = err->Find("data");
  return data ? data->text : "<no data>";
}

}  // namespace engine::rpc::core::testing

#endif  // ENGINE_RPC_CORE_SERVER_TEST_UTIL_H_
