#include "engine/rpc/jsonrpc/client/ws_client.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <future>

#include <fmt/format.h>

#include "engine/libs/bytes/hex_bytes.h"
#include "engine/libs/rand/rand.h"
#include "engine/rpc/jsonrpc/client/http_transport.h"

namespace engine::rpc::jsonrpc::client {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
namespace fe = framework::errors;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using engine::libs::log::Level;

// One dialled connection. Every stream operation runs on the connection's
// own I/O thread; the read and write tasks wait for their operation there,
// so one read and one write may be under way at once, as the websocket
// stream allows. A positive wait bounds one operation: when it expires the
// socket is closed, the operation fails with `timed_out`, and the
// connection is done for.
class WSConn {
 public:
  struct ReadResult {
    beast::error_code ec;
    bool closedByPeer = false;
    int closeCode = 0;
    std::string text;
  };
  virtual ~WSConn() = default;
  virtual beast::error_code WriteText(const std::string& text, std::chrono::nanoseconds wait) = 0;
  virtual beast::error_code WritePing(std::chrono::nanoseconds wait) = 0;
  virtual beast::error_code WriteClose(std::chrono::nanoseconds wait) = 0;
  // Every control frame that arrives during the read starts its wait anew,
  // so that pongs keep a quiet connection alive.
  virtual ReadResult Read(std::chrono::nanoseconds wait) = 0;
  virtual void Close() = 0;
};

namespace {

template <typename Lowest>
void CloseLowest(Lowest& l) {
  beast::error_code ec;
  if constexpr (requires { l.socket(); }) {
    l.socket().close(ec);
  } else {
    l.close(ec);
  }
}

// The text of a connection error; an expired wait reads as the deadline it is.
Error ConnError(const beast::error_code& ec) {
  if (ec == asio::error::timed_out) return fe::New("i/o timeout");
  return fe::New(ec.message());
}

// The deadline of one direction (read or write). Used on the I/O thread only.
struct Deadline {
  explicit Deadline(asio::io_context& ioc) : timer(ioc) {}
  asio::steady_timer timer;
  std::chrono::nanoseconds wait{0};
  uint64_t generation = 0;  // tells a stale expiry from the current one
  bool pending = false;
  bool expired = false;
};

template <typename Stream>
class WSConnImpl final : public WSConn {
 public:
  template <typename... Args>
  explicit WSConnImpl(Args&... args) : ws_(ioc_, args...) {}
  ~WSConnImpl() override {
    Close();
    work_.reset();
    if (io_.joinable()) io_.join();
  }

  websocket::stream<Stream>& ws() { return ws_; }
  asio::io_context& ioc() { return ioc_; }
  void Run() {
    work_.emplace(asio::make_work_guard(ioc_));
    io_ = std::thread([this] { ioc_.run(); });
  }
  // `onControl` sees every control frame read.
  void OnControl(std::function<void(websocket::frame_type)> onControl) {
    ws_.control_callback([this, onControl](websocket::frame_type kind, beast::string_view) {
      if (read_.pending) Arm(read_);
      onControl(kind);
    });
  }

  beast::error_code WriteText(const std::string& text, std::chrono::nanoseconds wait) override {
    return OnIO(write_, wait, [&](auto done) {
      ws_.text(true);
      ws_.async_write(asio::buffer(text), [done](beast::error_code ec, size_t) { done(ec); });
    });
  }
  beast::error_code WritePing(std::chrono::nanoseconds wait) override {
    return OnIO(write_, wait, [&](auto done) { ws_.async_ping({}, [done](beast::error_code ec) { done(ec); }); });
  }
  beast::error_code WriteClose(std::chrono::nanoseconds wait) override {
    return OnIO(write_, wait, [&](auto done) {
      ws_.async_close(websocket::close_code::normal, [done](beast::error_code ec) { done(ec); });
    });
  }
  ReadResult Read(std::chrono::nanoseconds wait) override {
    beast::flat_buffer buf;
    ReadResult out;
    out.ec = OnIO(read_, wait, [&](auto done) {
      ws_.async_read(buf, [done](beast::error_code ec, size_t) { done(ec); });
    });
    if (out.ec == websocket::error::closed) {
      out.closedByPeer = true;
      out.closeCode = ws_.reason().code;
    } else if (!out.ec) {
      out.text = beast::buffers_to_string(buf.data());
    }
    return out;
  }
  void Close() override {
    if (!io_.joinable()) {
      CloseLowest(beast::get_lowest_layer(ws_));
      return;
    }
    std::promise<void> p;
    asio::post(ioc_, [&] {
      CloseLowest(beast::get_lowest_layer(ws_));
      read_.timer.cancel();
      write_.timer.cancel();
      p.set_value();
    });
    p.get_future().wait();
  }

 private:
  // Starts the wait of `d` anew; on the I/O thread.
  void Arm(Deadline& d) {
    if (d.wait.count() <= 0) return;
    const uint64_t gen = ++d.generation;
    d.timer.expires_after(d.wait);
    d.timer.async_wait([this, &d, gen](beast::error_code ec) {
      if (ec || gen != d.generation || !d.pending) return;
      d.expired = true;
      CloseLowest(beast::get_lowest_layer(ws_));
    });
  }

  template <typename F>
  beast::error_code OnIO(Deadline& d, std::chrono::nanoseconds wait, F start) {
    auto p = std::make_shared<std::promise<beast::error_code>>();
    auto f = p->get_future();
    asio::post(ioc_, [this, &d, wait, start, p]() mutable {
      d.wait = wait;
      d.pending = true;
      d.expired = false;
      Arm(d);
      start([&d, p](beast::error_code ec) {
        d.pending = false;
        ++d.generation;
        d.timer.cancel();
        p->set_value(d.expired ? beast::error_code(asio::error::timed_out) : ec);
      });
    });
    return f.get();
  }

  asio::io_context ioc_;
  websocket::stream<Stream> ws_;
  Deadline read_{ioc_};
  Deadline write_{ioc_};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread io_;
};

}  // namespace

WSOption OnReconnect(std::function<void()> cb) {
  return [cb = std::move(cb)](WSClient& c) { c.onReconnect_ = cb; };
}

WSOption PingPeriod(std::chrono::nanoseconds period) {
  return [period](WSClient& c) { c.pingPeriod_ = period; };
}

WSOption ReadWait(std::chrono::nanoseconds wait) {
  return [wait](WSClient& c) { c.readWait_ = wait; };
}

WSOption WriteWait(std::chrono::nanoseconds wait) {
  return [wait](WSClient& c) { c.writeWait_ = wait; };
}

WSClient::WSClient(std::string address, std::string endpoint, std::string user, std::string password,
                   DialTarget dialer, std::string protocol)
    : BaseService(nullptr, "WSClient", this),
      Address(std::move(address)),
      Endpoint(std::move(endpoint)),
      Username(std::move(user)),
      Password(std::move(password)),
      Dialer(std::move(dialer)),
      protocol_(std::move(protocol)) {}

Result<std::shared_ptr<WSClient>> WSClient::NewWS(std::string_view remote, std::string_view endpoint,
                                                  const std::vector<WSOption>& options) {
  auto p = newParsedURL(remote);
  if (!p) return fe::Fail(fe::Newf("invalid remote {}: {}", RedactRemote(remote), p.error().Message()));
  const std::string& scheme = p->url.Scheme;
  const std::string protocol = (scheme == "https" || scheme == "wss") ? "wss" : "ws";
  auto dialer = makeHTTPDialer(remote);
  if (!dialer) return fe::Fail(dialer.error());
  auto c = std::shared_ptr<WSClient>(new WSClient(p->GetTrimmedHostWithPath(), std::string(endpoint),
                                                  p->url.Username, p->url.Password, *dialer, protocol));
  for (const auto& opt : options) opt(*c);
  return c;
}

WSClient::~WSClient() {
  if (IsRunning()) (void)Stop();
  // A task being joined may still spawn one (the on-reconnect callback):
  // join until none is left.
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard l(threadsMu_);
      threads.swap(threads_);
    }
    if (threads.empty()) break;
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
  }
}

std::string WSClient::String() const { return fmt::format("WSClient{{{} ({})}}", Address, Endpoint); }

void WSClient::SetMaxMessageBytes(std::optional<size_t> limit) { maxMessageBytes_ = limit; }

void WSClient::SetReconnectForTest(int maxAttempts, std::chrono::nanoseconds backoffUnit) {
  maxReconnectAttempts_ = maxAttempts;
  backoffUnit_ = backoffUnit;
}

Result<std::shared_ptr<WSConn>> WSClient::dial() {
  const std::string target = Endpoint.empty() ? "/" : Endpoint;
  const bool auth = !Username.empty() && !Password.empty();
  const std::string authHeader = auth ? BasicAuth(Username, Password) : "";
  auto decorate = [authHeader](websocket::request_type& req) {
    if (!authHeader.empty()) req.set(http::field::authorization, authHeader);
  };
  auto fail = [&](const std::string& what) {
    return fe::Fail(fe::Newf("dial {}://{}{}: {}", protocol_, Address, Endpoint, what));
  };
  const std::optional<size_t> limit = maxMessageBytes_;
  auto pong = [this](websocket::frame_type kind) {
    if (kind == websocket::frame_type::pong) onPong();
  };
  beast::error_code ec;
  // The websocket handshake over a connected stream, then the I/O thread.
  auto upgrade = [&](auto& c) -> Result<std::shared_ptr<WSConn>> {
    c->ws().set_option(websocket::stream_base::decorator(decorate));
    if (limit) c->ws().read_message_max(*limit);
    c->ws().handshake(Address, target, ec);
    if (ec) return fail(ec.message());
    c->OnControl(pong);
    c->Run();
    return std::shared_ptr<WSConn>(c);
  };
  if (Dialer.network == "unix") {
    using Stream = asio::local::stream_protocol::socket;
    auto c = std::make_shared<WSConnImpl<Stream>>();
    c->ws().next_layer().connect(asio::local::stream_protocol::endpoint(Dialer.address), ec);
    if (ec) return fail(ec.message());
    return upgrade(c);
  }
  if (Dialer.network != "tcp") return fail(fmt::format("unknown network {}", Dialer.network));
  const size_t colon = Dialer.address.rfind(':');
  const std::string host = Dialer.address.substr(0, colon);
  const std::string port = colon == std::string::npos ? "" : Dialer.address.substr(colon + 1);
  // Straight to the dial address, or through the proxy the environment
  // names for the websocket URL, as the HTTP transport does.
  const std::string url = protocol_ + "://" + Address + target;
  auto proxy = ProxyRouteFor(url);
  if (!proxy) return fail(proxy.error().Message());
  auto connectTCP = [&](tcp::socket& sock, asio::io_context& ioc) -> Error {
    if (*proxy) {
      auto tunnel = DialThroughProxy(nullptr, **proxy, url);
      if (!tunnel) return tunnel.error();
      sock.assign(tunnel->family == AF_INET6 ? tcp::v6() : tcp::v4(), tunnel->fd, ec);
      if (ec) {
        ::close(tunnel->fd);
        return fe::New(ec.message());
      }
      return {};
    }
    tcp::resolver resolver(ioc);
    auto results = resolver.resolve(host, port, ec);
    if (!ec) asio::connect(sock, results, ec);
    return ec ? fe::New(ec.message()) : Error();
  };
  if (protocol_ == "wss") {
    using Stream = beast::ssl_stream<beast::tcp_stream>;
    static ssl::context tlsCtx = [] {
      ssl::context ctx(ssl::context::tls_client);
      ctx.set_default_verify_paths();
      ctx.set_verify_mode(ssl::verify_peer);
      return ctx;
    }();
    auto c = std::make_shared<WSConnImpl<Stream>>(tlsCtx);
    if (Error err = connectTCP(beast::get_lowest_layer(c->ws()).socket(), c->ioc())) return fail(err.Message());
    const std::string serverName = host.starts_with('[') ? host.substr(1, host.size() - 2) : host;
    if (!SSL_set_tlsext_host_name(c->ws().next_layer().native_handle(), serverName.c_str())) {
      return fail("tls: cannot set the server name");
    }
    c->ws().next_layer().set_verify_callback(ssl::host_name_verification(serverName));
    c->ws().next_layer().handshake(ssl::stream_base::client, ec);
    if (ec) return fail(ec.message());
    return upgrade(c);
  }
  using Stream = beast::tcp_stream;
  auto c = std::make_shared<WSConnImpl<Stream>>();
  if (Error err = connectTCP(beast::get_lowest_layer(c->ws()).socket(), c->ioc())) return fail(err.Message());
  beast::get_lowest_layer(c->ws()).socket().set_option(tcp::no_delay(true), ec);
  return upgrade(c);
}

void WSClient::onPong() {
  Clock::time_point sent;
  {
    std::lock_guard l(mtx_);
    sent = sentLastPingAt_;
  }
  PingPongLatencyTimer->Observe(std::chrono::duration<double>(Clock::now() - sent).count());
  Logger->Debug("got pong");
}

Error WSClient::OnStart() {
  auto conn = dial();
  if (!conn) return conn.error();
  conn_ = *conn;
  metrics_ = std::make_unique<engine::libs::metrics::Registry>();
  engine::libs::metrics::HistogramOpts opts;
  opts.Name = "ping_pong_latency_seconds";
  opts.Help = "Time from the last ping to each pong.";
  PingPongLatencyTimer = engine::libs::metrics::NewHistogramFrom(*metrics_, opts, {});
  send_ = std::make_unique<framework::core::Queue<types::RPCRequest>>(0);
  reconnectAfter_ = std::make_unique<framework::core::Queue<Error>>(1);
  backlog_ = std::make_unique<framework::core::Queue<types::RPCRequest>>(1);
  startReadWriteRoutines();
  spawn([this] { reconnectRoutine(); });
  return {};
}

Error WSClient::Stop() {
  if (Error err = BaseService::Stop()) return err;
  waitTasks();
  responsesClosed_->Notify();
  return {};
}

bool WSClient::IsReconnecting() const {
  std::lock_guard l(mtx_);
  return reconnecting_;
}

bool WSClient::IsActive() const { return IsRunning() && !IsReconnecting(); }

int64_t WSClient::nextRequestID() {
  std::lock_guard l(mtx_);
  return nextReqID_++;
}

Error WSClient::Send(const RequestContextRef& ctx, const types::RPCRequest& req) {
  if (!send_) return fe::New("client is not running");
  switch (send_->Send(req, ctx)) {
    case framework::core::QueueWait::kDone:
      Logger->Info("sent a request", {"req", req});
      return {};
    default:
      return ctx ? ctx->Err() : fe::New("send abandoned");
  }
}

Error WSClient::Call(const RequestContextRef& ctx, const std::string& method, const Params& params) {
  auto req = types::MapToRequest(types::JSONRPCID::Int(nextRequestID()), method, params);
  if (!req) return req.error();
  return Send(ctx, *req);
}

Error WSClient::CallWithArrayParams(const RequestContextRef& ctx, const std::string& method,
                                    const std::vector<types::ParamEncoder>& params) {
  auto req = types::ArrayToRequest(types::JSONRPCID::Int(nextRequestID()), method, params);
  if (!req) return req.error();
  return Send(ctx, *req);
}

Error WSClient::Subscribe(const RequestContextRef& ctx, const std::string& query) {
  return Call(ctx, "subscribe", {{"query", types::Param(query)}});
}
Error WSClient::Unsubscribe(const RequestContextRef& ctx, const std::string& query) {
  return Call(ctx, "unsubscribe", {{"query", types::Param(query)}});
}
Error WSClient::UnsubscribeAll(const RequestContextRef& ctx) { return Call(ctx, "unsubscribe_all", {}); }

std::optional<types::RPCResponse> WSClient::ReadResponse(const RequestContextRef& ctx) {
  auto r = responses_.Receive(ctx, responsesClosed_);
  if (!r.ok()) return std::nullopt;
  return std::move(r.value);
}

void WSClient::spawn(std::function<void()> f) {
  std::lock_guard l(threadsMu_);
  threads_.emplace_back(std::move(f));
}

void WSClient::taskDone() {
  std::lock_guard l(wgMu_);
  if (--wg_ == 0) wgCv_.notify_all();
}

void WSClient::waitTasks() {
  std::unique_lock l(wgMu_);
  wgCv_.wait(l, [this] { return wg_ == 0; });
}

bool WSClient::startReadWriteRoutines() {
  {
    // Checked under the lock Stop waits on: either Stop sees these tasks
    // counted, or they are never started.
    std::lock_guard l(wgMu_);
    if (Quit()->IsNotified()) return false;
    wg_ += 2;
  }
  auto readQuit = std::make_shared<framework::core::Notification>();
  auto conn = conn_;
  spawn([this, conn, readQuit] { readRoutine(conn, readQuit); });
  spawn([this, conn, readQuit] { writeRoutine(conn, readQuit); });
  return true;
}

void WSClient::writeRoutine(std::shared_ptr<WSConn> conn, framework::core::NotificationRef readQuit) {
  const RequestContextRef readQuitCtx = readQuit->Context();
  auto nextTick = Clock::now() + pingPeriod_;
  for (;;) {
    RequestContextRef waitCtx = readQuitCtx;
    framework::core::CancelFunc cancel;
    if (pingPeriod_.count() > 0) {
      const auto wall = std::chrono::system_clock::now() +
                        std::chrono::duration_cast<std::chrono::system_clock::duration>(nextTick - Clock::now());
      std::tie(waitCtx, cancel) = framework::core::WithDeadline(readQuitCtx, wall);
    }
    auto r = send_->Receive(waitCtx, Quit());
    if (cancel) cancel();
    if (r.ok()) {
      if (auto ec = conn->WriteText(types::MarshalRequest(*r.value), writeWait_)) {
        const Error err = ConnError(ec);
        Logger->Error("failed to send request", {"err", err});
        (void)backlog_->TrySend(*r.value);
        (void)reconnectAfter_->Send(err, nullptr, Quit());
        break;
      }
      continue;
    }
    if (r.outcome == framework::core::QueueWait::kQuit) {
      if (auto ec = conn->WriteClose(writeWait_)) Logger->Error("failed to write message", {"err", ConnError(ec)});
      break;
    }
    if (readQuit->IsNotified()) break;
    // The tick.
    nextTick = Clock::now() + pingPeriod_;
    if (auto ec = conn->WritePing(writeWait_)) {
      const Error err = ConnError(ec);
      Logger->Error("failed to write ping", {"err", err});
      (void)reconnectAfter_->Send(err, nullptr, Quit());
      break;
    }
    {
      std::lock_guard l(mtx_);
      sentLastPingAt_ = Clock::now();
    }
    Logger->Debug("sent ping");
  }
  conn->Close();
  taskDone();
}

void WSClient::readRoutine(std::shared_ptr<WSConn> conn, framework::core::NotificationRef readQuit) {
  for (;;) {
    WSConn::ReadResult r = conn->Read(readWait_);
    if (r.ec) {
      if (r.closedByPeer && r.closeCode != static_cast<int>(websocket::close_code::normal)) {
        const Error err = fe::Newf("websocket: close {}", r.closeCode);
        Logger->Error("failed to read response", {"err", err});
        readQuit->Notify();
        (void)reconnectAfter_->Send(err, nullptr, Quit());
      } else if (r.ec == websocket::error::message_too_big && maxMessageBytes_) {
        Logger->Error("failed to read response",
                      {"err", fe::Newf("response body exceeds {} bytes", *maxMessageBytes_)});
      } else {
        // Quietly: the write task notices at its next write.
        Logger->Debug("stopped reading", {"err", ConnError(r.ec)});
      }
      break;
    }
    if (r.text.empty()) continue;
    auto resp = types::ParseRPCResponse(r.text);
    if (!resp) {
      Logger->Error("failed to parse response", {"err", resp.error(), "data", r.text});
      continue;
    }
    Error idErr;
    if (!resp->ID.present()) {
      idErr = fe::New("no ID");
    } else if (resp->ID.int_id() == nullptr) {
      idErr = fe::New("expected JSONRPCIntID, but got: types.JSONRPCStringID");
    }
    if (idErr) {
      Logger->Error("error in response ID", {"id", resp->ID.String(), "err", idErr});
      continue;
    }
    if (Logger->Enabled(Level::kInfo)) {
      Logger->Info("got response",
                   {"id", resp->ID.String(), "result", engine::libs::bytes::HexBytes(resp->Result).String()});
    }
    if (responses_.Send(std::move(*resp), nullptr, Quit()) != framework::core::QueueWait::kDone) break;
  }
  conn->Close();
  taskDone();
}

Error WSClient::reconnect() {
  {
    std::lock_guard l(mtx_);
    reconnecting_ = true;
  }
  struct Clear {
    WSClient* c;
    ~Clear() {
      std::lock_guard l(c->mtx_);
      c->reconnecting_ = false;
    }
  } clear{this};
  for (int attempt = 0;; ++attempt) {
    const auto jitter = std::chrono::nanoseconds(
        static_cast<int64_t>(engine::libs::rand::Float64() * static_cast<double>(backoffUnit_.count())));
    const auto power = attempt < 63 ? backoffUnit_ * (int64_t{1} << attempt) : std::chrono::nanoseconds(0);
    const auto backoff = jitter + power;
    Logger->Info("reconnecting", {"attempt", attempt + 1, "backoff_duration", fmt::format("{}ns", backoff.count())});
    // Stop ends the sleep at once.
    if (Quit()->WaitUntil(Clock::now() + backoff)) return fe::New("client stopped");
    auto conn = dial();
    if (conn) {
      if (Quit()->IsNotified()) {
        // Stopped meanwhile: the new connection is closed and nothing more
        // reaches the responses.
        (*conn)->Close();
        return fe::New("client stopped");
      }
      Logger->Info("reconnected");
      conn_ = *conn;
      if (onReconnect_) spawn(onReconnect_);
      return {};
    }
    Logger->Error("failed to redial", {"err", conn.error()});
    if (attempt + 1 > maxReconnectAttempts_) {
      return fe::WithCause("reached maximum reconnect attempts: " + conn.error().Message(), conn.error());
    }
  }
}

Error WSClient::processBacklog() {
  auto req = backlog_->TryReceive();
  if (!req) return {};
  if (auto ec = conn_->WriteText(types::MarshalRequest(*req), writeWait_)) {
    const Error err = ConnError(ec);
    Logger->Error("failed to resend request", {"err", err});
    (void)reconnectAfter_->TrySend(err);
    (void)backlog_->TrySend(*req);
    return err;
  }
  Logger->Info("resend a request", {"req", *req});
  return {};
}

void WSClient::reconnectRoutine() {
  for (;;) {
    auto reported = reconnectAfter_->Receive(nullptr, Quit());
    if (!reported.ok()) return;
    waitTasks();
    if (Error err = reconnect()) {
      if (Quit()->IsNotified()) return;
      Logger->Error("failed to reconnect", {"err", err, "original_err", *reported.value});
      if (Error stopErr = Stop()) Logger->Error("failed to stop conn", {"error", stopErr});
      return;
    }
    while (reconnectAfter_->TryReceive()) {
    }
    if (processBacklog()) continue;
    if (!startReadWriteRoutines()) {
      // Stopped meanwhile: nothing more reads or writes this connection.
      conn_->Close();
      return;
    }
  }
}

}  // namespace engine::rpc::jsonrpc::client
