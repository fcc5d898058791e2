// An auto-scaling worker pool: items reach a callback on worker threads
// whose number a ThroughputLatencyScaler moves, one step per epoch, between
// its minimum and maximum.
//
// Items enter the bounded inbound channel directly (Push) or through a
// priority queue (PushPriority) from which a pipe thread feeds the inbound
// channel, highest priority first. Several workers run the callback at once,
// so it must be safe for concurrent use, and items finish in any order.
//
// Locking: Push, Len and Cap take the pool's lock shared; Start, Stop and each
// epoch's scaling take it exclusively. Push holds it while it waits for room,
// so a stop waits until the workers have made room. onScale and onShrink run
// under the exclusive lock and must not call back into the pool.
//
// A stopped pool cannot be started again; Stop drops the items still waiting.
// The destructor stops a running pool.
#ifndef ENGINE_INTERNAL_AUTOPOOL_POOL_H_
#define ENGINE_INTERNAL_AUTOPOOL_POOL_H_

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/internal/autopool/channel.h"
#include "engine/internal/autopool/queue.h"
#include "engine/internal/autopool/scaler.h"
#include "engine/libs/log/logger.h"
#include "framework/errors/errors.h"
#include "framework/errors/panic.h"

namespace engine::internal::autopool {

// What the options of New set.
struct PoolOptions {
  engine::libs::log::LoggerRef logger;
  std::function<void()> onScale;   // after a worker was added
  std::function<void()> onShrink;  // after a worker was removed by a shrink
  std::shared_ptr<PriorityQueue> priorityQueue;
};
using Option = std::function<void(PoolOptions&)>;

Option WithLogger(engine::libs::log::LoggerRef logger);
Option WithOnScale(std::function<void()> f);
Option WithOnShrink(std::function<void()> f);
Option WithPriorityQueue(std::shared_ptr<PriorityQueue> q);

// The number of levels of the pool's own priority queue.
inline constexpr int kDefaultPriorities = 10;

// A worker that took a value of another type out of the priority queue: a
// programming error, which ends the process.
[[noreturn]] void PanicUnexpectedType();

template <typename T>
class Pool {
 public:
  using Receive = std::function<void(T)>;

  // An inbound channel of `capacity` (below 1 taken as 1), a 10-level
  // priority queue and a no-op logger, then the options in order.
  Pool(std::shared_ptr<ThroughputLatencyScaler> scaler, Receive receive, int capacity,
       const std::vector<Option>& options = {})
      : inbound_(capacity), receive_(std::move(receive)), scaler_(std::move(scaler)) {
    PoolOptions o;
    o.logger = engine::libs::log::NewNopLogger();
    o.priorityQueue = NewPriorityQueue(kDefaultPriorities);
    for (const auto& opt : options) opt(o);
    logger_ = o.logger ? o.logger : engine::libs::log::NewNopLogger();
    onScale_ = std::move(o.onScale);
    onShrink_ = std::move(o.onShrink);
    priorityQueue_ = o.priorityQueue ? o.priorityQueue : NewPriorityQueue(kDefaultPriorities);
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() { Stop(); }

  // Starts minWorkers workers, the monitor and the pipe; a stopped or
  // already started pool is left alone.
  void Start() {
    std::unique_lock l(mu_);
    if (stopped_.load() || !workers_.empty()) return;
    for (int i = 0; i < scaler_->Min(); ++i) scale();
    monitor_ = std::thread([this] { monitorRoutine(); });
    pipe_ = std::thread([this] { pipePriorityQueueRoutine(); });
  }

  // Ends every thread; a stopped or never started pool is left alone.
  void Stop() {
    {
      std::unique_lock l(mu_);
      if (stopped_.load() || workers_.empty()) return;
      while (!workers_.empty()) removeWorker(workers_.begin()->first);
      stopped_.store(true, std::memory_order_release);
    }
    inbound_.Wake();
    {
      std::lock_guard t(tickMu_);
      tickCv_.notify_all();
    }
    priorityQueue_->WaitForValues().Post();
    if (monitor_.joinable()) monitor_.join();
    if (pipe_.joinable()) pipe_.join();
    inbound_.Close();
    for (auto& w : retired_) w->thread.join();
    retired_.clear();
  }

  // A blocking send into the inbound channel; on a stopped pool the item is
  // logged and dropped.
  void Push(T item) {
    std::shared_lock l(mu_);
    if (stopped_.load()) {
      logger_->Error("Cannot push a message to a stopped pool (Push)");
      return;
    }
    inbound_.Send(std::move(item));
  }

  // Into the priority queue at `priority` (1 to its number of levels, else
  // ErrPriority). Does not look at the stop state.
  framework::errors::Error PushPriority(int priority, T item) {
    return priorityQueue_->Push(std::any(std::move(item)), priority);
  }

  // Items waiting in the inbound channel and its capacity; 0 once stopped.
  int Len() const {
    std::shared_lock l(mu_);
    return stopped_.load() ? 0 : inbound_.Len();
  }
  int Cap() const {
    std::shared_lock l(mu_);
    return stopped_.load() ? 0 : inbound_.Cap();
  }
  // The live workers.
  int NumWorkers() const {
    std::shared_lock l(mu_);
    return static_cast<int>(workers_.size());
  }

  const std::shared_ptr<ThroughputLatencyScaler>& Scaler() const { return scaler_; }

 private:
  struct Worker {
    int seqNum = 0;
    std::atomic<bool> closed{false};  // the close signal
    std::atomic<bool> done{false};    // its thread has left its loop
    std::thread thread;
  };

  // Under the exclusive lock.
  void scale() {
    if (stopped_.load() || static_cast<int>(workers_.size()) >= scaler_->Max()) return;
    reapRetired();
    auto w = std::make_unique<Worker>();
    w->seqNum = ++seqNum_;
    Worker* raw = w.get();
    w->thread = std::thread([this, raw] { run(*raw); });
    workers_.emplace(raw->seqNum, std::move(w));
    if (onScale_) onScale_();
  }

  // Under the exclusive lock; the worker removed is the map's first.
  void shrink() {
    if (stopped_.load() || workers_.empty()) return;
    removeWorker(workers_.begin()->first);
    if (onShrink_) onShrink_();
  }

  void removeWorker(int id) {
    auto it = workers_.find(id);
    if (it == workers_.end()) {
      logger_->Error("Worker not found", {"id", id});
      return;
    }
    it->second->closed.store(true, std::memory_order_release);
    retired_.push_back(std::move(it->second));
    workers_.erase(it);
    inbound_.Wake();
  }

  // Joins the removed workers whose threads have ended, so that they hold no
  // thread resources over a long run of scale and shrink steps.
  void reapRetired() {
    for (auto it = retired_.begin(); it != retired_.end();) {
      if ((*it)->done.load(std::memory_order_acquire)) {
        (*it)->thread.join();
        it = retired_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // An item taken is handled to the end before the close signal is seen.
  void run(Worker& w) {
    while (auto item = inbound_.Receive(w.closed)) handleMessage(std::move(*item));
    w.done.store(true, std::memory_order_release);
  }

  void handleMessage(T item) {
    const auto start = std::chrono::steady_clock::now();
    try {
      receive_(std::move(item));
    } catch (const std::exception& e) {
      logger_->Error("Panic handling message", {"panic", e.what()});
      return;
    } catch (...) {
      logger_->Error("Panic handling message", {"panic", "unknown exception"});
      return;
    }
    scaler_->Track(std::chrono::steady_clock::now() - start);
  }

  void monitorRoutine() {
    for (;;) {
      {
        std::unique_lock t(tickMu_);
        tickCv_.wait_for(t, scaler_->EpochDuration(), [&] { return stopped_.load(); });
      }
      if (!autoscale()) return;
    }
  }

  // False for a stopped pool.
  bool autoscale() {
    std::unique_lock l(mu_);
    if (stopped_.load()) return false;
    switch (scaler_->Decide(static_cast<int>(workers_.size()), inbound_.Len(), inbound_.Cap())) {
      case Decision::kScale: scale(); break;
      case Decision::kShrink: shrink(); break;
      case Decision::kStay: break;
    }
    return true;
  }

  void pipePriorityQueueRoutine() {
    for (;;) {
      if (auto v = priorityQueue_->Pop()) {
        T* item = std::any_cast<T>(&*v);
        if (item == nullptr) PanicUnexpectedType();
        if (stopped_.load()) return;
        if (!inbound_.Send(std::move(*item), &stopped_)) return;
      } else {
        priorityQueue_->WaitForValues().Wait();
        if (stopped_.load()) return;
      }
    }
  }

  Channel<T> inbound_;
  std::shared_ptr<PriorityQueue> priorityQueue_;
  Receive receive_;
  int seqNum_ = 0;
  std::shared_ptr<ThroughputLatencyScaler> scaler_;
  std::map<int, std::unique_ptr<Worker>> workers_;
  std::vector<std::unique_ptr<Worker>> retired_;  // removed, not yet joined
  std::thread monitor_;
  std::thread pipe_;
  std::function<void()> onScale_;
  std::function<void()> onShrink_;
  mutable std::shared_mutex mu_;
  std::atomic<bool> stopped_{false};
  std::mutex tickMu_;  // the monitor's sleep, cut short by Stop
  std::condition_variable tickCv_;
  engine::libs::log::LoggerRef logger_;
};

}  // namespace engine::internal::autopool

#endif  // ENGINE_INTERNAL_AUTOPOOL_POOL_H_
