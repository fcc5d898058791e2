// Consensus nodes over the in-memory network for the reactor tests: each
// node has its own chain (stores and test application), its own
// write-ahead log under a temporary home, a recording evidence pool, its
// State, its Reactor and its switch.
#ifndef ENGINE_CONSENSUS_REACTOR_TEST_UTIL_H_
#define ENGINE_CONSENSUS_REACTOR_TEST_UTIL_H_

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/consensus/reactor.h"
#include "engine/consensus/state_test_util.h"
#include "engine/p2p/memnet/memnet.h"

namespace engine::consensus::testutil {

namespace memnet = ::engine::p2p::memnet;
using namespace std::chrono_literals;

// Short timeouts keep test rounds quick. The zero commit timeout adds no pause between a commit
// and the next height, and the log goes under the home given here.
inline config::ConsensusConfig NetConfig(const std::string& home) {
  config::ConsensusConfig c;
  c.RootDir = home;
  c.TimeoutPropose = 400ms;
  c.TimeoutProposeDelta = 100ms;
  c.TimeoutPrevote = 100ms;
  c.TimeoutPrevoteDelta = 50ms;
  c.TimeoutPrecommit = 100ms;
  c.TimeoutPrecommitDelta = 50ms;
  c.TimeoutCommit = std::chrono::nanoseconds::zero();
  c.PeerGossipSleepDuration = 2ms;
  c.PeerQueryMaj23SleepDuration = 50ms;
  return c;
}

// A peer that keeps what it is sent (decoded again from the wire form) and
// answers Send with `accept`.
class FakePeer final : public engine::p2p::Peer, public engine::libs::service::BaseService {
 public:
  // The base service is handed this object through its Peer interface, so its lifecycle calls
  // reach the overrides below.
  explicit FakePeer(std::string id = "peer") : BaseService(nullptr, "FakePeer", static_cast<Peer*>(this)), id_(std::move(id)) {}
  Error CloseConn() override { return {}; }
  void FlushStop() override {}
  // A missing key gives an empty any, so the caller has to test the result before casting it.
  std::any Get(const std::string& key) const override {
    std::lock_guard l(mu);
    auto it = data.find(key);
    return it == data.end() ? std::any() : it->second;
  }
  bool GetRemovalFailed() const override { return false; }
  engine::p2p::ID ID() const override { return id_; }
  bool IsOutbound() const override { return false; }
  bool IsPersistent() const override { return false; }
  // Each call is counted under the asking thread's id before the real answer is given. The lock is
  // dropped before the base service is asked, so mu is not held during that call.
  bool IsRunning() const override {
    {
      std::lock_guard l(mu);
      ++polls[std::this_thread::get_id()];
    }
    return BaseService::IsRunning();
  }
  std::shared_ptr<const engine::p2p::NodeInfo> NodeInfo() const override { return nullptr; }
  Error OnReset() override { return {}; }
  Error OnStart() override { return {}; }
  void OnStop() override {}
  framework::core::NotificationRef Quit() const override { return BaseService::Quit(); }
  std::string RemoteAddr() const override { return ""; }
  std::string RemoteIP() const override { return ""; }
  Error Reset() override { return {}; }
  bool Send(const engine::p2p::Envelope& e) override { return keep(e, "send"); }
  void Set(const std::string& key, std::any value) override {
    std::lock_guard l(mu);
    data[key] = std::move(value);
  }
  void SetLogger(engine::libs::log::LoggerRef l) override { BaseService::SetLogger(std::move(l)); }
  void SetRemovalFailed() override {}
  std::shared_ptr<const engine::p2p::NetAddress> SocketAddr() const override { return nullptr; }
  Error Start() override { return BaseService::Start(); }
  std::shared_ptr<const engine::p2p::ConnectionStatus> Status() const override { return nullptr; }
  Error Stop() override { return BaseService::Stop(); }
  std::string String() const override { return id_; }
  bool TrySend(const engine::p2p::Envelope& e) override { return keep(e, "try"); }

  struct Sent {
    uint8_t channel;
    std::string how;  // "send" or "try"
    MessagePtr msg;
    std::chrono::steady_clock::time_point at;
  };
  // Hands over what was kept and leaves the list empty, so a second call returns just what arrived
  // in between.
  std::vector<Sent> Take() {
    std::lock_guard l(mu);
    return std::exchange(sent, {});
  }
  // How often `thread` has asked whether the peer runs. A gossip task asks
  // once or twice per pass (its loop, its pause), so this bounds its passes.
  int Polls(std::thread::id thread) const {
    std::lock_guard l(mu);
    auto it = polls.find(thread);
    return it == polls.end() ? 0 : it->second;
  }
  // keep reads this under mu, so a test that changes it while another thread sends must hold mu as
  // well.
  bool accept = true;
  mutable std::mutex mu;
  std::map<std::string, std::any> data;
  std::vector<Sent> sent;
  mutable std::map<std::thread::id, int> polls;

 private:
  // Decoding happens before the lock is taken. A refused message leaves no record, while one that
  // does not decode is still kept, with a null msg, so tests must check msg before using it.
  bool keep(const engine::p2p::Envelope& e, const char* how) {
    auto m = MsgFromProto(e.Message.get());
    std::lock_guard l(mu);
    if (!accept) return false;
    sent.push_back({e.ChannelID, how, m ? *m : nullptr, std::chrono::steady_clock::now()});
    return true;
  }
  std::string id_;
};

// The default last commit round of -1 stands for no earlier commit, as at the first height.
inline NewRoundStepMessage Step(int64_t h, int32_t r, RoundStepType s, int32_t last_commit_round = -1) {
  NewRoundStepMessage m;
  m.Height = h;
  m.Round = r;
  m.Step = s;
  m.LastCommitRound = last_commit_round;
  return m;
}

inline std::string NodeID(int i) { return fmt::format("node{}", i); }

// Members are destroyed in reverse order, so the node lets go of its switch and reactor before cs,
// to which the reactor was given a raw pointer. Keep cs declared above reactor.
struct NetNode {
  int index;
  std::string home;
  Chain chain{4};
  std::shared_ptr<RecordingEvidence> evidence = std::make_shared<RecordingEvidence>();
  std::shared_ptr<LineLogger> log = NewLineLogger();
  std::shared_ptr<et::EventBus> bus = et::NewEventBus();
  std::unique_ptr<State> cs;
  std::shared_ptr<Reactor> reactor;
  std::shared_ptr<memnet::MemSwitch> sw;

  NetNode(int i, memnet::MemNetwork& net, const std::string& root, bool wait_sync,
          std::function<void(config::ConsensusConfig&)> tune = nullptr)
      : index(i), home(fmt::format("{}/{}", root, NodeID(i))) {
    // The home directory is created before anything that keeps files under it can start.
    std::filesystem::create_directories(home);
    (void)chain.state_store->Save(chain.state);
    chain.genesis_saved = true;
    EXPECT_FALSE(bus->Start());
    auto cfg = NetConfig(home);
    // The caller's changes come after the defaults, so they win, and before State takes its copy
    // of the configuration.
    if (tune) tune(cfg);
    cs = std::make_unique<State>(cfg, chain.state, chain.exec, chain.block_store, nullptr, evidence);
    cs->SetLogger(log);
    // Node i signs with signer i of its own chain, so i must be a valid index into signers; the
    // lookup is unchecked.
    cs->SetPrivValidator(chain.signers[static_cast<size_t>(i)]);
    reactor = std::make_shared<Reactor>(cs.get(), wait_sync);
    reactor->SetLogger(log);
    reactor->SetEventBus(bus);
    // The switch name comes from the same NodeID that Network::Start passes to Connect, so the two
    // must stay in step.
    sw = net.AddSwitch(NodeID(i));
    sw->SetLogger(log);
    sw->AddReactor("CONSENSUS", reactor);
  }
  ~NetNode() {
    // Network's destructor has usually stopped the switch already, hence the test. The pending
    // mempool update is waited for while the chain and the bus still exist.
    if (sw->IsRunning()) (void)sw->Stop();
    chain.exec->WaitMempoolUpdate();
    (void)bus->Stop();
  }
  int64_t Height() { return chain.block_store->Height(); }
};

struct Network {
  std::string root;
  memnet::MemNetwork net{memnet::Options{std::chrono::milliseconds(500)}};
  // Declared after net, so the nodes go before the network their switches belong to.
  std::vector<std::unique_ptr<NetNode>> nodes;

  // `sync`: nodes started in sync mode.
  explicit Network(int n = 4, std::vector<int> sync = {}, std::function<void(config::ConsensusConfig&)> tune = nullptr)
      : root((std::filesystem::temp_directory_path() /
              fmt::format("cs-net-{}-{}", ::getpid(), counter()++))
                 .string()) {
    // A process id can be reused, so a directory left by an earlier run is cleared before the
    // nodes write their logs.
    std::filesystem::remove_all(root);
    for (int i = 0; i < n; ++i) {
      bool s = std::find(sync.begin(), sync.end(), i) != sync.end();
      nodes.push_back(std::make_unique<NetNode>(i, net, root, s, tune));
    }
  }
  ~Network() {
    // Every switch is stopped before the network and before any node is destroyed, so no node is
    // torn down while another still sends to it. The files go last, once the nodes that use them
    // are gone.
    for (auto& n : nodes) (void)n->sw->Stop();
    net.Stop();
    nodes.clear();
    std::filesystem::remove_all(root);
  }
  // One counter serves the whole process, so two networks alive in the same test get different
  // roots: the first ends in -0, the next in -1.
  static std::atomic<int>& counter() {
    static std::atomic<int> c{0};
    return c;
  }
  // Every node runs; all are joined but those `apart`.
  void Start(std::vector<int> apart = {}) {
    auto isApart = [&](size_t i) { return std::find(apart.begin(), apart.end(), int(i)) != apart.end(); };
    // All switches run before the first connection is made. A failed assertion leaves just this
    // function, so a caller that must not go on has to check for a fatal failure itself.
    for (auto& n : nodes) ASSERT_FALSE(n->sw->Start());
    for (size_t a = 0; a < nodes.size(); ++a) {
      // Starting b at a + 1 joins each pair once. Four nodes give six connections; with node 3
      // apart, 0-1, 0-2 and 1-2 remain.
      for (size_t b = a + 1; b < nodes.size(); ++b) {
        if (!isApart(a) && !isApart(b)) {
          ASSERT_FALSE(net.Connect(NodeID(int(a)), NodeID(int(b))));
        }
      }
    }
  }
  // Until every listed node has stored `height`.
  bool WaitHeight(std::vector<int> which, int64_t height, std::chrono::seconds limit = kHeightsLimit) {
    // The deadline is shared by all listed nodes, not renewed for each. A node that is already
    // high enough costs no wait, even after the deadline.
    const auto until = std::chrono::steady_clock::now() + limit;
    for (int i : which)
      while (nodes[static_cast<size_t>(i)]->Height() < height) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
      }
    return true;
  }
  // What `get` returns for each listed node, one list after the other.
  template <typename F>
  auto Gather(std::vector<int> which, F get) {
    // decltype does not run get; it just names the result type. So get must return a container by
    // value, one that can be default-built and inserted into.
    decltype(get(*nodes[0])) all;
    for (int i : which) {
      auto mine = get(*nodes[static_cast<size_t>(i)]);
      all.insert(all.end(), mine.begin(), mine.end());
    }
    return all;
  }
  // Every listed node holds the same blocks and application hashes up to
  // `height`.
  void ExpectSameChain(std::vector<int> which, int64_t height) {
    for (int64_t h = 1; h <= height; ++h) {
      SCOPED_TRACE(h);
      // The first listed node is the reference, so the list must not be empty. A height missing on
      // a node ends the whole check, while a differing hash is reported and the comparison goes
      // on.
      auto first = nodes[static_cast<size_t>(which[0])]->chain.block_store->LoadBlockMeta(h);
      ASSERT_TRUE(first);
      for (int i : which) {
        auto meta = nodes[static_cast<size_t>(i)]->chain.block_store->LoadBlockMeta(h);
        ASSERT_TRUE(meta) << i;
        EXPECT_EQ(meta->BlockID.Hash, first->BlockID.Hash) << i;
        EXPECT_EQ(meta->Header.AppHash, first->Header.AppHash) << i;
      }
    }
  }
};

}  // namespace engine::consensus::testutil

#endif  // ENGINE_CONSENSUS_REACTOR_TEST_UTIL_H_
