#include "engine/state/txindex/indexer_service.h"

#include <chrono>
#include <deque>
#include <string>
#include <vector>
#include <algorithm>

#include "engine/state/txindex/stored_events.h"
#include "engine/types/tx.h"

namespace engine::state::txindex {

namespace fe = framework::errors;

const Error ErrIndexedHeightNotKept = fe::New("the indexer keeps no indexed height");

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

void IndexerService::CatchUpFrom(std::shared_ptr<engine::state::BlockStore> blockStore,
                                 std::shared_ptr<engine::state::Store> stateStore) {
  blockStore_ = std::move(blockStore);
  stateStore_ = std::move(stateStore);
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
  if (!catchUp()) return terminate(blockSub, txSub);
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
      // The event keeps its result alive while the batch reads it.
      (void)batch.Add((*tx)->TxResult, *std::any_cast<engine::types::OVEventDataPtr>(&txMsg.Data()));
    }

    // Caught up already from the stores.
    if (height <= caughtUpTo_) continue;
    if (!indexBlock(events, batch)) return terminate(blockSub, txSub);
  }
}

bool IndexerService::indexBlock(const EventDataNewBlockEvents& events, const Batch& batch) {
  const int64_t height = events.Height;
  if (auto err = blockIdxr_->Index(events)) {
    Logger->Error("failed to index block", {"height", height, "err", err});
    if (terminateOnError_) return false;
  } else {
    Logger->Info("indexed block events", {"height", height});
  }

  if (auto err = txIdxr_->AddBatch(batch)) {
    Logger->Error("failed to index block txs", {"height", height, "err", err});
    if (terminateOnError_) return false;
  } else {
    Logger->Debug("indexed transactions", {"height", height, "num_txs", static_cast<int64_t>(batch.Size())});
  }
  if (auto err = txIdxr_->SetIndexedHeight(height)) {
    Logger->Error("failed to record the indexed height", {"height", height, "err", err});
  }
  return true;
}

namespace {

// Ascending heights as "2-4,7".
std::string HeightRanges(const std::vector<int64_t>& heights) {
  std::string out;
  for (size_t i = 0; i < heights.size();) {
    size_t j = i;
    while (j + 1 < heights.size() && heights[j + 1] == heights[j] + 1) ++j;
    if (!out.empty()) out += ",";
    out += std::to_string(heights[i]);
    if (j > i) out += "-" + std::to_string(heights[j]);
    i = j + 1;
  }
  return out;
}

// How far below the committed height an index with no recorded height is
// searched for its last block: far enough for an index kept before heights
// were recorded, short enough that enabling indexing on a long chain does
// not probe all of it.
constexpr int64_t kIndexedHeightSearch = 1000;

}  // namespace

std::optional<int64_t> IndexerService::indexedHeight(int64_t committed) {
  auto recorded = txIdxr_->IndexedHeight();
  if (!recorded) {
    if (fe::Is(recorded.error(), ErrIndexedHeightNotKept)) {
      Logger->Info("the indexer keeps no indexed height: blocks committed just before a crash are not caught up");
    } else {
      Logger->Error("failed to read the indexed height", {"err", recorded.error()});
    }
    return std::nullopt;
  }
  if (*recorded) return **recorded;
  const int64_t floor = std::max<int64_t>({1, blockStore_->Base(), committed - kIndexedHeightSearch + 1});
  for (int64_t h = committed; h >= floor; --h) {
    auto has = blockIdxr_->Has(h);
    if (!has) break;
    // Its transactions may have missed the block's index: done again.
    if (*has) return h - 1;
  }
  return committed;
}

bool IndexerService::catchUp() {
  if (!blockStore_ || !stateStore_) return true;
  auto state = stateStore_->Load();
  if (!state) {
    Logger->Error("failed to load the state to catch up with", {"err", state.error()});
    return true;
  }
  const int64_t committed = state->LastBlockHeight;
  const std::optional<int64_t> from = indexedHeight(committed);
  if (!from || *from >= committed) return true;
  caughtUpTo_ = committed;
  std::vector<int64_t> discarded, pruned;
  for (int64_t h = *from + 1; h <= committed; ++h) {
    if (stopping_->IsNotified()) return true;
    auto block = blockStore_->LoadBlock(h);
    if (!block) {
      pruned.push_back(h);
      continue;
    }
    auto resp = stateStore_->LoadFinalizeBlockResponse(h);
    // Discarding keeps the last response, which is the one a crash right
    // after the commit most often leaves unindexed.
    if (!resp && fe::Is(resp.error(), engine::state::ErrFinalizeBlockResponsesNotPersisted) && h == committed) {
      resp = stateStore_->LoadLastFinalizeBlockResponse(h);
    }
    if (!resp) {
      if (fe::Is(resp.error(), engine::state::ErrFinalizeBlockResponsesNotPersisted)) {
        discarded.push_back(h);
      } else {
        Logger->Error("cannot index committed block", {"height", h, "err", resp.error()});
      }
      continue;
    }
    auto stored = EventsOfStoredBlock(h, *block, **resp);
    if (!stored) {
      Logger->Error("cannot index committed block", {"height", h, "err", stored.error()});
      continue;
    }
    if (!indexBlock(stored->Block, stored->Txs)) return false;
  }
  if (!discarded.empty()) {
    Logger->Error("cannot index committed blocks: their results were discarded (discard_aci_responses)",
                  {"heights", HeightRanges(discarded)});
  }
  if (!pruned.empty()) {
    Logger->Error("cannot index committed blocks: not in the block store", {"heights", HeightRanges(pruned)});
  }
  // What could not be indexed is not looked for (nor logged) again.
  if (auto err = txIdxr_->SetIndexedHeight(committed)) {
    Logger->Error("failed to record the indexed height", {"height", committed, "err", err});
  }
  Logger->Info("caught up with committed blocks", {"from", *from + 1, "to", committed});
  return true;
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
