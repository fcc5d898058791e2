// Writers: where log lines go. Each line reaches its writer as one Write.
#ifndef ENGINE_LIBS_LOG_WRITER_H_
#define ENGINE_LIBS_LOG_WRITER_H_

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

// Passes each write on under a mutex, so that loggers on several threads can
// share one output without interleaving their lines.
WriterRef NewSyncWriter(WriterRef w);

namespace internal {
// A writer that ends in a file descriptor: the descriptor and the mutex
// that a synchronized writer in front of it holds (nullptr when none). The
// line loggers write such a target themselves, saving the layers of calls.
struct FdTarget {
  int fd = -1;
  std::mutex* mu = nullptr;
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
