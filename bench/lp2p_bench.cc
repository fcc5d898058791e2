// The libp2p transport's receive path: an item through a reactor queue's
// pool (PushPriority, the pipe thread, one worker) beside the same item
// through a plain mutex and condition-variable queue to one consumer thread.
//
//   build/bench/lp2p_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/internal/autopool/pool.h"

namespace {

namespace ap = ::engine::internal::autopool;

// The shape of a queued envelope: a shared message, its channel, its time.
struct Item {
  std::shared_ptr<const std::string> msg;
  int chID = 0;
  std::chrono::steady_clock::time_point addedAt;
};

// Both sides keep at most this many items in flight, so a producer that
// outruns the consumer measures the handoff rather than a growing queue.
constexpr int64_t kWindow = 1024;

void Throttle(int64_t pushed, const std::atomic<int64_t>& handled) {
  if (pushed - handled.load(std::memory_order_relaxed) < kWindow) return;
  while (pushed - handled.load(std::memory_order_acquire) > kWindow / 2) std::this_thread::yield();
}

void WaitAll(int64_t pushed, const std::atomic<int64_t>& handled) {
  while (handled.load(std::memory_order_acquire) < pushed) std::this_thread::yield();
}

void BM_PoolPushHandle(benchmark::State& state) {
  auto msg = std::make_shared<const std::string>(250, 'm');
  std::atomic<int64_t> handled{0};
  // One worker and no scaling inside a run: the pipe and one handoff.
  auto scaler = ap::NewThroughputLatencyScaler(1, 1, std::chrono::milliseconds(100), std::chrono::hours(1), nullptr, 90);
  ap::Pool<Item> pool(scaler, [&](Item it) {
    benchmark::DoNotOptimize(it.msg->size());
    handled.fetch_add(1, std::memory_order_release);
  }, 512);
  pool.Start();
  int64_t pushed = 0;
  for (auto _ : state) {
    if (pool.PushPriority(6, Item{msg, 0x20, std::chrono::steady_clock::now()})) state.SkipWithError("refused");
    Throttle(++pushed, handled);
  }
  WaitAll(pushed, handled);
  pool.Stop();
  state.SetItemsProcessed(pushed);
}
BENCHMARK(BM_PoolPushHandle)->UseRealTime();

class MutexQueue {
 public:
  void Push(Item it) {
    {
      std::lock_guard l(mu_);
      items_.push_back(std::move(it));
    }
    cv_.notify_one();
  }
  bool Pop(Item& out) {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return false;
    out = std::move(items_.front());
    items_.pop_front();
    return true;
  }
  void Close() {
    {
      std::lock_guard l(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> items_;
  bool closed_ = false;
};

void BM_MutexQueueHandoff(benchmark::State& state) {
  auto msg = std::make_shared<const std::string>(250, 'm');
  std::atomic<int64_t> handled{0};
  MutexQueue q;
  std::thread consumer([&] {
    Item it;
    while (q.Pop(it)) {
      benchmark::DoNotOptimize(it.msg->size());
      handled.fetch_add(1, std::memory_order_release);
    }
  });
  int64_t pushed = 0;
  for (auto _ : state) {
    q.Push(Item{msg, 0x20, std::chrono::steady_clock::now()});
    Throttle(++pushed, handled);
  }
  WaitAll(pushed, handled);
  q.Close();
  consumer.join();
  state.SetItemsProcessed(pushed);
}
BENCHMARK(BM_MutexQueueHandoff)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
