// The list mempool under load: CheckTx from 8 threads beside reaps,
// commits with their recheck, gossip to a peer and Flush. Run under
// ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/consensus/msgs.h"
#include "engine/consensus/peer_state.h"
#include "engine/mempool/clist_mempool.h"
#include "engine/mempool/mempool_test_util.h"
#include "engine/mempool/reactor.h"
#include "engine/p2p/memnet/memnet.h"
#include "framework/core/wait_test.h"

namespace engine::mempool {
namespace {

using framework::core::testing::WaitFor;
using testing::KvApp;

class PeerStateReactor final : public p2p::BaseReactor {
 public:
  PeerStateReactor() : BaseReactor("CONSENSUS", this) {}
  p2p::PeerPtr InitPeer(p2p::PeerPtr peer) override {
    // Far ahead, so that no commit here makes the peer lag.
    auto ps = std::make_shared<consensus::PeerState>(peer);
    consensus::NewRoundStepMessage m;
    m.Height = 1'000'000;
    ps->ApplyNewRoundStepMessage(m);
    peer->Set(consensus::PeerStateKey, ps);
    return peer;
  }
};

TEST(CListMempool, ConcurrentCheckReapCommitGossipFlush) {
  config::MempoolConfig cfg;
  KvApp kvA, kvB;
  auto a = std::make_shared<CListMempool>(cfg, kvA.conn, 1);
  auto b = std::make_shared<CListMempool>(cfg, kvB.conn, 1);
  p2p::memnet::MemNetwork net;
  for (auto [id, m] : {std::pair{"A", a}, std::pair{"B", b}}) {
    auto sw = net.AddSwitch(id);
    sw->AddReactor("CONSENSUS", std::make_shared<PeerStateReactor>());
    sw->AddReactor("MEMPOOL", std::make_shared<Reactor>(cfg, m, false));
    ASSERT_FALSE(sw->Start());
  }
  ASSERT_FALSE(net.Connect("A", "B"));

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  constexpr int kPerThread = 300;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        (void)a->CheckTx(types::Tx("k" + std::to_string(t) + "_" + std::to_string(i) + "=v"), nullptr, {});
      }
    });
  }
  std::thread reaper([&] {
    while (!stop) {
      (void)a->ReapMaxBytesMaxGas(1000, -1);
      (void)a->ReapMaxTxs(10);
    }
  });
  std::thread committer([&] {
    for (int64_t h = 2; !stop; ++h) {
      types::Txs block = a->ReapMaxTxs(5);
      ExecTxResults results;
      for (size_t i = 0; i < block.size(); ++i) results.Add()->set_code(0);
      a->Lock();
      ASSERT_FALSE(a->FlushAppConn());
      ASSERT_FALSE(a->Update(h, block, results, nullptr, nullptr));
      a->Unlock();
      if (h % 20 == 0) a->Flush();
    }
  });
  for (auto& t : threads) t.join();
  stop = true;
  reaper.join();
  committer.join();

  // Whatever is left reaches B, and the books still balance.
  const types::Txs left = a->ReapMaxTxs(-1);
  int64_t bytes = 0;
  for (const auto& tx : left) {
    bytes += static_cast<int64_t>(tx.size());
    EXPECT_TRUE(a->hasTx(tx.Key()));
  }
  EXPECT_EQ(a->SizeBytes(), bytes);
  EXPECT_EQ(a->Size(), static_cast<int>(left.size()));
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& tx : left) {
      if (!b->hasTx(tx.Key())) return false;
    }
    return true;
  }));
  net.Stop();
}

}  // namespace
}  // namespace engine::mempool
