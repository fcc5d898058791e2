// Block sync over the test network: three validators build a chain, each
// serving it on the block sync channel, and a fourth node that starts empty
// catches up from them, in sync mode (then hands over to consensus) or with
// adaptive sync (consensus runs from the start and block sync feeds it).
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/blocksync/reactor.h"
#include "engine/libs/metrics/metrics.h"
#include "engine/mempool/clist_mempool.h"
#include "engine/mempool/filter.h"
#include "engine/mempool/reactor.h"
#include "engine/nettest/client.h"
#include "engine/nettest/nettest.h"
#include "engine/nettest/services.h"
#include "engine/p2p/conn/packet_testing.h"
#include "engine/state/forwarding_block_store_test_util.h"
#include "framework/core/wait_test.h"
#include "olvenar/blocksync/types.pb.h"
#include "olvenar/mempool/types.pb.h"
#include "olvenar/types/block.pb.h"

namespace engine::nettest {
namespace {

using namespace std::chrono_literals;
using framework::core::testing::WaitFor;
namespace bsync = ::engine::blocksync;
namespace mp = ::engine::mempool;

constexpr int64_t kChainHeight = 200;

// A block store that hands out every block with a forged application hash:
// the block decodes and passes its own checks, but no commit signed it.
class ForgingStore final : public engine::state::testing::ForwardingBlockStore {
 public:
  using ForwardingBlockStore::ForwardingBlockStore;
  engine::types::BlockPtr LoadBlock(int64_t height) override {
    auto b = inner_->LoadBlock(height);
    if (!b) return b;
    auto pb = b->ToProto();
    if (!pb) return nullptr;
    pb->mutable_header()->set_app_hash(std::string(32, 'x'));
    return engine::types::BlockFromProto(&*pb).first;
  }
};

// A block store that answers every height with the first block asked for
// plus 4 MB of transactions (made once: the node serves it 1000 times).
class LargeBlockStore final : public engine::state::testing::ForwardingBlockStore {
 public:
  using ForwardingBlockStore::ForwardingBlockStore;
  static constexpr size_t kBytes = 4 << 20;
  engine::types::BlockPtr LoadBlock(int64_t height) override {
    std::lock_guard lock(mu_);
    if (large_) return large_;
    auto b = inner_->LoadBlock(height);
    if (!b) return b;
    auto pb = b->ToProto();
    if (!pb) return nullptr;
    engine::types::Data data;
    data.Txs = b->Data.Txs;
    for (size_t i = 0; i < 4; ++i) {
      data.Txs.emplace_back(framework::core::Bytes(kBytes / 4, static_cast<char>('a' + i)));
      pb->mutable_data()->add_txs(data.Txs.back().Bytes());
    }
    pb->mutable_header()->set_data_hash(data.Hash().Bytes());
    return large_ = engine::types::BlockFromProto(&*pb).first;
  }

 private:
  std::mutex mu_;
  engine::types::BlockPtr large_;
};

// The list mempool on the node, its metrics as "mempool metrics".
Error WithFloodMempool(Node& n) { return AddFloodMempool(n, config::MempoolConfig{}, "mempool metrics"); }

using StoreWrap =
    std::function<std::shared_ptr<engine::state::BlockStore>(std::shared_ptr<engine::state::BlockStore>)>;

template <typename Store>
std::shared_ptr<engine::state::BlockStore> Wrapped(std::shared_ptr<engine::state::BlockStore> s) {
  return std::make_shared<Store>(std::move(s));
}

// A block sync reactor as "BLOCKSYNC" over the node's stores (the block
// store seen through `wrap` when given): serving only on the validators,
// syncing (or adaptive) on the late node, with its metrics in a registry of
// the node's own.
NodeOptions WithBlockSync(bool enabled, bool adaptive, StoreWrap wrap = nullptr, bool mempool = false) {
  NodeOptions o;
  o.waitSync = enabled && !adaptive;
  if (mempool) o.services = WithFloodMempool;
  o.reactors = [enabled, adaptive, wrap, mempool](Node& n) {
    auto st = n.chain->state_store->Load();
    if (!st) throw framework::errors::Panic(st.error());
    auto reg = std::make_shared<libs::metrics::Registry>();
    n.AddService("metrics", reg);
    std::shared_ptr<engine::state::BlockStore> store = n.chain->block_store;
    if (wrap) store = wrap(store);
    auto r = std::make_shared<bsync::Reactor>(enabled, adaptive, *st, n.chain->exec, store, "", 0,
                                              bsync::PrometheusMetrics("quorvane", {}, *reg));
    r->SetLogger(n.log);
    n.AddService("blocksync", r);
    std::vector<std::pair<std::string, p2p::ReactorPtr>> out{{"BLOCKSYNC", r}};
    if (mempool) {
      // Withholding peers' transactions while the node syncs by blocks.
      auto pool = n.Service<mp::CListMempool>("mempool");
      auto m = std::make_shared<mp::Reactor>(pool->Config(), pool, enabled && !adaptive);
      m->SetLogger(n.log);
      // The hand-over to consensus starts the mempool's gossip, as the
      // node assembly wires it.
      r->SetMempoolEnabler([weak = std::weak_ptr<mp::Reactor>(m)] {
        if (auto live = weak.lock()) live->EnableInOutTxs();
      });
      out.emplace_back("MEMPOOL", m);
    }
    return out;
  };
  return o;
}

// The sample of an unlabelled family in the node's metrics; -1 when absent.
double Metric(Node& n, const std::string& name, const std::string& registry = "metrics") {
  std::istringstream in(n.Service<libs::metrics::Registry>(registry)->Gather());
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + " ", 0) == 0) return std::stod(line.substr(name.size() + 1));
  }
  return -1;
}

// A node that follows the chain by consensus and serves it by block sync,
// with a pause of 2 s after each pass of its consensus gossip that sent
// nothing: a node catching up from it alone gets a block or so in 2 s that
// way, and the rest through block sync.
NodeOptions SlowGossipArchive() {
  NodeOptions o = WithBlockSync(false, false);
  o.consensus = [](config::ConsensusConfig& c) { c.PeerGossipSleepDuration = 2s; };
  return o;
}

// Three validators at kChainHeight and a late node linked to them and to
// a forger: a node that follows the chain by consensus and serves it with
// forged blocks; or, at first, only to a slow-gossip archive.
struct LateNode {
  explicit LateNode(bool adaptive)
      : net(3, [](int) { return WithBlockSync(false, false, nullptr, true); }),
        forger(4, net.Home("forger"), net.Genesis(), WithBlockSync(false, false, Wrapped<ForgingStore>)),
        archive(5, net.Home("archive"), net.Genesis(), SlowGossipArchive()),
        late(3, net.Home("late"), net.Genesis(), WithBlockSync(true, adaptive, nullptr, true)) {}
  ~LateNode() {
    late.Stop();
    archive.Stop();
    forger.Stop();
  }

  // Whom the late node meets at first: everyone; only the forger, then the
  // validators once the forger was stopped and its status ignored; or only
  // the archive (the test dials the validators).
  enum class First { kAll, kForger, kArchive };
  void Start(First first) {
    ASSERT_FALSE(net.Start());
    Node& server = first == First::kArchive ? archive : forger;
    server.dialAtStart = Validators();
    server.persistentPeers = server.dialAtStart;
    ASSERT_FALSE(server.Start());
    ASSERT_TRUE(net.WaitHeight({0, 1, 2}, kChainHeight));
    ASSERT_TRUE(WaitFor([&] { return server.Height() >= kChainHeight; }));
    if (first == First::kArchive) {
      late.dialAtStart = late.persistentPeers = {archive.Addr().String()};
      ASSERT_FALSE(late.Start());
      return;
    }
    const std::vector<std::string> validators = Validators();
    late.persistentPeers = validators;
    late.persistentPeers.push_back(forger.Addr().String());
    late.dialAtStart = first == First::kForger ? std::vector<std::string>{forger.Addr().String()} : late.persistentPeers;
    ASSERT_FALSE(late.Start());
    if (first != First::kForger) return;
    ASSERT_TRUE(WaitFor([&] { return late.log->Count(kValidationStop) >= 1; }));
    // Read at once, well within the ban's 60 s: the forger is banned, and
    // the requesters it was serving let go of it (on their own tasks).
    bsync::BlockPool& pool = late.Service<bsync::Reactor>("blocksync")->Pool();
    EXPECT_TRUE(pool.IsPeerBanned(forger.ID()));
    EXPECT_TRUE(WaitFor([&] { return !pool.HasPendingRequestFrom(forger.ID()); }));
    // Redialled, the forger's status is ignored while the ban lasts. Only
    // then the validators, or the late node could be synced and switched
    // before the forger is back. The persistent-peer redial retries every
    // 5 s or so, and on a loaded machine its first attempts can find the
    // forger still holding the old connection ("peer removal failed") until
    // the ban is nearly over: the forger drops its end at once, and once
    // both ends have let it go the test dials too (whichever dial comes
    // first serves). The validators must come within 33 s of the start: a
    // pool that has fetched nothing for that long declares itself caught up
    // as soon as it has peers.
    if (p2p::PeerPtr old = forger.sw->Peers().Get(late.ID())) forger.sw->StopPeerGracefully(old);
    auto banIgnored = [&] { return late.log->Count("Ignoring banned peer") >= 1; };
    ASSERT_TRUE(WaitFor([&] {
      return banIgnored() || (!late.sw->Peers().Has(forger.ID()) && !forger.sw->Peers().Has(late.ID()));
    }));
    if (!banIgnored()) (void)late.sw->DialPeersAsync({forger.Addr().String()});
    ASSERT_TRUE(WaitFor(banIgnored));
    ASSERT_FALSE(late.sw->DialPeersAsync(validators));
  }
  std::vector<std::string> Validators() {
    std::vector<std::string> out;
    for (size_t i = 0; i < net.Size(); ++i) out.push_back(net[i].Addr().String());
    return out;
  }
  static constexpr const char* kValidationStop = "Stopping peer for error|err=reactor validation error: ";
  // Hands a fresh transaction to the first validator, which gossips it.
  void SubmitTx() {
    const std::string tx = fmt::format("k{}=v", txs_++);
    ASSERT_FALSE(net[0].Service<mp::CListMempool>("mempool")->CheckTx(engine::types::Tx(tx), nullptr, {}));
  }
  // The transactions the late node's mempool has taken in.
  double LateTxsTaken() { return Metric(late, "quorvane_mempool_tx_size_bytes_count", "mempool metrics"); }
  // The late node has the validators' blocks and application hashes.
  void ExpectSameChain(int64_t upTo) {
    const auto want = Network::Chain(net[0], upTo);
    const auto got = Network::Chain(late, upTo);
    for (int64_t h = 0; h < upTo; ++h) {
      ASSERT_FALSE(got[static_cast<size_t>(h)].first.empty()) << h + 1;
      EXPECT_EQ(got[static_cast<size_t>(h)], want[static_cast<size_t>(h)]) << h + 1;
    }
  }

  Network net;
  Node forger;
  Node archive;
  Node late;

 private:
  int txs_ = 0;
};

TEST(NetNodeBlockSync, AnEmptyNodeSyncsThenFollowsConsensus) {
  LateNode t(false);
  // The forger's first block checked got it stopped and banned: its status
  // after it reconnects is ignored (Start waits for both).
  t.Start(LateNode::First::kForger);
  // A failed start leaves the late node without its key.
  if (HasFatalFailure()) return;
  // While it syncs, it takes no transaction from its peers: not what a
  // client sends it, nor what the validators gossip. The count is read
  // before the hand-over's line is looked for, and the line is logged
  // before the mempool starts taking them.
  Client cl;
  ASSERT_FALSE(cl.Connect(t.late.Addr(), t.net.Genesis().ChainID));
  ASSERT_TRUE(WaitFor([&] { return t.late.sw->Peers().Has(cl.key->ID()); }));
  ::olvenar::mempool::Message txs;
  txs.mutable_txs()->add_txs("client=tx");
  ASSERT_FALSE(cl.sc->Write(p2p::conn::testing::Packet(mp::MempoolChannel, true, txs.SerializeAsString())).err);
  EXPECT_TRUE(WaitFor([&] { return t.late.log->Count("Ignored message received while syncing") >= 1; }));
  bool checkedWhileSyncing = false;
  ASSERT_TRUE(WaitFor(
      [&] {
        t.SubmitTx();
        const double taken = t.LateTxsTaken();
        if (t.late.log->Count("Time to switch to consensus mode!") > 0) return true;
        EXPECT_LE(taken, 0) << "at height " << t.late.Height();
        checkedWhileSyncing = true;
        return false;
      },
      90s));
  EXPECT_TRUE(checkedWhileSyncing);
  // Caught up once the pool's next height is within one of the highest
  // peer's, so the store may be two below.
  EXPECT_GE(t.late.Height(), kChainHeight - 2);
  EXPECT_EQ(t.late.log->Count("Time to switch to consensus mode!"), 1);
  // After it, they reach its mempool.
  EXPECT_TRUE(WaitFor([&] {
    t.SubmitTx();
    return t.LateTxsTaken() > 0;
  }));
  // From here on it commits with consensus, as the validators do.
  const int64_t after = t.net[0].Height() + 5;
  ASSERT_TRUE(t.net.WaitHeight({0}, after));
  ASSERT_TRUE(WaitFor([&] { return t.late.Height() >= after; }));
  t.ExpectSameChain(after);
  EXPECT_EQ(Metric(t.late, "quorvane_blocksync_syncing"), 0);
  EXPECT_GE(Metric(t.late, "quorvane_blocksync_latest_block_height"), kChainHeight - 1);
}

TEST(NetNodeBlockSync, WithAdaptiveSyncConsensusRunsFromTheStartAndIsFed) {
  LateNode t(true);
  // Linked only to the archive, whose consensus gossip cannot catch it up,
  // the late node's consensus is fed by block sync.
  t.Start(LateNode::First::kArchive);
  if (HasFatalFailure()) return;
  const int64_t target = t.net[0].Height();
  ASSERT_TRUE(WaitFor([&] { return t.late.Height() >= target; }, 90s));
  t.ExpectSameChain(target);
  EXPECT_EQ(t.late.log->Count("Time to switch to consensus mode!"), 0);
  EXPECT_EQ(t.late.log->Count("Starting blocksync block ingestor (adaptive sync)"), 1);
  EXPECT_GT(Metric(t.late, "quorvane_blocksync_ingested_blocks"), 0);
  // With the validators its own consensus keeps up with the chain: the
  // blocks that block sync still fetches were committed first, and the
  // ingestor counts them as already included.
  ASSERT_FALSE(t.late.sw->DialPeersAsync(t.Validators()));
  EXPECT_TRUE(WaitFor([&] { return Metric(t.late, "quorvane_blocksync_already_included_blocks") > 0; }, 60s));
  const int64_t after = t.net[0].Height();
  ASSERT_TRUE(WaitFor([&] { return t.late.Height() >= after; }));
  t.ExpectSameChain(after);
  EXPECT_EQ(t.late.log->Count("Time to switch to consensus mode!"), 0);
}

// A client asks a serving node for its 4 MB block 1000 times and reads
// nothing: the node queues a bounded number of answers and drops the rest,
// rather than holding 1000 copies for a peer that does not take them.
TEST(NetNodeBlockSync, AThousandRequestsForALargeBlockFromOneClientStayBounded) {
  Network net(1, [](int) { return WithBlockSync(false, false, Wrapped<LargeBlockStore>); });
  ASSERT_FALSE(net.Start());
  ASSERT_TRUE(net.WaitHeight({0}, 2));
  Node& server = net[0];
  [[maybe_unused]] const int64_t baseline = ResidentBytes();

  Client cl;
  cl.channels = std::string(1, static_cast<char>(bsync::BlocksyncChannel));
  ASSERT_FALSE(cl.Connect(server.Addr(), net.Genesis().ChainID));
  ASSERT_TRUE(WaitFor([&] { return server.sw->Peers().Has(cl.key->ID()); }));
  // Every message from this peer is a block request, and each is received
  // on the peer's own routine before the next: the count says when the
  // last has been answered or dropped.
  const int before = server.log->Count("debug|Receive");
  ::olvenar::blocksync::Message m;
  m.mutable_block_request()->set_height(1);
  const std::string one = p2p::conn::testing::Packet(bsync::BlocksyncChannel, true, m.SerializeAsString());
  std::string requests;
  for (int i = 0; i < 1000; ++i) requests += one;
  ASSERT_FALSE(cl.sc->Write(requests).err);
  ASSERT_TRUE(WaitFor([&] { return server.log->Count("debug|Receive") - before >= 1000; }, 60s));

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // (The sanitizers keep freed memory in quarantine: no bound to see there.)
  const int64_t grown = ResidentBytes() - baseline;
  EXPECT_LT(grown, int64_t{256} << 20) << grown / (1 << 20) << " MiB";
#endif
  (void)cl.raw->Close();
  EXPECT_TRUE(WaitFor([&] { return !server.sw->Peers().Has(cl.key->ID()); }));
}

}  // namespace
}  // namespace engine::nettest
