/*
 * The options are closures that copy their captured value into PoolOptions when the Pool
 * constructor runs them in list order, so a later option of the same kind replaces an earlier one
 * and one Option can serve several pools.
 */
#include "engine/internal/autopool/pool.h"

#include <cstdio>
#include <cstdlib>

namespace engine::internal::autopool {

Option WithLogger(engine::libs::log::LoggerRef logger) {
  return [l = std::move(logger)](PoolOptions& o) { o.logger = l; };
}
Option WithOnScale(std::function<void()> f) {
  return [f = std::move(f)](PoolOptions& o) { o.onScale = f; };
}
Option WithOnShrink(std::function<void()> f) {
  return [f = std::move(f)](PoolOptions& o) { o.onShrink = f; };
}
Option WithPriorityQueue(std::shared_ptr<PriorityQueue> q) {
  return [q = std::move(q)](PoolOptions& o) { o.priorityQueue = q; };
}

void PanicUnexpectedType() {
  std::fputs("panic: unexpected type in priority queue\n", stderr);
  std::abort();
}

}  // namespace engine::internal::autopool
