// Writers: where log lines go. Each line reaches its writer as one Write.
#ifndef ENGINE_LIBS_LOG_WRITER_H_
#define ENGINE_LIBS_LOG_WRITER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/errors/errors.h"

namespace engine::libs::log {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `data` or fails.
  virtual framework::errors::Error Write(std::string_view data) = 0;
  // The file descriptor behind the writer, or -1 (used to tell a terminal).
  virtual int Fd() const { return -1; }
};

using WriterRef = std::shared_ptr<Writer>;

// Writes to a file descriptor it does not own (retrying short writes).
WriterRef NewFdWriter(int fd);

// Passes each write on under a lock, so that loggers on several threads can
// share one output without interleaving their lines.
WriterRef NewSyncWriter(WriterRef w);

namespace internal {
// The lock of a synchronized writer, held around each whole write. Free,
// it is taken and released with one atomic operation each, inline (a log
// line pays for no more); a thread that finds it held sleeps in the kernel
// until the holder lets go. 0: free; 1: held; 2: held, and a thread may be
// waiting.
class WriteLock {
 public:
  void lock() {
    uint32_t free = 0;
    if (state_.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed)) [[likely]] {
      return;
    }
    LockContended();
  }
  void unlock() {
    if (state_.exchange(0, std::memory_order_release) == 2) [[unlikely]] state_.notify_one();
  }

 private:
  [[gnu::noinline]] void LockContended() {
    // Marked as maybe waited on, so that the holder's release wakes one.
    while (state_.exchange(2, std::memory_order_acquire) != 0) state_.wait(2, std::memory_order_relaxed);
  }
  std::atomic<uint32_t> state_{0};
};

// A writer that ends in a file descriptor: the descriptor and the lock
// that a synchronized writer in front of it holds (nullptr when none). The
// line loggers write such a target themselves, saving the layers of calls.
struct FdTarget {
  int fd = -1;
  WriteLock* mu = nullptr;
};
// The target of an FdWriter, or of a SyncWriter over one; fd -1 otherwise.
FdTarget FdTargetOf(const Writer& w);
}  // namespace internal

// Collects what is written (tests, in-memory capture); safe across threads.
class BufferWriter final : public Writer {
 public:
  framework::errors::Error Write(std::string_view data) override;
  std::string Contents() const;

 private:
  mutable std::mutex mu_;
  std::string buf_;
};

}  // namespace engine::libs::log

#endif  // ENGINE_LIBS_LOG_WRITER_H_
