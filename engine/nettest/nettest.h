// A network of nodes in one test process, for tests only (never part of
// the node program). Each node has its own TCP switch and transport on
// 127.0.0.1 (real sockets), its consensus reactor, goleveldb stores and
// write-ahead log under a temporary home, the test application and a
// signer that keeps its last signature in the home. Every commit is
// reported (height, the application hash after it, peers at that moment).
//
// Stopping a node and starting it again from its home stands in for a
// kill: the new process listens on the port of the first and dials its
// persistent peers again. Every node lists every other as a persistent
// peer, so lost links are redialled; at the first start node i dials only
// the nodes after it, so that no two dials of one link race.
//
// The peer-to-peer settings are those of tests on one IP: duplicate IPs
// allowed, the address book's strict routability off. With the `pex`
// option a node also runs peer exchange (or seed mode) over an address book
// kept in its home, which a restart reads back.
#ifndef ENGINE_NETTEST_NETTEST_H_
#define ENGINE_NETTEST_NETTEST_H_

#include <unistd.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/consensus/node_test_util.h"
#include "engine/consensus/reactor.h"
#include "engine/consensus/reactor_test_util.h"
#include "engine/p2p/key.h"
#include "engine/p2p/node_info.h"
#include "engine/p2p/pex/addrbook.h"
#include "engine/p2p/pex/pex_reactor.h"
#include "engine/p2p/switch.h"
#include "engine/p2p/transport.h"

namespace engine::nettest {

namespace p2p = ::engine::p2p;
namespace cs = ::engine::consensus;
namespace tu = ::engine::consensus::testutil;
using framework::errors::Error;

struct Commit {
  int64_t height = 0;
  std::string appHash;  // after the block
  int peers = 0;
};

class Node;

// What a node opened for one start, by name, kept until it stops (a pool
// over a database in the home, say), for the reactors and the test.
class ServiceRegistry {
 public:
  // A service of this start under `name`, kept until ClearServices.
  template <typename T>
  void AddService(const std::string& name, std::shared_ptr<T> service) {
    services_[name] = std::move(service);
  }
  // The service under `name` if it was added as a T, else null.
  template <typename T>
  std::shared_ptr<T> Service(const std::string& name) const {
    auto it = services_.find(name);
    if (it == services_.end()) return nullptr;
    const auto* s = std::any_cast<std::shared_ptr<T>>(&it->second);
    return s ? *s : nullptr;
  }

 protected:
  void ClearServices() { services_.clear(); }

 private:
  std::map<std::string, std::any> services_;
};

struct NodeOptions {
  std::function<void(config::ConsensusConfig&)> consensus;  // tunes the timeouts
  std::function<void(config::P2PConfig&)> p2p;
  std::function<void(p2p::conn::MConnConfig&)> mconn;  // the peers' connection settings
  bool waitSync = false;  // the consensus reactor starts in sync mode
  // Per-node services, opened afresh at every start once the handshake has
  // run and before the block executor and consensus are built (a pool over
  // a database in the home, say): they may set the chain's pools and keep
  // what they open with Node::AddService, for the reactors and the test.
  std::function<Error(Node&)> services;
  // Called at every start once the consensus state is built and before the
  // switch starts it (a test scripts a validator's behaviour here).
  std::function<void(Node&)> consensusState;
  // Further reactors by name, made afresh for every start after the
  // services (later layers add theirs here).
  std::function<std::vector<std::pair<std::string, p2p::ReactorPtr>>(Node&)> reactors;
  // Peer exchange with an address book in config/addrbook.json (not strict).
  bool pex = false;
  bool seedMode = false;
  std::function<std::vector<std::string>()> seeds;  // read at every start
  std::chrono::nanoseconds ensurePeersPeriod{0};    // 0: the reactor's own
  // The switch's peer filters: a refused link is never made (redials of a
  // persistent peer go on failing), for a topology other than the full mesh.
  std::vector<p2p::PeerFilterFunc> peerFilters;
  // The logger of the switch, the transport and the engine's reactors in
  // place of the node's line logger (a program's own logger, say).
  engine::libs::log::LoggerRef logger;
};

inline p2p::NetAddress Loopback(const p2p::ID& id, uint16_t port) {
  return p2p::NetAddress{id, *engine::libs::net::IP::Parse("127.0.0.1"), port};
}

inline config::P2PConfig TestP2PConfig() {
  config::P2PConfig c;
  c.AllowDuplicateIP = true;
  c.AddrBookStrict = false;
  return c;
}

class Node : public ServiceRegistry {
 public:
  Node(int index, std::string home, engine::types::GenesisDoc genesis, NodeOptions opts = {})
      : index_(index), home_(std::move(home)), genesis_(std::move(genesis)), opts_(std::move(opts)) {
    std::filesystem::create_directories(home_ + "/config");
  }
  ~Node() { Stop(); }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Opens the stores from the home (the handshake replays what the
  // application lacks), listens (on the first start's port after a
  // restart), starts the switch with the consensus reactor, and dials
  // `persistentPeers` (all of them after a restart, `dialAtStart` at first).
  Error Start() {
    chain = std::make_unique<tu::TestNode>(home_);
    chain->genesis = genesis_;
    chain->signer_seed = index_;
    chain->config = tu::NetConfig(home_);
    if (opts_.consensus) opts_.consensus(chain->config);
    chain->log = log;
    if (opts_.services) {
      chain->open_services = [this](tu::TestNode&) { return opts_.services(*this); };
    }
    if (Error err = chain->Open()) return err;
    if (opts_.consensusState) opts_.consensusState(*this);
    chain->app->on_finalize = [this](olvenar::aci::ResponseFinalizeBlock& r) {
      std::lock_guard lock(mu_);
      commits_.push_back({chain->block_store->Height(), r.app_hash(), sw ? sw->Peers().Size() : 0});
    };

    auto key = p2p::LoadOrGenNodeKey(home_ + "/config/node_key.json");
    if (!key) return key.error();
    key_ = *key;
    info = std::make_shared<p2p::DefaultNodeInfo>();
    info->ProtocolVersion = {8, 11, 0};
    info->DefaultNodeID = key_->ID();
    info->ListenAddr = fmt::format("tcp://127.0.0.1:{}", port_);
    info->Network = genesis_.ChainID;
    info->Version = "1.0.0";
    info->Moniker = fmt::format("node{}", index_);
    auto mconnCfg = p2p::conn::DefaultMConnConfig();
    if (opts_.mconn) opts_.mconn(mconnCfg);
    transport = p2p::NewMultiplexTransport(info, key_, mconnCfg);
    transport->SetLogger(NodeLogger());

    auto p2pCfg = TestP2PConfig();
    if (opts_.p2p) opts_.p2p(p2pCfg);
    sw = p2p::NewSwitch(p2pCfg, transport, {p2p::SwitchPeerFilters(opts_.peerFilters)});
    sw->SetLogger(NodeLogger());
    sw->SetNodeInfo(info);
    sw->SetNodeKey(key_);
    reactor = std::make_shared<cs::Reactor>(chain->cs.get(), opts_.waitSync);
    reactor->SetLogger(NodeLogger());
    reactor->SetEventBus(chain->bus);
    sw->AddReactor("CONSENSUS", reactor);
    if (opts_.reactors) {
      for (auto& [name, r] : opts_.reactors(*this)) sw->AddReactor(name, r);
    }
    if (opts_.pex) {
      book = p2p::pex::NewAddrBook(home_ + "/config/addrbook.json", false);
      book->SetLogger(NodeLogger());
      p2p::pex::ReactorConfig pexCfg;
      pexCfg.SeedMode = opts_.seedMode;
      pexCfg.SeedDisconnectWaitPeriod = std::chrono::hours(28);
      if (opts_.seeds) pexCfg.Seeds = opts_.seeds();
      pexReactor = p2p::pex::NewReactor(book, pexCfg);
      pexReactor->SetLogger(NodeLogger());
      if (opts_.ensurePeersPeriod.count() > 0) pexReactor->SetEnsurePeersPeriod(opts_.ensurePeersPeriod);
      sw->SetAddrBook(book);
      sw->AddReactor("PEX", pexReactor);
    }
    for (const auto& [name, r] : sw->Reactors()) {
      for (const auto& d : r->GetChannels()) transport->AddChannel(d.ID);
    }

    if (Error err = transport->Listen(Loopback(key_->ID(), port_))) return err;
    port_ = transport->NetAddress().Port;
    info->ListenAddr = fmt::format("tcp://127.0.0.1:{}", port_);
    if (book) book->AddOurAddress(Addr());
    if (!persistentPeers.empty()) {
      if (Error err = sw->AddPersistentPeers(persistentPeers)) return err;
    }
    if (Error err = sw->Start()) return err;
    const auto& dial = started_ ? persistentPeers : dialAtStart;
    started_ = true;
    if (!dial.empty()) return sw->DialPeersAsync(dial);
    return {};
  }

  // The switch, its transport, consensus and the stores stop; the home stays.
  void Stop() {
    if (sw && sw->IsRunning()) (void)sw->Stop();
    if (transport) (void)transport->Close();
    sw.reset();
    transport.reset();
    if (chain) chain->Close();
    reactor.reset();
    pexReactor.reset();
    book.reset();
    chain.reset();
    // Last: the switch's reactors and the chain may use them until here.
    ClearServices();
  }

  // The logger of the node's network side: NodeOptions::logger, else `log`.
  engine::libs::log::LoggerRef NodeLogger() const {
    return opts_.logger ? opts_.logger : engine::libs::log::LoggerRef(log);
  }

  // ID@127.0.0.1:port, known after the first Start.
  p2p::NetAddress Addr() const { return Loopback(key_->ID(), port_); }
  p2p::ID ID() const { return key_->ID(); }
  int Index() const { return index_; }
  const std::string& Home() const { return home_; }
  int64_t Height() const { return chain ? chain->block_store->Height() : 0; }
  std::vector<Commit> Commits() const {
    std::lock_guard lock(mu_);
    return commits_;
  }

  std::vector<std::string> persistentPeers;
  std::vector<std::string> dialAtStart;
  std::shared_ptr<tu::LineLogger> log = tu::NewLineLogger();  // kept across restarts
  std::unique_ptr<tu::TestNode> chain;
  std::shared_ptr<p2p::DefaultNodeInfo> info;
  std::shared_ptr<p2p::MultiplexTransport> transport;
  std::shared_ptr<p2p::Switch> sw;
  std::shared_ptr<cs::Reactor> reactor;
  std::shared_ptr<p2p::pex::addrBook> book;
  std::shared_ptr<p2p::pex::Reactor> pexReactor;

 private:
  int index_;
  std::string home_;
  engine::types::GenesisDoc genesis_;
  NodeOptions opts_;
  std::shared_ptr<const p2p::NodeKey> key_;
  uint16_t port_ = 0;
  bool started_ = false;
  mutable std::mutex mu_;
  std::vector<Commit> commits_;
};

class Network {
 public:
  // `n` validators of equal power; `options` per node index (may be empty).
  explicit Network(int n, std::function<NodeOptions(int)> options = nullptr)
      : root_((std::filesystem::temp_directory_path() / fmt::format("nettest-{}-{}", ::getpid(), counter()++))
                  .string()),
        genesis_(engine::state::testing::Chain::MakeGenesis(n)) {
    std::filesystem::remove_all(root_);
    for (int i = 0; i < n; ++i) {
      nodes_.push_back(std::make_unique<Node>(i, fmt::format("{}/node{}", root_, i), genesis_,
                                              options ? options(i) : NodeOptions{}));
    }
  }
  ~Network() {
    for (auto& n : nodes_) n->Stop();
    nodes_.clear();
    std::filesystem::remove_all(root_);
  }
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  Node& operator[](size_t i) { return *nodes_[i]; }
  size_t Size() const { return nodes_.size(); }
  const engine::types::GenesisDoc& Genesis() const { return genesis_; }
  // A home beside the nodes' for a further node (removed with the network).
  std::string Home(const std::string& name) const { return root_ + "/" + name; }

  // Starts every node; then each lists every other as persistent and node i
  // dials the nodes after it.
  Error Start() {
    for (auto& n : nodes_) {
      if (Error err = n->Start()) return err;
    }
    for (size_t i = 0; i < nodes_.size(); ++i) {
      std::vector<std::string> all, later;
      for (size_t j = 0; j < nodes_.size(); ++j) {
        if (j == i) continue;
        all.push_back(nodes_[j]->Addr().String());
        if (j > i) later.push_back(nodes_[j]->Addr().String());
      }
      nodes_[i]->persistentPeers = all;
      if (Error err = nodes_[i]->sw->AddPersistentPeers(all)) return err;
      if (!later.empty()) {
        if (Error err = nodes_[i]->sw->DialPeersAsync(later)) return err;
      }
    }
    return {};
  }

  // Until every listed node has stored `height`; false when `limit` passes
  // with no new height on the node waited for. A stalled chain fails the
  // wait; a long chain on a loaded machine under a sanitizer does not.
  bool WaitHeight(const std::vector<int>& which, int64_t height,
                  std::chrono::seconds limit = tu::kHeightsLimit) const {
    for (int i : which) {
      const Node& n = *nodes_[static_cast<size_t>(i)];
      int64_t seen = n.Height();
      auto until = std::chrono::steady_clock::now() + limit;
      while (seen < height) {
        if (const int64_t now = n.Height(); now > seen) {
          seen = now;
          until = std::chrono::steady_clock::now() + limit;
          continue;
        }
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    return true;
  }

  // The block hash and application hash of each height up to `height` on
  // the node; empty texts where it has no such block.
  static std::vector<std::pair<std::string, std::string>> Chain(Node& n, int64_t height) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int64_t h = 1; h <= height; ++h) {
      auto meta = n.chain->block_store->LoadBlockMeta(h);
      if (!meta) {
        out.emplace_back();
        continue;
      }
      out.emplace_back(meta->BlockID.Hash.Bytes(), meta->Header.AppHash.Bytes());
    }
    return out;
  }

 private:
  static std::atomic<int>& counter() {
    static std::atomic<int> c{0};
    return c;
  }
  std::string root_;
  engine::types::GenesisDoc genesis_;
  std::vector<std::unique_ptr<Node>> nodes_;
};

}  // namespace engine::nettest

#endif  // ENGINE_NETTEST_NETTEST_H_
