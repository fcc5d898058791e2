// The byte-stream server. Each connection has three tasks: a reader (reads
// a request, calls the application under appMtx, queues the answer), a
// writer (frames answers into a buffer, pushed out at each flush answer and
// each exception), and a close watcher (logs the first closing cause and
// closes the connection).
//
// How a connection ends: every cause (a read, write or flush failure, an
// exception answer, an application that threw) goes into the connection's
// closing queue, whose watcher closes the socket and signals `closed`. The
// reader, when it stops, queues an end marker, so the writer drains what it
// was given and ends; every wait of the reader and the writer also ends at
// `closed`, so neither is left behind on a closed connection (a reader
// blocked on a full answer queue would otherwise hold appMtx for ever).
// Causes past the first are dropped without waiting.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "engine/aci/server/server.h"
#include "engine/aci/server/sock.h"
#include "engine/aci/types/messages.h"
#include "engine/libs/net/net.h"
#include "framework/core/queue.h"
#include "framework/errors/panic.h"
#include "framework/errors/stack.h"
#include "olvenar/aci/types.pb.h"

namespace engine::aci::server {

namespace pb = ::olvenar::aci;
namespace fe = ::framework::errors;
namespace protoio = ::engine::libs::protoio;
using framework::core::Notification;
using framework::core::NotificationRef;
using framework::core::Queue;
using framework::core::QueueWait;

namespace {

constexpr size_t kBufferSize = 4096;
constexpr size_t kResponseQueueSize = 1000;
constexpr size_t kMaxPanicStack = 65536;

// The text of what the application threw.
std::string PanicValue(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

// This task's call stack, one frame per two lines, cut at the size limit.
std::string StackText() {
  std::string out;
  for (uintptr_t pc : fe::CaptureStack(1)) {
    fe::Frame f = fe::Symbolize(pc);
    fmt::format_to(std::back_inserter(out), "{}\n\t{}:{}\n", f.function, f.file, f.line);
    if (out.size() >= kMaxPanicStack) {
      out.resize(kMaxPanicStack);
      break;
    }
  }
  return out;
}

// One accepted connection. The socket is shut down by Close (which wakes its
// tasks) and released only when the last task lets go of the record, so no
// task ever reads a descriptor number that was reused.
struct Conn {
  Conn(int fd, int64_t id) : fd(fd), id(id) {}
  ~Conn() { ::close(fd); }

  void Close() {
    if (closedOnce.exchange(true)) return;
    ::shutdown(fd, SHUT_RDWR);
    closed->Notify();
  }

  const int fd;
  const int64_t id;
  std::atomic<bool> closedOnce{false};
  const NotificationRef closed = std::make_shared<Notification>();
  Queue<Error> closing{2};
  // A null answer is the reader's end marker.
  Queue<std::shared_ptr<const pb::Response>> responses{kResponseQueueSize};
  std::thread reader, writer, watcher;
  std::atomic<int> done{0};  // tasks that have ended
};

class SocketServer final : public Server {
 public:
  SocketServer(std::string proto, std::string addr, std::shared_ptr<types::Application> app)
      : Server(nullptr, "ACIServer", this), proto_(std::move(proto)), addr_(std::move(addr)), app_(std::move(app)) {}

  ~SocketServer() override {
    if (IsRunning()) Stop();
  }

  void SetLogger(engine::libs::log::LoggerRef logger) override {
    BaseService::SetLogger(std::move(logger));
    isLoggerSet_ = true;
  }

  std::string ListenAddr() const override {
    std::lock_guard lock(connsMtx_);
    return listenAddr_;
  }

  std::vector<int64_t> ConnIDs() const override {
    std::lock_guard lock(connsMtx_);
    std::vector<int64_t> ids;
    for (const auto& [id, conn] : conns_) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  Error OnStart() override {
    auto fd = Listen(proto_, addr_);
    if (!fd) return fd.error();
    {
      std::lock_guard lock(connsMtx_);
      listener_ = *fd;
      listenAddr_ = LocalAddr(*fd, proto_);
    }
    acceptTask_ = std::thread([this] { acceptRoutine(); });
    return {};
  }

  void OnStop() override {
    // Wakes the accept task; the descriptor goes once it has ended.
    ::shutdown(listener_, SHUT_RDWR);
    if (acceptTask_.joinable()) acceptTask_.join();
    if (::close(listener_) != 0) Logger->Error("Error closing listener", {"err", SysError("close", errno)});
    std::list<std::shared_ptr<Conn>> tasks;
    {
      std::lock_guard lock(connsMtx_);
      for (auto& [id, conn] : conns_) conn->Close();
      conns_.clear();
      tasks.swap(tasks_);
    }
    for (auto& c : tasks) join(*c);
  }

 private:
  void acceptRoutine() {
    for (;;) {
      Logger->Info("Waiting for new connection...");
      int fd;
      do {
        fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      } while (fd < 0 && errno == EINTR);
      if (fd < 0) {
        const int err = errno;
        // Stopping shuts the listener down, which ends accept with EINVAL.
        if (!IsRunning() || err == EINVAL) return;
        Logger->Error("Failed to accept connection", {"err", SysError("accept", err)});
        // Out of descriptors, say: a pause instead of a busy loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      Logger->Info("Accepted a new connection");
      std::lock_guard lock(connsMtx_);
      reapLocked();
      auto conn = std::make_shared<Conn>(fd, nextConnID_++);
      conns_.emplace(conn->id, conn);
      tasks_.push_back(conn);
      conn->reader = std::thread([this, conn] { handleRequests(conn); });
      conn->writer = std::thread([this, conn] { handleResponses(conn); });
      conn->watcher = std::thread([this, conn] { waitForClose(conn); });
    }
  }

  // Joins the tasks of connections that have ended (connsMtx_ held), so that
  // a long-running server keeps only its live connections' threads.
  void reapLocked() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if ((*it)->done.load() == 3) {
        join(**it);
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }

  static void join(Conn& c) {
    for (std::thread* t : {&c.reader, &c.writer, &c.watcher}) {
      if (t->joinable()) t->join();
    }
  }

  void handleRequests(const std::shared_ptr<Conn>& conn) {
    SocketReader in(conn->fd, kBufferSize);
    const auto ctx = framework::core::Background();
    for (;;) {
      pb::Request req;
      if (Error err = types::ReadMessage(in, req)) {
        conn->closing.TrySend(fe::Is(err, protoio::ErrEOF)
                                  ? err
                                  : fe::WithCause(fmt::format("error reading message: {}", err.Message()), err));
        break;
      }
      std::unique_lock lock(appMtx_);
      auto resp = std::make_shared<pb::Response>();
      try {
        if (Error err = dispatch(ctx, req, *resp)) resp->mutable_exception()->set_error(err.Message());
      } catch (...) {
        Error err = fe::New(fmt::format("recovered from panic: {}\n{}", PanicValue(std::current_exception()), StackText()));
        lock.unlock();
        if (!isLoggerSet_) std::fprintf(stderr, "%s\n", err.Message().c_str());
        conn->closing.TrySend(err);
        break;
      }
      // Queued under the lock: answers leave in request order across the
      // lock's hand-overs.
      const QueueWait sent = conn->responses.Send(std::move(resp), nullptr, conn->closed);
      lock.unlock();
      if (sent != QueueWait::kDone) break;
    }
    conn->responses.Send(nullptr, nullptr, conn->closed);
    conn->done.fetch_add(1);
  }

  Error dispatch(const framework::core::RequestContextRef& ctx, const pb::Request& req, pb::Response& resp) {
    switch (req.value_case()) {
      case pb::Request::kEcho:
        resp.mutable_echo()->set_message(req.echo().message());
        return {};
      case pb::Request::kFlush:
        resp.mutable_flush();
        return {};
#define QV_ACI_DISPATCH(Name, field)             \
  case pb::Request::k##Name: {                   \
    auto r = app_->Name(ctx, req.field());       \
    if (!r) return r.error();                    \
    *resp.mutable_##field() = std::move(*r);     \
    return {};                                   \
  }
        QV_ACI_CALLS(QV_ACI_DISPATCH)
#undef QV_ACI_DISPATCH
      default:
        return ErrUnknownRequest::New();
    }
  }

  void handleResponses(const std::shared_ptr<Conn>& conn) {
    SocketWriter out(conn->fd, kBufferSize);
    std::string scratch;
    for (;;) {
      auto got = conn->responses.Receive(nullptr, conn->closed);
      if (!got.ok() || *got.value == nullptr) break;
      const pb::Response& resp = **got.value;
      if (Error err = types::WriteMessage(resp, out, &scratch)) {
        conn->closing.TrySend(fe::WithCause(fmt::format("error writing message: {}", err.Message()), err));
        break;
      }
      if (resp.has_flush() || resp.has_exception()) {
        // An exception is pushed out too: the connection closes after it.
        if (Error err = out.Flush()) {
          conn->closing.TrySend(fe::WithCause(fmt::format("error flushing write buffer: {}", err.Message()), err));
          break;
        }
      }
      if (resp.has_exception()) conn->closing.TrySend(fe::New(resp.exception().error()));
    }
    conn->done.fetch_add(1);
  }

  void waitForClose(const std::shared_ptr<Conn>& conn) {
    auto got = conn->closing.Receive(nullptr, conn->closed);
    if (got.ok()) {
      const Error& cause = *got.value;
      if (fe::Is(cause, protoio::ErrEOF)) {
        Logger->Error("Connection was closed by client");
      } else {
        Logger->Error("Connection error", {"err", cause});
      }
      std::lock_guard lock(connsMtx_);
      if (Error err = rmConnLocked(conn->id)) Logger->Error("Error closing connection", {"err", err});
    }
    // Without a cause the connection was closed already (the server is
    // stopping).
    conn->done.fetch_add(1);
  }

  Error rmConnLocked(int64_t id) {
    auto it = conns_.find(id);
    if (it == conns_.end()) return ErrConnectionDoesNotExist::New(id);
    it->second->Close();
    conns_.erase(it);
    return {};
  }

  bool isLoggerSet_ = false;
  const std::string proto_, addr_;
  int listener_ = -1;
  std::string listenAddr_;
  mutable std::mutex connsMtx_;
  std::unordered_map<int64_t, std::shared_ptr<Conn>> conns_;  // guarded by connsMtx_
  int64_t nextConnID_ = 0;                                    // guarded by connsMtx_
  std::list<std::shared_ptr<Conn>> tasks_;                    // guarded by connsMtx_
  std::mutex appMtx_;
  std::shared_ptr<types::Application> app_;
  std::thread acceptTask_;
};

}  // namespace

std::shared_ptr<Server> NewSocketServer(std::string_view listen_addr, std::shared_ptr<types::Application> app) {
  auto [proto, addr] = engine::libs::net::ProtocolAndAddress(listen_addr);
  return std::make_shared<SocketServer>(std::move(proto), std::move(addr), std::move(app));
}

}  // namespace engine::aci::server
