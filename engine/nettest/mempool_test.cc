// The mempools over the test network. Flood: each of four validators keeps
// a list mempool over its own application connection, hands it to block
// execution (reaps, commits, rechecks) and gossips it with the mempool
// reactor. App: each application keeps the pool; the engine's application
// mempool inserts what peers send and gossips what the application hands
// out, in batches; proposals come from the application.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/config/config.h"
#include "engine/libs/metrics/metrics.h"
#include "engine/mempool/app_mempool.h"
#include "engine/mempool/app_reactor.h"
#include "engine/mempool/clist_mempool.h"
#include "engine/mempool/metrics.h"
#include "engine/mempool/reactor.h"
#include "engine/nettest/client.h"
#include "engine/nettest/nettest.h"
#include "engine/nettest/services.h"
#include "engine/p2p/conn/packet_testing.h"
#include "engine/state/execution.h"
#include "framework/core/wait_test.h"

namespace engine::nettest {
namespace {

using namespace std::chrono_literals;
using framework::core::testing::WaitFor;
namespace mp = ::engine::mempool;
namespace et = ::engine::types;

constexpr uint8_t kMempoolChannel = 0x30;
constexpr int64_t kMaxTxBytes = 100;
constexpr int64_t kMaxBatchBytes = 200;
constexpr int kTxs = 1000;

// The sum of the samples of `name` in a gathered text, over the label sets
// that hold `label` (all of them when it is empty).
double MetricValue(const std::string& gathered, const std::string& name, const std::string& label = "") {
  std::istringstream in(gathered);
  double sum = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name, 0) != 0 || line.size() <= name.size()) continue;
    if (line[name.size()] != '{' && line[name.size()] != ' ') continue;
    if (!label.empty() && line.find(label) == std::string::npos) continue;
    sum += std::stod(line.substr(line.rfind(' ') + 1));
  }
  return sum;
}

// The list mempool over the node's mempool connection, at the stored
// height and with the chain's checks, given to the block executor; its
// metrics in a registry of its own; the reactor as "MEMPOOL". Proposals
// wait while `hold` is set, so that what gossip delivers is seen before
// any block takes it.
NodeOptions WithFloodMempool(const std::atomic<bool>& hold) {
  NodeOptions o;
  o.services = [](Node& n) -> Error {
    config::MempoolConfig cfg;
    cfg.MaxTxBytes = kMaxTxBytes;
    return AddFloodMempool(n, cfg, "metrics");
  };
  o.reactors = [](Node& n) {
    auto r = std::make_shared<mp::Reactor>(n.Service<mp::CListMempool>("mempool")->Config(),
                                           n.Service<mp::CListMempool>("mempool"), false);
    r->SetLogger(n.log);
    return std::vector<std::pair<std::string, p2p::ReactorPtr>>{{"MEMPOOL", r}};
  };
  o.consensusState = HoldProposals<Node>(hold);
  return o;
}

std::shared_ptr<mp::CListMempool> PoolOf(Node& n) { return n.Service<mp::CListMempool>("mempool"); }
double MetricOf(Node& n, const std::string& name, const std::string& label = "") {
  return MetricValue(n.Service<libs::metrics::Registry>("metrics")->Gather(), name, label);
}

// The transactions of blocks from..to on the node.
std::multiset<std::string> CommittedTxs(Node& n, int64_t from, int64_t to) {
  std::multiset<std::string> out;
  for (int64_t h = from; h <= to; ++h) {
    auto b = n.chain->block_store->LoadBlock(h);
    if (!b) continue;
    for (const auto& tx : b->Data.Txs) out.insert(tx.Bytes());
  }
  return out;
}

// The channel's message holding Txs{txs}; short entries only (one-byte
// lengths).
std::string TxsMessage(const std::vector<std::string>& txs) {
  std::string inner;
  for (const auto& tx : txs) {
    inner += '\x0a';
    inner += static_cast<char>(tx.size());
    inner += tx;
  }
  return std::string("\x0a", 1) + static_cast<char>(inner.size()) + inner;
}

// Node 0 linked to each of the others and they to no one else: each of
// them has only the first node to pass a transaction on to, which it must
// not do.
NodeOptions Star(Network*& net, int i, NodeOptions o) {
  if (i == 0) return o;
  o.peerFilters.push_back([&net, i](const p2p::IPeerSet&, const p2p::PeerPtr& candidate) -> Error {
    for (size_t j = 1; j < net->Size(); ++j) {
      if (static_cast<int>(j) != i && candidate->ID() == (*net)[j].ID()) return framework::errors::New("not linked");
    }
    return {};
  });
  return o;
}

// What an application's pool took in (once each, in order), and the
// proposals made from it: what it took in and no earlier block holds.
struct AppPoolRecord {
  std::mutex mu;
  std::vector<std::string> order;
  std::set<std::string> inserted;

  bool Holds(const std::set<std::string>& txs) {
    std::lock_guard l(mu);
    return inserted == txs;
  }
};

std::shared_ptr<mp::AppMempool> AppPoolOf(Node& n) { return n.Service<mp::AppMempool>("mempool"); }
std::shared_ptr<AppPoolRecord> RecordOf(Node& n) { return n.Service<AppPoolRecord>("record"); }

// The application-side mempool over the node's mempool connection, given
// to block execution (which gets nothing from it); the application's pool
// recorded and proposed from; the reactor as "MEMPOOL", reaping often.
// Proposals wait while `hold` is set.
NodeOptions WithAppMempool(const std::atomic<bool>& hold) {
  NodeOptions o;
  o.services = [](Node& n) -> Error {
    config::MempoolConfig cfg;
    cfg.Type = "app";
    cfg.MaxTxBytes = kMaxTxBytes;
    cfg.MaxBatchBytes = kMaxBatchBytes;
    cfg.ReapInterval = 20ms;
    auto reg = std::make_shared<libs::metrics::Registry>();
    auto pool = std::make_shared<mp::AppMempool>(
        cfg, n.chain->conns->Mempool(),
        std::vector<mp::AppMempoolOption>{mp::WithAMLogger(n.log),
                                          mp::WithAMMetrics(mp::PrometheusMetrics("quorvane", {}, *reg))});
    auto record = std::make_shared<AppPoolRecord>();
    n.chain->app->on_insert = [record](const std::string& tx) {
      std::lock_guard l(record->mu);
      if (record->inserted.insert(tx).second) record->order.push_back(tx);
    };
    n.chain->app->on_prepare = [record, &n](const olvenar::aci::RequestPrepareProposal& req)
        -> framework::errors::Result<olvenar::aci::ResponsePrepareProposal> {
      const auto done = CommittedTxs(n, 1, req.height() - 1);
      olvenar::aci::ResponsePrepareProposal r;
      int64_t bytes = 0;
      std::lock_guard l(record->mu);
      for (const std::string& tx : record->order) {
        if (done.contains(tx)) continue;
        bytes += mp::txEncodedSize(tx.size());
        if (bytes > req.max_tx_bytes()) break;
        r.add_txs(tx);
      }
      return r;
    };
    n.chain->exec_mempool = pool;
    n.AddService("mempool", pool);
    n.AddService("record", record);
    n.AddService("metrics", reg);
    return {};
  };
  o.reactors = [](Node& n) {
    auto pool = AppPoolOf(n);
    auto r = std::make_shared<mp::AppReactor>(pool->Config(), pool, false);
    r->SetLogger(n.log);
    return std::vector<std::pair<std::string, p2p::ReactorPtr>>{{"MEMPOOL", r}};
  };
  o.consensusState = HoldProposals<Node>(hold);
  return o;
}

bool AllLinked(Network& net) {
  for (size_t i = 0; i < net.Size(); ++i)
    if (static_cast<size_t>(net[i].sw->Peers().Size()) + 1 != net.Size()) return false;
  return true;
}

struct BadBatch {
  const char* name;
  std::string msg;
  std::string reason;  // in the node's log once the sender is stopped
};

// Each message, sent by a peer of its own, stops that peer; `size` (what
// the node's pool holds) does not change.
void ExpectBadBatchesStopTheirSender(Network& net, Node& target, const std::vector<BadBatch>& cases,
                                     const std::function<size_t()>& size) {
  const size_t before = size();
  for (const BadBatch& c : cases) {
    SCOPED_TRACE(c.name);
    Client cl;
    ASSERT_FALSE(cl.Connect(target.Addr(), net.Genesis().ChainID));
    ASSERT_TRUE(WaitFor([&] { return target.sw->Peers().Has(cl.key->ID()); }));
    const int logged = target.log->Count(c.reason);
    ASSERT_FALSE(cl.sc->Write(p2p::conn::testing::Packet(kMempoolChannel, true, c.msg)).err);
    EXPECT_TRUE(cl.WaitClosed());
    EXPECT_TRUE(WaitFor([&] { return !target.sw->Peers().Has(cl.key->ID()); }));
    EXPECT_GT(target.log->Count(c.reason), logged);
    EXPECT_EQ(size(), before);
  }
}

// Every channel message of a bad batch the byte filter sees stops its
// sender with the filter's reason. A transaction or a batch too large for
// the channel's receive capacity (one maximal transaction's message) is
// refused by the connection before the filter, and stops its sender too.
const char kCapacity[] = "received message exceeds available capacity";

TEST(NetNodeMempool, TxsOfOneNodeReachAllAreCommittedOnceAndABadBatchStopsItsSender) {
  std::atomic<bool> hold{true};
  Network* netp = nullptr;
  Network net(4, [&](int i) { return Star(netp, i, WithFloodMempool(hold)); });
  netp = &net;
  ASSERT_FALSE(net.Start());
  ASSERT_TRUE(WaitFor([&] {
    for (size_t i = 1; i < 4; ++i)
      if (!net[i].sw->Peers().Has(net[0].ID())) return false;
    return net[0].sw->Peers().Size() == 3;
  }));

  std::set<std::string> sent;
  for (int i = 0; i < kTxs; ++i) {
    std::string tx = fmt::format("k{}=v{}", i, i);
    ASSERT_FALSE(PoolOf(net[0])->CheckTx(et::Tx(tx), nullptr, {}));
    sent.insert(std::move(tx));
  }
  ASSERT_TRUE(WaitFor([&] { return PoolOf(net[0])->Size() == kTxs; }));
  for (size_t i = 1; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(WaitFor([&] { return PoolOf(net[i])->Size() == kTxs; })) << PoolOf(net[i])->Size();
  }

  const int64_t from = net[0].Height() + 1;
  hold = false;
  ASSERT_TRUE(WaitFor([&] {
    for (size_t i = 0; i < 4; ++i)
      if (PoolOf(net[i])->Size() != 0 || PoolOf(net[i])->SizeBytes() != 0) return false;
    return CommittedTxs(net[0], from, net[0].Height()).size() >= sent.size();
  }));
  const int64_t top = net[0].Height();
  ASSERT_TRUE(net.WaitHeight({0, 1, 2, 3}, top));
  const auto committed = CommittedTxs(net[0], from, top);
  EXPECT_EQ(committed, std::multiset<std::string>(sent.begin(), sent.end()));
  // Within 20 heights: the last of them is in a block no later than that.
  EXPECT_EQ(CommittedTxs(net[0], from, from + 19), committed);
  const auto chain0 = Network::Chain(net[0], top);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Network::Chain(net[i], top), chain0);
    EXPECT_EQ(PoolOf(net[i])->Size(), 0);
    EXPECT_EQ(PoolOf(net[i])->SizeBytes(), 0);
  }
  // Every copy that came back to the first node would have met its cache
  // (committed transactions stay in it).
  EXPECT_EQ(MetricOf(net[0], "quorvane_mempool_already_received_txs"), 0);
  EXPECT_EQ(MetricOf(net[0], "quorvane_mempool_failed_txs"), 0);

  ExpectBadBatchesStopTheirSender(
      net, net[1],
      {
          {"an empty Txs", TxsMessage({}), "mempool message contains no transactions"},
          {"an empty entry", TxsMessage({"k=v", ""}), "mempool batch contains an empty transaction"},
          {"a transaction over max_tx_bytes", TxsMessage({std::string(kMaxTxBytes + 1, 'x')}), kCapacity},
          {"a batch over its budget", TxsMessage({"k=" + std::string(58, 'a'), "k=" + std::string(58, 'b')}),
           kCapacity},
      },
      [&] { return static_cast<size_t>(PoolOf(net[1])->Size()); });
}

TEST(NetNodeMempool, WithTheApplicationsPoolsBatchesReachEveryApplicationAndAreCommitted) {
  std::atomic<bool> hold{true};
  Network net(4, [&](int) { return WithAppMempool(hold); });
  ASSERT_FALSE(net.Start());
  ASSERT_TRUE(WaitFor([&] { return AllLinked(net); }));

  std::set<std::string> sent;
  for (int i = 0; i < kTxs; ++i) {
    std::string tx = fmt::format("k{}=v{}", i, i);
    ASSERT_FALSE(AppPoolOf(net[0])->InsertTx(et::Tx(tx)));
    sent.insert(std::move(tx));
  }
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(WaitFor([&] { return RecordOf(net[i])->Holds(sent); }));
  }
  // The first node reaped all of them and sent them on in many batches;
  // the others took them in in batches.
  const std::string out = "dir=\"outbound\"", in = "dir=\"inbound\"";
  EXPECT_GE(MetricOf(net[0], "quorvane_mempool_batch_size_sum", out), kTxs);
  EXPECT_GT(MetricOf(net[0], "quorvane_mempool_batch_size_count", out), 1);
  const double outBefore = MetricOf(net[1], "quorvane_mempool_batch_size_sum", out);
  for (size_t i = 1; i < 4; ++i) EXPECT_GE(MetricOf(net[i], "quorvane_mempool_batch_size_sum", in), kTxs);
  // What a second node takes in from a peer it gossips on as well.
  ASSERT_FALSE(AppPoolOf(net[1])->InsertTx(et::Tx("late=1")));
  sent.insert("late=1");
  EXPECT_TRUE(WaitFor([&] { return MetricOf(net[1], "quorvane_mempool_batch_size_sum", out) > outBefore; }));
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(WaitFor([&] { return RecordOf(net[i])->Holds(sent); })) << i;

  const int64_t from = net[0].Height() + 1;
  hold = false;
  ASSERT_TRUE(WaitFor([&] { return CommittedTxs(net[0], from, net[0].Height()).size() >= sent.size(); }));
  const int64_t top = net[0].Height();
  ASSERT_TRUE(net.WaitHeight({0, 1, 2, 3}, top));
  EXPECT_EQ(CommittedTxs(net[0], from, top), std::multiset<std::string>(sent.begin(), sent.end()));
  const auto chain0 = Network::Chain(net[0], top);
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(Network::Chain(net[i], top), chain0) << i;
  EXPECT_EQ(MetricOf(net[0], "quorvane_mempool_failed_txs"), 0);

  // Its channel takes a batch of max_batch_bytes, so one oversized
  // transaction reaches the filter here.
  ExpectBadBatchesStopTheirSender(
      net, net[1],
      {
          {"an empty Txs", TxsMessage({}), "mempool message contains no transactions"},
          {"an empty entry", TxsMessage({"k=v", ""}), "mempool batch contains an empty transaction"},
          {"a transaction over max_tx_bytes", TxsMessage({std::string(kMaxTxBytes + 1, 'x')}),
           fmt::format("transaction size {} exceeds max_tx_bytes {}", kMaxTxBytes + 1, kMaxTxBytes)},
          {"a batch over its budget",
           TxsMessage({"k=" + std::string(98, 'a'), "k=" + std::string(98, 'b'), "k=" + std::string(8, 'c')}),
           kCapacity},
      },
      [&] {
        std::lock_guard l(RecordOf(net[1])->mu);
        return RecordOf(net[1])->inserted.size();
      });
}

}  // namespace
}  // namespace engine::nettest
