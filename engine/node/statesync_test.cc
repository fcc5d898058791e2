// State sync start and the offline bootstrap, against a chain served over
// real HTTP on two 127.0.0.1 ports.
#include "engine/node/statesync.h"

#include <future>
#include <unistd.h>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/blocksync/reactor.h"
#include "engine/db/memdb.h"
#include "engine/light/chain_test_util.h"
#include "engine/light/node_test_util.h"
#include "engine/mempool/nop_mempool.h"
#include "engine/node/crash_db_test.h"
#include "engine/node/node.h"
#include "engine/privval/file.h"
#include "engine/aci/types/application.h"
#include "engine/statesync/fixtures_test.h"
#include "engine/statesync/metrics.h"
#include "engine/statesync/syncer.h"
#include "framework/core/wait_test.h"
#include "framework/core/bytes.h"

namespace engine::node {
namespace {

namespace fe = framework::errors;
namespace fc = framework::core;
using engine::light::chaintest::LinesLogger;

constexpr int64_t kServedHeights = 8;
constexpr uint64_t kSyncHeight = 5;

// A chain of kServedHeights blocks behind two RPC servers of one node.
struct Served {
  light::nodetest::Node node{kServedHeights};
  rpc::core::testing::TestRPCServer second{node.env.env};

  std::vector<std::string> Addresses() const {
    return {node.Address(), "127.0.0.1:" + std::to_string(second.port())};
  }
};

// A stopped node's home: its databases survive each "restart"; all of them
// share one write budget.
struct Home {
  std::map<std::string, std::shared_ptr<db::DB>> dbs;
  std::shared_ptr<testing::WriteBudget> budget = std::make_shared<testing::WriteBudget>();
  config::Config cfg = config::DefaultConfig();
  int opened = 0;

  explicit Home(Served& served) {
    cfg.StateSync.RPCServers = served.Addresses();
    cfg.StateSync.TrustHeight = 1;
    cfg.StateSync.TrustHash = fc::HexUpper(served.node.HashAt(1));
    // The served chain was signed at fixed times years ago.
    cfg.StateSync.TrustPeriod = std::chrono::hours(24 * 365 * 100);
  }
  config::DBProvider Provider() {
    return [this](const config::DBContext& ctx) -> Result<std::unique_ptr<db::DB>> {
      ++opened;
      auto& source = dbs[ctx.ID];
      if (!source) source = db::NewMemDB();
      return std::unique_ptr<db::DB>(std::make_unique<testing::CrashDB>(source, budget));
    };
  }
  std::shared_ptr<state::Store> StateStore() { return state::NewStore(Source("state"), {}); }
  std::shared_ptr<store::BlockStore> BlockStore() { return store::NewBlockStore(Source("blockstore")); }
  std::shared_ptr<db::DB> Source(const std::string& id) {
    auto& source = dbs[id];
    if (!source) source = db::NewMemDB();
    return source;
  }
};

// The HTTP light clients, counting how often they are built.
struct CountingFactory {
  int built = 0;
  statesync::LightClientFactory Fn() {
    return [this](auto&&... args) {
      ++built;
      return httpLightClientFactory()(args...);
    };
  }
};

class NodeStateSync : public ::testing::Test {
 protected:
  Served served;
  types::GenesisDoc Genesis() const { return served.node.env.chain.genesis; }
  GenesisDocProvider GenProvider() const {
    return [g = Genesis()]() -> Result<types::GenesisDoc> { return g; };
  }
  Error Bootstrap(Home& home, std::optional<std::string> appHash = std::nullopt,
                  std::shared_ptr<LinesLogger> log = LinesLogger::Make(), CountingFactory* factory = nullptr) {
    auto provider = home.Provider();
    CountingFactory local;
    return BootstrapStateWithGenProvider(nullptr, &home.cfg, &provider, GenProvider(), kSyncHeight, appHash,
                                         (factory ? factory : &local)->Fn(), log);
  }
  // The app hash after block kSyncHeight: in the header of the next one.
  std::string ServedAppHash() const {
    return served.node.env.chain.block_store->LoadBlockMeta(kSyncHeight + 1)->Header.AppHash.Bytes();
  }
};

// What block sync needs to start over an empty block store: the state at
// the offline height and the seen commit of that height.
void ExpectBootstrapped(Home& home, const std::string& blockHash) {
  auto st = home.StateStore()->Load();
  ASSERT_TRUE(st);
  ASSERT_FALSE(st->IsEmpty());
  EXPECT_EQ(st->LastBlockHeight, static_cast<int64_t>(kSyncHeight));
  auto offline = home.StateStore()->GetOfflineStateSyncHeight();
  ASSERT_TRUE(offline) << offline.error().Message();
  EXPECT_EQ(*offline, st->LastBlockHeight);
  auto bs = home.BlockStore();
  EXPECT_EQ(bs->Height(), 0);
  auto seen = bs->LoadSeenCommit(kSyncHeight);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->BlockID.Hash.Bytes(), blockHash);
}

TEST_F(NodeStateSync, BootstrapFromTwoRPCAddressesOfARunningNode) {
  Home home(served);
  auto log = LinesLogger::Make();
  CountingFactory factory;
  Error err = Bootstrap(home, std::nullopt, log, &factory);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(factory.built, 1);
  ExpectBootstrapped(home, served.node.HashAt(kSyncHeight));
  EXPECT_EQ(home.StateStore()->Load()->AppHash, ServedAppHash());
  // No hash given: stored unchecked, with the warning.
  EXPECT_EQ(log->Count("info|warning: cannot verify appHash. Verification will happen when node boots up!"), 1);
  auto genesis = loadGenesisDoc(*home.Source("state"));
  ASSERT_TRUE(genesis);
  EXPECT_EQ(*genesis, Genesis());

  // A second run on the same home.
  Error again = Bootstrap(home);
  EXPECT_EQ(again.Message(), "state not empty, trying to initialize non empty state");
}

TEST_F(NodeStateSync, BootstrapRefusals) {
  struct Case {
    const char* name;
    std::function<void(Home&)> prepare;
    std::optional<std::string> appHash;
    std::string err;
    bool network;  // whether a light client was built
  } cases[] = {
      {"block store holds blocks",
       [&](Home& h) {
         // The served node's blocks copied over.
         auto src = served.node.env.chain.block_db;
         auto it = src->Iterator(std::nullopt, std::nullopt);
         for (; (*it)->Valid(); (*it)->Next()) ASSERT_FALSE(h.Source("blockstore")->Set((*it)->Key(), (*it)->Value()));
       },
       std::nullopt, "blockstore not empty, trying to initialize non empty state", false},
      {"app hash differs", nullptr, std::string("\x01\x02", 2),
       "the app hash returned by the light client does not match the provided appHash, expected " +
           fc::HexUpper(ServedAppHash()) + ", got 0102",
       true},
      {"one RPC server", [](Home& h) { h.cfg.StateSync.RPCServers.pop_back(); }, std::nullopt,
       "failed to set up light client state provider: at least 2 RPC servers are required, got 1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home(served);
    if (c.prepare) c.prepare(home);
    CountingFactory factory;
    Error err = Bootstrap(home, c.appHash, LinesLogger::Make(), &factory);
    EXPECT_EQ(err.Message(), c.err);
    EXPECT_EQ(factory.built > 0, c.network);
    EXPECT_TRUE(home.StateStore()->Load()->IsEmpty());
  }
  // The given hash, when right, is accepted.
  Home home(served);
  auto log = LinesLogger::Make();
  ASSERT_FALSE(Bootstrap(home, ServedAppHash(), log));
  EXPECT_EQ(log->Count("info|warning: cannot verify appHash. Verification will happen when node boots up!"), 0);
}

TEST_F(NodeStateSync, PowerLossBetweenAnyTwoWritesLeavesAHomeThatStartsOrBootstraps) {
  int cuts = 0;
  for (int k = 0;; ++k) {
    SCOPED_TRACE("power lost at write " + std::to_string(k));
    Home home(served);
    home.budget->left = k;
    bool cut = false;
    try {
      ASSERT_FALSE(Bootstrap(home));
    } catch (const testing::PowerCut&) {
      cut = true;
    }
    if (!cut) {
      // The power goes out once the bootstrap has returned.
      home.budget->LoseUnsynced();
      ExpectBootstrapped(home, served.node.HashAt(kSyncHeight));
      break;
    }
    ++cuts;
    // Restarted: the stores are either untouched by the state, and a new
    // bootstrap succeeds, or complete for block sync to start from.
    home.budget->left = -1;
    if (home.StateStore()->Load()->IsEmpty()) {
      Error err = Bootstrap(home);
      ASSERT_FALSE(err) << err.Message();
    }
    ExpectBootstrapped(home, served.node.HashAt(kSyncHeight));
  }
  // The genesis document, the seen commit, then state and offline height.
  EXPECT_EQ(cuts, 3);
}

// ---- performStateSync ----

struct SyncNode {
  rpc::core::testing::ChainEnv env;
  config::Config cfg = config::DefaultConfig();
  std::shared_ptr<statesync::Reactor> stateSync;
  std::shared_ptr<blocksync::Reactor> blockSync;
  statesync::StateProviderPtr provider;
  std::shared_ptr<LinesLogger> log = LinesLogger::Make();

  SyncNode() {
    stateSync = std::make_shared<statesync::Reactor>(cfg.StateSync, env.chain.conns->Snapshot(),
                                                     env.chain.conns->Query(), statesync::NopMetrics(), "");
    stateSync->SetLogger(log);
    blockSync = std::make_shared<blocksync::Reactor>(false, false, env.chain.state, env.chain.exec,
                                                     env.chain.block_store, "", 0, blocksync::NopMetrics());
  }
  StateSyncParts Parts() {
    StateSyncParts p;
    p.config = &cfg;
    p.stateSyncGenesis = env.chain.state;
    p.stateSyncReactor = stateSync;
    p.blockSyncReactor = blockSync;
    p.stateStore = env.chain.state_store;
    p.blockStore = env.chain.block_store;
    p.stateSyncProvider = &provider;
    return p;
  }
};

TEST_F(NodeStateSync, StartChecksTheReactorsAndTheProvider) {
  SyncNode n;
  struct Case {
    const char* name;
    std::function<void(StateSyncParts&)> spoil;
    std::string err;
  } cases[] = {
      {"block sync reactor without Enable", [](StateSyncParts& p) { p.blockSyncReactor = nullptr; },
       "invalid block sync reactor"},
      {"no-op mempool reactor",
       [](StateSyncParts& p) { p.mempoolReactor = std::make_shared<mempool::NopMempoolReactor>(); },
       "invalid mempool reactor"},
      {"one RPC server", [&](StateSyncParts&) { n.cfg.StateSync.RPCServers = {"127.0.0.1:1"}; },
       "failed to set up light client state provider: at least 2 RPC servers are required, got 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = n.Parts();
    c.spoil(parts);
    auto task = performStateSync(parts);
    ASSERT_FALSE(task);
    EXPECT_EQ(task.error().Message(), c.err);
    EXPECT_EQ(n.provider, nullptr);
  }
  EXPECT_EQ(n.log->Count("info|Starting state sync"), 3);
}

TEST_F(NodeStateSync, StartBuildsTheProviderOnceAndTheTaskEndsOnAFailedSync) {
  SyncNode n;
  n.cfg.StateSync.RPCServers = served.Addresses();
  n.cfg.StateSync.TrustHeight = 1;
  n.cfg.StateSync.TrustHash = fc::HexUpper(served.node.HashAt(1));
  n.cfg.StateSync.TrustPeriod = std::chrono::hours(24 * 365 * 100);
  // No peers and no discovery wait: no snapshot, and the task logs and ends.
  n.cfg.StateSync.DiscoveryTime = std::chrono::nanoseconds::zero();
  auto task = performStateSync(n.Parts());
  ASSERT_TRUE(task) << task.error().Message();
  ASSERT_NE(n.provider, nullptr);
  (*task)->Join();
  EXPECT_TRUE((*task)->Done());
  EXPECT_EQ(n.log->Count("error|State sync failed"), 1);
  // The stores were not touched.
  EXPECT_EQ(n.env.chain.state_store->GetOfflineStateSyncHeight().has_value(), false);

  // A later start reuses the node's provider.
  auto kept = n.provider;
  auto second = performStateSync(n.Parts());
  ASSERT_TRUE(second);
  (*second)->Join();
  EXPECT_EQ(n.provider, kept);
}

// The node stops its switch, and with it this reactor, before it waits for
// the state-sync task: a sync still looking for snapshots must end then.
TEST_F(NodeStateSync, StoppingTheReactorEndsASyncStillDiscovering) {
  SyncNode n;
  ASSERT_FALSE(n.stateSync->Start());
  auto run = std::async(std::launch::async, [&] {
    return n.stateSync->Sync(std::make_shared<statesync::testutil::TrustingProvider>(), std::chrono::hours(1));
  });
  ASSERT_TRUE(framework::core::testing::WaitFor([&] { return n.log->Count("info|Discovering snapshots") >= 1; }));
  ASSERT_FALSE(n.stateSync->Stop());
  ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto r = run.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(fe::Is(r.error(), statesync::errStopped)) << r.error().Message();
}

// An application as a snapshot left it: at `height`, with `hash`.
class RestoredApp final : public aci::types::BaseApplication {
 public:
  RestoredApp(int64_t height, std::string hash) : height_(height), hash_(std::move(hash)) {}
  Result<olvenar::aci::ResponseInfo> Info(const aci::types::CallContext&, const olvenar::aci::RequestInfo&) override {
    olvenar::aci::ResponseInfo r;
    r.set_last_block_height(height_);
    r.set_last_block_app_hash(hash_);
    return r;
  }

 private:
  int64_t height_;
  std::string hash_;
};

// Bootstrapped and started, the node is stopped before block sync stores a
// block: the next start must still find the offline height, or block sync
// refuses a state above an empty block store.
TEST_F(NodeStateSync, ABootstrappedHomeBuildsAgainBeforeItsFirstBlock) {
  Home home(served);
  ASSERT_FALSE(Bootstrap(home));
  const std::string dir = (std::filesystem::temp_directory_path() / ("bootstrapped-" + std::to_string(::getpid()))).string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/config");
  std::filesystem::create_directories(dir + "/data");
  config::Config cfg = home.cfg;
  cfg.SetRoot(dir);
  cfg.RPC.ListenAddress = "";
  cfg.P2P.ListenAddress = "tcp://127.0.0.1:0";
  cfg.P2P.PexReactor = false;
  auto pv = std::make_shared<privval::FilePV>(
      privval::GenFilePV(cfg.Base.PrivValidatorKeyFile(), cfg.Base.PrivValidatorStateFile()));
  auto key = p2p::LoadOrGenNodeKey(cfg.Base.NodeKeyFile()).value();
  auto app = std::make_shared<RestoredApp>(kSyncHeight, ServedAppHash());
  for (int build = 1; build <= 2; ++build) {
    SCOPED_TRACE("build " + std::to_string(build));
    auto node = NewNodeWithContext(fc::Background(), cfg, pv, key, proxy::NewLocalClientCreator(app), GenProvider(),
                                   home.Provider(), DefaultMetricsProvider(cfg.Instrumentation), LinesLogger::Make());
    ASSERT_TRUE(node) << node.error().Message();
    EXPECT_EQ((*node)->StateStore()->GetOfflineStateSyncHeight().value(), static_cast<int64_t>(kSyncHeight));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace engine::node
