/*
 * Upgrades HTTP requests to websocket connections and answers the JSON-RPC calls that arrive on
 * them. The manager checks the handshake headers, takes the stream over from the HTTP side and
 * gives it to a connection object. That object reads one message at a time, runs the call, queues
 * the encoded answer and only then reads on, while other threads may queue responses of their own.
 * Socket work stays on the connection's strand; the queue is shared under a mutex and sent by a
 * single writer. A failed read, a failed write or a stop from outside all lead to the same ending,
 * which stops the service and closes the socket.
 */
#include "engine/rpc/jsonrpc/server/ws_handler.h"

#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include <strings.h>

#include "engine/libs/service/service.h"
#include "engine/rpc/jsonrpc/server/beast_conn.h"
#include "engine/rpc/jsonrpc/server/http_json_handler.h"
#include "framework/core/json_value.h"

namespace engine::rpc::jsonrpc::server {

namespace errors = framework::errors;
namespace websocket = boost::beast::websocket;
using engine::libs::log::LoggerRef;
using types::JSONRPCID;
using types::RPCResponse;

// The option is applied once per connection, so the callback is copied into the settings and not
// moved out of the option.
WSConnOption OnDisconnect(std::function<void(const std::string&)> cb) {
  return [cb = std::move(cb)](WSConnSettings& s) { s.onDisconnect = cb; };
}
WSConnOption ReadLimit(int64_t bytes) {
  return [bytes](WSConnSettings& s) { s.readLimit = bytes; };
}
// Counts queued messages, including the one being written. An empty queue takes a message
// regardless, so a capacity of zero or less acts like one.
WSConnOption WriteChanCapacity(int n) {
  return [n](WSConnSettings& s) { s.writeChanCapacity = n; };
}
// Limits the summed size of the encoded messages in the queue. A single message above the limit is
// still taken when the queue is empty.
WSConnOption WriteQueueMaxBytes(int64_t bytes) {
  return [bytes](WSConnSettings& s) { s.writeQueueMaxBytes = bytes; };
}
WSConnOption ReadWaitForTest(std::chrono::milliseconds wait) {
  return [wait](WSConnSettings& s) {
    s.readWait = wait;
    // Pings must come sooner than the read wait ends, so that a pong can renew the deadline: a
    // wait of 1000 ms gives a ping every 900 ms.
    s.pingPeriod = wait * 9 / 10;
  };
}

bool CheckOrigin(std::string_view origin, bool hasOrigin, std::string_view host) {
  if (!hasOrigin) return true;
  // The authority of an absolute URL: after "scheme://", up to the path,
  // query or fragment, without user information.
  const size_t scheme = origin.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view rest = origin.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  for (char c : rest) {
    // The cast keeps bytes from 0x80 up from counting as negative, and so as control characters,
    // where char is signed.
    if (static_cast<unsigned char>(c) < 0x21 || c == '%') return false;  // not a host text
  }
  // The sizes are compared first, because strncasecmp is bounded by the host's size and the views
  // need not end in a zero byte.
  return rest.size() == host.size() && ::strncasecmp(rest.data(), host.data(), host.size()) == 0;
}

namespace {

const char kNotificationSkipped[] =
    "WSJSONRPC received a notification, skipping... (please send a non-empty ID if you want to call a method)";

// One upgraded connection over the stream type S. Pending handlers hold a shared pointer to it, so
// it lives until the last of them has run. The fields marked as on the strand are used there
// without a lock; mu_ guards the queue, its byte count, parked_ and stopped_, and ctx_mu_ guards
// the context fields.
template <typename S>
class WSConnection final : public engine::libs::service::BaseService,
                           public types::WSRPCConnection,
                           public Closable,
                           public std::enable_shared_from_this<WSConnection<S>> {
 public:
  // Members are initialised in the order they are declared: ws_ must come before exec_, exec_
  // before the timers, and h_ before remoteAddr_. The function map is held by reference and must
  // outlive the connection.
  WSConnection(S stream, std::shared_ptr<HijackedConnection> h, const FuncMap& funcMap, WSConnSettings settings,
               LoggerRef logger)
      : BaseService(logger, "wsConnection", this),
        ws_(std::move(stream)),
        exec_(beast::get_lowest_layer(ws_).get_executor()),
        read_deadline_(exec_,
                       [this] {
                         // Set before the socket closes, so that OnRead can log a timeout and not
                         // the error of the aborted read.
                         read_timed_out_ = true;
                         CloseSocket();
                       }),
        write_deadline_(exec_, [this] { CloseSocket(); }),
        ping_timer_(exec_),
        h_(std::move(h)),
        funcMap_(funcMap),
        s_(std::move(settings)),
        remoteAddr_(h_->remote_addr) {}

  // On the connection's strand, inside the endpoint's handler: the
  // handshake and everything after it run there.
  void Accept() {
    asio::dispatch(exec_, [self = this->shared_from_this()] {
      // Beast's own handshake and idle timeouts and its keep-alive pings are turned off, since the
      // deadlines and the ping timer of this class take their place.
      self->ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                           websocket::stream_base::none(), false});
      // Beast takes 0 as no limit, so a read limit of zero or less leaves the message size
      // unbounded.
      self->ws_.read_message_max(self->s_.readLimit > 0 ? static_cast<uint64_t>(self->s_.readLimit) : 0);
      self->ws_.async_accept(self->h_->req, [self](boost::system::error_code ec) {
        // Frees the upgrade request, which this class needs only for the handshake.
        self->h_->req = {};
        if (ec) {
          self->Logger->Error("Failed to upgrade connection", {"err", ec.message()});
          self->CloseSocket();
          return;
        }
        self->Logger->Info("New websocket connection", {"remote", self->remoteAddr_});
        if (Error err = self->Start()) {
          self->Logger->Error("Failed to start connection", {"err", err});
          self->CloseSocket();
        }
      });
    });
  }

  // ---- service --------------------------------------------------------------

  Error OnStart() override {
    // Set before the first read, because Beast reports control frames while a read is in progress.
    // The callback is stored inside ws_, so a shared pointer captured here would keep the
    // connection alive for ever.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) ArmReadDeadline();
    });
    ArmPing();
    StartRead();
    return {};
  }

  // May run on whichever thread calls Stop, so it changes only locked state itself and posts the
  // socket work to the strand. stopped_ is set under mu_ before the wake-up, so a waiting writer
  // sees it on its next check.
  void OnStop() override {
    if (s_.onDisconnect) s_.onDisconnect(remoteAddr_);
    {
      std::lock_guard lock(ctx_mu_);
      ctx_stopped_ = true;
      if (cancel_) cancel_();
    }
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
    // The quit signal: the write task ends.
    asio::post(exec_, [self = this->shared_from_this()] { self->EndWriter(); });
  }

  // ---- WSRPCConnection ------------------------------------------------------

  framework::core::RequestContextRef Context() override {
    // The context is made on first use and then shared by later calls. If the connection has
    // already stopped, the new context is cancelled at once, as OnStop had nothing to cancel.
    std::lock_guard lock(ctx_mu_);
    if (!ctx_) {
      auto [ctx, cancel] = framework::core::WithCancel(framework::core::Background());
      ctx_ = ctx;
      cancel_ = std::move(cancel);
      if (ctx_stopped_) cancel_();
    }
    return ctx_;
  }

  std::string GetRemoteAddr() const override { return remoteAddr_; }

  // Never waits. False means that the connection has stopped or the queue has no room; true means
  // only that the response was queued, not that it was sent.
  bool TryWriteRPCResponse(const RPCResponse& resp) override {
    std::string enc = types::MarshalResponse(resp);
    {
      std::lock_guard lock(mu_);
      if (stopped_ || !FitsLocked(enc.size())) return false;
      PushLocked(std::move(enc));
    }
    KickWriter();
    return true;
  }

  // Waits until the queue has room, the connection stops or the context ends. With a null context
  // only the first two end the wait.
  Error WriteRPCResponse(const framework::core::RequestContextRef& ctx, const RPCResponse& resp) override {
    std::string enc = types::MarshalResponse(resp);
    std::unique_lock lock(mu_);
    while (true) {
      if (stopped_) return errors::New("connection was stopped");
      if (FitsLocked(enc.size())) break;
      // A call of this connection runs on its strand, which the writer
      // needs to make room: waiting could never end.
      if (OnOwnStrand()) return errors::New("websocket write queue is full");
      if (ctx) {
        if (Error err = ctx->Err()) return err;
      }
      // Wakes on every write; the wait also notices the context ending.
      cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
    // The lock is held from the check for room to this push, so no other writer can take the place
    // in between.
    PushLocked(std::move(enc));
    lock.unlock();
    KickWriter();
    return {};
  }

  // ---- Closable -------------------------------------------------------------

  void CloseNow() override {
    // Can be called from other threads, as the close itself runs on the strand. A pending read
    // then fails, and OnRead ends the connection.
    asio::post(exec_, [self = this->shared_from_this()] { self->CloseSocket(); });
  }

 private:
  // True only while the calling thread is running a handler of this strand. An executor of another
  // type yields no target and counts as false.
  bool OnOwnStrand() const {
    const auto* strand = exec_.target<asio::strand<asio::io_context::executor_type>>();
    return strand != nullptr && strand->running_in_this_thread();
  }

  // Needs mu_ held. With a limit of 100 bytes and one queued message of 60, a message of 40 fits
  // and one of 41 does not, provided the count allows a second. An empty queue takes any size,
  // since otherwise a message above the limit could never be sent.
  bool FitsLocked(size_t size) const {
    if (queue_.empty()) return true;
    return static_cast<int64_t>(queue_.size()) < s_.writeChanCapacity &&
           queued_bytes_ + static_cast<int64_t>(size) <= s_.writeQueueMaxBytes;
  }

  // Needs mu_ held, and does not start a write: the caller must follow with PumpWrite on the
  // strand or KickWriter elsewhere.
  void PushLocked(std::string enc) {
    queued_bytes_ += static_cast<int64_t>(enc.size());
    queue_.push_back(std::move(enc));
  }

  void KickWriter() {
    asio::post(exec_, [self = this->shared_from_this()] { self->PumpWrite(); });
  }

  // Closes the TCP socket directly, without a websocket close frame. The deadlines and the endings
  // can each get here, and only the first call has an effect.
  void CloseSocket() {
    if (socket_closed_) return;
    socket_closed_ = true;
    boost::system::error_code ec;
    beast::get_lowest_layer(ws_).close(ec);
    if (ec) Logger->Error("Failed to close connection", {"err", ec.message()});
  }

  // ---- read task ------------------------------------------------------------

  void ArmReadDeadline() {
    // A pong read after the end would keep the connection for a read wait.
    if (writer_done_) return;
    read_deadline_.ExpiresAfter(s_.readWait, this->shared_from_this());
  }

  void DropReadDeadline() { read_deadline_.Clear(); }

  // Only one read may be pending, so this is called at the start and then only once the previous
  // message has been dealt with and its answer, if any, queued.
  void StartRead() {
    if (!IsRunning()) return;
    ArmReadDeadline();
    ws_.async_read(rbuf_, [self = this->shared_from_this()](boost::system::error_code ec, size_t) {
      self->OnRead(ec);
    });
  }

  void OnRead(boost::system::error_code ec) {
    if (ec) {
      DropReadDeadline();
      // Only a close with the normal code is logged as information; other codes, such as going
      // away, are logged as errors like a broken connection.
      if (ec == websocket::error::closed && ws_.reason().code == websocket::close_code::normal) {
        Logger->Info("Client closed the connection");
      } else {
        Logger->Error("Failed to read request", {"err", read_timed_out_ ? std::string("i/o timeout") : ec.message()});
      }
      if (Error err = Stop()) Logger->Error("Error closing websocket connection", {"err", err});
      // readRoutineQuit: the write task ends.
      EndWriter();
      return;
    }
    // The deadline is for the next read; the call may take longer.
    DropReadDeadline();
    // The call runs here, on the connection's thread (see IOPool); a message
    // is one contiguous buffer.
    std::optional<std::string> answer;
    h_->core->pool->RunRoute([&] {
      answer = Execute(std::string_view(static_cast<const char*>(rbuf_.data().data()), rbuf_.size()));
    });
    // Execute works on a view into this buffer, so the bytes are dropped only after it has
    // returned. The answer is a string of its own.
    rbuf_.consume(rbuf_.size());
    QueueAnswer(std::move(answer));
  }

  // One request of the read task; the encoded answer, if any.
  std::optional<std::string> Execute(std::string_view msg) {
    try {
      // The first JSON value only: anything after it is ignored.
      auto tree = framework::core::ParseJSON(msg.substr(0, types::FirstJSONValueLength(msg)));
      Result<types::RPCRequest> req = errors::Fail(Error());
      if (tree) {
        req = types::RPCRequestFromJSON(*tree);
      } else {
        req = errors::Fail(tree.error());
      }
      // Text that is not JSON and JSON that is not a request both get a parse error as their
      // answer.
      if (!req) {
        return types::MarshalResponse(types::RPCParseError(
            errors::WithCause("error unmarshaling request: " + req.error().Message(), req.error())));
      }
      // Checked before the method is looked up, so a notification runs nothing and gets no answer,
      // even for an unknown method.
      if (!req->ID.present()) {
        Logger->Debug(kNotificationSkipped, {"req", req->String()});
        return std::nullopt;
      }
      auto it = funcMap_.find(req->Method);
      if (it == funcMap_.end()) return types::MarshalResponse(types::RPCMethodNotFoundError(req->ID));
      const RPCFunc& rf = *it->second;
      // Holds plain pointers to the local request and to this connection, so a route must not use
      // the context's request after it returns.
      types::Context ctx{&*req, this, nullptr};
      std::vector<std::any> args;
      // Without params the vector stays empty and the route's call fills in zero values.
      if (!req->Params.empty()) {
        auto bound = jsonParamsToArgs(rf, req->Params);
        if (!bound) {
          return types::MarshalResponse(types::RPCInvalidParamsError(
              req->ID, errors::WithCause("error converting json params to arguments: " + bound.error().Message(),
                                         bound.error())));
        }
        args = std::move(*bound);
      }
      RouteOutcome outcome = rf.f(ctx, args);
      Logger->Info("WSJSONRPC", {"method", req->Method});
      return types::MarshalResponse(OutcomeResponse(req->ID, std::move(outcome)));
    } catch (...) {
      const Error err = CurrentExceptionError("WSJSONRPC: ");
      // The stack text is built only if it will be logged.
      if (Logger->Enabled(engine::libs::log::Level::kError)) {
        Logger->Error("Panic in WSJSONRPC handler", {"err", err, "stack", CurrentExceptionStack()});
      }
      // The read task goes on with the next message, as a new one would.
      return types::MarshalResponse(types::RPCInternalError(JSONRPCID::Int(-1), err));
    }
  }

  // On the strand: the read task queues its answer, waiting while the queue
  // is full (it reads nothing more until there is room).
  void QueueAnswer(std::optional<std::string> answer) {
    // Nothing to send, as after a notification: the next read starts right away.
    if (!answer) return StartRead();
    {
      std::lock_guard lock(mu_);
      if (stopped_) {
        Logger->Error("Error writing RPC response", {"err", "connection was stopped"});
        return;
      }
      if (!FitsLocked(answer->size())) {
        // No read is started here; OnWritten does that once the answer fits. The queue cannot be
        // empty when an answer is refused, so there is still a message whose write will end in
        // OnWritten.
        parked_ = std::move(answer);
        return;
      }
      PushLocked(std::move(*answer));
    }
    PumpWrite();
    StartRead();
  }

  // ---- write task -----------------------------------------------------------

  void ArmPing() {
    ping_timer_.expires_after(s_.pingPeriod);
    ping_timer_.async_wait([self = this->shared_from_this()](boost::system::error_code ec) {
      // The flag is needed besides the error: a handler that was already due when the timer was
      // cancelled still arrives without one.
      if (ec || self->writer_done_) return;
      // A flag and not a count, so pings that fall due during one slow write are sent as a single
      // ping.
      self->ping_pending_ = true;
      self->PumpWrite();
      self->ArmPing();
    });
  }

  void ArmWriteDeadline() { write_deadline_.ExpiresAfter(s_.writeWait, this->shared_from_this()); }

  // Starts the next write if none is running; must be on the strand. writing_ allows one ping or
  // message at a time, which also lets one write deadline serve both. A due ping goes ahead of the
  // queue, so that a long queue does not hold it back until the read wait is over.
  void PumpWrite() {
    if (writing_ || writer_done_) return;
    if (ping_pending_) {
      ping_pending_ = false;
      writing_ = true;
      ArmWriteDeadline();
      ws_.async_ping({}, [self = this->shared_from_this()](boost::system::error_code ec) {
        self->writing_ = false;
        self->write_deadline_.Clear();
        if (ec) {
          self->Logger->Error("Failed to write ping", {"err", ec.message()});
          return self->EndWriter();
        }
        self->PumpWrite();
      });
      return;
    }
    const std::string* front;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) return;
      // Elements of a deque stay in place while others are added at the back.
      front = &queue_.front();
    }
    writing_ = true;
    ArmWriteDeadline();
    ws_.text(true);
    ws_.async_write(asio::buffer(*front), [self = this->shared_from_this()](boost::system::error_code ec, size_t) {
      self->OnWritten(ec);
    });
  }

  // Removes the message just written, whether or not the write succeeded, which keeps the byte
  // count in step. Messages are taken out only here, so the text handed to async_write stays in
  // place until the write is done.
  void OnWritten(boost::system::error_code ec) {
    writing_ = false;
    write_deadline_.Clear();
    bool resume = false;
    {
      std::lock_guard lock(mu_);
      if (ec) {
        Logger->Error("Failed to write response", {"err", ec.message(), "msg", queue_.front()});
      }
      queued_bytes_ -= static_cast<int64_t>(queue_.front().size());
      queue_.pop_front();
      // The parked answer moves in as soon as it fits. With a capacity of one, that is when the
      // single queued message has been removed.
      if (!ec && parked_ && FitsLocked(parked_->size())) {
        PushLocked(std::move(*parked_));
        parked_.reset();
        resume = true;
      }
    }
    // Threads waiting in WriteRPCResponse check again for room or for a stop.
    cv_.notify_all();
    if (ec) return EndWriter();
    PumpWrite();
    // Reading goes on only after the lock is released and the next write is under way.
    if (resume) StartRead();
  }

  // The write task ends (quit, read task ended, or a write failed); then
  // what the endpoint's handler does after the connection: stop it and
  // close the socket.
  void EndWriter() {
    // Stop leads to OnStop, which posts this method again. The flag is set before that call, so
    // the second run returns here.
    if (writer_done_) return;
    writer_done_ = true;
    ping_timer_.cancel();
    write_deadline_.Cancel();
    if (Error err = Stop()) Logger->Error("error while stopping connection", {"error", err});
    CloseSocket();
    read_deadline_.Cancel();
    // An answer still parked is dropped, since no write will make room for it any more.
    std::lock_guard lock(mu_);
    parked_.reset();
  }

  websocket::stream<S> ws_;
  asio::any_io_executor exec_;
  Deadline read_deadline_;
  Deadline write_deadline_;
  asio::steady_timer ping_timer_;
  std::shared_ptr<HijackedConnection> h_;  // the admission and the server's pools
  const FuncMap& funcMap_;
  WSConnSettings s_;
  std::string remoteAddr_;
  beast::flat_buffer rbuf_;

  // On the strand.
  bool writing_ = false;
  bool ping_pending_ = false;
  bool writer_done_ = false;
  bool socket_closed_ = false;
  bool read_timed_out_ = false;

  // The queue, shared with every thread that writes answers.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  // The sum of the sizes in queue_, including the message being written.
  int64_t queued_bytes_ = 0;
  std::optional<std::string> parked_;  // the read task's answer waiting for room
  // Set once by OnStop and never cleared; from then on nothing is queued by the writing methods.
  bool stopped_ = false;

  std::mutex ctx_mu_;
  framework::core::RequestContextRef ctx_;
  // Empty until Context() is first called.
  framework::core::CancelFunc cancel_;
  bool ctx_stopped_ = false;
};

// Looks for a whole item in a comma-separated header value, ignoring case and surrounding blanks.
// "keep-alive, Upgrade" contains "upgrade", while "upgrades" does not. The last item sets start
// past the end, which ends the loop.
bool HeaderHasToken(std::string_view value, std::string_view token) {
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    std::string_view part = value.substr(start, comma - start);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (part.size() == token.size() && ::strncasecmp(part.data(), token.data(), token.size()) == 0) return true;
    start = comma + 1;
  }
  return false;
}

}  // namespace

// The map is held by reference and passed on to the connections, so it must outlive both the
// manager and them.
WebsocketManager::WebsocketManager(const FuncMap& funcMap, std::vector<WSConnOption> options)
    : funcMap_(funcMap), options_(std::move(options)), logger_(engine::libs::log::NewNopLogger()) {}

// The header checks come before the hijack, because a refusal is written as a plain HTTP answer
// through w.
void WebsocketManager::WebsocketHandler(ResponseWriter& w, Request& r) {
  auto refuse = [&](std::string_view why, int status) {
    logger_->Error("Failed to upgrade connection", {"err", why});
    WriteHTTPError(w, why, status);
  };
  if (r.method != "GET") return refuse("websocket: the client is not using the websocket protocol: request method is not GET", 400);
  if (!HeaderHasToken(r.Header("Connection"), "upgrade")) {
    return refuse("websocket: the client is not using the websocket protocol: 'upgrade' token not found in 'Connection' header", 400);
  }
  if (!HeaderHasToken(r.Header("Upgrade"), "websocket")) {
    return refuse("websocket: the client is not using the websocket protocol: 'websocket' token not found in 'Upgrade' header", 400);
  }
  if (!CheckOrigin(r.Header("Origin"), r.HasHeader("Origin"), r.Host())) {
    return refuse("websocket: request origin not allowed", 403);
  }
  if (r.Header("Sec-WebSocket-Key").empty()) {
    return refuse("websocket: not a websocket handshake: 'Sec-WebSocket-Key' header is missing or blank", 400);
  }
  auto h = w.Hijack();
  if (!h) return refuse("websocket: response does not implement http.Hijacker", 500);
  WSConnSettings settings;
  // Each connection starts from default settings, and the options run in the order given, so a
  // later one overrides an earlier one for the same setting.
  for (const auto& o : options_) o(settings);
  LoggerRef logger = logger_->With({"remote", h->remote_addr});
  // The type of the stream held in the variant selects which WSConnection is built; the stream is
  // moved out of h, which the connection keeps for the rest.
  std::visit(
      [&](auto& stream) {
        using S = std::decay_t<decltype(*stream)>;
        auto conn = std::make_shared<WSConnection<S>>(std::move(*stream), h, funcMap_, settings, logger);
        // Added before Accept, so the tracker knows the connection while its handshake is still
        // running.
        h->core->tracker.Add(conn);
        conn->Accept();
      },
      h->stream);
}

// The handler captures this manager by pointer, so the manager must outlive it.
Handler WebsocketManager::AsHandler() {
  return [this](ResponseWriter& w, Request& r) { WebsocketHandler(w, r); };
}

}  // namespace engine::rpc::jsonrpc::server
