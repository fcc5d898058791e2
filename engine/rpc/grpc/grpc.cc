/*
 * Serves Ping and BroadcastTx over gRPC, with an accept loop of its own in front of the library's
 * server. StartGRPCServer binds the address, builds a server that has no listening port, and then
 * starts the accept thread, which passes accepted descriptors to that server. A BroadcastTx call
 * gets a context and a request object of its own, runs the environment's BroadcastTxCommit on the
 * handler's thread and copies back a reduced answer. The accept thread holds a plain pointer to
 * the server, so it starts after the server exists and must be joined before the server goes away.
 */
#include "engine/rpc/grpc/grpc.h"

#include <grpcpp/grpcpp.h>
#include <grpcpp/server_posix.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "framework/core/notification.h"
#include "olvenar/rpc/grpc/types.grpc.pb.h"

namespace engine::rpc::grpc {

namespace fe = framework::errors;
namespace fc = framework::core;
namespace pb = olvenar::rpc::grpc;
namespace jt = engine::rpc::jsonrpc::types;

namespace {

// The broadcast's view of one gRPC call: a subscriber name of its own and
// a context that ends with the call.
class CallRequest final : public jt::HTTPRequest {
 public:
  CallRequest(std::string remote, fc::RequestContextRef ctx) : remote_(std::move(remote)), ctx_(std::move(ctx)) {}
  // The broadcast takes its subscriber name from here, so the value has to differ between calls
  // that run at the same time.
  std::string RemoteAddr() const override { return remote_; }
  fc::RequestContextRef Ctx() const override { return ctx_; }
  std::string_view Method() const override { return "POST"; }
  std::string_view URL() const override { return "/olvenar.rpc.grpc.BroadcastAPI/BroadcastTx"; }
  std::string QueryValue(std::string_view) const override { return {}; }
  std::string FormValue(std::string_view) const override { return {}; }

 private:
  std::string remote_;
  fc::RequestContextRef ctx_;
};

void CopyResult(const olvenar::aci::ResponseCheckTx& from, olvenar::aci::ResponseCheckTx* to) {
  to->set_code(from.code());
  to->set_data(from.data());
  to->set_log(from.log());
}

void CopyResult(const olvenar::aci::ExecTxResult& from, olvenar::aci::ExecTxResult* to) {
  to->set_code(from.code());
  to->set_data(from.data());
  to->set_log(from.log());
}

class BroadcastAPI final : public pb::BroadcastAPI::Service {
 public:
  explicit BroadcastAPI(std::shared_ptr<core::Environment> env) : env_(std::move(env)) {}

  ::grpc::Status Ping(::grpc::ServerContext*, const pb::RequestPing*, pb::ResponsePing*) override {
    return ::grpc::Status::OK;
  }

  ::grpc::Status BroadcastTx(::grpc::ServerContext* sc, const pb::RequestBroadcastTx* req,
                             pb::ResponseBroadcastTx* resp) override {
    fc::RequestContextRef ctx;
    fc::CancelFunc cancel;
    const auto deadline = sc->deadline();
    // A call without a deadline reports a time in the far future, so a year or more ahead counts
    // as none. A client that allows 60 seconds gets WithDeadline; one that sets nothing gets a
    // context that ends only by cancel.
    if (deadline < std::chrono::system_clock::now() + std::chrono::hours(24 * 365)) {
      std::tie(ctx, cancel) = fc::WithDeadline(fc::Background(), deadline);
    } else {
      std::tie(ctx, cancel) = fc::WithCancel(fc::Background());
    }
    // The synchronous API tells of a cancelled call only when asked.
    auto finished = std::make_shared<fc::Notification>();
    // Asks every 20 ms whether the client has gone, and cancels the context so that the broadcast
    // stops waiting. The thread uses sc, which is valid only during the call, so it must be joined
    // before the handler returns.
    std::thread watch([sc, cancel, finished] {
      while (!finished->WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) {
        if (sc->IsCancelled()) {
          cancel();
          return;
        }
      }
    });
    // The counter is atomic because handlers run concurrently. The first call is named
    // grpc-broadcast-1.
    CallRequest call(fmt::format("grpc-broadcast-{}", ++calls_), ctx);
    core::Context rpcCtx{nullptr, nullptr, &call};
    auto res = env_->BroadcastTxCommit(rpcCtx, core::Bytes(req->tx().begin(), req->tx().end()));
    // Notify has to come before join, or the join would last until the client cancelled. The
    // cancel below may be the second one, if the watcher has already called it.
    finished->Notify();
    watch.join();
    cancel();
    // Only a broadcast that failed as such becomes an error status. A transaction the application
    // refused still returns OK, with the reason in check_tx's code and log.
    if (!res) return ::grpc::Status(::grpc::StatusCode::UNKNOWN, res.error().Message());
    CopyResult(res->CheckTx.Msg, resp->mutable_check_tx());
    CopyResult(res->TxResult.Msg, resp->mutable_tx_result());
    return ::grpc::Status::OK;
  }

 private:
  std::shared_ptr<core::Environment> env_;
  std::atomic<uint64_t> calls_{0};
};

// Accepts connections itself and hands each to the server, so that at most
// `limit` (above 0) are open at once; while full, new ones wait in the
// kernel's backlog. The server closes a connection's descriptor when the
// connection ends: a descriptor that is no longer open, or now names another
// file, has been closed.
class LimitedAcceptor {
 public:
  // Stop needs wake_ to end the thread, so wake_ is closed after it.
  ~LimitedAcceptor() {
    Stop();
    if (wake_ >= 0) ::close(wake_);
  }

  fe::Error Listen(const std::string& hostport, int64_t limit) {
    limit_ = limit;
    // Splitting at the last colon keeps IPv6 hosts whole: "[::1]:26657" gives "[::1]" and "26657".
    // The brackets are then removed, as getaddrinfo expects the bare address.
    const size_t colon = hostport.rfind(':');
    if (colon == std::string::npos) return fe::New("missing port in address");
    std::string host = hostport.substr(0, colon);
    const std::string port = hostport.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // getaddrinfo takes any number and wraps it.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) > 65535) {
      // The length and digit checks run before stoi, so it can neither throw nor overflow. "http"
      // ends here by the digit check, "99999" by the range check.
      return fe::Newf("invalid port {:?}", port);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    // An empty host is passed as null, which together with AI_PASSIVE means the wildcard address.
    if (int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res); rc != 0) {
      return fe::New(::gai_strerror(rc));
    }
    // The first address that can be bound and listened on is used. If none can, this holds the
    // reason of the last attempt.
    std::string why = "no address";
    for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
      const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
      if (fd < 0) {
        why = std::strerror(errno);
        continue;
      }
      const int one = 1;
      (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
        fd_ = fd;
        break;
      }
      // Read before close, which may change errno.
      why = std::strerror(errno);
      ::close(fd);
    }
    ::freeaddrinfo(res);
    if (fd_ < 0) return fe::New(why);
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &len) != 0) return fe::New(std::strerror(errno));
    // Asked of the socket rather than taken from the text, because with port 0 the kernel picks
    // the number.
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) return fe::New(std::strerror(errno));
    return {};
  }

  int Port() const { return port_; }

  void Start(::grpc::Server* server) {
    server_ = server;
    thread_ = std::thread([this] { run(); });
  }

  // Accepts no more and frees the port; connections already handed over
  // stay with the server.
  void Stop() {
    // The thread is joinable only between Start and the first Stop, so Stop may be called again,
    // or without Start. The listening socket is closed after the join because the loop still polls
    // it until then.
    if (thread_.joinable()) {
      const uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
      thread_.join();
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  struct Conn {
    int fd;
    dev_t dev;
    ino_t ino;
  };

  // If descriptor 12 was closed, fstat fails; if 12 has since been reused, its device or inode
  // differs. Either way the entry is dropped and a place becomes free.
  void prune() {
    std::erase_if(open_, [](const Conn& c) {
      struct stat st {};
      return ::fstat(c.fd, &st) != 0 || st.st_dev != c.dev || st.st_ino != c.ino;
    });
  }

  void run() {
    for (;;) {
      if (limit_ > 0) prune();
      const bool full = limit_ > 0 && static_cast<int64_t>(open_.size()) >= limit_;
      // While full, the listening socket is polled for no events; otherwise a waiting connection
      // would make poll return at once and the loop spin.
      pollfd fds[2] = {{wake_, POLLIN, 0}, {fd_, static_cast<short>(full ? 0 : POLLIN), 0}};
      // While full, look again shortly for a connection that has ended.
      if (::poll(fds, 2, full ? 20 : -1) < 0 && errno != EINTR) return;
      // The eventfd is never read, so once Stop has written to it, it stays readable and no later
      // poll can miss the signal.
      if (fds[0].revents != 0) return;
      if (full || (fds[1].revents & POLLIN) == 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      // The pause polls only the wake descriptor, so Stop cuts it short.
      if (c < 0) {
        // Out of descriptors and the like: try again shortly rather than spin.
        if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) (void)::poll(fds, 1, 10);
        continue;
      }
      const int one = 1;
      (void)::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      struct stat st {};
      // Recorded before the handover: afterwards the server may close the descriptor at any
      // moment, and fstat could fail or describe another file.
      if (limit_ > 0 && ::fstat(c, &st) == 0) open_.push_back({c, st.st_dev, st.st_ino});
      ::grpc::AddInsecureChannelFromFd(server_, c);
    }
  }

  int fd_ = -1;
  int wake_ = -1;
  int port_ = 0;
  int64_t limit_ = 0;
  ::grpc::Server* server_ = nullptr;
  std::vector<Conn> open_;  // the accept thread's
  std::thread thread_;
};

}  // namespace

// Members are destroyed in reverse order, so the server goes before the service it was given by
// plain pointer.
struct GRPCServer::Impl {
  std::unique_ptr<BroadcastAPI> service;
  LimitedAcceptor acceptor;
  std::unique_ptr<::grpc::Server> server;
  std::once_flag shutdown;
};

GRPCServer::GRPCServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GRPCServer::~GRPCServer() {
  Shutdown();
  impl_->server->Wait();
}

int GRPCServer::Port() const { return impl_->acceptor.Port(); }

// Callers that arrive during the first call wait for it to finish. The acceptor stops first, so no
// descriptor is handed to a server that is shutting down.
void GRPCServer::Shutdown() {
  std::call_once(impl_->shutdown, [this] {
    impl_->acceptor.Stop();
    impl_->server->Shutdown();
  });
}

void GRPCServer::Wait() { impl_->server->Wait(); }

fe::Result<std::unique_ptr<GRPCServer>> StartGRPCServer(std::shared_ptr<core::Environment> env,
                                                        std::string_view laddr, int64_t maxOpenConnections) {
  std::string addr(laddr);
  if (addr.starts_with("tcp://")) addr = addr.substr(6);
  auto impl = std::make_unique<GRPCServer::Impl>();
  if (fe::Error err = impl->acceptor.Listen(addr, maxOpenConnections)) {
    return fe::Fail(fe::Newf("failed to listen on {}: {}", laddr, err.Message()));
  }
  impl->service = std::make_unique<BroadcastAPI>(std::move(env));
  ::grpc::ServerBuilder builder;
  builder.RegisterService(impl->service.get());
  // No listening port is added to the builder, so connections reach the server only through the
  // acceptor. Those arriving between Listen and Start wait in the backlog.
  impl->server = builder.BuildAndStart();
  if (!impl->server) return fe::Fail(fe::Newf("failed to start the gRPC server on {}", laddr));
  impl->acceptor.Start(impl->server.get());
  return std::make_unique<GRPCServer>(std::move(impl));
}

}  // namespace engine::rpc::grpc
