// The flood mempool over the test network: each of four validators keeps a
// list mempool over its own application connection, hands it to block
// execution (reaps, commits, rechecks) and gossips it with the mempool
// reactor.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/config/config.h"
#include "engine/libs/metrics/metrics.h"
#include "engine/mempool/clist_mempool.h"
#include "engine/mempool/metrics.h"
#include "engine/mempool/reactor.h"
#include "engine/nettest/client.h"
#include "engine/nettest/nettest.h"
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
constexpr int kTxs = 1000;

// The sum of the samples of `name` (all label sets) in a gathered text.
double MetricValue(const std::string& gathered, const std::string& name) {
  std::istringstream in(gathered);
  double sum = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name, 0) != 0 || line.size() <= name.size()) continue;
    if (line[name.size()] != '{' && line[name.size()] != ' ') continue;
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
    auto st = n.chain->state_store->Load();
    if (!st) return st.error();
    config::MempoolConfig cfg;
    cfg.MaxTxBytes = kMaxTxBytes;
    auto reg = std::make_shared<libs::metrics::Registry>();
    auto pool = std::make_shared<mp::CListMempool>(
        cfg, n.chain->conns->Mempool(), st->LastBlockHeight,
        std::vector<mp::CListMempoolOption>{mp::WithPreCheck(engine::state::TxPreCheck(*st)),
                                            mp::WithPostCheck(engine::state::TxPostCheck(*st)),
                                            mp::WithMetrics(mp::PrometheusMetrics("quorvane", {}, *reg))});
    pool->SetLogger(n.log);
    n.chain->exec_mempool = pool;
    n.AddService("mempool", pool);
    n.AddService("metrics", reg);
    return {};
  };
  o.reactors = [](Node& n) {
    auto r = std::make_shared<mp::Reactor>(n.Service<mp::CListMempool>("mempool")->Config(),
                                           n.Service<mp::CListMempool>("mempool"), false);
    r->SetLogger(n.log);
    return std::vector<std::pair<std::string, p2p::ReactorPtr>>{{"MEMPOOL", r}};
  };
  o.consensusState = [&hold](Node& n) {
    auto& state = *n.chain->cs;
    const auto dflt = state.decideProposal;
    state.decideProposal = [&hold, dflt](int64_t h, int32_t r) {
      if (!hold) dflt(h, r);
    };
  };
  return o;
}

std::shared_ptr<mp::CListMempool> PoolOf(Node& n) { return n.Service<mp::CListMempool>("mempool"); }
double MetricOf(Node& n, const std::string& name) {
  return MetricValue(n.Service<libs::metrics::Registry>("metrics")->Gather(), name);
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
    EXPECT_TRUE(WaitFor([&] { return PoolOf(net[i])->Size() == kTxs; }, 5s)) << PoolOf(net[i])->Size();
  }

  const int64_t from = net[0].Height() + 1;
  hold = false;
  ASSERT_TRUE(WaitFor([&] {
    for (size_t i = 0; i < 4; ++i)
      if (PoolOf(net[i])->Size() != 0) return false;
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

  // A batch that fails the byte filter stops its sender before decoding;
  // nothing of it reaches the mempool.
  Node& target = net[1];
  struct Case {
    const char* name;
    std::string msg;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"an empty Txs", TxsMessage({}), "mempool message contains no transactions"},
      {"an empty entry", TxsMessage({"k=v", ""}), "mempool batch contains an empty transaction"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client cl;
    ASSERT_FALSE(cl.Connect(target.Addr(), net.Genesis().ChainID));
    ASSERT_TRUE(WaitFor([&] { return target.sw->Peers().Has(cl.key->ID()); }));
    const int before = target.log->Count(c.reason);
    ASSERT_FALSE(cl.sc->Write(p2p::conn::testing::Packet(kMempoolChannel, true, c.msg)).err);
    EXPECT_TRUE(cl.WaitClosed());
    EXPECT_TRUE(WaitFor([&] { return !target.sw->Peers().Has(cl.key->ID()); }));
    EXPECT_GT(target.log->Count(c.reason), before);
    EXPECT_EQ(PoolOf(target)->Size(), 0);
  }
}

}  // namespace
}  // namespace engine::nettest
