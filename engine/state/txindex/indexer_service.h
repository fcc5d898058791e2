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
#ifndef ENGINE_STATE_TXINDEX_INDEXER_SERVICE_H_
#define ENGINE_STATE_TXINDEX_INDEXER_SERVICE_H_

#include <memory>
#include <mutex>
#include <thread>

#include "engine/libs/service/service.h"
#include "engine/state/indexer/block.h"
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

  // Subscribes (a failure is returned; a first subscription that succeeded
  // stays) and starts the indexing task.
  Error OnStart() override;
  // Unsubscribes when the bus is running (an error is ignored) and waits
  // for the indexing task to end.
  void OnStop() override;

 private:
  void run(engine::types::SubscriptionPtr blockSub, engine::types::SubscriptionPtr txSub);
  // After a failure under terminateOnError: stops the service from another
  // task and drops deliveries until both subscriptions are cancelled.
  void terminate(const engine::types::SubscriptionPtr& blockSub, const engine::types::SubscriptionPtr& txSub);

  TxIndexerPtr txIdxr_;
  engine::state::indexer::BlockIndexerPtr blockIdxr_;
  std::shared_ptr<engine::types::EventBus> eventBus_;
  const bool terminateOnError_;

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
