/*
 * Turns (network, address) pairs into listening or connected stream sockets, and buffers the bytes
 * that pass over them. Listen and Dial both go through Resolve for a socket address, then return a
 * plain descriptor that the caller must close; on failure they close it themselves. SocketReader
 * and SocketWriter borrow a descriptor and never close it. System failures become errors whose
 * text comes from Reason.
 */
#include "engine/aci/server/sock.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace engine::aci::server {

namespace fe = ::framework::errors;

namespace {

// The system's text of an error number, lower-case first ("broken pipe").
std::string Reason(int err) {
  std::string s = std::error_code(err, std::system_category()).message();
  // Only an ASCII capital is changed, by its distance from 'A': 'B' is 1 past it and becomes 'b'.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

struct Endpoint {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

// The socket address of (network, address), or the failure's text.
fe::Result<Endpoint> Resolve(std::string_view network, std::string_view address, bool passive) {
  Endpoint ep;
  if (network == "unix") {
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    // The path must leave room for its terminating NUL: with Linux's 108-byte sun_path, 107 bytes
    // fit and 108 are refused.
    if (address.empty() || address.size() >= sizeof un.sun_path) return fe::Fail(fe::New(Reason(EINVAL)));
    std::memcpy(un.sun_path, address.data(), address.size());
    std::memcpy(&ep.addr, &un, sizeof un);
    // Counts the family field, the path and its NUL, not the whole structure: an 11-byte path
    // gives 2 + 11 + 1 = 14 on Linux.
    ep.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() + 1);
    return ep;
  }
  int family;
  if (network == "tcp") {
    family = AF_UNSPEC;
  } else if (network == "tcp4") {
    family = AF_INET;
  } else if (network == "tcp6") {
    family = AF_INET6;
  } else {
    return fe::Fail(fe::Newf("unknown network {}", network));
  }
  // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:26658"
  // splits into "[::1]" and "26658".
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return fe::Fail(fe::Newf("address {}: missing port in address", address));
  std::string host(address.substr(0, colon));
  const std::string port(address.substr(colon + 1));
  // getaddrinfo takes an IPv6 literal without brackets, so "[::1]" becomes "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) {
    // Every interface.
    host = family == AF_INET6 ? "::" : "0.0.0.0";
  }
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  addrinfo* res = nullptr;
  // getaddrinfo reports failure through its return value, which has its own texts, so Reason does
  // not apply.
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0) {
    return fe::Fail(fe::Newf("lookup {}: {}", address, ::gai_strerror(rc)));
  }
  // Copies the first result, because the list it points into is freed just below.
  std::memcpy(&ep.addr, res->ai_addr, res->ai_addrlen);
  ep.len = res->ai_addrlen;
  ::freeaddrinfo(res);
  return ep;
}

}  // namespace

fe::Error SysError(std::string_view op, int err) { return fe::Newf("{}: {}", op, Reason(err)); }

fe::Result<int> Listen(std::string_view network, std::string_view address) {
  // An empty step, used when resolving fails, also drops the ": " after it.
  auto fail = [&](std::string_view step, const std::string& why) {
    return fe::Fail(fe::Newf("listen {} {}: {}{}{}", network, address, step, step.empty() ? "" : ": ", why));
  };
  auto ep = Resolve(network, address, true);
  if (!ep) return fail("", ep.error().Message());
  const int fd = ::socket(ep->addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket", Reason(errno));
  // Lets a restarted server bind its TCP port while old connections linger in TIME_WAIT.
  if (ep->addr.ss_family != AF_UNIX) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&ep->addr), ep->len) != 0) {
    // Saved first, as close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return fail("bind", Reason(err));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    ::close(fd);
    return fail("listen", Reason(err));
  }
  return fd;
}

fe::Result<int> Dial(std::string_view network, std::string_view address) {
  auto ep = Resolve(network, address, false);
  if (!ep) return fe::Fail(fe::Newf("dial {} {}: {}", network, address, ep.error().Message()));
  const int fd = ::socket(ep->addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fe::Fail(fe::Newf("dial {} {}: {}", network, address, Reason(errno)));
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&ep->addr), ep->len);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    return fe::Fail(fe::Newf("dial {} {}: {}", network, address, Reason(err)));
  }
  return fd;
}

std::string LocalAddr(int fd, std::string_view network) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  // Asking the kernel gives the port it picked when the address asked for port 0.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  char host[INET6_ADDRSTRLEN] = {};
  switch (ss.ss_family) {
    case AF_UNIX:
      return fmt::format("{}://{}", network, reinterpret_cast<const sockaddr_un*>(&ss)->sun_path);
    case AF_INET: {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
      ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
      return fmt::format("{}://{}:{}", network, host, ntohs(in->sin_port));
    }
    case AF_INET6: {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
      ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
      return fmt::format("{}://[{}]:{}", network, host, ntohs(in6->sin6_port));
    }
    default:
      return "";
  }
}

// May return fewer bytes than asked: with 10 buffered, a read of 100 gets 10 without touching the
// socket. Callers needing more must call again.
fe::Result<size_t> SocketReader::Read(char* out, size_t n) {
  auto readSome = [this](char* p, size_t k) -> fe::Result<size_t> {
    for (;;) {
      const ssize_t got = ::read(fd_, p, k);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return fe::Fail(SysError("read", errno));
    }
  };
  if (n == 0) return size_t{0};
  if (pos_ == end_) {
    // Bypassing the buffer is allowed only while it is empty; otherwise newer bytes would overtake
    // buffered ones.
    if (n >= buf_.size()) return readSome(out, n);
    auto got = readSome(buf_.data(), buf_.size());
    // On failure or end of stream the positions stay equal, so the next call asks the socket
    // again.
    if (!got || *got == 0) return got;
    pos_ = 0;
    end_ = *got;
  }
  const size_t k = std::min(n, end_ - pos_);
  std::memcpy(out, buf_.data() + pos_, k);
  pos_ += k;
  return k;
}

// With a capacity of 4096 and 4000 bytes held, writing 100 more sends the 4000 first, then buffers
// the 100. Success can therefore mean only buffered; a send failure may surface in a later Write
// or Flush.
fe::Error SocketWriter::Write(std::string_view data) {
  if (buf_.size() + data.size() <= cap_) {
    buf_.append(data);
    return {};
  }
  if (fe::Error err = Flush()) return err;
  // The buffer is empty by now, so sending directly keeps the order.
  if (data.size() >= cap_) return send(data);
  buf_.append(data);
  return {};
}

fe::Error SocketWriter::Flush() {
  if (buf_.empty()) return {};
  fe::Error err = send(buf_);
  // Emptied even after a failure: part may already have gone out, and sending it again would
  // repeat those bytes.
  buf_.clear();
  return err;
}

// The socket may accept only part of the data, so the loop drops what was taken and sends the
// rest.
fe::Error SocketWriter::send(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace engine::aci::server
