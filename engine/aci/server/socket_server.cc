// The byte-stream server. Each connection has three tasks: a reader (reads
// a request, calls the application under appMtx, queues the answer's
// frame), a writer (writes the frames through a buffer, pushed out at each
// flush answer and each exception), and a close watcher (logs the first closing cause and
// closes the connection). When queued answers are due to go out and the
// writer is idle, the reader sends them itself (after leaving appMtx), as
// far as the socket takes them without waiting: handing them over would
// cost a wake-up per batch. What the socket does not take at once goes to
// the writer, so a client that stops reading stalls the writer first and
// the reader only once the answer queue is full, as before. One writing
// token keeps the answers in order, whoever writes.
//
// How a connection ends: every cause (a read, write or flush failure, an
// exception answer, an application that threw) goes into the connection's
// closing queue, whose watcher closes the socket and the answer queue. The
// reader, when it stops, ends the answer queue, so the writer drains what it
// was given and ends; closing the answer queue ends every wait of the reader
// and the writer, so neither is left behind on a closed connection (a reader
// blocked on a full answer queue would otherwise hold appMtx for ever).
// Causes past the first are dropped without waiting.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <vector>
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

// Answers from a connection's reader to its writer, as the frames the
// writer writes. The reader encodes each answer as it queues it, so that no
// message crosses between the two tasks (the writer only copies bytes). A
// flush or an exception is a mark at the end of its frame, where the writer
// pushes its buffer out (and, for an exception, closes the connection).
//
// Queued answers are due when something must go out (a mark), when the
// queue is full, or when a write buffer's worth of bytes is queued (which a
// buffered writer would have written out by then, and the client can read
// while later answers are made). Due answers go out through whoever takes
// the writing token: the reader right after queueing (TakeIfIdle), or the
// writer, which waits for due answers and a free token, and for the
// reader's end to drain the rest. A taker takes everything queued at once
// and holds the token until it has written it (Release, or the writer's
// next Take). The reader waits while `cap` answers are queued. Closing ends
// every wait.
class ResponseQueue {
 public:
  struct Mark {
    size_t end;           // offset just past the frame
    bool exception;       // else a flush
    std::string error;    // the exception's text
  };
  struct Batch {
    std::string frames;
    std::vector<Mark> marks;
    size_t count = 0;
    void clear() {
      frames.clear();
      marks.clear();
      count = 0;
    }
  };

  explicit ResponseQueue(size_t cap) : cap_(cap) {}

  // Waits for room and queues the answer's frame; false, and nothing
  // queued, once closed (or when the answer cannot be encoded: `err`). The
  // writer is not woken: the pusher offers to write (TakeIfIdle).
  bool Push(const pb::Response& r, Error* err) {
    std::unique_lock lock(mu_);
    room_.wait(lock, [&] { return closed_ || q_.count < cap_; });
    if (closed_) return false;
    auto n = engine::libs::protoio::AppendDelimited(&q_.frames, r);
    if (!n) {
      *err = n.error();
      return false;
    }
    ++q_.count;
    if (r.has_flush() || r.has_exception()) {
      q_.marks.push_back({q_.frames.size(), r.has_exception(), r.has_exception() ? r.exception().error() : ""});
    }
    return true;
  }

  // When answers are due and nobody holds the token: takes the token and
  // everything queued to `out` (which must be empty).
  bool TakeIfIdle(Batch& out) {
    std::lock_guard lock(mu_);
    if (closed_ || writing_ || !due()) return false;
    writing_ = true;
    std::swap(out, q_);
    return true;
  }

  // Passes the held token to the writer, which sends what is left.
  void HandOver() {
    {
      std::lock_guard lock(mu_);
      handoff_ = true;
    }
    ready_.notify_one();
  }

  // Gives the token back; due answers queued meanwhile go to the writer.
  void Release() {
    bool wake;
    {
      std::lock_guard lock(mu_);
      writing_ = false;
      wake = due();
    }
    room_.notify_all();
    if (wake) ready_.notify_one();
  }

  // The reader has ended: the writer takes what is left and ends.
  void End() {
    {
      std::lock_guard lock(mu_);
      ended_ = true;
    }
    ready_.notify_one();
  }

  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    ready_.notify_all();
    room_.notify_all();
  }

  // The writer: gives back the token it holds from its last Take, waits
  // until something must go out and the token is free, and takes the token
  // and everything queued to `out` (which must be empty); false when there
  // is nothing more (ended and empty, or closed).
  // `handed`: the token came from the reader (HandOver), with nothing taken.
  bool Take(Batch& out, bool holding, bool* handed) {
    {
      std::unique_lock lock(mu_);
      if (holding) writing_ = false;
      ready_.wait(lock, [&] { return closed_ || handoff_ || (!writing_ && (ended_ || due())); });
      if (closed_) return false;
      if (handoff_) {
        handoff_ = false;
        *handed = true;
        return true;
      }
      if (q_.count == 0) return false;
      writing_ = true;
      std::swap(out, q_);
    }
    room_.notify_all();
    return true;
  }

 private:
  bool due() const { return !q_.marks.empty() || q_.count >= cap_ || q_.frames.size() >= kBufferSize; }

  const size_t cap_;
  std::mutex mu_;
  std::condition_variable room_, ready_;
  Batch q_;
  bool writing_ = false;  // the token
  bool handoff_ = false;  // held by the reader, passed to the writer
  bool ended_ = false;
  bool closed_ = false;
};

// One accepted connection. The socket is shut down by Close (which wakes its
// tasks) and released only when the last task lets go of the record, so no
// task ever reads a descriptor number that was reused.
struct Conn {
  Conn(int fd, int64_t id) : fd(fd), id(id) {}
  ~Conn() { ::close(fd); }

  void Close() {
    if (closedOnce.exchange(true)) return;
    ::shutdown(fd, SHUT_RDWR);
    responses.Close();
    closed->Notify();
  }

  const int fd;
  const int64_t id;
  std::atomic<bool> closedOnce{false};
  const NotificationRef closed = std::make_shared<Notification>();
  Queue<Error> closing{2};
  ResponseQueue responses{kResponseQueueSize};
  // Owned by the holder of the responses' writing token: answers buffered
  // (under a buffer's worth, none due), the bytes due to go out now, and
  // the exception texts to close with once those are out.
  std::string held, due;
  bool dueFlush = false;  // `due` ends at a flush or an exception
  std::vector<std::string> exceptions;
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
    // Reused: each read replaces the content, keeping the allocations.
    pb::Request req;
    ResponseQueue::Batch batch;
    for (;;) {
      if (Error err = types::ReadMessage(in, req)) {
        conn->closing.TrySend(fe::Is(err, protoio::ErrEOF)
                                  ? err
                                  : fe::WithCause(fmt::format("error reading message: {}", err.Message()), err));
        break;
      }
      std::unique_lock lock(appMtx_);
      pb::Response resp;
      try {
        if (Error err = dispatch(ctx, req, resp)) resp.mutable_exception()->set_error(err.Message());
      } catch (...) {
        Error err = fe::New(fmt::format("recovered from panic: {}\n{}", PanicValue(std::current_exception()), StackText()));
        lock.unlock();
        if (!isLoggerSet_) std::fprintf(stderr, "%s\n", err.Message().c_str());
        conn->closing.TrySend(err);
        break;
      }
      // Queued under the lock: answers leave in request order across the
      // lock's hand-overs.
      Error encodeErr;
      const bool queued = conn->responses.Push(resp, &encodeErr);
      lock.unlock();
      if (encodeErr) {
        conn->closing.TrySend(fe::WithCause(fmt::format("error writing message: {}", encodeErr.Message()), encodeErr));
      }
      if (!queued) break;
      if (conn->responses.TakeIfIdle(batch)) {
        stage(*conn, batch);
        batch.clear();
        const Sent sent = sendDue(*conn, false);
        if (sent == Sent::kBlocked) {
          conn->responses.HandOver();
        } else {
          conn->responses.Release();
        }
        if (sent == Sent::kFailed) break;
      }
    }
    conn->responses.End();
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

  // A taken batch into the connection's buffers (the token is held): the
  // bytes up to each mark are due (an exception too: the connection closes
  // after it), and so is the buffer once a buffer's worth is held; the rest
  // stays buffered.
  static void stage(Conn& c, const ResponseQueue::Batch& batch) {
    size_t at = 0;
    for (const ResponseQueue::Mark& m : batch.marks) {
      c.held.append(batch.frames, at, m.end - at);
      c.due += c.held;
      c.held.clear();
      c.dueFlush = true;
      at = m.end;
      if (m.exception) c.exceptions.push_back(m.error);
    }
    c.held.append(batch.frames, at, std::string::npos);
    if (c.held.size() >= kBufferSize) {
      c.due += c.held;
      c.held.clear();
    }
  }

  enum class Sent { kDone, kBlocked, kFailed };

  // Sends the due bytes (the token is held), then closes with a staged
  // exception. Without `wait` it stops where the socket would block and
  // keeps the rest due. A failure's cause goes to the closing queue.
  static Sent sendDue(Conn& c, bool wait) {
    size_t sent = 0;
    while (sent < c.due.size()) {
      const ssize_t n = ::send(c.fd, c.due.data() + sent, c.due.size() - sent, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
      if (n >= 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (errno == EINTR) continue;
      if (!wait && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        c.due.erase(0, sent);
        return Sent::kBlocked;
      }
      const Error err = SysError("write", errno);
      c.closing.TrySend(fe::WithCause(
          (c.dueFlush ? "error flushing write buffer: " : "error writing message: ") + err.Message(), err));
      return Sent::kFailed;
    }
    c.due.clear();
    c.dueFlush = false;
    for (const std::string& e : c.exceptions) c.closing.TrySend(fe::New(e));
    c.exceptions.clear();
    return Sent::kDone;
  }

  void handleResponses(const std::shared_ptr<Conn>& conn) {
    ResponseQueue::Batch batch;
    bool holding = false;
    for (;;) {
      bool handed = false;
      if (!conn->responses.Take(batch, holding, &handed)) break;
      holding = true;
      if (!handed) stage(*conn, batch);
      batch.clear();
      // A failed writer keeps the token: nothing more may go out on this
      // connection, which is closing.
      if (sendDue(*conn, true) == Sent::kFailed) break;
    }
    finish(*conn);
  }

  static void finish(Conn& conn) { conn.done.fetch_add(1); }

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
