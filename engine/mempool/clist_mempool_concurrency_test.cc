// The list mempool under load: CheckTx from 8 threads beside reaps,
// commits with their recheck, gossip to a peer and Flush. Run under
// ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/aci/client/local_client.h"
#include "engine/aci/types/application.h"
#include "engine/consensus/msgs.h"
#include "engine/consensus/peer_state.h"
#include "engine/mempool/clist_mempool.h"
#include "engine/mempool/mempool_test_util.h"
#include "engine/mempool/reactor.h"
#include "engine/p2p/memnet/memnet.h"
#include "engine/proxy/app_conn.h"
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

// Accepts every transaction, slowly, so that many checks are under way at
// once (behind the one application lock) while the pool fills.
class SlowAcceptApp final : public aci::types::BaseApplication {
 public:
  framework::errors::Result<olvenar::aci::ResponseCheckTx> CheckTx(
      const aci::types::CallContext&, const olvenar::aci::RequestCheckTx&) override {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    olvenar::aci::ResponseCheckTx r;
    r.set_gas_wanted(1);
    return r;
  }
};

// A pool that fills while checks are under way: an accepting answer means
// the transaction is in the pool, the pool never holds more than its size,
// and every other transaction is refused with the mempool-full error.
TEST(MempoolFullAfterCheck, AcceptedMeansListedAndTheBoundHolds) {
  config::MempoolConfig cfg;
  cfg.Size = 100;
  cfg.CacheSize = 0;
  auto client = aci::client::NewLocalClient(nullptr, std::make_shared<SlowAcceptApp>());
  auto mp = std::make_shared<CListMempool>(cfg, proxy::NewAppConnMempool(client, proxy::NopMetrics()), 1);

  constexpr int kThreads = 32, kPerThread = 20;
  std::mutex mu;
  std::vector<std::string> accepted, refusedOther;
  std::atomic<int> full{0}, rejectedByCode{0}, maxSeen{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::string tx = "t" + std::to_string(t) + "_" + std::to_string(i) + "=v";
        Error err = mp->CheckTx(
            types::Tx(tx),
            [&, tx](const olvenar::aci::ResponseCheckTx& res) {
              // Seen right after the transaction's insertion.
              int n = mp->Size(), m = maxSeen.load();
              while (n > m && !maxSeen.compare_exchange_weak(m, n)) {
              }
              if (res.code() != 0) {
                rejectedByCode.fetch_add(1);
                return;
              }
              std::lock_guard l(mu);
              accepted.push_back(tx);
            },
            {});
        if (!err) continue;
        if (framework::errors::As<ErrMempoolIsFull>(err) != nullptr) {
          full.fetch_add(1);
        } else {
          std::lock_guard l(mu);
          refusedOther.push_back(err.Message());
        }
      }
    });
  }
  for (auto& t : threads) t.join();

  EXPECT_TRUE(refusedOther.empty()) << refusedOther.front();
  EXPECT_EQ(rejectedByCode.load(), 0);
  EXPECT_LE(maxSeen.load(), 100);
  EXPECT_EQ(mp->Size(), 100);
  ASSERT_EQ(accepted.size(), 100u);
  for (const auto& tx : accepted) EXPECT_TRUE(mp->hasTx(types::Tx(tx).Key())) << tx;
  EXPECT_EQ(full.load(), kThreads * kPerThread - 100);
  int64_t bytes = 0;
  for (const auto& tx : mp->ReapMaxTxs(-1)) bytes += static_cast<int64_t>(tx.size());
  EXPECT_EQ(mp->SizeBytes(), bytes);

  // Places come back as transactions leave: the emptied pool takes a full
  // load again, and no more.
  mp->Flush();
  for (int i = 0; i < 101; ++i) {
    Error err = mp->CheckTx(types::Tx("again" + std::to_string(i) + "=v"), nullptr, {});
    if (i < 100) {
      EXPECT_FALSE(err) << i << ": " << err.Message();
    } else {
      EXPECT_NE(framework::errors::As<ErrMempoolIsFull>(err), nullptr);
    }
  }
}

}  // namespace
}  // namespace engine::mempool
