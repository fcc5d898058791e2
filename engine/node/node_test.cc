/*
 * Builds whole nodes over throwaway home directories and checks which sync path they choose, what
 * a failed construction or start leaves behind, and in what order a stop closes things. A test
 * adjusts the configuration or genesis of a TestHome, calls Build, and then starts and stops the
 * node where the case needs it. Results are read from the node's accessors, from the lines kept by
 * the home's recording logger and from real connects to loopback ports. Settings have to be in
 * place before Build, and the home is declared before its node, so the node's handle goes first
 * and the directory is removed afterwards.
 */
#include "engine/node/node.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "engine/aci/testapp/testapp.h"
#include "engine/db/db.h"
#include "engine/node/node_parts_test_util.h"
#include "engine/privval/file.h"
#include "engine/rpc/client/http/http.h"
#include "engine/rpc/jsonrpc/server/http_server.h"
#include "engine/types/time/time.h"
#include "framework/core/wait_test.h"

namespace engine::node {
namespace {

using framework::core::testing::WaitFor;
using testing::RecordingLogger;

// A home in a temporary directory: signer, node key, a genesis of this
// signer (and `others` further validators of the same power), the test
// application, every listener on 127.0.0.1 with a port of the system's
// choosing.
struct TestHome {
  std::string dir;
  engine::config::Config cfg = engine::config::DefaultConfig();
  std::shared_ptr<engine::privval::FilePV> pv;
  std::shared_ptr<const engine::p2p::NodeKey> key;
  engine::types::GenesisDoc genesis;
  std::shared_ptr<engine::aci::testapp::Application> app;
  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  // Counts runs of the genesis provider, so a test can tell a document asked for again from one
  // read back from the database.
  std::atomic<int> genesisCalls{0};

  explicit TestHome(int others = 0) {
    // Together with the process id this keeps homes apart, both within one process and between
    // test processes running side by side: the second home of process 4242 is node-test-4242-2.
    static std::atomic<int> seq{0};
    dir = (std::filesystem::temp_directory_path() / fmt::format("node-test-{}-{}", ::getpid(), ++seq)).string();
    // Process ids come round again, so a directory of the same name may be left from an earlier
    // run; its databases would otherwise be opened as this node's past.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/config");
    std::filesystem::create_directories(dir + "/data");
    cfg.SetRoot(dir);
    cfg.Base.Moniker = "test";
    cfg.RPC.ListenAddress = "tcp://127.0.0.1:0";
    cfg.P2P.ListenAddress = "tcp://127.0.0.1:0";
    cfg.P2P.AllowDuplicateIP = true;
    cfg.P2P.AddrBookStrict = false;
    cfg.P2P.PexReactor = false;
    // A short pause between heights, so that waiting for a few blocks takes little time.
    cfg.Consensus.TimeoutCommit = std::chrono::milliseconds(10);
    pv = std::make_shared<engine::privval::FilePV>(
        engine::privval::GenFilePV(cfg.Base.PrivValidatorKeyFile(), cfg.Base.PrivValidatorStateFile()));
    key = engine::p2p::LoadOrGenNodeKey(cfg.Base.NodeKeyFile()).value();
    genesis.ChainID = "node-test";
    genesis.GenesisTime = engine::types::time::Now();
    genesis.Validators.push_back({pv->Key.Address, pv->Key.PubKey, 10, "us"});
    // All validators have power 10. Alone, the home's signer holds 10 of 10 and can commit blocks
    // by itself; with three others it holds 10 of 40, short of the more than two thirds that a
    // commit takes.
    for (int i = 0; i < others; ++i) {
      auto other = engine::privval::GenFilePV(fmt::format("{}/other{}.json", dir, i), fmt::format("{}/other{}_state.json", dir, i));
      genesis.Validators.push_back({other.Key.Address, other.Key.PubKey, 10, fmt::format("other{}", i)});
    }
    // An Error converts to true when it is set, so EXPECT_FALSE asserts success. Start and Stop
    // are checked in the same way further down.
    EXPECT_FALSE(genesis.ValidateAndComplete());
  }
  ~TestHome() {
    // Gives up the home's hold on the application, and so on its database, before the files are
    // deleted.
    app.reset();
    std::filesystem::remove_all(dir);
  }

  Result<std::shared_ptr<Node>> Build(std::vector<Option> options = {}) {
    // Build may be called again on the same home. The earlier application has to let go of the
    // "application" database first, or opening it again would meet goleveldb's lock.
    app.reset();
    auto appDB = engine::db::NewDB("application", "goleveldb", dir + "/data");
    if (!appDB) return framework::errors::Fail(appDB.error());
    app = std::make_shared<engine::aci::testapp::Application>(std::shared_ptr<engine::db::DB>(std::move(*appDB)));
    return NewNodeWithContext(
        framework::core::Background(), cfg, pv, key, engine::proxy::NewLocalClientCreator(app),
        [this]() -> Result<engine::types::GenesisDoc> {
          ++genesisCalls;
          return genesis;
        },
        engine::config::DefaultDBProvider, DefaultMetricsProvider(cfg.Instrumentation), log, std::move(options));
  }
};

// Whether something accepts connections on 127.0.0.1:port.
bool Listening(const std::string& hostPort) {
  const auto colon = hostPort.rfind(':');
  const int port = std::stoi(hostPort.substr(colon + 1));
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A sole validator has nobody to sync from, so the first case asks for state sync and still
// expects neither state sync nor a waiting consensus reactor. With three others, state sync or
// block sync makes consensus wait, while adaptive sync lets it run beside block sync.
TEST(NodeAssembly, HowTheNodeCatchesUpFollowsItsStateAndSettings) {
  struct Case {
    std::string name;
    int others;
    bool stateSyncOn;
    bool adaptive;
    bool wantStateSync, wantConsensusWaits;
    std::string wantLine;
  } cases[] = {
      {"only validator", 0, true, false, false, false, ""},
      {"state sync on a fresh node of several", 3, true, false, true, true, ""},
      {"block sync of several", 3, false, false, false, true, ""},
      {"adaptive sync", 3, false, true, false, false, "Adaptive sync (blocksync + consensus) is enabled!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHome home(c.others);
    home.cfg.StateSync.Enable = c.stateSyncOn;
    // These are filled in for every case, also with state sync off, so that the rows differ in
    // nothing but the flags and the number of validators.
    home.cfg.StateSync.RPCServers = {"tcp://127.0.0.1:1", "tcp://127.0.0.1:2"};
    home.cfg.StateSync.TrustHeight = 1;
    home.cfg.StateSync.TrustHash = std::string(64, 'A');
    home.cfg.BlockSync.AdaptiveSync = c.adaptive;
    auto node = home.Build();
    ASSERT_TRUE(node) << node.error().Message();
    EXPECT_EQ((*node)->StateSyncEnabled(), c.wantStateSync);
    EXPECT_EQ((*node)->ConsensusReactor()->WaitSync(), c.wantConsensusWaits);
    // The handshake runs unless state sync was chosen.
    EXPECT_EQ(home.log->Count({"ACI Handshake App Info"}), c.wantStateSync ? 0 : 1);
    if (!c.wantLine.empty()) {
      EXPECT_EQ(home.log->Count({c.wantLine}), 1);
    }
  }
}

TEST(NodeAssembly, LibP2PTurnsPeerExchangeOffAndOptionsSeeTheWholeNode) {
  TestHome home;
  home.cfg.P2P.PexReactor = true;
  home.cfg.P2P.LibP2P.Enabled = true;
  std::vector<std::string> seen;
  // Each option records what it finds on the node. The result shows two things at once: options
  // run in the order given, and node info and switch exist by then.
  auto node = home.Build({[&](Node& n) { seen.push_back(n.NodeInfo() ? "first" : "no info"); },
                          [&](Node& n) { seen.push_back(n.Switch() ? "second" : "no switch"); }});
  ASSERT_TRUE(node) << node.error().Message();
  // The test set this to true on its own configuration, so assembly writes to the caller's object
  // and not to a private copy.
  EXPECT_FALSE(home.cfg.P2P.PexReactor);
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
  auto info = std::dynamic_pointer_cast<const engine::p2p::DefaultNodeInfo>((*node)->NodeInfo());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Channels.Bytes(), std::string("\x40\x20\x21\x22\x23\x30\x38\x60\x61", 9));
}

// The block-sync step is handed the block store, so databases are already open when version "v1"
// is refused. The second Build succeeds only if the failure released them.
TEST(NodeAssembly, AFailedConstructionLeavesTheDatabasesFree) {
  TestHome home;
  home.cfg.BlockSync.Version = "v1";
  auto failed = home.Build();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().Message().find("could not create blocksync reactor"), std::string::npos);
  // A retry opens the same databases (goleveldb locks them while open).
  home.cfg.BlockSync.Version = "v0";
  auto node = home.Build();
  ASSERT_TRUE(node) << node.error().Message();
  // The genesis document was stored by the first attempt and not asked for again.
  EXPECT_EQ(home.genesisCalls.load(), 1);
}

TEST(NodeStartStop, StartServesAndStopClosesInOrder) {
  TestHome home;
  // Two addresses with port 0 get two different ports, which only RPCAddresses can tell after the
  // start.
  home.cfg.RPC.ListenAddress = "tcp://127.0.0.1:0, tcp://127.0.0.1:0";
  auto node = home.Build();
  ASSERT_TRUE(node) << node.error().Message();
  ASSERT_FALSE((*node)->Start());
  EXPECT_TRUE((*node)->IsListening());
  const auto addrs = (*node)->RPCAddresses();
  ASSERT_EQ(addrs.size(), 2u);
  for (const auto& a : addrs) EXPECT_TRUE(Listening(a)) << a;
  // The only validator commits without peers; reaching height 2 shows that consensus goes on past
  // its first block.
  ASSERT_TRUE(WaitFor([&] { return (*node)->BlockStore()->Height() >= 2; }));
  EXPECT_EQ((*node)->Listeners(), std::vector<std::string>{"Listener(@)"});
  ASSERT_FALSE((*node)->Stop());
  EXPECT_FALSE((*node)->IsListening());
  for (const auto& a : addrs) EXPECT_FALSE(Listening(a)) << a;
  // The databases close last.
  const auto lines = home.log->Lines();
  // Index of the first line containing the text, or -1 if there is none.
  auto at = [&](std::string_view needle) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(needle) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  };
  const int stopping = at("Stopping Node"), rpc = at("Closing rpc listener"), blocks = at("Closing blockstore"),
            state = at("Closing statestore"), evidence = at("Closing evidencestore");
  // Only the first index is compared with 0. The strict chain covers the others: a missing line
  // gives -1, which cannot be greater than the index before it.
  EXPECT_TRUE(stopping >= 0 && stopping < rpc && rpc < blocks && blocks < state && state < evidence)
      << stopping << " " << rpc << " " << blocks << " " << state << " " << evidence;
}

// A port nothing listens on (the system's choice, given back at once).
std::string FreeAddr() {
  auto l = engine::rpc::jsonrpc::server::Listen("tcp://127.0.0.1:0", 0);
  const std::string addr = l.value()->Addr();
  (void)l.value()->Close();
  return addr;
}

TEST(NodeStartStop, AFailedStartUndoesWhatItStarted) {
  struct Case {
    std::string name;
    std::function<void(engine::config::Config&)> set;
    std::string want;
  } cases[] = {
      // The switch and RPC were started by then.
      {"peer-to-peer address taken", [](auto& c) { c.P2P.ListenAddress = c.RPC.ListenAddress; }, "in use"},
      {"second RPC address", [](auto& c) { c.RPC.ListenAddress += ", tcp://256.0.0.1:1"; }, "256.0.0.1"},
      {"profiling address taken later by RPC",
       [](auto& c) { c.RPC.PprofListenAddress = c.RPC.ListenAddress.substr(6); }, "in use"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHome home;
    // A port known beforehand, because the test has to probe it after the start has failed.
    const std::string rpc = FreeAddr();
    home.cfg.RPC.ListenAddress = "tcp://" + rpc;
    c.set(home.cfg);
    auto node = home.Build();
    // Construction accepts all three configurations; the conflict shows only when Start opens the
    // listeners.
    ASSERT_TRUE(node) << node.error().Message();
    Error err = (*node)->Start();
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find(c.want), std::string::npos) << err.Message();
    EXPECT_FALSE((*node)->IsListening());
    // Refused connections here mean that whichever service had opened the port has closed it
    // again.
    EXPECT_FALSE(Listening(rpc));
  }
}

TEST(NodeStartStop, ABusyMetricsAddressIsOnlyLogged) {
  // Held until the end of the test, so the port stays taken while the node starts.
  auto busy = engine::rpc::jsonrpc::server::Listen("tcp://127.0.0.1:0", 0);
  ASSERT_TRUE(busy) << busy.error().Message();
  TestHome home;
  home.cfg.Instrumentation.Prometheus = true;
  home.cfg.Instrumentation.PrometheusListenAddr = (*busy)->Addr();
  auto node = home.Build();
  ASSERT_TRUE(node) << node.error().Message();
  ASSERT_FALSE((*node)->Start());
  // Polled, so the test does not depend on the line being logged before Start returns.
  EXPECT_TRUE(WaitFor([&] { return home.log->Count({"Prometheus HTTP server ListenAndServe"}) == 1; }));
  EXPECT_TRUE((*node)->IsListening());
  ASSERT_FALSE((*node)->Stop());
}

TEST(NodeStartStop, AGenesisTimeAheadDelaysTheStart) {
  TestHome home;
  const auto now = engine::types::time::Now();
  // One and a half seconds ahead. With now at 0.7 s into a second the nanosecond argument is
  // 1,200,000,000, so this relies on Time::Unix carrying the excess into the seconds.
  home.genesis.GenesisTime = framework::core::Time::Unix(now.UnixSeconds() + 1, now.Nanosecond() + 500'000'000);
  auto node = home.Build();
  ASSERT_TRUE(node) << node.error().Message();
  std::atomic<bool> started{false};
  // Start blocks until the genesis time, so it runs on its own thread while this one watches the
  // log and the listening flag.
  std::thread t([&] {
    EXPECT_FALSE((*node)->Start());
    started = true;
  });
  ASSERT_TRUE(WaitFor([&] { return home.log->Count({"Genesis time is in the future. Sleeping until then..."}) == 1; }));
  EXPECT_FALSE((*node)->IsListening());
  t.join();
  EXPECT_TRUE(started.load());
  EXPECT_GE(engine::types::time::Now(), home.genesis.GenesisTime);
  EXPECT_TRUE((*node)->IsListening());
  ASSERT_FALSE((*node)->Stop());
}

// Clients calling while the node runs, then a stop with calls still coming
// (for ThreadSanitizer).
TEST(NodeStartStop, SixteenRPCClientsThenStop) {
  TestHome home;
  auto node = home.Build();
  ASSERT_TRUE(node) << node.error().Message();
  ASSERT_FALSE((*node)->Start());
  const std::string remote = "tcp://" + (*node)->RPCAddresses().at(0);
  std::atomic<int> answered{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < 16; ++i) {
    clients.emplace_back([&] {
      auto c = engine::rpc::client::http::HTTP::New(remote, "/websocket");
      // A client that cannot be made ends its thread; the others then have to reach the count
      // below.
      if (!c) return;
      while (!stop.load()) {
        if ((*c)->Status(framework::core::Background())) {
          ++answered;
        } else {
          // Once the node has stopped each call fails, and the pause keeps the loop from spinning
          // until the flag is set.
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
    });
  }
  // 160 answers are ten per client on average, so the load is well under way before the stop.
  EXPECT_TRUE(WaitFor([&] { return answered.load() >= 160; }));
  // The flag is set only after Stop has returned, so requests keep arriving while the server
  // closes.
  ASSERT_FALSE((*node)->Stop());
  stop = true;
  for (auto& t : clients) t.join();
  EXPECT_FALSE((*node)->IsListening());
}

}  // namespace
}  // namespace engine::node
