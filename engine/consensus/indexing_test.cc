// The indexer service over the single-validator node: the kv indexers
// chosen from the configuration as the node does, fed by the block
// executor's events through the node's event bus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

#include "engine/config/config.h"
#include "engine/crypto/crypto.h"
#include "engine/consensus/node_test_util.h"
#include "engine/libs/pubsub/query/query.h"
#include "engine/state/indexer/sink/sink.h"
#include "engine/state/txindex/indexer_service.h"
#include "framework/core/bytes.h"
#include "framework/core/wait_test.h"

namespace engine::consensus {
namespace {

namespace et = ::engine::types;
namespace query = ::engine::libs::pubsub::query;
using framework::core::testing::kWaitLimit;
using framework::core::testing::WaitFor;
using testutil::TestNode;
using testutil::TxFeeder;

// Forwards the executor's events to the node's bus. Once armed, the next
// block with transactions is held after its new-block-events event and
// before its first transaction, until released: the indexer service is
// then in the middle of that block.
class HoldingPublisher final : public et::BlockEventPublisher {
 public:
  explicit HoldingPublisher(std::shared_ptr<et::EventBus> bus) : bus_(std::move(bus)) {}

  Error PublishEventNewBlock(const et::EventDataNewBlock& e) override { return bus_->PublishEventNewBlock(e); }
  Error PublishEventNewBlockHeader(const et::EventDataNewBlockHeader& e) override {
    return bus_->PublishEventNewBlockHeader(e);
  }
  Error PublishEventNewEvidence(const et::EventDataNewEvidence& e) override { return bus_->PublishEventNewEvidence(e); }
  Error PublishEventValidatorSetUpdates(const et::EventDataValidatorSetUpdates& e) override {
    return bus_->PublishEventValidatorSetUpdates(e);
  }
  Error PublishEventNewBlockEvents(const et::EventDataNewBlockEvents& e) override {
    Error err = bus_->PublishEventNewBlockEvents(e);
    std::lock_guard l(mu_);
    if (armed_ && e.NumTxs > 0) {
      armed_ = false;
      held_height_ = e.Height;
    }
    return err;
  }
  Error PublishEventTx(const et::EventDataTx& e) override {
    {
      std::unique_lock l(mu_);
      if (held_height_ > 0 && !released_) {
        holding_ = true;
        cv_.notify_all();
        cv_.wait(l, [&] { return released_; });
      }
    }
    return bus_->PublishEventTx(e);
  }

  void Arm() {
    std::lock_guard l(mu_);
    armed_ = true;
  }
  // The held height, or 0 when no block was held within `limit`.
  int64_t WaitHeld(std::chrono::milliseconds limit) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, limit, [&] { return holding_; }) ? held_height_ : 0;
  }
  void Release() {
    std::lock_guard l(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::shared_ptr<et::EventBus> bus_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool armed_ = false;
  bool holding_ = false;
  bool released_ = false;
  int64_t held_height_ = 0;
};

// Ten heights of the running node are all found again: each transaction by
// hash, by height and by its attribute, and the blocks by a height range.
// Then a stop of the service while a block's transactions are still to
// come returns, and the half-seen block's transactions stay unindexed.
TEST(IndexerService, SingleValidatorTenHeightsFoundAndStopInTheMiddleOfABlock) {
  const auto home = (std::filesystem::temp_directory_path() / fmt::format("cs-indexing-{}", ::getpid())).string();
  std::filesystem::remove_all(home);
  {
    TestNode n(home);
    ASSERT_FALSE(n.Open());
    auto cfg = engine::config::DefaultConfig();
    cfg.SetRoot(home);
    ASSERT_EQ(cfg.TxIndex.Indexer, "kv");
    auto idx = engine::state::indexer::sink::IndexerFromConfigWithDisabledIndexers(
        cfg, engine::config::DefaultDBProvider, n.genesis.ChainID);
    ASSERT_TRUE(idx);
    ASSERT_FALSE(idx->AllIndexersDisabled);
    auto txIdx = idx->TxIndexer;
    auto blockIdx = idx->BlockIndexer;
    auto svc = engine::state::txindex::NewIndexerService(txIdx, blockIdx, n.bus, false);
    ASSERT_FALSE(svc->Start());
    auto holder = std::make_shared<HoldingPublisher>(n.bus);
    n.exec->SetEventBus(holder);

    ASSERT_FALSE(n.Start());
    TxFeeder feeder(n.mempool);
    // Height 11's block events come only after height 10's transactions.
    const bool indexed = WaitFor(
        [&] {
          auto has = blockIdx->Has(11);
          return has && *has;
        },
        testutil::kHeightsLimit);

    holder->Arm();
    const int64_t held = indexed ? holder->WaitHeld(kWaitLimit) : 0;
    bool stop_returned = false;
    Error stop_err;
    if (held > 0) {
      // The bus's loop takes a command only once the message before it is
      // handed over, so after this one the service holds the block's
      // events and waits for its transactions.
      EXPECT_TRUE(n.bus->Subscribe(framework::core::Background(), "probe", et::EventQueryNewBlockHeader()));
      EXPECT_FALSE(n.bus->UnsubscribeAll(framework::core::Background(), "probe"));
      auto stopped = std::async(std::launch::async, [&] { return svc->Stop(); });
      if (stopped.wait_for(kWaitLimit) != std::future_status::ready) {
        ADD_FAILURE() << "Stop in the middle of a block did not return";
        _exit(1);  // the service's task never ends and cannot be joined
      }
      stop_returned = true;
      stop_err = stopped.get();
    }
    holder->Release();
    feeder.Stop();
    (void)n.cs->Stop();
    n.cs->Wait();
    n.exec->WaitMempoolUpdate();
    ASSERT_TRUE(indexed);
    ASSERT_GT(held, 10);
    ASSERT_TRUE(stop_returned);
    EXPECT_FALSE(stop_err);
    EXPECT_EQ(n.bus->NumClientSubscriptions("IndexerService"), 0);

    const auto search = [&](const std::string& q) {
      std::vector<std::string> txs;
      auto found = txIdx->Search(framework::core::Background(), *query::New(q));
      EXPECT_TRUE(found) << q;
      if (found) {
        for (const auto& r : *found) txs.push_back(r.tx());
      }
      std::sort(txs.begin(), txs.end());
      return txs;
    };
    // The held block never completed: neither its events nor its
    // transactions were indexed.
    auto has_held = blockIdx->Has(held);
    ASSERT_TRUE(has_held);
    EXPECT_FALSE(*has_held);
    EXPECT_TRUE(search(fmt::format("tx.height = {}", held)).empty());

    size_t total = 0;
    for (int64_t h = 1; h <= 10; ++h) {
      SCOPED_TRACE(h);
      auto block = n.block_store->LoadBlock(h);
      ASSERT_TRUE(block);
      std::vector<std::string> want;
      for (const auto& tx : block->Data.Txs) want.push_back(std::string(tx.Bytes()));
      std::sort(want.begin(), want.end());
      total += want.size();
      EXPECT_EQ(search(fmt::format("tx.height = {}", h)), want);
      for (const auto& t : want) {
        const auto hash = engine::crypto::Sha256(t);
        auto got = txIdx->Get(hash);
        ASSERT_TRUE(got && *got) << t;
        EXPECT_EQ((*got)->tx(), t);
        EXPECT_EQ((*got)->height(), h);
        EXPECT_EQ(search("tx.hash = '" + framework::core::HexUpper(hash) + "'"), std::vector<std::string>{t});
        const std::string key = t.substr(0, t.find('='));
        EXPECT_EQ(search("app.key = '" + key + "'"), std::vector<std::string>{t});
      }
    }
    EXPECT_GT(total, 0u);
    auto range = blockIdx->Search(framework::core::Background(), *query::New("block.height > 3 AND block.height <= 6"));
    ASSERT_TRUE(range);
    EXPECT_EQ(*range, (std::vector<int64_t>{4, 5, 6}));
  }
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace engine::consensus
