#include "engine/rpc/jsonrpc/server/http_server.h"

#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "engine/rpc/jsonrpc/server/beast_conn.h"
#include "engine/rpc/jsonrpc/server/http_json_handler.h"

namespace engine::rpc::jsonrpc::server {

namespace errors = framework::errors;
using engine::libs::log::LoggerRef;
using generic_endpoint = asio::generic::stream_protocol::endpoint;

namespace {

// Route functions may block (a commit broadcast waits for its block): up to
// this many slow routes at once leave the other connections served.
constexpr size_t kSpareThreads = 32;
constexpr unsigned kMaxIOThreads = 16;

}  // namespace

const Error ErrListenerClosed = errors::New("accept: listener closed");

Config DefaultConfig() { return Config{}; }

void ConnTracker::Add(const std::shared_ptr<Closable>& c) {
  std::unique_lock lock(mu_);
  if (closed_) {
    lock.unlock();
    c->CloseNow();
    return;
  }
  std::erase_if(conns_, [](const auto& w) { return w.expired(); });
  conns_.push_back(c);
}

void ConnTracker::CloseAll() {
  std::vector<std::weak_ptr<Closable>> all;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    all.swap(conns_);
  }
  for (auto& w : all) {
    if (auto c = w.lock()) c->CloseNow();
  }
}

std::string EndpointString(const generic_endpoint& ep) {
  const auto* sa = ep.data();
  if (sa->sa_family == AF_INET || sa->sa_family == AF_INET6) {
    asio::ip::tcp::endpoint tcp;
    std::memcpy(tcp.data(), sa, ep.size());
    tcp.resize(ep.size());
    if (tcp.address().is_v6()) return fmt::format("[{}]:{}", tcp.address().to_string(), tcp.port());
    return fmt::format("{}:{}", tcp.address().to_string(), tcp.port());
  }
  if (sa->sa_family == AF_UNIX) {
    const auto* un = reinterpret_cast<const sockaddr_un*>(sa);
    const size_t n = ep.size() > offsetof(sockaddr_un, sun_path) ? ep.size() - offsetof(sockaddr_un, sun_path) : 0;
    return std::string(un->sun_path, strnlen(un->sun_path, n));
  }
  return "";
}

// ---- listener ---------------------------------------------------------------

struct Listener::Impl {
  asio::io_context ioc;
  asio::strand<asio::io_context::executor_type> strand{ioc.get_executor()};
  asio::basic_socket_acceptor<asio::generic::stream_protocol> acceptor{ioc};
  int max_open = 0;
  std::string addr;

  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  bool serving = false;
  bool accept_done = false;  // the accept loop has ended (closed or failed)
  Error accept_err;

  // On the strand.
  int open = 0;
  bool paused = false;
  IOPool* pool = nullptr;  // where accepted connections run; set while serving
  std::function<void(asio::generic::stream_protocol::socket, std::shared_ptr<void>)> on_conn;
  std::weak_ptr<Impl> self_ref;  // set while serving, for the admissions

  void DoAccept();
  void Finish(Error err) {
    std::lock_guard lock(mu);
    accept_done = true;
    accept_err = std::move(err);
    cv.notify_all();
  }
};

namespace {

// Counts one open connection; its end lets the accept loop go on.
struct Admission {
  explicit Admission(std::shared_ptr<Listener::Impl> l) : l(std::move(l)) {}
  ~Admission() {
    // Weak: a handler left in a stopped pool must not keep the pool's owner.
    asio::post(l->strand, [w = std::weak_ptr<Listener::Impl>(l)] {
      auto l = w.lock();
      if (!l) return;
      --l->open;
      if (l->paused && (l->max_open <= 0 || l->open < l->max_open)) {
        l->paused = false;
        l->DoAccept();
      }
    });
  }
  std::shared_ptr<Listener::Impl> l;
};

}  // namespace

void Listener::Impl::DoAccept() {
  acceptor.async_accept(
      pool->NewStrand(), [this](boost::system::error_code ec, auto accepted) {
        asio::dispatch(strand, [this, ec, socket = asio::generic::stream_protocol::socket(std::move(accepted))]() mutable {
          if (ec) {
            bool is_closed;
            {
              std::lock_guard lock(mu);
              is_closed = closed;
            }
            if (is_closed) {
              Finish(ErrListenerClosed);
              return;
            }
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) {
              Finish(errors::Newf("accept: {}", ec.message()));
              return;
            }
            // Out of descriptors and the like: try again shortly, as a
            // transient failure should not end serving.
            auto timer = std::make_shared<asio::steady_timer>(strand, std::chrono::milliseconds(10));
            timer->async_wait([this, timer](boost::system::error_code) { DoAccept(); });
            return;
          }
          ++open;
          // Impl is owned by the Listener, which Serve keeps alive.
          auto admission = std::make_shared<Admission>(self_ref.lock());
          on_conn(std::move(socket), std::move(admission));
          if (max_open > 0 && open >= max_open) {
            paused = true;
          } else {
            DoAccept();
          }
        });
      });
}

std::string Listener::Addr() const { return impl_->addr; }

Error Listener::Close() {
  std::lock_guard lock(impl_->mu);
  if (impl_->closed) return {};
  impl_->closed = true;
  if (impl_->serving) {
    asio::post(impl_->strand, [impl = impl_] {
      boost::system::error_code ec;
      impl->acceptor.close(ec);
    });
  } else {
    boost::system::error_code ec;
    impl_->acceptor.close(ec);
  }
  return {};
}

Result<ListenerRef> Listen(std::string_view addr, int maxOpenConnections) {
  const size_t sep = addr.find("://");
  if (sep == std::string_view::npos) {
    return errors::Fail(errors::Newf(
        "invalid listening address {} (use fully formed addresses, including the tcp:// or unix:// prefix)", addr));
  }
  const std::string proto(addr.substr(0, sep));
  const std::string where(addr.substr(sep + 3));
  auto fail = [&](const std::string& why) {
    return errors::Fail(errors::Newf("failed to listen on {}: {}", where, why));
  };
  auto impl = std::make_shared<Listener::Impl>();
  impl->max_open = maxOpenConnections;
  boost::system::error_code ec;
  generic_endpoint ep;
  if (proto == "tcp" || proto == "tcp4" || proto == "tcp6") {
    const size_t colon = where.rfind(':');
    if (colon == std::string::npos) return fail("missing port in address");
    std::string host = where.substr(0, colon);
    const std::string port = where.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) host = "0.0.0.0";
    asio::ip::tcp::resolver resolver(impl->ioc);
    auto results = resolver.resolve(host, port, asio::ip::tcp::resolver::passive | asio::ip::tcp::resolver::numeric_service, ec);
    if (ec || results.empty()) return fail(ec ? ec.message() : "no such host");
    ep = generic_endpoint(results.begin()->endpoint());
  } else if (proto == "unix") {
    ep = generic_endpoint(asio::local::stream_protocol::endpoint(where));
  } else {
    return fail("unknown network " + proto);
  }
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec && proto != "unix") impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec.message());
  impl->addr = proto == "unix" ? where : EndpointString(impl->acceptor.local_endpoint());
  return std::make_shared<Listener>(impl);
}

// ---- sessions ---------------------------------------------------------------

namespace {

template <typename S>
Stream& Lowest(S& s) {
  return beast::get_lowest_layer(s);
}

template <typename S>
class Session : public Closable, public std::enable_shared_from_this<Session<S>> {
 public:
  Session(S stream, std::shared_ptr<ServerCore> core, std::shared_ptr<void> admission, std::string remote)
      : stream_(std::move(stream)),
        exec_(Lowest(stream_).get_executor()),
        deadline_(exec_, [this] { OnDeadline(); }),
        core_(std::move(core)),
        admission_(std::move(admission)),
        remote_(std::move(remote)) {}

  // On the connection's strand.
  void Start() {
    if constexpr (std::is_same_v<S, Stream>) {
      // Writes in place report a full send buffer rather than wait.
      boost::system::error_code ec;
      stream_.non_blocking(true, ec);
    }
    if constexpr (std::is_same_v<S, TLSStream>) {
      deadline_.ExpiresAfter(core_->config.ReadTimeout, this->shared_from_this());
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](boost::system::error_code ec) {
                                if (ec) return self->Close();
                                self->DoRead();
                              });
    } else {
      DoRead();
    }
  }

  void CloseNow() override {
    asio::post(exec_, [self = this->shared_from_this()] {
      if (self->hijacked_) return;
      boost::system::error_code ec;
      Lowest(self->stream_).close(ec);
    });
  }

  const asio::any_io_executor& executor() const { return exec_; }

  std::shared_ptr<HijackedConnection> Hijack() {
    if (hijacked_) return nullptr;
    hijacked_ = true;
    deadline_.Cancel();
    auto h = std::make_shared<HijackedConnection>();
    if constexpr (std::is_same_v<S, TLSStream>) {
      h->stream = std::make_unique<TLSStream>(std::move(stream_));
    } else {
      boost::system::error_code ec;
      stream_.non_blocking(false, ec);  // the new owner's own choice
      h->stream = std::make_unique<Stream>(std::move(stream_));
    }
    h->buffer = std::move(buffer_);
    h->req = std::move(req_);
    h->admission = std::move(admission_);
    h->core = core_;
    h->remote_addr = remote_;
    return h;
  }

 private:
  // Keeps the answer in memory and can hand the connection over.
  class Writer final : public BufferedResponseWriter {
   public:
    explicit Writer(std::shared_ptr<Session> s) : s_(std::move(s)) {}
    std::shared_ptr<HijackedConnection> Hijack() override { return s_->Hijack(); }

   private:
    std::shared_ptr<Session> s_;
  };

  void DoRead() {
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(std::max(core_->config.MaxHeaderBytes, 1)));
    parser_->body_limit(static_cast<uint64_t>(std::max<int64_t>(core_->config.MaxBodyBytes, 0)));
    // The same limit for an idle keep-alive connection, slow headers and a
    // slow body: an idle client cannot keep its place under the cap.
    deadline_.ExpiresAfter(core_->config.ReadTimeout, this->shared_from_this());
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](boost::system::error_code ec, size_t) {
                              self->OnHeader(ec);
                            });
  }

  void OnHeader(boost::system::error_code ec) {
    if (ec) return OnReadError(ec);
    auto& h = parser_->get();
    if (beast::iequals(h[http::field::expect], "100-continue")) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, h.version());
      http::async_write(stream_, *cont, [self = this->shared_from_this(), cont](boost::system::error_code ec, size_t) {
        if (ec) return self->Close();
        self->ReadBody();
      });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    // A small body usually arrives with its headers: parsed from the buffer
    // at once, it needs no asynchronous round of its own.
    while (!parser_->is_done() && buffer_.size() > 0) {
      boost::system::error_code ec;
      const size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == http::error::need_more) break;
      if (ec) return OnReadError(ec);
      if (used == 0) break;
    }
    if (parser_->is_done()) return Dispatch({});
    http::async_read(stream_, buffer_, *parser_, [self = this->shared_from_this()](boost::system::error_code ec, size_t) {
      if (ec) return self->OnReadError(ec);
      self->Dispatch({});
    });
  }

  void OnReadError(boost::system::error_code ec) {
    if (ec == http::error::body_limit) {
      // Answered by the handler chain; the rest of the body is not read, so
      // the connection closes after the answer.
      close_after_ = true;
      return Dispatch(errors::New("http: request body too large"));
    }
    if (ec == http::error::header_limit) {
      close_after_ = true;
      auto res = std::make_shared<http::response<http::string_body>>(http::status::request_header_fields_too_large, 11);
      res->set(http::field::content_type, "text/plain; charset=utf-8");
      res->set(http::field::connection, "close");
      res->body() = "431 Request Header Fields Too Large";
      res->prepare_payload();
      deadline_.ExpiresAfter(core_->config.WriteTimeout, this->shared_from_this());
      http::async_write(stream_, *res, [self = this->shared_from_this(), res](boost::system::error_code, size_t) {
        self->Close();
      });
      return;
    }
    Close();
  }

  // The handler runs here, on the connection's thread (see IOPool).
  void Dispatch(Error body_error) {
    // The write time-out runs from here, over the handler and the answer's
    // writing, so a handler that overruns it gets its connection closed.
    deadline_.ExpiresAfter(core_->config.WriteTimeout, this->shared_from_this());
    req_ = parser_->release();
    keep_alive_ = req_.keep_alive() && !close_after_;
    Request r;
    r.method = std::string(req_.method_string());
    r.SetTarget(std::string(req_.target()));
    for (const auto& f : req_) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    r.body_error = std::move(body_error);
    // An upgrade hands req_ over, but a GET's body is empty.
    if (!r.body_error) r.body = std::move(req_.body());
    r.remote_addr = remote_;
    auto [ctx, cancel] = framework::core::WithCancel(framework::core::Background());
    r.ctx = ctx;
    Writer w(this->shared_from_this());
    core_->pool->RunRoute([&] {
      try {
        core_->chain(w, r);
      } catch (...) {
        // The chain's own guard has failed: the I/O thread must not end.
        w.WriteHeader(500);
      }
    });
    cancel();
    if (hijacked_) return;
    WriteAnswer(w);
  }

  void WriteAnswer(BufferedResponseWriter& w) {
    // The handler overran the write time-out, whose timer could not run
    // meanwhile on this strand.
    if (deadline_.Passed()) return Close();
    res_ = http::response<http::string_body>(static_cast<http::status>(w.status()), req_.version());
    for (const auto& [k, v] : w.headers()) res_.insert(k, v);
    res_.body() = std::move(w.mutable_body());
    res_.keep_alive(keep_alive_);
    res_.prepare_payload();
    serializer_.emplace(res_);
    if constexpr (std::is_same_v<S, Stream>) {
      // An answer usually fits the socket's send buffer: written in place
      // (the socket does not block), the next read starts at once, before
      // the woken client wants this thread's processor. What did not fit
      // goes the asynchronous way.
      boost::system::error_code ec;
      http::write(stream_, *serializer_, ec);
      if (!ec) return AfterWrite({});
      if (ec != asio::error::would_block && ec != asio::error::try_again) return Close();
    }
    http::async_write(stream_, *serializer_, [self = this->shared_from_this()](boost::system::error_code ec, size_t) {
      self->AfterWrite(ec);
    });
  }

  void AfterWrite(boost::system::error_code ec) {
    serializer_.reset();
    res_ = {};
    if (ec || !keep_alive_) return Close();
    DoRead();
  }

  // Past a time limit: the pending read or write ends with an error.
  void OnDeadline() {
    if (hijacked_) return;
    boost::system::error_code ec;
    Lowest(stream_).close(ec);
  }

  void Close() {
    if (hijacked_) return;
    if constexpr (std::is_same_v<S, TLSStream>) {
      // The peer gets a second to answer the close notification.
      deadline_.ExpiresAfter(std::chrono::seconds(1), this->shared_from_this());
      stream_.async_shutdown([self = this->shared_from_this()](boost::system::error_code) {
        self->deadline_.Cancel();
        boost::system::error_code ec;
        Lowest(self->stream_).close(ec);
      });
    } else {
      boost::system::error_code ec;
      Lowest(stream_).shutdown(asio::socket_base::shutdown_send, ec);
      if (close_after_ && !ec) {
        // The client may still be sending the request we stopped reading:
        // closing with its bytes unread would reset the connection before
        // it reads the answer. What it sends within a second is dropped.
        deadline_.ExpiresAfter(std::chrono::seconds(1), this->shared_from_this());
        return DrainThenClose();
      }
      deadline_.Cancel();
      Lowest(stream_).close(ec);
    }
  }

  void DrainThenClose() {
    buffer_.consume(buffer_.size());
    Lowest(stream_).async_read_some(buffer_.prepare(1 << 16),
                                    [self = this->shared_from_this()](boost::system::error_code ec, size_t) {
                                      if (!ec) return self->DrainThenClose();
                                      self->deadline_.Cancel();
                                      boost::system::error_code ignored;
                                      Lowest(self->stream_).close(ignored);
                                    });
  }

  S stream_;
  asio::any_io_executor exec_;  // the connection's strand; kept apart, as a hand-over moves the stream
  Deadline deadline_;           // the read and write time-outs
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::request<http::string_body> req_;
  // The answer being written.
  http::response<http::string_body> res_;
  std::optional<http::response_serializer<http::string_body>> serializer_;
  std::shared_ptr<ServerCore> core_;
  std::shared_ptr<void> admission_;
  std::string remote_;
  bool keep_alive_ = true;
  bool close_after_ = false;
  std::atomic<bool> hijacked_{false};
};

Error ServeOn(const ListenerRef& listener, Handler handler, const LoggerRef& logger, const Config& config,
              asio::ssl::context* tls) {
  const auto& impl = listener->impl();
  {
    std::lock_guard lock(impl->mu);
    if (impl->closed) return ErrListenerClosed;
    if (impl->serving) return errors::New("listener is already served");
    impl->serving = true;
  }
  auto core = std::make_shared<ServerCore>();
  core->config = config;
  core->chain = PreChecksHandler(RecoverAndLogHandler(
                                     // defaultHandler: forwards to the caller's handler
                                     [handler = std::move(handler)](ResponseWriter& w, Request& r) { handler(w, r); },
                                     logger),
                                 config);
  // Destroyed before `core`: what its io_contexts still hold goes first.
  IOPool pool(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxIOThreads), kSpareThreads);
  core->pool = &pool;
  impl->pool = &pool;
  impl->self_ref = impl;
  impl->on_conn = [core, tls](asio::generic::stream_protocol::socket socket, std::shared_ptr<void> admission) {
    boost::system::error_code ec;
    const auto remote_ep = socket.remote_endpoint(ec);
    std::string remote = ec ? std::string() : EndpointString(remote_ep);
    if (tls != nullptr) {
      auto s = std::make_shared<Session<TLSStream>>(TLSStream(Stream(std::move(socket)), *tls), core,
                                                    std::move(admission), std::move(remote));
      core->tracker.Add(s);
      asio::dispatch(s->executor(), [s] { s->Start(); });
    } else {
      auto s = std::make_shared<Session<Stream>>(Stream(std::move(socket)), core, std::move(admission),
                                                 std::move(remote));
      core->tracker.Add(s);
      asio::dispatch(s->executor(), [s] { s->Start(); });
    }
  };
  asio::post(impl->strand, [impl] { impl->DoAccept(); });
  // Accepting has a thread of its own.
  auto guard = asio::make_work_guard(impl->ioc);
  bool accepting = true;
  std::thread acceptor([impl, &accepting] {
    impl->ioc.run();
    std::lock_guard lock(impl->mu);
    accepting = false;
    impl->cv.notify_all();
  });
  Error err;
  {
    std::unique_lock lock(impl->mu);
    impl->cv.wait(lock, [&] { return impl->accept_done; });
    err = impl->accept_err;
  }
  // Serving ends with its connections: they finish their routes and their
  // cancelled operations; whatever is still pending after a grace period is
  // dropped.
  core->tracker.CloseAll();
  pool.Finish(std::chrono::seconds(5));
  guard.reset();
  {
    std::unique_lock lock(impl->mu);
    if (!impl->cv.wait_for(lock, std::chrono::seconds(5), [&] { return !accepting; })) impl->ioc.stop();
  }
  acceptor.join();
  impl->pool = nullptr;
  impl->on_conn = nullptr;
  impl->self_ref.reset();
  return err;
}

}  // namespace

Error Serve(const ListenerRef& listener, Handler handler, LoggerRef logger, const Config& config) {
  if (!logger) logger = engine::libs::log::NewNopLogger();
  const std::string addr = listener->Addr();
  logger->Info("serve", {"msg", fmt::format("Starting RPC HTTP server on {}", addr)});
  Error err = ServeOn(listener, std::move(handler), logger, config, nullptr);
  logger->Info("RPC HTTP server stopped", {"err", err});
  return err;
}

Error ServeTLS(const ListenerRef& listener, Handler handler, const std::string& certFile, const std::string& keyFile,
               const Config& config, LoggerRef logger) {
  if (!logger) logger = engine::libs::log::NewNopLogger();
  logger->Info("serve tls", {"msg", fmt::format("Starting RPC HTTPS server on {} (cert: {:?}, key: {:?})",
                                                listener->Addr(), certFile, keyFile)});
  asio::ssl::context tls(asio::ssl::context::tls_server);
  boost::system::error_code ec;
  tls.use_certificate_chain_file(certFile, ec);
  if (!ec) tls.use_private_key_file(keyFile, asio::ssl::context::pem, ec);
  Error err;
  if (ec) {
    err = errors::Newf("open {}: {}", certFile, ec.message());
    (void)listener->Close();
  } else {
    err = ServeOn(listener, std::move(handler), logger, config, &tls);
  }
  // A close that was asked for is a stop, not a failure.
  if (errors::Is(err, ErrListenerClosed)) {
    logger->Info("RPC HTTPS server stopped", {"err", err});
  } else {
    logger->Error("RPC HTTPS server stopped", {"err", err});
  }
  return err;
}

}  // namespace engine::rpc::jsonrpc::server
