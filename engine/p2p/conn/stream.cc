/*
 * Implements a socket connection whose blocking calls can be ended by a deadline or by Close from
 * another thread. Read and Write loop over the system calls and turn to Wait when a deadline is
 * set and the socket is not ready. The threads share only atomics: a closed flag and one deadline
 * per direction, where 0 means none. Close raises the flag before it shuts the socket down, so
 * that a woken call reports ErrClosed.
 */
#include "engine/p2p/conn/stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/libs/net/socket.h"
#include "engine/libs/protoio/io.h"

namespace engine::p2p::conn {

namespace fe = framework::errors;

const Error& ErrTimeout = fe::Immortal(fe::New("i/o timeout"));
const Error& ErrClosed = fe::Immortal(fe::New("use of closed network connection"));

namespace {

int64_t ToNanos(Deadline t) {
  return t == Deadline() ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

Error SysError(const char* op, int err) { return fe::Newf("{}: {}", op, std::strerror(err)); }

}  // namespace

FdConn::FdConn(int fd) : FdConn(fd, nullptr) {}

FdConn::FdConn(int fd, std::function<void()> on_close)
    : fd_(fd), on_close_(std::move(on_close)), local_(libs::net::LocalAddrOf(fd)), remote_(libs::net::RemoteAddrOf(fd)) {}

FdConn::~FdConn() {
  if (fd_ >= 0) ::close(fd_);
  RunOnClose();
}

void FdConn::RunOnClose() {
  // An empty std::function would throw when called, so a connection without a callback returns
  // here.
  if (!on_close_) return;
  std::call_once(on_close_once_, [&] { on_close_(); });
}

// Any event ends the wait without an error, even a hang-up or socket error; the recv or send that
// follows reports it. After a signal the loop reads the deadline afresh, so interruptions do not
// lengthen the wait.
Error FdConn::Wait(short events, const std::atomic<int64_t>& deadline) {
  for (;;) {
    if (closed_.load(std::memory_order_acquire)) return ErrClosed;
    const int64_t d = deadline.load(std::memory_order_acquire);
    timespec ts{};
    timespec* tsp = nullptr;
    if (d != 0) {
      const int64_t left = d - ToNanos(std::chrono::steady_clock::now());
      if (left <= 0) return ErrTimeout;
      // With 2500000000 ns left this gives 2 s and 500000000 ns.
      ts.tv_sec = left / 1000000000;
      ts.tv_nsec = left % 1000000000;
      tsp = &ts;
    }
    pollfd p{fd_, events, 0};
    const int r = ::ppoll(&p, 1, tsp, nullptr);
    if (r > 0) return {};
    if (r < 0 && errno != EINTR) return SysError("poll", errno);
  }
}

IOResult FdConn::Read(char* buf, size_t n) {
  for (;;) {
    // Without a deadline the call blocks in the kernel (a shutdown wakes
    // it); with one, readiness is awaited first, for the time left.
    const bool timed = read_deadline_.load(std::memory_order_acquire) != 0;
    if (closed_.load(std::memory_order_acquire)) return {0, ErrClosed};
    if (timed) {
      if (Error err = Wait(POLLIN, read_deadline_)) return {0, err};
    }
    // Readiness can be gone by now, so a timed call must not block here; EAGAIN leads back to Wait
    // and the remaining time.
    const ssize_t got = ::recv(fd_, buf, n, timed ? MSG_DONTWAIT : 0);
    if (got > 0) return {static_cast<size_t>(got), {}};
    // A local shutdown also makes recv return 0; the flag tells it from the peer's end of stream.
    if (got == 0) return {0, closed_.load() ? ErrClosed : engine::libs::protoio::ErrEOF};
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return {0, closed_.load() ? ErrClosed : SysError("read", errno)};
  }
}

IOResult FdConn::Write(std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    if (closed_.load(std::memory_order_acquire)) return {done, ErrClosed};
    const bool timed = write_deadline_.load(std::memory_order_acquire) != 0;
    // MSG_NOSIGNAL turns a broken connection into an EPIPE error instead of a process-ending
    // SIGPIPE.
    const ssize_t put = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL | (timed ? MSG_DONTWAIT : 0));
    if (put >= 0) {
      done += static_cast<size_t>(put);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (Error err = Wait(POLLOUT, write_deadline_)) return {done, err};
      continue;
    }
    return {done, closed_.load() ? ErrClosed : SysError("write", errno)};
  }
  return {done, {}};
}

Error FdConn::Close() {
  // The exchange lets one caller through; later ones get ErrClosed and shut nothing down.
  if (closed_.exchange(true)) return ErrClosed;
  ::shutdown(fd_, SHUT_RDWR);
  RunOnClose();
  return {};
}

std::string FdConn::LocalAddr() const { return local_; }

std::string FdConn::RemoteAddr() const { return remote_; }

Error FdConn::SetDeadline(Deadline t) {
  read_deadline_.store(ToNanos(t), std::memory_order_release);
  write_deadline_.store(ToNanos(t), std::memory_order_release);
  return {};
}

Error FdConn::SetReadDeadline(Deadline t) {
  read_deadline_.store(ToNanos(t), std::memory_order_release);
  return {};
}

Error FdConn::SetWriteDeadline(Deadline t) {
  write_deadline_.store(ToNanos(t), std::memory_order_release);
  return {};
}

}  // namespace engine::p2p::conn
