// JSON-RPC bodies from any HTTP client reach the whole route table: any body
// against a chain of 20 blocks in memdb stores gets an answer, never an
// abort. The input is the POST body itself (one request or a batch).
#include <cstdint>
#include <memory>
#include <string>

#include "engine/rpc/core/core_test_util.h"
#include "engine/rpc/core/routes.h"
#include "engine/rpc/jsonrpc/server/http.h"
#include "engine/rpc/jsonrpc/server/http_json_handler.h"
#include "fuzz/fuzz_check.h"

namespace {

namespace core = engine::rpc::core;
namespace srv = engine::rpc::jsonrpc::server;

using core::testing::NoPeers;

// A switch that refuses to dial: nothing leaves the process.
class RefusingSwitch final : public core::peers {
 public:
  framework::errors::Error AddPersistentPeers(const std::vector<std::string>&) override { return {}; }
  framework::errors::Error AddPrivatePeerIDs(const std::vector<std::string>&) override { return {}; }
  framework::errors::Error AddUnconditionalPeerIDs(const std::vector<std::string>&) override { return {}; }
  framework::errors::Error DialPeersAsync(const std::vector<std::string>&) override {
    return framework::errors::New("dialing is off");
  }
  const engine::p2p::IPeerSet& Peers() const override { return none_; }

 private:
  NoPeers none_;
};

class Transport final : public core::transport {
 public:
  bool IsListening() const override { return true; }
  std::vector<std::string> Listeners() const override { return {"Listener(@127.0.0.1:26656)"}; }
  std::shared_ptr<const engine::p2p::NodeInfo> NodeInfo() const override {
    return std::make_shared<engine::p2p::DefaultNodeInfo>();
  }
};

class RoundState final : public core::Consensus {
 public:
  framework::errors::Result<std::string> GetRoundStateJSON() const override { return std::string("{}"); }
  framework::errors::Result<std::string> GetRoundStateSimpleJSON() const override { return std::string("{}"); }
};

struct Fixture {
  core::testing::ChainEnv chain;
  core::RoutesMap routes;
  srv::ServeMux mux;
  Fixture() {
    chain.Grow(20, 2);
    auto& env = *chain.env;
    env.P2PPeers = std::make_shared<RefusingSwitch>();
    env.P2PTransport = std::make_shared<Transport>();
    env.ConsensusState = std::make_shared<RoundState>();
    // A commit broadcast waits this long for a block that never comes.
    env.Config.TimeoutBroadcastTxCommit = std::chrono::milliseconds(1);
    routes = core::GetRoutes(chain.env);
    core::AddUnsafeRoutes(chain.env, routes);
    srv::RegisterRPCFuncs(mux, routes, engine::libs::log::NewNopLogger());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture* f = new Fixture();
  srv::Request r;
  r.method = "POST";
  r.SetTarget("/");
  r.headers = {{"Content-Type", "application/json"}};
  r.body.assign(reinterpret_cast<const char*>(data), size);
  r.remote_addr = "127.0.0.1:4242";
  r.ctx = framework::core::Background();
  srv::BufferedResponseWriter w;
  f->mux.ServeHTTP(w, r);
  FUZZ_CHECK(w.status() == 200 || w.status() == 400 || w.status() == 404 || w.status() == 500);
  return 0;
}
