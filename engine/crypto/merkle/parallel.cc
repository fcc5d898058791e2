#include "engine/crypto/merkle/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace engine::crypto::merkle {
namespace {

// A node shares its cores with consensus, the mempool and the peers: a few
// threads take most of the gain.
constexpr size_t kMaxWorkers = 3;

// Every index on the calling thread, in order; the first exception is
// rethrown once all have run, as from the threads.
void RunAlone(size_t n, const std::function<void(size_t)>& fn) {
  std::exception_ptr error;
  for (size_t i = 0; i < n; ++i) {
    try {
      fn(i);
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  }
  if (error) std::rethrow_exception(error);
}

// One ParallelFor call. Shared with the workers, so that one waking late
// finds the indices used up and never touches fn after the caller returned.
struct Job {
  const std::function<void(size_t)>* fn = nullptr;
  size_t n = 0;
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::condition_variable cv;
  size_t done = 0;  // guarded by mu
  std::exception_ptr error;  // the first one, guarded by mu

  // Runs indices until none is left.
  void Work() {
    for (;;) {
      const size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) return;
      std::exception_ptr err;
      try {
        (*fn)(i);
      } catch (...) {
        err = std::current_exception();
      }
      std::lock_guard l(mu);
      if (err && !error) error = err;
      if (++done == n) cv.notify_all();
    }
  }
};

class Pool {
 public:
  explicit Pool(size_t workers) {
    for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { Loop(); });
  }

  size_t Workers() const { return threads_.size(); }

  void Run(size_t n, const std::function<void(size_t)>& fn) {
    auto job = std::make_shared<Job>();
    job->fn = &fn;
    job->n = n;
    {
      std::unique_lock l(mu_);
      if (job_) {
        // Busy (another caller, or fn itself calling back): run alone.
        l.unlock();
        RunAlone(n, fn);
        return;
      }
      job_ = job;
      ++generation_;
    }
    cv_.notify_all();
    job->Work();
    {
      std::unique_lock l(job->mu);
      job->cv.wait(l, [&] { return job->done == job->n; });
    }
    {
      std::lock_guard l(mu_);
      job_.reset();
    }
    if (job->error) std::rethrow_exception(job->error);
  }

 private:
  void Loop() {
    uint64_t seen = 0;
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock l(mu_);
        cv_.wait(l, [&] { return generation_ != seen; });
        seen = generation_;
        job = job_;
      }
      if (job) job->Work();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<Job> job_;  // the call in flight, guarded by mu_
  uint64_t generation_ = 0;   // bumped per call, guarded by mu_
  std::vector<std::thread> threads_;
};

Pool& ThePool() {
  // Never destroyed: the threads wait for work until the process ends.
  static Pool* const pool = [] {
    // The cores this process may run on, not the machine's: pinned to one,
    // a thread beside the caller would only take turns with it.
    size_t hw = std::max<size_t>(1, std::thread::hardware_concurrency());
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) hw = std::max(1, CPU_COUNT(&allowed));
    return new Pool(std::min(kMaxWorkers, hw - 1));
  }();
  return *pool;
}

}  // namespace

size_t ParallelWidth() { return ThePool().Workers() + 1; }

void ParallelFor(size_t n, const std::function<void(size_t)>& fn) {
  if (n == 0) return;
  if (n == 1) {
    fn(0);
    return;
  }
  Pool& pool = ThePool();
  if (pool.Workers() == 0) {
    RunAlone(n, fn);
    return;
  }
  pool.Run(n, fn);
}

}  // namespace engine::crypto::merkle
