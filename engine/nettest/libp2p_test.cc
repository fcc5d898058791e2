// Validators of the test network on the libp2p transport: each node's
// consensus reactor runs over its own QUIC host and libp2p switch on
// 127.0.0.1. Node i lists the nodes before it as persistent bootstrap
// peers, so every link is dialled from one side only.
#include <gtest/gtest.h>

#include "engine/lp2p/host/host.h"
#include "engine/lp2p/switch.h"
#include "engine/nettest/nettest.h"
#include "framework/core/wait_test.h"

namespace engine::nettest {
namespace {

namespace lp2p = ::engine::lp2p;
using framework::core::testing::WaitFor;

class Libp2pNode {
 public:
  Libp2pNode(int index, std::string home, engine::types::GenesisDoc genesis)
      : index_(index), home_(std::move(home)), genesis_(std::move(genesis)) {
    std::filesystem::create_directories(home_ + "/config");
  }
  ~Libp2pNode() { Stop(); }

  // Listens on the first start's port after a restart.
  Error Start(const std::vector<config::LibP2PBootstrapPeer>& bootstrap) {
    chain = std::make_unique<tu::TestNode>(home_);
    chain->genesis = genesis_;
    chain->signer_seed = index_;
    chain->config = tu::NetConfig(home_);
    chain->log = log;
    if (Error err = chain->Open()) return err;
    auto key = p2p::LoadOrGenNodeKey(home_ + "/config/node_key.json");
    if (!key) return key.error();
    key_ = *key;

    config::P2PConfig cfg;
    cfg.ListenAddress = fmt::format("tcp://127.0.0.1:{}", port_);
    cfg.LibP2P.Enabled = true;
    cfg.LibP2P.BootstrapPeers = bootstrap;
    auto h = lp2p::host::Host::NewHost(cfg, key_->PrivKey, log);
    if (!h) return h.error();
    host = *h;
    port_ = host->Net().Port();
    reactor = std::make_shared<cs::Reactor>(chain->cs.get(), false);
    reactor->SetLogger(log);
    reactor->SetEventBus(chain->bus);
    auto info = std::make_shared<p2p::DefaultNodeInfo>();
    info->DefaultNodeID = key_->ID();
    auto s = lp2p::Switch::NewSwitch(info, host, {{reactor, "CONSENSUS"}}, p2p::NopMetrics(), log);
    if (!s) return s.error();
    sw = *s;
    return sw->Start();
  }

  void Stop() {
    if (sw && sw->IsRunning()) (void)sw->Stop();
    sw.reset();
    if (host) host->Close();
    host.reset();
    if (chain) chain->Close();
    reactor.reset();
    chain.reset();
  }

  config::LibP2PBootstrapPeer Bootstrap() const {
    config::LibP2PBootstrapPeer bp;
    bp.Host = fmt::format("127.0.0.1:{}", port_);
    bp.ID = host->ID().String();
    bp.Persistent = true;
    return bp;
  }
  int64_t Height() const { return chain ? chain->block_store->Height() : 0; }

  std::shared_ptr<tu::LineLogger> log = tu::NewLineLogger();
  std::unique_ptr<tu::TestNode> chain;
  std::shared_ptr<lp2p::host::Host> host;
  std::shared_ptr<lp2p::Switch> sw;
  std::shared_ptr<cs::Reactor> reactor;

 private:
  int index_;
  std::string home_;
  engine::types::GenesisDoc genesis_;
  std::shared_ptr<const p2p::NodeKey> key_;
  uint16_t port_ = 0;
};

struct Libp2pNetwork {
  explicit Libp2pNetwork(int n)
      : root((std::filesystem::temp_directory_path() / fmt::format("nettest-lp2p-{}", ::getpid())).string()),
        genesis(engine::state::testing::Chain::MakeGenesis(n)) {
    std::filesystem::remove_all(root);
    for (int i = 0; i < n; ++i)
      nodes.push_back(std::make_unique<Libp2pNode>(i, fmt::format("{}/node{}", root, i), genesis));
  }
  ~Libp2pNetwork() {
    for (auto& n : nodes) n->Stop();
    nodes.clear();
    std::filesystem::remove_all(root);
  }
  std::vector<config::LibP2PBootstrapPeer> Before(size_t i) const {
    std::vector<config::LibP2PBootstrapPeer> out;
    for (size_t j = 0; j < i; ++j) out.push_back(nodes[j]->Bootstrap());
    return out;
  }
  bool WaitHeight(const std::vector<size_t>& which, int64_t height) const {
    return WaitFor(
        [&] {
          return std::all_of(which.begin(), which.end(), [&](size_t i) { return nodes[i]->Height() >= height; });
        },
        tu::kHeightsLimit);
  }

  std::string root;
  engine::types::GenesisDoc genesis;
  std::vector<std::unique_ptr<Libp2pNode>> nodes;
};

TEST(NetNodeLibp2p, FourValidatorsDecideAndARestartedBootstrapNodeRejoins) {
  Libp2pNetwork net(4);
  for (size_t i = 0; i < net.nodes.size(); ++i) ASSERT_FALSE(net.nodes[i]->Start(net.Before(i)));
  for (auto& n : net.nodes) EXPECT_TRUE(WaitFor([&] { return n->sw->Peers().Size() == 3; })) << "peers missing";
  ASSERT_TRUE(net.WaitHeight({0, 1, 2, 3}, 5));

  // Node 0 is every other node's bootstrap peer: while it is down the
  // others redial it with back-off, and it rejoins once back.
  net.nodes[0]->Stop();
  EXPECT_TRUE(WaitFor([&] { return net.nodes[1]->log->Count("Failed to reconnect to peer") > 0; },
                      std::chrono::seconds(30)));
  const int64_t without = net.nodes[1]->Height() + 2;
  ASSERT_TRUE(net.WaitHeight({1, 2, 3}, without));
  ASSERT_FALSE(net.nodes[0]->Start({}));
  EXPECT_TRUE(WaitFor([&] { return net.nodes[1]->log->Count("Reconnected to peer") > 0; }, std::chrono::seconds(30)));
  ASSERT_TRUE(net.WaitHeight({0, 1, 2, 3}, 20));

  for (int64_t h = 1; h <= 20; ++h) {
    SCOPED_TRACE(h);
    auto first = net.nodes[0]->chain->block_store->LoadBlockMeta(h);
    ASSERT_TRUE(first);
    for (size_t i = 1; i < net.nodes.size(); ++i) {
      auto meta = net.nodes[i]->chain->block_store->LoadBlockMeta(h);
      ASSERT_TRUE(meta);
      EXPECT_EQ(meta->BlockID.Hash.Bytes(), first->BlockID.Hash.Bytes());
    }
  }
}

}  // namespace
}  // namespace engine::nettest
