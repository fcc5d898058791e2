// WriterFirstMutex: a reader/writer lock that lets a waiting writer in
// before readers that come after it, so that a stream of readers (queries,
// simulations) never starves the one writer (the commit thread). Usable with
// std::unique_lock and std::shared_lock.
#ifndef FRAMEWORK_CORE_WRITER_FIRST_MUTEX_H_
#define FRAMEWORK_CORE_WRITER_FIRST_MUTEX_H_

#include <mutex>
#include <shared_mutex>

namespace framework::core {

class WriterFirstMutex {
 public:
  void lock() {
    std::lock_guard g(gate_);
    rw_.lock();
  }
  void unlock() { rw_.unlock(); }
  void lock_shared() {
    std::lock_guard g(gate_);
    rw_.lock_shared();
  }
  void unlock_shared() { rw_.unlock_shared(); }

 private:
  std::mutex gate_;
  std::shared_mutex rw_;
};

}  // namespace framework::core

#endif  // FRAMEWORK_CORE_WRITER_FIRST_MUTEX_H_
