// Background tasks counted so that their owner can wait for all of them
// before it goes away.
//
// A thread whose task has ended waits idle for the next task of the group
// (up to kIdleTimeout) instead of exiting. Block sync starts a task per
// height and per block response; ending a thread per task made every pop
// and every response a thread exit and a thread creation, whose stack unmap
// and page-table changes interrupt and slow the thread that applies blocks.
//
// Wait returns once every spawned task has ended; the destructor also waits
// for the idle threads to leave.
#ifndef ENGINE_BLOCKSYNC_TASKS_H_
#define ENGINE_BLOCKSYNC_TASKS_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace engine::blocksync {

class TaskGroup {
 public:
  // Real time: how long an idle thread waits for a task before it exits.
  static constexpr std::chrono::seconds kIdleTimeout{5};

  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() {
    std::unique_lock lk(mu_);
    done_.wait(lk, [&] { return n_ == 0; });
    closing_ = true;
    work_.notify_all();
    done_.wait(lk, [&] { return threads_ == 0; });
  }

  void Spawn(std::function<void()> fn) {
    {
      std::lock_guard lk(mu_);
      ++n_;
      if (idle_ > queue_.size()) {
        queue_.push_back(std::move(fn));
        work_.notify_one();
        return;
      }
      ++threads_;
    }
    // Made outside the lock: a thread's creation takes long enough that
    // spawners queued behind it (every peer's receive path) would wait.
    std::thread([this, fn = std::move(fn)]() mutable { run(std::move(fn)); }).detach();
  }

  void Wait() {
    std::unique_lock lk(mu_);
    done_.wait(lk, [&] { return n_ == 0; });
  }

 private:
  void run(std::function<void()> fn) {
    std::unique_lock lk(mu_);
    for (;;) {
      lk.unlock();
      fn();
      fn = nullptr;  // the task's captures go before the thread waits
      lk.lock();
      if (--n_ == 0) done_.notify_all();
      ++idle_;
      const bool got = work_.wait_for(lk, kIdleTimeout, [&] { return closing_ || !queue_.empty(); });
      --idle_;
      if (!got || queue_.empty()) break;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    if (--threads_ == 0) done_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable work_;  // idle threads wait here
  std::condition_variable done_;  // Wait and the destructor
  std::deque<std::function<void()>> queue_;
  int n_ = 0;              // tasks spawned and not ended
  int threads_ = 0;        // threads alive
  size_t idle_ = 0;        // threads waiting for a task
  bool closing_ = false;
};

}  // namespace engine::blocksync

#endif  // ENGINE_BLOCKSYNC_TASKS_H_
