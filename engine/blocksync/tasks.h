// Detached background tasks counted so that their owner can wait for all
// of them before it goes away.
#ifndef ENGINE_BLOCKSYNC_TASKS_H_
#define ENGINE_BLOCKSYNC_TASKS_H_

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace engine::blocksync {

class TaskGroup {
 public:
  void Spawn(std::function<void()> fn) {
    {
      std::lock_guard lk(mu_);
      ++n_;
    }
    std::thread([this, fn = std::move(fn)] {
      fn();
      std::lock_guard lk(mu_);
      if (--n_ == 0) cv_.notify_all();
    }).detach();
  }
  void Wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return n_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;
};

}  // namespace engine::blocksync

#endif  // ENGINE_BLOCKSYNC_TASKS_H_
