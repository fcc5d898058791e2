// The inspect server over the stores of a chain that is not running.
#include "engine/inspect/inspect.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <thread>

#include "engine/consensus/state_test_util.h"
#include "engine/rpc/core/core_test_util.h"
#include "engine/rpc/core/server_test_util.h"
#include "framework/core/wait_test.h"

namespace engine::inspect {
namespace {

namespace core = engine::rpc::core;
using core::testing::ChainEnv;
using framework::core::testing::WaitFor;

// What the stores saw of their closing, in order.
struct CloseLog {
  std::mutex mu;
  std::vector<std::string> order;
  // Locked because a store may be closed on another thread than the one that made it; the tests
  // read order directly once Run has returned.
  void Note(const std::string& s) {
    std::lock_guard l(mu);
    order.push_back(s);
  }
};

// Notes its closing instead of passing it on, so the wrapped store stays open for the chain
// environment that also holds it. The log is held by reference and must outlive this object.
class NotingBlockStore final : public core::testing::ForwardingBlockStore {
 public:
  NotingBlockStore(std::shared_ptr<engine::state::BlockStore> inner, CloseLog& log)
      : ForwardingBlockStore(std::move(inner)), log_(log) {}
  framework::errors::Error Close() override {
    log_.Note("block store");
    return {};
  }

 private:
  CloseLog& log_;
};

// Passes the calls through to the wrapped store, except Close, which is noted and reports success
// without reaching it.
class NotingStateStore final : public engine::state::Store {
 public:
  NotingStateStore(std::shared_ptr<engine::state::Store> inner, CloseLog& log) : in_(std::move(inner)), log_(log) {}
  using Error = framework::errors::Error;
  using State = engine::state::State;
  template <typename T>
  using Result = framework::errors::Result<T>;
  Error Bootstrap(const State& s) override { return in_->Bootstrap(s); }
  Error Close() override {
    log_.Note("state store");
    return {};
  }
  Result<int64_t> GetOfflineStateSyncHeight() override { return in_->GetOfflineStateSyncHeight(); }
  Result<State> Load() override { return in_->Load(); }
  Result<engine::types::ConsensusParams> LoadConsensusParams(int64_t h) override { return in_->LoadConsensusParams(h); }
  Result<engine::state::ResponsePtr> LoadFinalizeBlockResponse(int64_t h) override {
    return in_->LoadFinalizeBlockResponse(h);
  }
  Result<State> LoadFromDBOrGenesisDoc(const engine::types::GenesisDoc& d) override {
    return in_->LoadFromDBOrGenesisDoc(d);
  }
  Result<State> LoadFromDBOrGenesisFile(const std::string& p) override { return in_->LoadFromDBOrGenesisFile(p); }
  Result<engine::state::ResponsePtr> LoadLastFinalizeBlockResponse(int64_t h) override {
    return in_->LoadLastFinalizeBlockResponse(h);
  }
  Result<engine::types::ValidatorSetPtr> LoadValidators(int64_t h) override { return in_->LoadValidators(h); }
  Error PruneStates(int64_t f, int64_t t, int64_t e) override { return in_->PruneStates(f, t, e); }
  Error Save(const State& s) override { return in_->Save(s); }
  Error SaveFinalizeBlockResponse(int64_t h, const olvenar::aci::ResponseFinalizeBlock& r) override {
    return in_->SaveFinalizeBlockResponse(h, r);
  }
  Error SetOfflineStateSyncHeight(int64_t h) override { return in_->SetOfflineStateSyncHeight(h); }

 private:
  std::shared_ptr<engine::state::Store> in_;
  CloseLog& log_;
};

// A port nobody listens on now.
uint16_t FreePort() {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port. The acceptor closes when the function returns, which
  // frees the number for the server under test.
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// A chain whose stores can be served by an Inspector with the closings and log lines recorded. The
// wrappers refer to closed, so the tests declare the environment before the inspector, which is
// then destroyed first.
struct InspectEnv : ChainEnv {
  CloseLog closed;
  std::shared_ptr<engine::consensus::testutil::LineLogger> log = engine::consensus::testutil::NewLineLogger();
  std::unique_ptr<Inspector> MakeInspector(engine::config::RPCConfig cfg) {
    return std::make_unique<Inspector>(cfg, std::make_shared<NotingBlockStore>(chain.block_store, closed),
                                       std::make_shared<NotingStateStore>(chain.state_store, closed), txidx, blkidx,
                                       log);
  }
};

// Run is not called here: the constructor alone builds the table, so the routes can be checked
// without opening a port.
TEST(InspectServer, TwelveReadOnlyRoutes) {
  InspectEnv e;
  auto in = e.MakeInspector({});
  std::set<std::string> names;
  for (const auto& [name, rf] : in->Routes()) {
    names.insert(name);
    EXPECT_FALSE(rf->cacheable) << name;
    EXPECT_FALSE(rf->ws) << name;
  }
  // Comparing whole sets catches an extra route as well as a missing one.
  EXPECT_EQ(names, (std::set<std::string>{"blockchain", "consensus_params", "block", "block_by_hash", "block_results",
                                          "commit", "header", "header_by_hash", "validators", "tx", "tx_search",
                                          "block_search"}));
  EXPECT_EQ(in->Routes().at("validators")->argNames, (std::vector<std::string>{"height", "page", "per_page"}));
}

TEST(InspectServer, ServesUntilTheContextEndsThenClosesTheStores) {
  InspectEnv e;
  e.Grow(50);
  engine::config::RPCConfig cfg;
  const uint16_t p1 = FreePort(), p2 = FreePort();
  // The blank entry between the commas and the spaces around the addresses must be dropped,
  // leaving two servers.
  cfg.ListenAddress = fmt::format("tcp://127.0.0.1:{} , ,  tcp://127.0.0.1:{}", p1, p2);
  cfg.TLSCertFile = "cert.pem";  // without a key file: plain HTTP
  auto in = e.MakeInspector(cfg);
  auto [ctx, cancel] = framework::core::WithCancel(framework::core::Background());
  framework::errors::Error ran;
  std::thread run([&, c = ctx] { ran = in->Run(c); });
  // This line is logged just before a server starts to listen, so seeing it twice does not mean
  // that the ports accept connections yet; the client below therefore retries.
  ASSERT_TRUE(WaitFor([&] { return e.log->Count("RPC HTTP server starting") == 2; }));
  EXPECT_EQ(e.log->Count("HTTPS"), 0);

  std::unique_ptr<engine::rpc::jsonrpc::server::testing::HTTPClient> http;
  ASSERT_TRUE(WaitFor([&] {
    try {
      http = std::make_unique<engine::rpc::jsonrpc::server::testing::HTTPClient>(p2);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }));
  // With no height given, the answer is for 51, one above the 50 blocks grown.
  auto v = core::testing::ParseAnswer(http->Get("/validators").body);
  EXPECT_EQ(v.Find("result")->Find("block_height")->text, "51");
  // None of these is among the twelve names, so the JSON-RPC answer is -32601, method not found.
  for (const char* method : {"status", "net_info", "broadcast_tx_sync"}) {
    auto r = core::testing::ParseAnswer(http->Post(core::testing::Call("1", method)).body);
    ASSERT_NE(r.Find("error"), nullptr) << method;
    EXPECT_EQ(r.Find("error")->Find("code")->raw, "-32601") << method;
  }
  http.reset();

  // Ending the context stops both servers, which Run treats as a normal stop and not as an error.
  // ran is written by the other thread, so it is read only after the join.
  cancel();
  run.join();
  EXPECT_FALSE(ran) << ran.Message();
  // The serving layer logs its own line with the error; ours has none.
  int stopped = 0;
  for (const auto& l : e.log->lines) stopped += l == "info|RPC HTTP server stopped" ? 1 : 0;
  EXPECT_EQ(stopped, 2);
  EXPECT_EQ(e.closed.order, (std::vector<std::string>{"state store", "block store"}));
}

// When the address list comes out empty there is no thread to join, so Run goes on to close the
// stores although the background context never ends.
TEST(InspectServer, NoAddressReturnsAtOnce) {
  InspectEnv e;
  engine::config::RPCConfig cfg;
  cfg.ListenAddress = "";
  auto in = e.MakeInspector(cfg);
  EXPECT_FALSE(in->Run(framework::core::Background()));
  EXPECT_EQ(e.closed.order, (std::vector<std::string>{"state store", "block store"}));
}

TEST(InspectServer, AFailingListenerEndsRunWithItsError) {
  InspectEnv e;
  engine::config::RPCConfig cfg;
  // No octet can exceed 255, so the second address cannot be listened on. The background context
  // never ends, so Run returns here only because that failure cancels the group and stops the
  // first server.
  cfg.ListenAddress = fmt::format("tcp://127.0.0.1:{},tcp://256.0.0.1:1", FreePort());
  auto in = e.MakeInspector(cfg);
  EXPECT_TRUE(in->Run(framework::core::Background()));
  EXPECT_EQ(e.closed.order, (std::vector<std::string>{"state store", "block store"}));
}

TEST(InspectServer, WriteTimeoutOutlastsTheCommitTimeout) {
  struct Case {
    std::chrono::seconds commit, want;
  };
  // The write time-out must be strictly longer: 10 seconds gives 10 + 1 = 11, and 9 gives 10.
  for (const Case& c : {Case{std::chrono::seconds(10), std::chrono::seconds(11)},
                        Case{std::chrono::seconds(9), std::chrono::seconds(10)}}) {
    engine::config::RPCConfig cfg;
    cfg.TimeoutBroadcastTxCommit = c.commit;
    cfg.MaxBodyBytes = 1234;
    cfg.MaxHeaderBytes = 4321;
    auto sc = rpc::ServerConfig(cfg);
    EXPECT_EQ(sc.WriteTimeout, c.want);
    EXPECT_EQ(sc.MaxBodyBytes, 1234);
    EXPECT_EQ(sc.MaxHeaderBytes, 4321);
    EXPECT_EQ(sc.MaxRequestBatchSize, 10);
  }
}

}  // namespace
}  // namespace engine::inspect
