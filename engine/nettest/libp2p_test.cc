// Validators of the test network on the libp2p transport: each node runs
// the mempool, block sync, consensus and evidence reactors over its own
// QUIC host and libp2p switch on 127.0.0.1, with its mempool and evidence
// pool kept as in the TCP network's tests. Node i lists the nodes before it
// as persistent bootstrap peers, so every link is dialled from one side
// only.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <tuple>
#include <thread>

#include "engine/blocksync/reactor.h"
#include "engine/consensus/peer_state.h"
#include "engine/crypto/ed25519/ed25519.h"
#include "engine/evidence/reactor.h"
#include "engine/internal/autopool/recording_logger_test.h"
#include "engine/libs/metrics/metrics.h"
#include "engine/lp2p/framing.h"
#include "engine/lp2p/host/host.h"
#include "engine/lp2p/switch.h"
#include "engine/lp2p/udp_relay_test.h"
#include "engine/lp2p/varint.h"
#include "engine/mempool/clist_mempool.h"
#include "engine/mempool/reactor.h"
#include "engine/nettest/evidence.h"
#include "engine/nettest/nettest.h"
#include "engine/nettest/services.h"
#include "framework/core/wait_test.h"
#include "olvenar/consensus/types.pb.h"

namespace engine::nettest {
namespace {

namespace lp2p = ::engine::lp2p;
namespace bsync = ::engine::blocksync;
namespace mp = ::engine::mempool;
namespace ev = ::engine::evidence;
using engine::internal::autopool::testing::RecordingLogger;
using framework::core::testing::WaitFor;
using namespace std::chrono_literals;

// A transaction's largest size, so the mempool channel takes frames of a
// few hundred bytes at most.
constexpr int64_t kMaxTxBytes = 100;

class Libp2pNode : public ServiceRegistry {
 public:
  // `waitSync`: the node starts by block sync (its consensus and mempool
  // wait for the hand-over).
  Libp2pNode(int index, std::string home, engine::types::GenesisDoc genesis, bool waitSync = false)
      : index_(index), home_(std::move(home)), genesis_(std::move(genesis)), waitSync_(waitSync) {
    std::filesystem::create_directories(home_ + "/config");
  }
  ~Libp2pNode() { Stop(); }

  // Listens on the first start's port after a restart (the ID and the
  // port are known from the first start on, also while it is stopped).
  Error Start(const std::vector<config::LibP2PBootstrapPeer>& bootstrap) {
    chain = std::make_unique<tu::TestNode>(home_);
    chain->genesis = genesis_;
    chain->signer_seed = index_;
    chain->config = tu::NetConfig(home_);
    chain->log = log;
    chain->open_services = [this](tu::TestNode&) -> Error {
      config::MempoolConfig mcfg;
      mcfg.MaxTxBytes = kMaxTxBytes;
      if (Error err = AddFloodMempool(*this, mcfg, "mempool metrics")) return err;
      return AddEvidencePool(*this);
    };
    if (Error err = chain->Open()) return err;
    HoldProposals<Libp2pNode>(hold)(*this);
    auto key = p2p::LoadOrGenNodeKey(home_ + "/config/node_key.json");
    if (!key) return key.error();
    key_ = *key;

    config::P2PConfig cfg;
    cfg.ListenAddress = fmt::format("tcp://127.0.0.1:{}", port_);
    cfg.LibP2P.Enabled = true;
    cfg.LibP2P.BootstrapPeers = bootstrap;
    auto h = lp2p::host::Host::NewHost(cfg, key_->PrivKey, p2pLog);
    if (!h) return h.error();
    host = *h;
    port_ = host->Net().Port();
    id_ = host->ID().String();

    auto pool = Service<mp::CListMempool>("mempool");
    auto mempool = std::make_shared<mp::Reactor>(pool->Config(), pool, waitSync_);
    mempool->SetLogger(log);
    auto st = chain->state_store->Load();
    if (!st) return st.error();
    auto reg = std::make_shared<libs::metrics::Registry>();
    AddService("metrics", reg);
    auto blocksync = std::make_shared<bsync::Reactor>(waitSync_, false, *st, chain->exec, chain->block_store, "", 0,
                                                      bsync::PrometheusMetrics("quorvane", {}, *reg));
    blocksync->SetLogger(log);
    // The hand-over to consensus starts the mempool's gossip, as the node
    // assembly wires it.
    blocksync->SetMempoolEnabler([weak = std::weak_ptr<mp::Reactor>(mempool)] {
      if (auto live = weak.lock()) live->EnableInOutTxs();
    });
    reactor = std::make_shared<cs::Reactor>(chain->cs.get(), waitSync_);
    reactor->SetLogger(log);
    reactor->SetEventBus(chain->bus);
    auto evidence = std::make_shared<ev::Reactor>(Service<ev::Pool>("evidence"));
    evidence->SetLogger(log);

    auto info = std::make_shared<p2p::DefaultNodeInfo>();
    info->DefaultNodeID = key_->ID();
    auto s = lp2p::Switch::NewSwitch(
        info, host,
        {{mempool, "MEMPOOL"}, {blocksync, "BLOCKSYNC"}, {reactor, "CONSENSUS"}, {evidence, "EVIDENCE"}},
        p2p::NopMetrics(), p2pLog);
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
    ClearServices();
  }

  config::LibP2PBootstrapPeer Bootstrap() const {
    config::LibP2PBootstrapPeer bp;
    bp.Host = fmt::format("127.0.0.1:{}", port_);
    bp.ID = id_;
    bp.Persistent = true;
    return bp;
  }
  const std::string& Home() const { return home_; }
  int64_t Height() const { return chain ? chain->block_store->Height() : 0; }
  std::shared_ptr<mp::CListMempool> Mempool() const { return Service<mp::CListMempool>("mempool"); }
  std::shared_ptr<ev::Pool> Evidence() const { return Service<ev::Pool>("evidence"); }

  std::shared_ptr<tu::LineLogger> log = tu::NewLineLogger();
  // The host's and the switch's; the chain's log unless a test sets another
  // before the start.
  engine::libs::log::LoggerRef p2pLog = log;
  std::atomic<bool> hold{false};  // proposals wait while set
  std::unique_ptr<tu::TestNode> chain;
  std::shared_ptr<lp2p::host::Host> host;
  std::shared_ptr<lp2p::Switch> sw;
  std::shared_ptr<cs::Reactor> reactor;

 private:
  int index_;
  std::string home_;
  engine::types::GenesisDoc genesis_;
  bool waitSync_;
  std::shared_ptr<const p2p::NodeKey> key_;
  uint16_t port_ = 0;
  std::string id_;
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
  // Starts every node and waits until each has the others as peers.
  void Start() {
    for (size_t i = 0; i < nodes.size(); ++i) ASSERT_FALSE(nodes[i]->Start(Before(i)));
    for (auto& n : nodes) {
      ASSERT_TRUE(WaitFor([&] { return n->sw->Peers().Size() == static_cast<int>(nodes.size()) - 1; }))
          << "peers missing";
    }
  }
  bool WaitHeight(const std::vector<size_t>& which, int64_t height) const {
    return WaitFor(
        [&] {
          return std::all_of(which.begin(), which.end(), [&](size_t i) { return nodes[i]->Height() >= height; });
        },
        tu::kHeightsLimit);
  }
  void Hold(bool on) {
    for (auto& n : nodes) n->hold = on;
  }

  std::string root;
  engine::types::GenesisDoc genesis;
  std::vector<std::unique_ptr<Libp2pNode>> nodes;
};

// The block hash of each height 1..top on `n` is node 0's.
void ExpectSameBlocks(Libp2pNode& first, Libp2pNode& n, int64_t top) {
  for (int64_t h = 1; h <= top; ++h) {
    SCOPED_TRACE(h);
    auto want = first.chain->block_store->LoadBlockMeta(h);
    auto got = n.chain->block_store->LoadBlockMeta(h);
    ASSERT_TRUE(want && got);
    EXPECT_EQ(got->BlockID.Hash.Bytes(), want->BlockID.Hash.Bytes());
  }
}

bool Committed(Libp2pNode& n, const std::string& tx, int64_t top) {
  for (int64_t h = 1; h <= top; ++h) {
    auto b = n.chain->block_store->LoadBlock(h);
    if (!b) continue;
    for (const auto& t : b->Data.Txs)
      if (t.Bytes() == tx) return true;
  }
  return false;
}

TEST(NetNodeLibp2p, FourValidatorsDecideAndARestartedBootstrapNodeRejoins) {
  Libp2pNetwork net(4);
  auto p2p1 = std::make_shared<RecordingLogger>();
  net.nodes[1]->p2pLog = p2p1;
  ASSERT_NO_FATAL_FAILURE(net.Start());
  ASSERT_TRUE(net.WaitHeight({0, 1, 2, 3}, 3));

  // Gossip: a transaction given to node 1 and evidence given to node 3
  // reach every other node's pools while no block can take them.
  net.Hold(true);
  const std::string tx = "lp2p=tx";
  ASSERT_FALSE(net.nodes[1]->Mempool()->CheckTx(engine::types::Tx(tx), nullptr, {}));
  const auto evidence = ValidDVE(*net.nodes[3], 2);
  ASSERT_FALSE(net.nodes[3]->Evidence()->AddEvidence(evidence));
  for (size_t i = 0; i < net.nodes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(WaitFor([&] { return net.nodes[i]->Mempool()->Size() == 1; }));
    EXPECT_TRUE(WaitFor([&] { return net.nodes[i]->Evidence()->Size() == 1; }));
  }
  net.Hold(false);
  int64_t top = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        top = net.nodes[0]->Height();
        return Committed(*net.nodes[0], tx, top) && !CommittedEvidence(*net.nodes[0], top).empty();
      },
      tu::kHeightsLimit));
  ASSERT_TRUE(net.WaitHeight({0, 1, 2, 3}, top));
  for (auto& n : net.nodes) {
    EXPECT_TRUE(Committed(*n, tx, top));
    const auto committed = CommittedEvidence(*n, top);
    ASSERT_EQ(committed.size(), 1u);
    EXPECT_EQ(committed[0].second->Hash(), evidence->Hash());
  }

  // Node 0 is every other node's bootstrap peer: while it is down the
  // others redial it with back-off, and it rejoins once back.
  net.nodes[0]->Stop();
  const std::string id0 = net.nodes[0]->Bootstrap().ID;
  auto waitsFor0 = [&] {
    std::vector<std::string> out;
    for (const auto& e : p2p1->Entries("Failed to reconnect to peer"))
      if (e.kv.at("peer_id") == id0) out.push_back(e.kv.at("backoff"));
    return out;
  };
  ASSERT_TRUE(WaitFor([&] { return waitsFor0().size() >= 3; }, 60s));
  auto waits = waitsFor0();
  waits.resize(3);
  EXPECT_EQ(waits, (std::vector<std::string>{"1s", "2s", "4s"}));
  const int64_t without = net.nodes[1]->Height() + 2;
  ASSERT_TRUE(net.WaitHeight({1, 2, 3}, without));
  ASSERT_FALSE(net.nodes[0]->Start({}));
  EXPECT_TRUE(WaitFor([&] { return !p2p1->Entries("Reconnected to peer").empty(); }, 60s));
  ASSERT_TRUE(net.WaitHeight({0, 1, 2, 3}, 20));
  for (size_t i = 1; i < net.nodes.size(); ++i) ExpectSameBlocks(*net.nodes[0], *net.nodes[i], 20);

  // A fifth node, no validator, starts empty and catches up by block sync
  // from the four over QUIC, then follows consensus.
  Libp2pNode late(4, net.root + "/late", net.genesis, true);
  std::vector<config::LibP2PBootstrapPeer> all;
  for (auto& n : net.nodes) all.push_back(n->Bootstrap());
  const int64_t target = net.nodes[0]->Height();
  ASSERT_FALSE(late.Start(all));
  ASSERT_TRUE(WaitFor([&] { return late.log->Count("Time to switch to consensus mode!") == 1; }, 90s));
  // Caught up once the pool's next height is within one of the highest
  // peer's, so the store may be two below (seen under load).
  EXPECT_GE(late.Height(), target - 2);
  const int64_t after = net.nodes[0]->Height() + 2;
  ASSERT_TRUE(WaitFor([&] { return late.Height() >= after && net.nodes[0]->Height() >= after; }, tu::kHeightsLimit));
  ExpectSameBlocks(*net.nodes[0], late, after);
  late.Stop();
}

// A libp2p peer of its own: a QUIC host that dials one node and writes raw
// frames on the channels' protocols.
struct HostileClient {
  HostileClient() {
    lp2p::host::QuicHostOptions opts;
    opts.key = std::make_shared<const engine::crypto::ed25519::PrivKey>(engine::crypto::ed25519::GenPrivKey());
    auto h = lp2p::host::QuicHost::Listen(std::move(opts));
    if (!h) throw framework::errors::Panic(h.error());
    host = std::move(*h);
  }
  static lp2p::host::Deadline Deadline() { return std::chrono::steady_clock::now() + 20s; }
  Error Connect(Libp2pNode& n) {
    node = n.host->ID();
    host->AddAddress(node, n.host->Net().ListenAddr());
    return host->Connect(node, n.host->Net().ListenAddr(), Deadline());
  }
  framework::errors::Result<lp2p::host::StreamPtr> Open(uint8_t channel) {
    return host->NewStream(node, lp2p::ProtocolID(channel), Deadline());
  }
  // One frame of `payload` on a stream of its own.
  Error Send(uint8_t channel, std::string_view payload) {
    auto s = Open(channel);
    if (!s) return s.error();
    return lp2p::StreamWriteClose(**s, payload);
  }
  std::string ID() const { return host->ID().String(); }

  std::unique_ptr<lp2p::host::QuicHost> host;
  lp2p::PeerID node;
};

// The consensus channel's message of a 4 KiB block part for a height far
// ahead: it passes the reactor's checks and consensus drops it.
std::string FarBlockPart(int64_t height) {
  ::olvenar::consensus::Message m;
  auto* bp = m.mutable_block_part();
  bp->set_height(height);
  bp->set_round(0);
  auto* part = bp->mutable_part();
  part->set_index(0);
  part->set_bytes(std::string(4096, 'p'));
  part->mutable_proof()->set_total(1);
  part->mutable_proof()->set_index(0);
  part->mutable_proof()->set_leaf_hash(std::string(32, 'h'));
  return m.SerializeAsString();
}

// A log's distinct lines with their counts, errors first, for a failure
// message.
std::string LineCounts(tu::LineLogger& log) {
  std::map<std::string, int> counts;
  {
    std::lock_guard l(log.mu);
    for (const auto& line : log.lines) ++counts[line];
  }
  std::vector<std::tuple<bool, int, std::string>> ranked;
  for (auto& [line, n] : counts) ranked.emplace_back(line.rfind("error|", 0) == 0, n, line);
  std::sort(ranked.begin(), ranked.end(), std::greater<>());
  std::string out;
  for (size_t i = 0; i < ranked.size() && i < 20; ++i)
    out += fmt::format("\n  {} x {}", std::get<1>(ranked[i]), std::get<2>(ranked[i]).substr(0, 200));
  return out;
}

// `fn`'s text, or a note if it has not returned within 5 s (a lock held by
// a stuck thread); the thread is left to finish on its own.
std::string Within5s(std::function<std::string()> fn) {
  auto done = std::make_shared<std::promise<std::string>>();
  auto got = done->get_future();
  std::thread([done, fn = std::move(fn)] { done->set_value(fn()); }).detach();
  if (got.wait_for(5s) != std::future_status::ready) return "(no answer within 5 s)";
  return got.get();
}

// Node `i`'s consensus round state and reactor queues, and how each other
// node sees it, for a failure message.
std::string Position(const Libp2pNetwork& net, size_t i) {
  Libp2pNode& n = *net.nodes[i];
  std::string out = fmt::format("node {}'s queues:", i);
  for (const char* r : {"MEMPOOL", "BLOCKSYNC", "CONSENSUS", "EVIDENCE"})
    out += fmt::format(" {} {}", r, n.sw->QueuedEnvelopes(r));
  out += fmt::format("\nnode {}'s round state: {}", i, Within5s([&n] { return n.chain->cs->GetRoundState().String(); }));
  const std::string id = n.host->ID().String();
  for (size_t j = 0; j < net.nodes.size(); ++j) {
    if (j == i) continue;
    auto peer = net.nodes[j]->sw->Peers().Get(id);
    auto ps = peer ? cs::GetPeerState(*peer) : nullptr;
    out += fmt::format("\nnode {} sees node {} as: {}", j, i,
                       ps ? Within5s([ps] { return ps->String(); }) : std::string("no peer state"));
  }
  return out;
}

// Each node stops while its consensus reactor still gossips to the node
// stopped just before it, whose connection it has seen end: the stop
// neither dials that peer again nor waits on a dial.
TEST(NetNodeLibp2p, NodesStoppedOneAfterAnotherEachStopPromptly) {
  Libp2pNetwork net(4);
  ASSERT_NO_FATAL_FAILURE(net.Start());
  ASSERT_TRUE(net.WaitHeight({0, 1, 2, 3}, 2));
  lp2p::PeerID before;
  for (size_t i = 0; i < net.nodes.size(); ++i) {
    SCOPED_TRACE(i);
    auto& n = *net.nodes[i];
    if (!before.Empty()) {
      ASSERT_TRUE(WaitFor([&] {
        auto peers = n.host->Net().Peers();
        return std::find(peers.begin(), peers.end(), before) == peers.end();
      })) << "the stopped node's connection stayed";
    }
    before = n.host->ID();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_FALSE(n.sw->Stop());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "the stop waited on the network";
    n.Stop();
  }
}

// Every link goes through a relay of its own, so that a kill leaves the
// other end a stale connection. Node 3, which dialled the others, comes
// back on the address they knew it by: its bootstrap dials connect at
// once, as over TCP. Node 0, which the others dialled, comes back on its
// port with its key: their next packets on the old connections are
// answered with stateless resets, and they redial it at once.
TEST(NetNodeLibp2p, KilledNodesRestartedRejoinAtOnce) {
  Libp2pNetwork net(4);
  // relays[i][j]: node i's way to node j < i.
  std::map<size_t, std::map<size_t, std::unique_ptr<lp2p::testing::UdpRelay>>> relays;
  auto viaRelays = [&](size_t i) {
    std::vector<config::LibP2PBootstrapPeer> out;
    for (size_t j = 0; j < i; ++j) {
      auto bp = net.nodes[j]->Bootstrap();
      bp.Host = fmt::format("127.0.0.1:{}", relays[i][j]->Port());
      out.push_back(bp);
    }
    return out;
  };
  for (size_t i = 0; i < net.nodes.size(); ++i) {
    for (size_t j = 0; j < i; ++j)
      relays[i][j] = std::make_unique<lp2p::testing::UdpRelay>(net.nodes[j]->host->Net().Port());
    ASSERT_FALSE(net.nodes[i]->Start(viaRelays(i)));
  }
  for (auto& n : net.nodes)
    ASSERT_TRUE(WaitFor([&] { return n->sw->Peers().Size() == 3; })) << "peers missing";
  ASSERT_TRUE(net.WaitHeight({0, 1, 2, 3}, 2));

  // Node 3 is killed: nothing of its going reaches the others.
  auto& n3 = *net.nodes[3];
  for (auto& [_, r] : relays[3]) r->Cut(true);
  n3.Stop();
  for (auto& [_, r] : relays[3]) r->Cut(false);
  ASSERT_FALSE(n3.Start(viaRelays(3)));
  // A node that redials node 3 first makes its bootstrap dial to that node
  // find the peer already there: connected all the same.
  auto failedBootstraps = [&] {
    std::lock_guard l(n3.log->mu);
    return std::count_if(n3.log->lines.begin(), n3.log->lines.end(), [](const std::string& line) {
      return line.find("Unable to add bootstrap peer") != std::string::npos &&
             line.find("peer already exists") == std::string::npos;
    });
  };
  EXPECT_EQ(failedBootstraps(), 0) << LineCounts(*n3.log);
  EXPECT_EQ(n3.sw->Peers().Size(), 3) << LineCounts(*n3.log) << "\nnode 1's log:" << LineCounts(*net.nodes[1]->log);
  int64_t after = net.nodes[0]->Height() + 2;
  ASSERT_TRUE(net.WaitHeight({0, 1, 2, 3}, after));
  ExpectSameBlocks(*net.nodes[0], n3, after);

  // Node 0 is killed and comes back at once; well within the others' idle
  // time-out of 30 s they have it again.
  auto& n0 = *net.nodes[0];
  for (size_t i = 1; i < net.nodes.size(); ++i) relays[i][0]->Cut(true);
  n0.Stop();
  ASSERT_FALSE(n0.Start({}));
  for (size_t i = 1; i < net.nodes.size(); ++i) relays[i][0]->Cut(false);
  EXPECT_TRUE(WaitFor([&] { return n0.sw->Peers().Size() == 3; }, 15s)) << LineCounts(*net.nodes[1]->log);
  after = net.nodes[1]->Height() + 2;
  ASSERT_TRUE(net.WaitHeight({0, 1, 2, 3}, after));
  ExpectSameBlocks(*net.nodes[1], n0, after);
}

TEST(NetNodeLibp2p, AHostileClientIsRefusedAndLeavesMemoryBounded) {
  // The logs keep no debug lines: over the flood they would be most of what
  // the process holds. The target's inbound messages are counted instead,
  // by a counter that outlives the network, whose nodes log as they stop.
  std::atomic<int> received{0};
  Libp2pNetwork net(4);
  for (auto& n : net.nodes) n->log->keep = [](const std::string& line) { return line.rfind("debug|", 0) != 0; };
  net.nodes[0]->log->on_line = [&received](const std::string& line) {
    if (line == "debug|Received stream envelope. Submitting to reactor") received.fetch_add(1);
  };
  ASSERT_NO_FATAL_FAILURE(net.Start());
  ASSERT_TRUE(net.WaitHeight({0, 1, 2, 3}, 2));
  Libp2pNode& target = *net.nodes[0];
  auto& log = *target.log;

  {
    HostileClient cl;
    ASSERT_FALSE(cl.Connect(target));
    // Its first message makes it a peer.
    ASSERT_FALSE(cl.Send(mp::MempoolChannel, std::string("\x0a\x06\x0a\x04", 4) + "a=bc"));
    ASSERT_TRUE(WaitFor([&] { return target.sw->Peers().Has(cl.ID()); }));
    // A frame over the mempool channel's capacity is refused; the peer stays.
    const int readFailures = log.Count("Failed to read payload");
    ASSERT_FALSE(cl.Send(mp::MempoolChannel, std::string(4096, 'x')));
    EXPECT_TRUE(WaitFor([&] { return log.Count("Failed to read payload") > readFailures; }));
    EXPECT_TRUE(target.sw->Peers().Has(cl.ID()));
    // A message the mempool's byte filter refuses stops it.
    ASSERT_FALSE(cl.Send(mp::MempoolChannel, std::string("\x0a\x00", 2)));
    EXPECT_TRUE(WaitFor([&] { return log.Count("Rejected msg bytes by reactor filter") == 1; }));
    EXPECT_TRUE(WaitFor([&] { return !target.sw->Peers().Has(cl.ID()); }));
  }

  ASSERT_TRUE(ResetPeakResident());
  [[maybe_unused]] const int64_t baseline = ResidentBytes();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  constexpr int kFlood = 30000, kAnnounced = 1000;
#else
  // Where memory is not measured (below) fewer do: every stream starts a
  // thread of the node's, and each open one wakes at every event of the
  // host, many times slower there.
  constexpr int kFlood = 2000, kAnnounced = 200;
#endif

  // A flood of block parts on the consensus data channel.
  {
    HostileClient flooder;
    ASSERT_FALSE(flooder.Connect(target));
    constexpr int kFlooders = 8;
    const std::string part = FarBlockPart(target.Height() + 1000);
    const int receivedBefore = received.load();
    std::atomic<int> sendFailures{0};
    std::vector<std::thread> flood;
    for (int t = 0; t < kFlooders; ++t) {
      flood.emplace_back([&] {
        for (int i = 0; i < kFlood / kFlooders; ++i)
          if (flooder.Send(cs::DataChannel, part)) sendFailures.fetch_add(1);
      });
    }
    for (auto& t : flood) t.join();
    EXPECT_EQ(sendFailures.load(), 0);
    EXPECT_TRUE(WaitFor([&] { return received.load() - receivedBefore >= kFlood; }, 120s));
    EXPECT_TRUE(WaitFor([&] { return target.sw->QueuedEnvelopes("CONSENSUS") == 0; }, 120s));
  }

  // Streams that each announce a block sync frame of 100 MB (within the
  // channel's limit) and send nothing more; they end unread when the
  // client goes. Those beyond the peer's stream limit are refused.
  {
    const int readFailures = log.Count("Failed to read payload");
    HostileClient announcer;
    ASSERT_FALSE(announcer.Connect(target));
    std::string announce;
    lp2p::AppendUvarint(announce, 100000000);
    std::vector<lp2p::host::StreamPtr> held;
    for (int i = 0; i < kAnnounced; ++i) {
      auto s = announcer.Open(bsync::BlocksyncChannel);
      if (!s) {
        EXPECT_EQ(s.error().Message(), "stream reset") << i;
        break;
      }
      ASSERT_FALSE((*s)->Write(announce));
      held.push_back(*s);
    }
    const int opened = static_cast<int>(held.size());
    const auto& limits = *target.host->Resources().Limiter;
    EXPECT_EQ(opened, std::min<int64_t>(kAnnounced, std::min(limits.PeerDefault.StreamsInbound,
                                                             limits.ProtocolPeerDefault.StreamsInbound)));
    held.clear();
    announcer.host->Close();
    EXPECT_TRUE(WaitFor([&] { return log.Count("Failed to read payload") - readFailures >= opened; }, 60s));
  }

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // (The sanitizers keep freed memory in quarantine: no bound to see there.)
  const int64_t grown = PeakResidentBytes() - baseline;
  EXPECT_LT(grown, int64_t{128} << 20) << grown / (1 << 20) << " MiB";
#endif
  const int64_t top = target.Height() + 3;
  EXPECT_TRUE(net.WaitHeight({0, 1, 2, 3}, top)) << [&] {
    std::string at = "wanted " + std::to_string(top) + "; height and peers of each node:";
    for (auto& n : net.nodes) at += " " + std::to_string(n->Height()) + "/" + std::to_string(n->sw->Peers().Size());
    for (size_t i = 0; i < net.nodes.size(); ++i) at += fmt::format("\nnode {}'s log:{}", i, LineCounts(*net.nodes[i]->log));
    at += "\n" + Position(net, 0);
    return at;
  }();
}

}  // namespace
}  // namespace engine::nettest
