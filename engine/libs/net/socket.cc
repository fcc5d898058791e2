/*
 * Turns "host:port" text into socket addresses, and those into connected or listening descriptors,
 * with poll bounding the waits. Dialling and TCP listening both go through SplitHostPort and
 * Resolve; a dial then tries the addresses in turn against one deadline. A listener polls its
 * socket together with an eventfd, so that Close on another thread can end the wait; its mutex
 * guards the closed flag and the deadline. The Unix listener prepares its own socket and then
 * reuses that accept loop. The limited listener takes a slot before it enters the loop and passes
 * the slot's release on with the connection.
 */
#include "engine/libs/net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

namespace engine::libs::net {

namespace fe = framework::errors;

const Error ErrNetClosing = fe::New("use of closed network connection");
// Both timeouts carry the same text, so the message alone does not tell a dial from an accept.
const Error ErrDialTimeout = fe::New("i/o timeout");
const Error ErrAcceptTimeout = fe::New("i/o timeout");

namespace {

// Storage large enough for either family; `len` is the size of the sockaddr really filled in,
// which connect and bind are given.
struct SockAddr {
  sockaddr_storage ss{};
  socklen_t len = 0;
};

SockAddr ToSockAddr(const IP& ip, uint16_t port) {
  SockAddr out;
  // An address that has a four-byte form goes out as AF_INET; the rest use AF_INET6.
  if (const IP v4 = ip.To4(); !v4.empty()) {
    auto* in = reinterpret_cast<sockaddr_in*>(&out.ss);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    std::memcpy(&in->sin_addr, v4.data(), 4);
    out.len = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out.ss);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    std::memcpy(&in6->sin6_addr, ip.To16().data(), 16);
    out.len = sizeof(sockaddr_in6);
  }
  return out;
}

std::string SockAddrText(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof(host));
    return fmt::format("{}:{}", host, ntohs(in->sin_port));
  }
  // The brackets keep the port's colon apart from the address's own, so SplitHostPort can read the
  // text back.
  if (ss.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof(host));
    return fmt::format("[{}]:{}", host, ntohs(in6->sin6_port));
  }
  return "";
}

// The addresses to try for "host:port": the IP itself, or the resolver's.
fe::Result<std::vector<SockAddr>> Resolve(std::string_view addr, const IPResolver& resolver) {
  auto hp = SplitHostPort(addr);
  if (!hp) return fe::Fail(hp.error());
  const auto& [host, port] = *hp;
  std::vector<SockAddr> out;
  // ":80" means every local IPv4 address when listening.
  if (host.empty()) {
    out.push_back(ToSockAddr(IP::V4(0, 0, 0, 0), port));
    return out;
  }
  // An IP text is settled here and does not reach the resolver.
  if (auto ip = IP::Parse(host)) {
    out.push_back(ToSockAddr(*ip, port));
    return out;
  }
  auto ips = resolver.LookupIP(host);
  if (!ips) return fe::Fail(ips.error());
  for (const IP& ip : *ips) out.push_back(ToSockAddr(ip, port));
  // A lookup that succeeds with an empty list becomes an error, so a successful result holds at
  // least one address. Listen relies on this when it takes the front one.
  if (out.empty()) return fe::Fail(fe::Newf("lookup {}: no such host", host));
  return out;
}

void NoDelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

// One non-blocking connect, awaited until `deadline` (none when zero).
int ConnectOne(const SockAddr& sa, std::chrono::steady_clock::time_point deadline, int* err) {
  // Non-blocking, so that connect returns at once and the wait happens in poll, where it can be
  // bounded.
  const int fd = ::socket(sa.ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *err = errno;
    return -1;
  }
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa.ss), sa.len);
  if (rc != 0 && errno == EINPROGRESS) {
    for (;;) {
      int wait_ms = -1;
      if (deadline != std::chrono::steady_clock::time_point{}) {
        // Rounded up: with 0.4 ms left the wait is 1 ms. Rounding down would give 0 and end the
        // dial before its deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          ::close(fd);
          *err = ETIMEDOUT;
          return -1;
        }
        // Poll takes an int. The cap of 2^30 ms is about 12 days; a longer wait goes round the
        // loop again.
        wait_ms = static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
      }
      pollfd p{fd, POLLOUT, 0};
      const int r = ::poll(&p, 1, wait_ms);
      // A signal ended the wait early; the next round works out the time left afresh, so signals
      // do not extend the deadline.
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        *err = errno;
        ::close(fd);
        return -1;
      }
      if (r == 0) continue;  // the deadline check above ends the wait
      // Writable means that the connect has finished, not that it succeeded. SO_ERROR holds the
      // outcome, 0 for success.
      int so = 0;
      socklen_t len = sizeof(so);
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &len);
      if (so != 0) {
        *err = so;
        ::close(fd);
        return -1;
      }
      // Replaces the -1 of EINPROGRESS, so that the check after the loop lets the socket through.
      rc = 0;
      break;
    }
  }
  // Reached with a failure when connect failed at once; errno is still the one it set.
  if (rc != 0) {
    *err = errno;
    ::close(fd);
    return -1;
  }
  // The layer above blocks in the kernel or waits with poll itself.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  NoDelay(fd);
  return fd;
}

}  // namespace

fe::Result<std::pair<std::string, uint16_t>> SplitHostPort(std::string_view addr) {
  std::string_view host, port;
  if (!addr.empty() && addr.front() == '[') {
    const size_t end = addr.find(']');
    if (end == std::string_view::npos) return fe::Fail(fe::Newf("address {}: missing ']' in address", addr));
    // For "[::1]:80" `end` is 4: the host is the 3 characters from 1, and the port starts at 6.
    host = addr.substr(1, end - 1);
    if (end + 1 >= addr.size() || addr[end + 1] != ':') return fe::Fail(fe::Newf("address {}: missing port in address", addr));
    port = addr.substr(end + 2);
  } else {
    const size_t colon = addr.rfind(':');
    if (colon == std::string_view::npos) return fe::Fail(fe::Newf("address {}: missing port in address", addr));
    host = addr.substr(0, colon);
    // The split is at the last colon, so "a:b:c" leaves "a:b" as host. An IPv6 address without
    // brackets is refused here, as its last group could be taken for a port.
    if (host.find(':') != std::string_view::npos) return fe::Fail(fe::Newf("address {}: too many colons in address", addr));
    port = addr.substr(colon + 1);
  }
  unsigned value = 0;
  const auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars accepts neither a plus sign nor leading spaces, and reports overflow in `ec`. The
  // pointer check refuses trailing text such as "80x"; 70000 parses but fails the range check.
  if (port.empty() || ec != std::errc() || ptr != port.data() + port.size() || value > 65535) {
    return fe::Fail(fe::Newf("address {}: invalid port", addr));
  }
  return std::pair<std::string, uint16_t>{std::string(host), static_cast<uint16_t>(value)};
}

fe::Result<int> DialTCP(std::string_view addr, std::chrono::nanoseconds timeout, const IPResolver& resolver) {
  // Fixed before the lookup, so time spent resolving is taken from what the connects have left.
  const auto deadline = timeout.count() > 0 ? std::chrono::steady_clock::now() + timeout
                                            : std::chrono::steady_clock::time_point{};
  auto targets = Resolve(addr, resolver);
  if (!targets) return fe::Fail(fe::Newf("dial tcp {}: {}", addr, targets.error().Message()));
  int err = 0;
  // The first address that connects wins; `err` keeps the reason of the latest one that failed.
  for (const SockAddr& sa : *targets) {
    const int fd = ConnectOne(sa, deadline, &err);
    if (fd >= 0) return fd;
    // The deadline covers all addresses together, so once it has passed the others would have no
    // time left.
    if (err == ETIMEDOUT) break;
  }
  if (err == ETIMEDOUT) return fe::Fail(fe::Wrap(ErrDialTimeout, fmt::format("dial tcp {}", addr)));
  return fe::Fail(fe::Newf("dial tcp {}: connect: {}", addr, std::strerror(err)));
}

std::string LocalAddrOf(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return SockAddrText(ss);
}

std::string RemoteAddrOf(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return SockAddrText(ss);
}

fe::Result<std::unique_ptr<TCPListener>> TCPListener::Listen(std::string_view addr, const IPResolver& resolver) {
  auto targets = Resolve(addr, resolver);
  if (!targets) return fe::Fail(fe::Newf("listen tcp {}: {}", addr, targets.error().Message()));
  // One listener binds one address: the resolver's first.
  const SockAddr& sa = targets->front();
  // Non-blocking, because a connection reported by poll may be gone by the time of accept4. A
  // blocking accept would then sleep where the eventfd cannot wake it.
  const int fd = ::socket(sa.ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fe::Fail(fe::Newf("listen tcp {}: socket: {}", addr, std::strerror(errno)));
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa.ss), sa.len) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // Saved first, as close may overwrite errno.
    const int e = errno;
    ::close(fd);
    return fe::Fail(fe::Newf("listen tcp {}: {}", addr, std::strerror(e)));
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const int e = errno;
    ::close(fd);
    return fe::Fail(fe::Newf("listen tcp {}: eventfd: {}", addr, std::strerror(e)));
  }
  // From here the object owns both descriptors and its destructor closes them; the failures above
  // had to close by hand.
  return std::unique_ptr<TCPListener>(new TCPListener(fd, wake, "tcp"));
}

void TCPListener::SetDeadline(AcceptDeadline t) {
  std::lock_guard lock(mu_);
  deadline_ = t;
}

fe::Result<std::unique_ptr<UnixListener>> UnixListener::Listen(const std::string& path, mode_t mode) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // The size must stay below that of sun_path, so that the zeroed struct leaves a terminating NUL
  // after the copied path.
  if (path.empty() || path.size() >= sizeof(sa.sun_path))
    return fe::Fail(fe::Newf("listen unix {}: invalid socket path length {}", path, path.size()));
  std::memcpy(sa.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fe::Fail(fe::Newf("listen unix {}: socket: {}", path, std::strerror(errno)));
  // Builds the error from the errno of the step that just failed, so it has to run before any
  // other call, such as the unlink in the callers.
  auto fail = [&](const char* step) {
    const int e = errno;
    ::close(fd);
    return fe::Fail(fe::Newf("listen unix {}: {}{}", path, step, std::strerror(e)));
  };
  // No unlink on this failure: a file at the path was not made by this call and may belong to
  // another listener. The later steps remove the file, since by then bind has created it.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0) return fail("");
  // Before listen: until then a connect is refused, whatever the umask made
  // of the file.
  if (::chmod(path.c_str(), mode) != 0) {
    auto err = fail("chmod: ");
    ::unlink(path.c_str());
    return err;
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    auto err = fail("");
    ::unlink(path.c_str());
    return err;
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    auto err = fail("eventfd: ");
    ::unlink(path.c_str());
    return err;
  }
  return std::unique_ptr<UnixListener>(
      new UnixListener(std::unique_ptr<TCPListener>(new TCPListener(fd, wake, "unix")), path));
}

// No Accept may still be running here: it would poll descriptor numbers that the process can hand
// out again.
TCPListener::~TCPListener() {
  ::close(fd_);
  ::close(wake_fd_);
}

fe::Result<int> TCPListener::Accept() {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return fe::Fail(ErrNetClosing);
    }
    AcceptDeadline deadline;
    {
      std::lock_guard lock(mu_);
      // Read again in each round, so a wait that is interrupted or runs out goes on with the
      // latest deadline.
      deadline = deadline_;
    }
    int wait_ms = -1;
    if (deadline != AcceptDeadline{}) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Checked before poll, so an expired deadline fails even when a connection is already
      // queued.
      if (left.count() <= 0) return fe::Fail(ErrAcceptTimeout);
      wait_ms = static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
    }
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int r = ::poll(p, 2, wait_ms);
    if (r < 0 && errno == EINTR) continue;
    // Looked at before the listening socket, so that Close wins over a connection that arrives at
    // the same time. When poll itself fails, revents is still the 0 set above.
    if (p[1].revents != 0) return fe::Fail(ErrNetClosing);
    if (r < 0) {
      std::lock_guard lock(mu_);
      last_errno_ = errno;
      return fe::Fail(fe::Newf("accept {} {}: poll: {}", kind_, Addr(), std::strerror(last_errno_)));
    }
    if (r == 0) continue;  // the deadline, checked above
    // Linux does not pass the listener's O_NONBLOCK on to the accepted socket, so the caller gets
    // a blocking one.
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      // TCP_NODELAY is a TCP option and has no place on a Unix socket.
      if (kind_ == "tcp") NoDelay(fd);
      return fd;
    }
    // Another accept took it, or the peer gave up before we got to it.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
    std::lock_guard lock(mu_);
    last_errno_ = errno;
    return fe::Fail(fe::Newf("accept {} {}: {}", kind_, Addr(), std::strerror(last_errno_)));
  }
}

std::string TCPListener::Addr() const { return LocalAddrOf(fd_); }

Error TCPListener::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return ErrNetClosing;
    // Set under the lock, so that of several callers just one goes on to signal and shut down.
    closed_ = true;
  }
  const uint64_t one = 1;
  // Nothing reads the counter back, so the eventfd stays readable and wakes all waiting Accepts,
  // not just one.
  [[maybe_unused]] const ssize_t w = ::write(wake_fd_, &one, sizeof(one));
  // Refuses new connections at once; the descriptor goes with the object.
  ::shutdown(fd_, SHUT_RDWR);
  return {};
}

AcceptedConn& AcceptedConn::operator=(AcceptedConn&& o) noexcept {
  if (this != &o) {
    // Gives up the connection held so far before taking over the other; without the self check
    // this would close the very descriptor being moved.
    Release();
    fd_ = o.fd_;
    release_ = std::move(o.release_);
    o.fd_ = -1;
    o.release_ = nullptr;
  }
  return *this;
}

std::pair<int, std::function<void()>> AcceptedConn::Take() {
  std::pair<int, std::function<void()>> out{fd_, std::move(release_)};
  // Emptied so that the destructor neither closes the descriptor nor frees the slot, both now the
  // caller's duty. A moved-from std::function has an unspecified state, hence the explicit
  // nullptr.
  fd_ = -1;
  release_ = nullptr;
  return out;
}

void AcceptedConn::Release() {
  if (release_) {
    // Moved out and cleared before the call, so that a further Release finds nothing and the slot
    // is given back once.
    auto r = std::move(release_);
    release_ = nullptr;
    r();
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

fe::Result<AcceptedConn> LimitedListener::Accept() {
  {
    // The slot is taken before the kernel's accept, so that two callers
    // never pass the cap together; it counts as open once a connection
    // holds it.
    std::unique_lock lock(st_->mu);
    // `closed` is part of the condition, since Close must also wake callers for whom no slot came
    // free.
    if (max_ > 0) st_->cv.wait(lock, [&] { return st_->closed || st_->open < max_; });
    if (st_->closed) return fe::Fail(ErrNetClosing);
    ++st_->open;
    // The slot counts in both numbers while the kernel's accept is pending. With two connections
    // held and one Accept waiting, open is 3, waiting is 1 and Open gives 2.
    ++st_->waiting;
  }
  // Called without the lock, so that connections can be released and counted during the wait.
  auto fd = inner_->Accept();
  {
    std::lock_guard lock(st_->mu);
    --st_->waiting;
  }
  // The slot's release may outlive this listener: it holds the state.
  auto release = [st = st_] {
    std::lock_guard lock(st->mu);
    --st->open;
    st->cv.notify_all();
  };
  if (!fd) {
    // No connection came, so the slot goes back and another waiting caller may take it.
    release();
    return fe::Fail(fd.error());
  }
  return AcceptedConn(*fd, std::move(release));
}

Error LimitedListener::Close() {
  {
    std::lock_guard lock(st_->mu);
    // Set under the lock, so that a caller between its check and its sleep cannot miss the
    // notification. Callers waiting for a slot are woken by the condition variable, those already
    // in the inner Accept by its Close.
    st_->closed = true;
  }
  st_->cv.notify_all();
  return inner_->Close();
}

int LimitedListener::Open() const {
  std::lock_guard lock(st_->mu);
  return st_->open - st_->waiting;
}

}  // namespace engine::libs::net

namespace engine::libs::net {

Error UnixListener::Close() {
  Error err = inner_->Close();
  // The file is removed by the first Close alone. A second one gets ErrNetClosing and leaves the
  // path be, where another listener may have bound since.
  if (!err) ::unlink(path_.c_str());
  return err;
}

}  // namespace engine::libs::net
