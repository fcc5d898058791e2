#include "engine/state/txindex/indexer_service.h"

#include <chrono>
#include <deque>
#include <string>

#include "engine/types/tx.h"

namespace engine::state::txindex {

namespace fe = framework::errors;

std::string TxIndexer::HashOf(std::string_view tx) { return engine::types::Tx(std::string(tx)).Hash(); }
using engine::types::EventDataAs;
using engine::types::EventDataNewBlockEvents;
using engine::types::EventDataTx;
using engine::types::SubscriptionPtr;

IndexerService::IndexerService(TxIndexerPtr txIdxr, engine::state::indexer::BlockIndexerPtr blockIdxr,
                               std::shared_ptr<engine::types::EventBus> eventBus, bool terminateOnError)
    : BaseService(nullptr, std::string(kIndexerServiceSubscriber), this),
      txIdxr_(std::move(txIdxr)),
      blockIdxr_(std::move(blockIdxr)),
      eventBus_(std::move(eventBus)),
      terminateOnError_(terminateOnError) {}

std::shared_ptr<IndexerService> NewIndexerService(TxIndexerPtr txIdxr,
                                                  engine::state::indexer::BlockIndexerPtr blockIdxr,
                                                  std::shared_ptr<engine::types::EventBus> eventBus,
                                                  bool terminateOnError) {
  return std::make_shared<IndexerService>(std::move(txIdxr), std::move(blockIdxr), std::move(eventBus),
                                          terminateOnError);
}

IndexerService::~IndexerService() {
  if (IsRunning()) (void)Stop();
  joinTask();
  std::thread stopper;
  {
    std::lock_guard lock(stopperMu_);
    stopper = std::move(stopper_);
  }
  if (stopper.joinable()) stopper.join();
}

void IndexerService::joinTask() {
  std::lock_guard lock(taskMu_);
  if (task_.joinable() && task_.get_id() != std::this_thread::get_id()) task_.join();
}

Error IndexerService::OnStart() {
  const std::string subscriber(kIndexerServiceSubscriber);
  auto ctx = framework::core::Background();
  auto blockSub = eventBus_->SubscribeUnbuffered(ctx, subscriber, engine::types::EventQueryNewBlockEvents());
  if (!blockSub) return blockSub.error();
  // A block's transactions come in one hand-over.
  auto txSub = eventBus_->SubscribeUnbufferedBatches(ctx, subscriber, engine::types::EventQueryTx());
  if (!txSub) return txSub.error();
  // A restart after Reset joins the tasks of the previous run first.
  {
    std::lock_guard lock(stopperMu_);
    if (stopper_.joinable()) stopper_.join();
  }
  joinTask();
  stopping_ = std::make_shared<framework::core::Notification>();
  stoppingCtx_ = stopping_->Context();
  std::lock_guard lock(taskMu_);
  task_ = std::thread([this, b = *blockSub, t = *txSub] { run(b, t); });
  return {};
}

void IndexerService::OnStop() {
  if (eventBus_->IsRunning()) {
    (void)eventBus_->UnsubscribeAll(framework::core::Background(), std::string(kIndexerServiceSubscriber));
  }
  if (stopping_) stopping_->Notify();
  joinTask();
}

void IndexerService::run(SubscriptionPtr blockSub, SubscriptionPtr txSub) {
  // Transactions taken from the bus and not yet indexed, in order: a block's
  // batch is read as a whole, and whatever lies beyond its count belongs to
  // the blocks after it.
  std::deque<engine::libs::pubsub::Message> pending;
  for (;;) {
    auto msg = blockSub->Out().Receive(stoppingCtx_, blockSub->Canceled());
    if (!msg.ok()) return;
    auto block = EventDataAs<EventDataNewBlockEvents>(*msg.value);
    if (!block) {
      Logger->Error("unexpected event data", {"err", block.error()});
      continue;
    }
    const EventDataNewBlockEvents& events = **block;
    const int64_t height = events.Height;
    const int64_t numTxs = events.NumTxs > 0 ? events.NumTxs : 0;

    Batch batch(static_cast<size_t>(numTxs));
    for (int64_t i = 0; i < numTxs; ++i) {
      while (pending.empty()) {
        auto txMsg = txSub->Out().Receive(stoppingCtx_, txSub->Canceled());
        if (!txMsg.ok()) return;
        // A batch subscription receives nothing but batches.
        const auto& got = std::any_cast<const engine::libs::pubsub::Messages&>(txMsg.value->Data());
        pending.insert(pending.end(), got.begin(), got.end());
      }
      const engine::libs::pubsub::Message txMsg = std::move(pending.front());
      pending.pop_front();
      auto tx = EventDataAs<EventDataTx>(txMsg);
      if (!tx) {
        Logger->Error("unexpected event data", {"err", tx.error()});
        continue;
      }
      (void)batch.Add((*tx)->TxResult);
    }

    if (auto err = blockIdxr_->Index(events)) {
      Logger->Error("failed to index block", {"height", height, "err", err});
      if (terminateOnError_) return terminate(blockSub, txSub);
    } else {
      Logger->Info("indexed block events", {"height", height});
    }

    if (auto err = txIdxr_->AddBatch(batch)) {
      Logger->Error("failed to index block txs", {"height", height, "err", err});
      if (terminateOnError_) return terminate(blockSub, txSub);
    } else {
      Logger->Debug("indexed transactions", {"height", height, "num_txs", numTxs});
    }
  }
}

void IndexerService::terminate(const SubscriptionPtr& blockSub, const SubscriptionPtr& txSub) {
  // Stop waits for this task, so it runs on a task of its own.
  {
    std::lock_guard lock(stopperMu_);
    stopper_ = std::thread([this] {
      if (auto err = Stop()) Logger->Error("failed to stop", {"err", err});
    });
  }
  // Until the stop has removed both subscriptions, the bus may be waiting to
  // hand either of them a message: take and drop what comes.
  while (!stopping_->IsNotified() && !(blockSub->Canceled()->IsNotified() && txSub->Canceled()->IsNotified())) {
    bool took = blockSub->Out().TryReceive().has_value();
    took = txSub->Out().TryReceive().has_value() || took;
    if (!took) stopping_->WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
  }
}

}  // namespace engine::state::txindex
