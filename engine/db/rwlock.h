// A reader/writer lock that any thread may release: a lock taken on one
// thread (a database iterator's read lock, say) may be released on another.
// Readers are let in whenever no writer holds the lock, so a thread that
// holds a read lock may take another without deadlock; a writer waits until
// no reader is left.
#ifndef ENGINE_DB_RWLOCK_H_
#define ENGINE_DB_RWLOCK_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace engine::db {

class AnyThreadRWLock {
 public:
  void lock_shared() {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return !writer_; });
    ++readers_;
  }
  void unlock_shared() {
    std::lock_guard l(mu_);
    if (--readers_ == 0) cv_.notify_all();
  }
  void lock() {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return !writer_ && readers_ == 0; });
    writer_ = true;
  }
  void unlock() {
    {
      std::lock_guard l(mu_);
      writer_ = false;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t readers_ = 0;
  bool writer_ = false;
};

}  // namespace engine::db

#endif  // ENGINE_DB_RWLOCK_H_
