// TCP sockets for peer connections: dialling with a timeout, a listener
// whose Accept can be woken by Close, and a listener that caps how many of
// its connections are open at once.
//
// Everything here hands out plain connected descriptors (non-blocking off,
// close-on-exec, Nagle's delay off); the byte-stream layer above owns them.
// Addresses are "host:port" or "[v6]:port"; a host that is not an IP text is
// looked up with the resolver given (the system's by default).
#ifndef ENGINE_LIBS_NET_SOCKET_H_
#define ENGINE_LIBS_NET_SOCKET_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "engine/libs/net/resolver.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace engine::libs::net {

using framework::errors::Error;

// "use of closed network connection": Accept on a closed listener.
extern const Error ErrNetClosing;
// "i/o timeout": a dial that did not connect in time.
extern const Error ErrDialTimeout;
// "i/o timeout": an Accept that met its listener's deadline.
extern const Error ErrAcceptTimeout;

// A point on the monotonic clock; the default value means no deadline.
using AcceptDeadline = std::chrono::steady_clock::time_point;

// Splits "host:port" / "[v6]:port"; errors read "address <text>: ...".
framework::errors::Result<std::pair<std::string, uint16_t>> SplitHostPort(std::string_view addr);

// Connects to `addr` within `timeout` (0: no limit beyond the system's).
// Errors read "dial tcp <addr>: <reason>".
framework::errors::Result<int> DialTCP(std::string_view addr, std::chrono::nanoseconds timeout,
                                       const IPResolver& resolver = SystemResolver());

// The text "host:port" of a socket's own or its peer's address, "" when the
// socket has none.
std::string LocalAddrOf(int fd);
std::string RemoteAddrOf(int fd);

class TCPListener {
 public:
  // Binds and listens on `addr` (port 0 picks a free port; see Addr).
  // Errors read "listen tcp <addr>: <reason>".
  static framework::errors::Result<std::unique_ptr<TCPListener>> Listen(std::string_view addr,
                                                                        const IPResolver& resolver = SystemResolver());
  ~TCPListener();
  TCPListener(const TCPListener&) = delete;
  TCPListener& operator=(const TCPListener&) = delete;

  // The next connection. After Close (also one that comes while waiting)
  // ErrNetClosing. Other failures read "accept tcp <addr>: <reason>" and
  // keep the errno in AcceptErrno, so that a caller can tell a descriptor
  // shortage (EMFILE, ...) from a broken listener.
  framework::errors::Result<int> Accept();
  int AcceptErrno() const { return last_errno_; }

  // The bound address, with the port chosen.
  std::string Addr() const;
  // Accepts that start after this wait at most until `t` and then fail with
  // ErrAcceptTimeout; the default value clears it.
  void SetDeadline(AcceptDeadline t);
  // Stops listening; wakes an Accept waiting now. A second Close gives
  // ErrNetClosing.
  Error Close();

 private:
  friend class UnixListener;
  TCPListener(int fd, int wake_fd, std::string kind) : fd_(fd), wake_fd_(wake_fd), kind_(std::move(kind)) {}
  int fd_;
  int wake_fd_;  // an eventfd that Close signals
  std::string kind_;  // "tcp", "unix": the errors' word
  std::mutex mu_;
  bool closed_ = false;
  int last_errno_ = 0;
  AcceptDeadline deadline_{};
};

// A listening Unix domain socket, accepting like TCPListener (deadline,
// Close waking Accept). The socket file gets `mode` before the socket
// listens, so that no one connects while the process's umask rules it; a
// file already at the path is not replaced. Close removes the file.
class UnixListener {
 public:
  // Errors read "listen unix <path>: <reason>".
  static framework::errors::Result<std::unique_ptr<UnixListener>> Listen(const std::string& path, mode_t mode);
  framework::errors::Result<int> Accept() { return inner_->Accept(); }
  std::string Addr() const { return path_; }
  void SetDeadline(AcceptDeadline t) { inner_->SetDeadline(t); }
  Error Close();

 private:
  UnixListener(std::unique_ptr<TCPListener> inner, std::string path)
      : inner_(std::move(inner)), path_(std::move(path)) {}
  std::unique_ptr<TCPListener> inner_;
  std::string path_;
};

// A connection accepted by a LimitedListener: the descriptor and the slot
// it holds. Release (once; called on its own when the value is destroyed)
// frees the slot; the owner of the descriptor calls it when the connection
// closes.
class AcceptedConn {
 public:
  AcceptedConn() = default;
  AcceptedConn(int fd, std::function<void()> release) : fd_(fd), release_(std::move(release)) {}
  AcceptedConn(AcceptedConn&& o) noexcept : fd_(o.fd_), release_(std::move(o.release_)) {
    o.fd_ = -1;
    o.release_ = nullptr;
  }
  AcceptedConn& operator=(AcceptedConn&& o) noexcept;
  ~AcceptedConn() { Release(); }

  int fd() const { return fd_; }
  // Takes the descriptor and the duty to call the returned release.
  std::pair<int, std::function<void()>> Take();
  void Release();

 private:
  int fd_ = -1;
  std::function<void()> release_;
};

// At most `max` accepted connections open at once (max <= 0: no cap): while
// the cap is reached Accept waits for a release before it takes the next
// connection from the kernel's queue, so a flood waits there instead of
// costing descriptors and memory.
class LimitedListener {
 public:
  LimitedListener(std::unique_ptr<TCPListener> inner, int max) : inner_(std::move(inner)), max_(max) {}

  framework::errors::Result<AcceptedConn> Accept();
  std::string Addr() const { return inner_->Addr(); }
  int AcceptErrno() const { return inner_->AcceptErrno(); }
  // Closes the listener and wakes an Accept waiting for a slot.
  Error Close();
  // The accepted connections whose slot is not released yet.
  int Open() const;

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    int open = 0;     // slots taken, including those of Accepts waiting
    int waiting = 0;  // Accepts holding a slot while they wait
    bool closed = false;
  };
  std::unique_ptr<TCPListener> inner_;
  const int max_;
  std::shared_ptr<State> st_ = std::make_shared<State>();
};

}  // namespace engine::libs::net

#endif  // ENGINE_LIBS_NET_SOCKET_H_
