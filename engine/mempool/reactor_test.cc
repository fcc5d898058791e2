#include "engine/mempool/reactor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/consensus/msgs.h"
#include "engine/consensus/peer_state.h"
#include "engine/mempool/fake_peer_test.h"
#include "engine/mempool/filter.h"
#include "engine/mempool/mempool_test_util.h"
#include "engine/p2p/memnet/memnet.h"
#include "framework/core/wait_test.h"
#include "olvenar/mempool/types.pb.h"

namespace engine::mempool {
namespace {

using framework::core::testing::WaitFor;
using testing::FakePeer;
using testing::KvApp;
using testing::LogBuffer;
namespace mp = ::olvenar::mempool;

types::Tx T(const std::string& s) { return types::Tx(s); }

void SetPeerHeight(const p2p::PeerPtr& peer, int64_t h) {
  auto ps = consensus::GetPeerState(*peer);
  if (!ps) {
    ps = std::make_shared<consensus::PeerState>(peer);
    peer->Set(consensus::PeerStateKey, ps);
  }
  consensus::NewRoundStepMessage m;
  m.Height = h;
  ps->ApplyNewRoundStepMessage(m);
}

// Stands in for the consensus reactor: gives every peer its consensus
// state before the mempool reactor sees the peer.
class PeerStateReactor final : public p2p::BaseReactor {
 public:
  PeerStateReactor() : BaseReactor("CONSENSUS", this) {}
  p2p::PeerPtr InitPeer(p2p::PeerPtr peer) override {
    SetPeerHeight(peer, 1);
    return peer;
  }
};

struct Node {
  Node(const config::MempoolConfig& cfg, bool waitSync) {
    mempool = std::make_shared<CListMempool>(cfg, kv.conn, 1);
    reactor = std::make_shared<Reactor>(cfg, mempool, waitSync);
    reactor->SetLogger(log.logger);
  }
  KvApp kv;
  LogBuffer log;
  std::shared_ptr<CListMempool> mempool;
  std::shared_ptr<Reactor> reactor;
};

struct Net {
  explicit Net(int n, config::MempoolConfig cfg = {}, std::vector<bool> waitSync = {}) {
    net.SetHook([this](const p2p::ID&, const p2p::ID& to, uint8_t ch, google::protobuf::Message& m) {
      if (auto it = received.find(to); ch == MempoolChannel && it != received.end()) ++it->second;
      // Sent as the bare list or in its wrapper.
      const auto* txs = dynamic_cast<const mp::Txs*>(&m);
      if (const auto* msg = dynamic_cast<const mp::Message*>(&m); msg != nullptr) txs = &msg->txs();
      if (ch == MempoolChannel && txs != nullptr) {
        std::lock_guard lock(txsMu);
        for (const auto& tx : txs->txs()) ++txsReceived[to + "|" + tx];
      }
      return true;
    });
    for (int i = 0; i < n; ++i) {
      const std::string id(1, static_cast<char>('A' + i));
      // Every counter exists before any delivery: the hook runs on the
      // peers' delivery threads, which must only look entries up.
      received[id];
      nodes[id] = std::make_unique<Node>(cfg, i < static_cast<int>(waitSync.size()) && waitSync[i]);
      auto sw = net.AddSwitch(id);
      sw->AddReactor("CONSENSUS", std::make_shared<PeerStateReactor>());
      sw->AddReactor("MEMPOOL", nodes[id]->reactor);
      EXPECT_FALSE(sw->Start());
    }
  }
  ~Net() { net.Stop(); }
  Node& operator[](const std::string& id) { return *nodes[id]; }
  p2p::memnet::MemNetwork net;
  std::map<std::string, std::unique_ptr<Node>> nodes;
  std::map<std::string, std::atomic<int>> received;
  // How often `to` was sent the transaction `tx`.
  int TxReceived(const std::string& to, const std::string& tx) {
    std::lock_guard lock(txsMu);
    return txsReceived[to + "|" + tx];
  }
  std::mutex txsMu;
  std::map<std::string, int> txsReceived;
};

// One transaction per message, to every peer, never back to its sender.
TEST(MempoolReactor, GossipReachesPeersAndNeverReturns) {
  Net n(3);
  ASSERT_FALSE(n.net.Connect("A", "B"));
  ASSERT_FALSE(n.net.Connect("B", "C"));
  for (int i = 0; i < 20; ++i) ASSERT_FALSE(n["A"].mempool->CheckTx(T("k" + std::to_string(i) + "=v"), nullptr, {}));
  ASSERT_TRUE(WaitFor([&] { return n["B"].mempool->Size() == 20 && n["C"].mempool->Size() == 20; }));
  // Each message held one transaction; B got each once from A, C once from B.
  EXPECT_EQ(n.received["B"].load(), 20);
  EXPECT_EQ(n.received["C"].load(), 20);
  EXPECT_EQ(n.received["A"].load(), 0);
  // In order of acceptance.
  EXPECT_EQ(n["C"].mempool->ReapMaxTxs(-1), n["A"].mempool->ReapMaxTxs(-1));
}

TEST(MempoolReactor, RepeatFromPeerIsLoggedAndNotSentBack) {
  Net n(2);
  ASSERT_FALSE(n["B"].mempool->CheckTx(T("a=1"), nullptr, {}));
  ASSERT_FALSE(n["A"].mempool->CheckTx(T("a=1"), nullptr, {}));
  ASSERT_FALSE(n.net.Connect("A", "B"));
  // Whichever copy arrives first is a repeat there (and marks its sender,
  // so that side may never send its own copy).
  ASSERT_TRUE(WaitFor([&] { return n["A"].log.Has("Tx already exists in cache") || n["B"].log.Has("Tx already exists in cache"); }));
  ASSERT_FALSE(n["A"].mempool->CheckTx(T("b=1"), nullptr, {}));
  ASSERT_TRUE(WaitFor([&] { return n["B"].mempool->Size() == 2; }));
  // B walks its list in order: once c=1 reached A, B has passed b=1, whose
  // sender A it skipped. (B's own copy of a=1 may still reach A late.)
  ASSERT_FALSE(n["B"].mempool->CheckTx(T("c=1"), nullptr, {}));
  ASSERT_TRUE(WaitFor([&] { return n["A"].mempool->Size() == 3; }));
  EXPECT_EQ(n.TxReceived("A", "b=1"), 0);
  EXPECT_EQ(n.TxReceived("A", "c=1"), 1);
  EXPECT_EQ(n.TxReceived("B", "b=1"), 1);
}

TEST(MempoolReactor, WaitSyncUntilEnabled) {
  Net n(2, {}, {false, true});
  ASSERT_FALSE(n["B"].mempool->CheckTx(T("fromB=1"), nullptr, {}));
  ASSERT_FALSE(n.net.Connect("A", "B"));
  ASSERT_FALSE(n["A"].mempool->CheckTx(T("fromA=1"), nullptr, {}));
  ASSERT_TRUE(WaitFor([&] { return n["B"].log.Has("Ignored message received while syncing"); }));
  EXPECT_TRUE(n["B"].reactor->WaitSync());
  EXPECT_EQ(n["B"].mempool->Size(), 1);
  EXPECT_EQ(n["A"].mempool->Size(), 1);  // B withholds its gossip
  n["B"].reactor->EnableInOutTxs();
  n["B"].reactor->EnableInOutTxs();  // only logs
  EXPECT_FALSE(n["B"].reactor->WaitSync());
  ASSERT_TRUE(WaitFor([&] { return n["A"].mempool->Size() == 2; }));
  ASSERT_FALSE(n["A"].mempool->CheckTx(T("later=1"), nullptr, {}));
  ASSERT_TRUE(WaitFor([&] { return n["B"].mempool->Size() == 2; }));
}

TEST(MempoolReactor, BroadcastOffStillAccepts) {
  config::MempoolConfig cfg;
  cfg.Broadcast = false;
  Net n(2, cfg);
  ASSERT_TRUE(n["A"].log.Has("Tx broadcasting is disabled"));
  ASSERT_FALSE(n.net.Connect("A", "B"));
  ASSERT_FALSE(n["A"].mempool->CheckTx(T("a=1"), nullptr, {}));
  // B still takes what a peer sends.
  auto peer = n.net.Switch("A")->Peers().Get("B");
  ASSERT_NE(peer, nullptr);
  auto txs = std::make_shared<mp::Txs>();
  txs->add_txs("direct=1");
  ASSERT_TRUE(peer->Send(p2p::Envelope{nullptr, txs, MempoolChannel}));
  ASSERT_TRUE(WaitFor([&] { return n["B"].mempool->Size() == 1; }));
  EXPECT_FALSE(n["B"].mempool->hasTx(T("a=1").Key()));
}

TEST(MempoolReactor, BadPeersAreStopped) {
  struct Case {
    const char* name;
    std::shared_ptr<google::protobuf::Message> msg;
    std::string reason;
  };
  auto empty = std::make_shared<mp::Txs>();
  empty->add_txs("");
  auto none = std::make_shared<mp::Txs>();  // encoded as 0A 00
  const Case cases[] = {
      {"an empty entry", empty, "mempool batch contains an empty transaction"},
      {"no transaction", none, "mempool message contains no transactions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::MempoolConfig cfg;
    cfg.MaxTxBytes = 10;
    Net n(2, cfg);
    ASSERT_FALSE(n.net.Connect("A", "B"));
    auto peer = n.net.Switch("A")->Peers().Get("B");
    ASSERT_TRUE(peer->Send(p2p::Envelope{nullptr, c.msg, MempoolChannel}));
    ASSERT_TRUE(WaitFor([&] { return !n.net.Switch("B")->StoppedForError().empty(); }));
    EXPECT_EQ(n.net.Switch("B")->StoppedForError()[0].second, c.reason);
    EXPECT_EQ(n["B"].mempool->Size(), 0);
  }
  // A message of the wrong type reaching Receive stops its sender.
  Net n(2);
  ASSERT_FALSE(n.net.Connect("A", "B"));
  auto src = n.net.Switch("B")->Peers().Get("A");
  n["B"].reactor->Receive(p2p::Envelope{src, std::make_shared<mp::Message>(), MempoolChannel});
  ASSERT_EQ(n.net.Switch("B")->StoppedForError().size(), 1u);
  EXPECT_EQ(n.net.Switch("B")->StoppedForError()[0].second,
            "mempool cannot handle message of type: olvenar.mempool.Message");
  // An empty Txs is only logged.
  Net m(2);
  ASSERT_FALSE(m.net.Connect("A", "B"));
  m["B"].reactor->Receive(p2p::Envelope{m.net.Switch("B")->Peers().Get("A"), std::make_shared<mp::Txs>(), MempoolChannel});
  EXPECT_TRUE(m["B"].log.Has("received empty txs from peer"));
  EXPECT_TRUE(m.net.Switch("B")->StoppedForError().empty());
}

// A peer's transactions wait for their checks in the peer's inbox, not in
// the connection: Receive returns while the mempool is held, and the
// checks then run in the order the transactions came.
TEST(MempoolReactor, ReceiveHandsThePeersTransactionsToItsOwnCheckThread) {
  Net n(2);
  ASSERT_FALSE(n.net.Connect("A", "B"));
  auto src = n.net.Switch("B")->Peers().Get("A");
  auto msg = std::make_shared<mp::Txs>();
  for (const char* tx : {"k3=v", "k1=v", "k2=v"}) msg->add_txs(tx);
  n["B"].mempool->Lock();
  std::atomic<bool> returned{false};
  std::thread receive([&] {
    n["B"].reactor->Receive(p2p::Envelope{src, msg, MempoolChannel});
    returned = true;
  });
  const bool prompt = WaitFor([&] { return returned.load(); });
  n["B"].mempool->Unlock();
  receive.join();
  EXPECT_TRUE(prompt) << "Receive waited for the checks";
  ASSERT_TRUE(WaitFor([&] { return n["B"].mempool->Size() == 3; }));
  std::vector<std::string> order;
  for (const auto& tx : n["B"].mempool->ReapMaxTxs(-1)) order.emplace_back(tx.Bytes());
  EXPECT_EQ(order, (std::vector<std::string>{"k3=v", "k1=v", "k2=v"}));
}

TEST(MempoolReactor, FilterOnlyOwnChannel) {
  config::MempoolConfig cfg;
  Node node(cfg, false);
  EXPECT_FALSE(node.reactor->FilterMsgBytes(0x20, nullptr, "\x0a\x00"));
  EXPECT_FALSE(node.reactor->FilterMsgBytes(MempoolChannel, nullptr, ""));
  EXPECT_EQ(node.reactor->FilterMsgBytes(MempoolChannel, nullptr, std::string("\x0a\x00", 2)).Message(),
            "mempool message contains no transactions");
  auto ch = node.reactor->GetChannels();
  ASSERT_EQ(ch.size(), 1u);
  EXPECT_EQ(ch[0].ID, 0x30);
  EXPECT_EQ(ch[0].Priority, 5);
  EXPECT_EQ(ch[0].RecvMessageCapacity, 4194314);
}

// Unit cases over fake peers: the lag rule and the gossip slots.
struct Direct {
  explicit Direct(config::MempoolConfig cfg = {}, int64_t height = 1) {
    mempool = std::make_shared<CListMempool>(cfg, kv.conn, height);
    reactor = std::make_shared<Reactor>(cfg, mempool, false);
    EXPECT_FALSE(reactor->Start());
  }
  ~Direct() {
    for (auto& p : peers) (void)p->Stop();
    (void)reactor->Stop();
  }
  std::shared_ptr<FakePeer> Peer(const std::string& id, bool persistent, int64_t height) {
    auto p = std::make_shared<FakePeer>(id, persistent);
    EXPECT_FALSE(p->Start());
    SetPeerHeight(p, height);
    reactor->InitPeer(p);
    reactor->AddPeer(p);
    peers.push_back(p);
    return p;
  }
  KvApp kv;
  std::shared_ptr<CListMempool> mempool;
  std::shared_ptr<Reactor> reactor;
  std::vector<std::shared_ptr<FakePeer>> peers;
};

TEST(MempoolReactor, LaggingPeerIsWaitedFor) {
  Direct d({}, 12);
  ASSERT_FALSE(d.mempool->CheckTx(T("a=1"), nullptr, {}));
  auto p = d.Peer("p", false, 10);
  // Held back while 10 < 12 - 1; the wait is the reactor's 100 ms pause,
  // so a few of them pass before the check.
  ASSERT_TRUE(WaitFor([&] { return d.mempool->TxsFront() != nullptr; }));
  EXPECT_FALSE(WaitFor([&] { return !p->Sent().empty(); }, std::chrono::milliseconds(350)));
  SetPeerHeight(p, 11);
  ASSERT_TRUE(WaitFor([&] { return p->Sent().size() == 1; }));
}

TEST(MempoolReactor, FailedSendIsRetried) {
  Direct d;
  ASSERT_FALSE(d.mempool->CheckTx(T("a=1"), nullptr, {}));
  auto p = std::make_shared<FakePeer>("p");
  p->FailSends(true);
  ASSERT_FALSE(p->Start());
  SetPeerHeight(p, 1);
  d.reactor->InitPeer(p);
  d.reactor->AddPeer(p);
  d.peers.push_back(p);
  p->FailSends(false);
  ASSERT_TRUE(WaitFor([&] { return p->Sent().size() == 1; }));
}

TEST(MempoolReactor, PersistentLimitOneTwoPeers) {
  config::MempoolConfig cfg;
  cfg.ExperimentalMaxGossipConnectionsToPersistentPeers = 1;
  Direct d(cfg);
  ASSERT_FALSE(d.mempool->CheckTx(T("a=1"), nullptr, {}));
  auto p1 = d.Peer("p1", true, 1);
  ASSERT_TRUE(WaitFor([&] { return p1->Sent().size() == 1; }));
  auto p2 = d.Peer("p2", true, 1);
  ASSERT_FALSE(d.mempool->CheckTx(T("b=1"), nullptr, {}));
  ASSERT_TRUE(WaitFor([&] { return p1->Sent().size() == 2; }));
  EXPECT_TRUE(p2->Sent().empty());
  // The slot frees when p1 leaves; p2's waiting task takes it.
  (void)p1->Stop();
  d.reactor->RemovePeer(p1, {});
  ASSERT_TRUE(WaitFor([&] { return p2->Sent().size() == 2; }));
  // Other peers have no bound here.
  auto other = d.Peer("o", false, 1);
  ASSERT_TRUE(WaitFor([&] { return other->Sent().size() == 2; }));
}

// A switch may stop its reactors before its peers (the libp2p one does):
// the stop ends the gossip tasks of peers that still run.
TEST(MempoolReactor, StopEndsTheTasksOfRunningPeers) {
  Direct d;
  ASSERT_FALSE(d.mempool->CheckTx(T("a=1"), nullptr, {}));
  auto p = d.Peer("p", false, 1);
  // Sent: the task now waits for the next transaction.
  ASSERT_TRUE(WaitFor([&] { return p->Sent().size() == 1; }));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    (void)d.reactor->Stop();
    stopped = true;
  });
  EXPECT_TRUE(WaitFor([&] { return stopped.load(); }, std::chrono::seconds(10)));
  (void)p->Stop();  // so that a stop that waits for the peer ends too
  stopper.join();
}

}  // namespace
}  // namespace engine::mempool
