// The byte streams that peer connections run on: a raw stream (read, write,
// close), a network connection (a stream with addresses and deadlines) and
// FdConn, a connected socket as a network connection.
//
// Reads and writes report like a network connection's: the count of bytes
// moved and an error, which may come with a non-zero count. The end of the
// stream is the error protoio::ErrEOF ("EOF"), with count 0.
#ifndef ENGINE_P2P_CONN_STREAM_H_
#define ENGINE_P2P_CONN_STREAM_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/errors/errors.h"

namespace engine::p2p::conn {

using framework::errors::Error;

struct IOResult {
  size_t n = 0;
  Error err;
};

// "i/o timeout": a read or write that met its deadline.
extern const Error& ErrTimeout;
// "use of closed network connection".
extern const Error& ErrClosed;

class Stream {
 public:
  virtual ~Stream() = default;
  // Up to n bytes (n > 0) into buf; without an error at least one.
  virtual IOResult Read(char* buf, size_t n) = 0;
  // All of data, or the count written before the error.
  virtual IOResult Write(std::string_view data) = 0;
  // Ends the stream for both directions; a read or write blocked on it
  // returns with an error.
  virtual Error Close() = 0;
};

// A point on the monotonic clock; the default value means no deadline.
using Deadline = std::chrono::steady_clock::time_point;

class NetConn : public Stream {
 public:
  virtual std::string LocalAddr() const = 0;
  virtual std::string RemoteAddr() const = 0;
  // A deadline applies to the calls that start after it is set, until it is
  // replaced; the default Deadline clears it.
  virtual Error SetDeadline(Deadline t) = 0;
  virtual Error SetReadDeadline(Deadline t) = 0;
  virtual Error SetWriteDeadline(Deadline t) = 0;
};

// A connected stream socket; owns the descriptor, which the destructor
// closes. Close shuts the socket down (waking blocked calls) and leaves the
// descriptor to the destructor, so that no other thread's blocked call can
// meet a reused number. Read and Write may run at once, one thread each.
class FdConn final : public NetConn {
 public:
  explicit FdConn(int fd);
  // `on_close` runs once, at Close or destruction, whichever comes first:
  // a capped listener's slot is freed when the connection ends.
  FdConn(int fd, std::function<void()> on_close);
  ~FdConn() override;
  FdConn(const FdConn&) = delete;
  FdConn& operator=(const FdConn&) = delete;

  IOResult Read(char* buf, size_t n) override;
  IOResult Write(std::string_view data) override;
  Error Close() override;
  // "host:port" of an internet socket, "" for other kinds. Read when the
  // connection is made, so that they still name it once it is closed (a
  // registry keyed by the remote end must find its entry then).
  std::string LocalAddr() const override;
  std::string RemoteAddr() const override;
  Error SetDeadline(Deadline t) override;
  Error SetReadDeadline(Deadline t) override;
  Error SetWriteDeadline(Deadline t) override;

  int fd() const { return fd_; }

 private:
  // Waits until the socket is ready for `events` or the deadline passes.
  Error Wait(short events, const std::atomic<int64_t>& deadline);

  void RunOnClose();

  int fd_;
  std::atomic<bool> closed_{false};
  std::once_flag on_close_once_;
  std::function<void()> on_close_;
  std::atomic<int64_t> read_deadline_{0};  // steady-clock nanoseconds; 0: none
  std::atomic<int64_t> write_deadline_{0};
  const std::string local_, remote_;
};

}  // namespace engine::p2p::conn

#endif  // ENGINE_P2P_CONN_STREAM_H_
