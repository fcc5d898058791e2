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
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <utility>
#include <vector>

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

// Jobs worked off by at most `limit` workers, the lowest key first (equal
// keys in the order pushed). Block responses are decoded through it: when a
// sync starts, every pending height's response arrives at once, and a task
// of its own for each made them all share the cores with the thread that
// applies blocks, which waited for the lowest of them the longest.
class OrderedJobs {
 public:
  explicit OrderedJobs(size_t limit) : limit_(limit == 0 ? 1 : limit) {}

  // Queues the job; true when the caller is to start a worker, which runs
  // `while (auto job = Next()) job();`.
  bool Push(int64_t key, std::function<void()> job) {
    std::lock_guard lk(mu_);
    heap_.push(Job{key, seq_++, std::move(job)});
    if (workers_ >= limit_) return false;
    ++workers_;
    return true;
  }

  // The next job, or an empty function when none is left; the worker that
  // is given the empty one is no longer counted and must end.
  std::function<void()> Next() {
    std::lock_guard lk(mu_);
    if (heap_.empty()) {
      --workers_;
      return {};
    }
    // The heap's top is const; the job is moved out just before its pop.
    std::function<void()> fn = std::move(const_cast<Job&>(heap_.top()).Fn);
    heap_.pop();
    return fn;
  }

  // Drops the queued jobs (a stop); running ones end on their own.
  void Clear() {
    std::lock_guard lk(mu_);
    heap_ = {};
  }

 private:
  struct Job {
    int64_t Key;
    uint64_t Seq;
    std::function<void()> Fn;
    // The heap keeps its greatest on top: the greatest is the lowest key.
    bool operator<(const Job& o) const { return Key != o.Key ? Key > o.Key : Seq > o.Seq; }
  };
  const size_t limit_;
  std::mutex mu_;
  std::priority_queue<Job> heap_;
  uint64_t seq_ = 0;
  size_t workers_ = 0;
};

}  // namespace engine::blocksync

#endif  // ENGINE_BLOCKSYNC_TASKS_H_
