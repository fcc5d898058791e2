// IndexerService: follows the event bus and hands every committed block to
// the two indexers, one block at a time: first the block's events to the
// block indexer, then its transaction results, as one batch, to the
// transaction indexer.
//
// It holds two unbuffered subscriptions as "IndexerService": new-block-events
// and transactions. The block executor publishes, per block, the
// new-block-events event announcing n transactions and then exactly n
// transaction events; the task takes them in that order. Because the
// subscriptions are unbuffered, a slow indexer holds up the bus's delivery
// to every subscriber (consensus included) instead of losing events.
//
// A failing indexer is logged and the next block is processed; the failed
// block is not retried. With terminateOnError the first failure instead
// ends the indexing: a separate task stops the service while the indexing
// task drops whatever the bus still delivers until both subscriptions are
// cancelled, so that no hand-over waits for ever.
//
// Stop returns promptly even while the task waits for a block's
// transaction events: the task also waits on cancellation.
//
// Catch-up: the executor publishes a block's events after the commit, so a
// crash between the two leaves a committed block that the bus never
// delivers. Given the stores (CatchUpFrom), the task first indexes, from the
// block store and the saved FinalizeBlock responses, every committed height
// (the state store's last block height) above the transaction indexer's
// IndexedHeight, and records the height after each block. An indexer that
// keeps no indexed height is not caught up. With nothing recorded yet, the
// indexed height is taken from the block indexer's Has, looking down at
// most 1000 heights from the committed one; an index with no block there
// starts at the committed height (re-indexing the history is the
// reindex-event command's work). Heights whose response was discarded
// (discard_aci_responses keeps only the last) or whose block was pruned
// cannot be indexed: they are logged once, as ranges, and passed over.
// Blocks the bus then delivers at or below the caught-up height are
// dropped. Blocks published during the catch-up wait for it, as for any
// slow indexing.
#ifndef ENGINE_STATE_TXINDEX_INDEXER_SERVICE_H_
#define ENGINE_STATE_TXINDEX_INDEXER_SERVICE_H_

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/libs/service/service.h"
#include "engine/state/indexer/block.h"
#include "engine/state/services.h"
#include "engine/state/store.h"
#include "engine/state/txindex/indexer.h"
#include "engine/types/event_bus.h"
#include "framework/core/notification.h"

namespace engine::state::txindex {

// The subscriber name on the event bus.
inline constexpr std::string_view kIndexerServiceSubscriber = "IndexerService";

class IndexerService final : public engine::libs::service::BaseService {
 public:
  // Prefer NewIndexerService.
  IndexerService(TxIndexerPtr txIdxr, engine::state::indexer::BlockIndexerPtr blockIdxr,
                 std::shared_ptr<engine::types::EventBus> eventBus, bool terminateOnError);
  ~IndexerService() override;

  // The stores the start catches up from; called before Start. Without
  // them nothing is caught up.
  void CatchUpFrom(std::shared_ptr<engine::state::BlockStore> blockStore,
                   std::shared_ptr<engine::state::Store> stateStore);

  // Subscribes (a failure is returned; a first subscription that succeeded
  // stays) and starts the indexing task.
  Error OnStart() override;
  // Unsubscribes when the bus is running (an error is ignored) and waits
  // for the indexing task to end.
  void OnStop() override;

 private:
  void run(engine::types::SubscriptionPtr blockSub, engine::types::SubscriptionPtr txSub);
  // Indexes the committed heights above the indexed one; false when an
  // indexing failure under terminateOnError ended the service.
  bool catchUp();
  // The height the catch-up starts above, or none when it is not done.
  std::optional<int64_t> indexedHeight(int64_t committed);
  // Both indexers for one block; false on a failure under terminateOnError.
  bool indexBlock(const engine::types::EventDataNewBlockEvents& events, const Batch& batch);
  // After a failure under terminateOnError: stops the service from another
  // task and drops deliveries until both subscriptions are cancelled.
  void terminate(const engine::types::SubscriptionPtr& blockSub, const engine::types::SubscriptionPtr& txSub);

  TxIndexerPtr txIdxr_;
  engine::state::indexer::BlockIndexerPtr blockIdxr_;
  std::shared_ptr<engine::types::EventBus> eventBus_;
  const bool terminateOnError_;
  std::shared_ptr<engine::state::BlockStore> blockStore_;
  std::shared_ptr<engine::state::Store> stateStore_;
  // Blocks at or below it were caught up; set and read by the task only.
  int64_t caughtUpTo_ = 0;

  // Signalled by OnStop, after the subscriptions are gone.
  framework::core::NotificationRef stopping_;
  framework::core::RequestContextRef stoppingCtx_;
  // Joins the indexing task unless called on it; OnStop and the destructor
  // may both get here, so the join is serialised.
  void joinTask();

  std::mutex taskMu_;
  std::thread task_;
  // Made by the indexing task, joined by the destructor.
  std::mutex stopperMu_;
  std::thread stopper_;
};

// A service named "IndexerService" whose logger discards everything until
// one is set.
std::shared_ptr<IndexerService> NewIndexerService(TxIndexerPtr txIdxr,
                                                  engine::state::indexer::BlockIndexerPtr blockIdxr,
                                                  std::shared_ptr<engine::types::EventBus> eventBus,
                                                  bool terminateOnError);

}  // namespace engine::state::txindex

#endif  // ENGINE_STATE_TXINDEX_INDEXER_SERVICE_H_
