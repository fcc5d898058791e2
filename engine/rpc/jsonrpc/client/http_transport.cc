/*
 * Sends JSON-RPC POSTs over HTTP/1.1, and opens CONNECT tunnels for callers that want the bare
 * socket. A call first turns its URL into a target and, for TCP, looks for a proxy in the
 * environment. It then takes an idle connection with the same key or builds one in fixed order:
 * dial, CONNECT for TLS through a proxy, TLS handshake. Each step starts an asynchronous operation
 * and waits in RunUntil, which drives the connection's io_context on the calling thread and
 * watches the context and the deadline. Threads share the client's idle pool and body limit, both
 * under one mutex, while a connection in use belongs to a single call.
 */
#include "engine/rpc/jsonrpc/client/http_transport.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/optional.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <mutex>

#include <fmt/format.h>

#include "framework/core/base64.h"

namespace engine::rpc::jsonrpc::client {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;
namespace fe = framework::errors;
using tcp = asio::ip::tcp;
using unix_socket = asio::local::stream_protocol::socket;
using Clock = std::chrono::steady_clock;

namespace {

// Idle keep-alive connections kept per client; callers beyond it dial anew.
constexpr size_t kMaxIdleConns = 64;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A variable set to the empty string counts as unset, so an empty lower-case one falls through to
// the upper-case one. The result points into the process environment and is not owned by the
// caller.
const char* EnvEither(const char* lower, const char* upper) {
  const char* v = std::getenv(lower);
  if (v == nullptr || *v == '\0') v = std::getenv(upper);
  return (v == nullptr || *v == '\0') ? nullptr : v;
}

// The host of "host:port" or "[v6]:port", without the port and brackets.
std::string HostOnly(std::string_view hostport) {
  if (hostport.starts_with('[')) {
    const size_t close = hostport.find(']');
    // For "[::1]:80" the bracket closes at index 4, so three characters from index 1 give "::1".
    // Without a closing bracket the rest of the text is taken.
    return std::string(hostport.substr(1, close == std::string_view::npos ? close : close - 1));
  }
  const size_t colon = hostport.rfind(':');
  return std::string(colon == std::string_view::npos ? hostport : hostport.substr(0, colon));
}

// Compares without regard to case and expects `host` without its port. An entry ".example.com" or
// "example.com" matches both "example.com" and "api.example.com".
bool NoProxyMatches(std::string_view list, const std::string& host) {
  const std::string h = Lower(host);
  size_t pos = 0;
  // The last entry sets pos to size + 1, which ends the loop: for "a,b" pos runs 0, 2, 4.
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view entry = list.substr(pos, comma - pos);
    pos = comma + 1;
    while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.front()))) entry.remove_prefix(1);
    while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.back()))) entry.remove_suffix(1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.starts_with('.')) entry.remove_prefix(1);
    const std::string e = Lower(entry);
    if (h == e) return true;
    // The character before the suffix must be a dot, so "example.com" does not match
    // "badexample.com". The size test comes first because the index would wrap around for a host
    // no longer than the entry.
    if (h.size() > e.size() && h.ends_with(e) && h[h.size() - e.size() - 1] == '.') return true;
  }
  return false;
}

struct Target {
  bool tls = false;
  std::string host;  // with port when given: the Host header
  std::string server_name;
  std::string connect_authority;  // host:port for CONNECT
  std::string path;               // origin form
};

// Accepts http, https, ws and wss and fails on any other scheme, including none, before anything
// is dialled.
Result<Target> TargetOf(const std::string& url) {
  auto u = ParseURL(url);
  if (!u) return fe::Fail(u.error());
  Target t;
  if (u->Scheme == "https" || u->Scheme == "wss") {
    t.tls = true;
  } else if (u->Scheme != "http" && u->Scheme != "ws") {
    return fe::Fail(fe::Newf("unsupported protocol scheme \"{}\"", u->Scheme));
  }
  t.host = u->Host;
  t.server_name = HostOnly(u->Host);
  // A bare "[::1]" contains colons but no port, hence the test for the closing bracket. With https
  // it becomes "[::1]:443", while "[::1]:80" stays as it is.
  const bool hasPort = u->Host.rfind(':') != std::string::npos && !u->Host.ends_with(']');
  t.connect_authority = hasPort ? u->Host : u->Host + (t.tls ? ":443" : ":80");
  t.path = u->RawPath.empty() ? "/" : u->RawPath;
  if (!u->RawQuery.empty()) t.path += "?" + u->RawQuery;
  return t;
}

// One connection with its own io_context, so that a call runs its steps
// on the calling thread and can give up at its context's end.
struct Conn {
  // Declared first so that it is destroyed last: the sockets below refer to it.
  asio::io_context ioc;
  // At most one of the three streams is set at a time: ConnectTo fills `plain` or `local`, and
  // StartTLS moves `plain` into `tls`.
  std::optional<tcp::socket> plain;
  std::optional<unix_socket> local;
  std::optional<ssl::stream<tcp::socket>> tls;
  // Stays with the connection between requests, since a read may take in more bytes than the
  // message it parses.
  beast::flat_buffer buf;
  // Pool key: a request may reuse this connection only when its own key is equal.
  std::string key;

  // Calls `f` with whichever stream is set. The stream types differ, so `f` must be generic; with
  // no stream set nothing is called.
  template <typename F>
  void With(F&& f) {
    if (tls) {
      f(*tls);
    } else if (plain) {
      f(*plain);
    } else if (local) {
      f(*local);
    }
  }
  // Under TLS this closes the TCP socket directly, without a TLS shutdown exchange, so it does not
  // wait for the peer. Errors are dropped.
  void Close() {
    beast::error_code ec;
    if (tls) tls->next_layer().close(ec);
    if (plain) plain->close(ec);
    if (local) local->close(ec);
  }
};

// Runs the connection's handlers until `done`; the context's end or the
// deadline closes the connection and gives its error.
Error RunUntil(Conn& c, const bool& done, const RequestContextRef& ctx, std::optional<Clock::time_point> deadline) {
  while (!done) {
    Error why;
    // The context is asked first, so its error wins when the deadline has passed as well.
    if (ctx) why = ctx->Err();
    if (!why && deadline && Clock::now() >= *deadline) {
      why = fe::New("context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
    }
    if (why) {
      // Closing makes pending socket operations complete with an error, and run() delivers their
      // handlers before this returns. The handlers write to locals of the caller by reference, so
      // leaving them queued would let them touch a dead stack frame. The restart is needed because
      // run() returns at once on a stopped context.
      c.Close();
      c.ioc.restart();
      c.ioc.run();
      return why;
    }
    // Bounds how long the end of the context can go unnoticed while the network is silent.
    auto slice = std::chrono::milliseconds(10);
    if (deadline) {
      // The cast rounds down, so 0.4 ms left would become a zero wait and the loop would spin; the
      // added millisecond carries the last wait past the deadline.
      slice = std::min(slice, std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()) +
                                  std::chrono::milliseconds(1));
    }
    c.ioc.run_one_for(slice);
    // An io_context that runs out of work stops and would run no handler again until restarted.
    if (c.ioc.stopped()) c.ioc.restart();
  }
  return {};
}

// Leaves the connected socket in `c.local` for "unix" and in `c.plain` for "tcp". The handlers
// capture `ec` and `done` by reference, which holds because RunUntil returns only once `done` is
// set or the context has been drained.
Error ConnectTo(Conn& c, const std::string& network, const std::string& address, const RequestContextRef& ctx,
              std::optional<Clock::time_point> deadline) {
  bool done = false;
  beast::error_code ec;
  if (network == "unix") {
    c.local.emplace(c.ioc);
    c.local->async_connect(asio::local::stream_protocol::endpoint(address), [&](beast::error_code e) {
      ec = e;
      done = true;
    });
  } else if (network == "tcp") {
    const size_t colon = address.rfind(':');
    std::string host = HostOnly(address);
    std::string port = colon == std::string::npos ? "" : address.substr(colon + 1);
    tcp::resolver resolver(c.ioc);
    c.plain.emplace(c.ioc);
    resolver.async_resolve(host, port, [&](beast::error_code e, const tcp::resolver::results_type& results) {
      if (e) {
        ec = e;
        done = true;
        return;
      }
      // Tries the resolved endpoints in turn until one accepts, so `e2` is set only when none did.
      asio::async_connect(*c.plain, results, [&](beast::error_code e2, const tcp::endpoint&) {
        ec = e2;
        done = true;
      });
    });
    // The wait is inside this branch because the resolver is local to it, and destroying the
    // resolver would cancel a pending lookup.
    if (Error err = RunUntil(c, done, ctx, deadline)) return err;
    // Sends small requests at once instead of holding them back to be merged. Failing to set the
    // option fails the dial.
    if (!ec) c.plain->set_option(tcp::no_delay(true), ec);
    if (ec) return fe::Newf("dial tcp {}: {}", address, ec.message());
    return {};
  } else {
    return fe::Newf("dial {} {}: unknown network {}", network, address, network);
  }
  if (Error err = RunUntil(c, done, ctx, deadline)) return err;
  if (ec) return fe::Newf("dial {} {}: {}", network, address, ec.message());
  return {};
}

// Needs `c.plain` connected to the proxy, and must run before StartTLS, since the proxy reads the
// CONNECT in clear text.
Error Tunnel(Conn& c, const Target& t, const std::string& proxy_auth, const RequestContextRef& ctx,
             std::optional<Clock::time_point> deadline) {
  http::request<http::empty_body> req(http::verb::connect, t.connect_authority, 11);
  req.set(http::field::host, t.connect_authority);
  if (!proxy_auth.empty()) req.set(http::field::proxy_authorization, proxy_auth);
  bool done = false;
  beast::error_code ec;
  http::response_parser<http::empty_body> parser;
  parser.skip(true);  // a CONNECT answer has no body
  http::async_write(*c.plain, req, [&](beast::error_code e, size_t) {
    if (e) {
      ec = e;
      done = true;
      return;
    }
    http::async_read_header(*c.plain, c.buf, parser, [&](beast::error_code e2, size_t) {
      ec = e2;
      done = true;
    });
  });
  if (Error err = RunUntil(c, done, ctx, deadline)) return err;
  if (ec) return fe::Newf("proxyconnect tcp: {}", ec.message());
  // Only 200 opens the tunnel; a 407, say, becomes an error with its code and reason.
  if (parser.get().result_int() != 200) {
    return fe::Newf("proxy refused CONNECT: {} {}", parser.get().result_int(), std::string(parser.get().reason()));
  }
  // Bytes read past the proxy's header are dropped, so the later answer is parsed from an empty
  // buffer.
  c.buf.consume(c.buf.size());
  return {};
}

}  // namespace

struct HTTPClient::Impl {
  // Not changed after construction. Its MaxResponseBytes is only the starting value; `limit` is
  // the one in force.
  HTTPClientOptions opts;
  mutable std::mutex mu;
  std::deque<std::unique_ptr<Conn>> idle;  // guarded by mu
  std::optional<size_t> limit;             // guarded by mu
  ssl::context tls_ctx{ssl::context::tls_client};

  // `limit` reads `opts` and not the moved-from `o`, which works because `opts` is declared, and
  // so initialised, earlier.
  explicit Impl(HTTPClientOptions o) : opts(std::move(o)), limit(opts.MaxResponseBytes) {
    // Certificates must chain to the system's default authorities; StartTLS adds the host name
    // check for each connection.
    tls_ctx.set_default_verify_paths();
    tls_ctx.set_verify_mode(ssl::verify_peer);
  }

  // Takes the matching connection that has been idle longest. Removing it under the lock makes the
  // caller its sole owner, so two calls cannot share one.
  std::unique_ptr<Conn> TakeIdle(const std::string& key) {
    std::lock_guard l(mu);
    for (auto it = idle.begin(); it != idle.end(); ++it) {
      if ((*it)->key == key) {
        auto c = std::move(*it);
        idle.erase(it);
        return c;
      }
    }
    return nullptr;
  }
  void PutIdle(std::unique_ptr<Conn> c) {
    std::lock_guard l(mu);
    // A full pool drops its oldest entry, whose destruction closes the socket.
    if (idle.size() >= kMaxIdleConns) idle.pop_front();
    idle.push_back(std::move(c));
  }

  Error StartTLS(Conn& c, const Target& t, const RequestContextRef& ctx, std::optional<Clock::time_point> deadline) {
    // The socket moves into the TLS stream and `plain` is cleared, so With and Close see one
    // stream only.
    tcp::socket raw = std::move(*c.plain);
    c.plain.reset();
    c.tls.emplace(std::move(raw), tls_ctx);
    // The name must be set before the handshake, as it travels in the first message and lets a
    // server with several hosts pick its certificate.
    if (!SSL_set_tlsext_host_name(c.tls->native_handle(), t.server_name.c_str())) {
      return fe::New("tls: cannot set the server name");
    }
    // Chain verification alone would accept a valid certificate issued for some other host.
    c.tls->set_verify_callback(ssl::host_name_verification(t.server_name));
    bool done = false;
    beast::error_code ec;
    c.tls->async_handshake(ssl::stream_base::client, [&](beast::error_code e) {
      ec = e;
      done = true;
    });
    if (Error err = RunUntil(c, done, ctx, deadline)) return err;
    if (ec) return fe::Newf("tls handshake: {}", ec.message());
    return {};
  }
};

HTTPClient::HTTPClient(HTTPClientOptions opts) : impl_(std::make_unique<Impl>(std::move(opts))) {}
// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
HTTPClient::~HTTPClient() = default;

// Post copies the limit once at its start, so a change affects later calls and not those under
// way.
void HTTPClient::SetMaxResponseBytes(std::optional<size_t> limit) {
  std::lock_guard l(impl_->mu);
  impl_->limit = limit;
}

std::optional<size_t> HTTPClient::MaxResponseBytes() const {
  std::lock_guard l(impl_->mu);
  return impl_->limit;
}

std::string HTTPClient::String() const {
  return fmt::format("HTTPClient{{{} {}}}", impl_->opts.Dial.network, impl_->opts.Dial.address);
}

std::string BasicAuth(std::string_view user, std::string_view password) {
  std::string plain(user);
  plain += ':';
  plain += password;
  return "Basic " + framework::core::Base64Encode(plain);
}

std::optional<std::string> ProxyForURL(const std::string& url) {
  auto u = ParseURL(url);
  if (!u) return std::nullopt;
  const bool tls = u->Scheme == "https" || u->Scheme == "wss";
  const char* proxy = tls ? EnvEither("https_proxy", "HTTPS_PROXY") : EnvEither("http_proxy", "HTTP_PROXY");
  if (proxy == nullptr) return std::nullopt;
  if (const char* no = EnvEither("no_proxy", "NO_PROXY"); no != nullptr && NoProxyMatches(no, HostOnly(u->Host))) {
    return std::nullopt;
  }
  return std::string(proxy);
}

Result<std::optional<ProxyRoute>> ProxyRouteFor(const std::string& url) {
  auto proxy = ProxyForURL(url);
  if (!proxy) return std::optional<ProxyRoute>();
  std::string text = *proxy;
  // Without a scheme, "proxy:80" would be parsed as scheme "proxy" and fail the check below.
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto pu = ParseURL(text);
  // The text is not quoted in the error, as it may carry a password.
  if (!pu || pu->Scheme != "http") return fe::Fail(fe::New("invalid proxy address in the environment"));
  ProxyRoute route;
  const bool hasPort = pu->Host.rfind(':') != std::string::npos && !pu->Host.ends_with(']');
  route.address = hasPort ? pu->Host : pu->Host + ":1080";
  if (pu->HasUserInfo) route.authorization = BasicAuth(pu->Username, pu->Password);
  return std::optional<ProxyRoute>(std::move(route));
}

// Sets no deadline: only the end of `ctx` cuts the dial or the CONNECT short. No TLS is started,
// even for an https or wss URL.
Result<TunnelledSocket> DialThroughProxy(const RequestContextRef& ctx, const ProxyRoute& route,
                                         const std::string& url) {
  auto target = TargetOf(url);
  if (!target) return fe::Fail(target.error());
  Conn c;
  Error err = ConnectTo(c, "tcp", route.address, ctx, std::nullopt);
  if (!err) err = Tunnel(c, *target, route.authorization, ctx, std::nullopt);
  if (err) return fe::Fail(err);
  beast::error_code ec;
  // Read before the release below, after which the socket object has no descriptor to ask.
  const auto local = c.plain->local_endpoint(ec);
  if (ec) return fe::Fail(fe::Newf("proxyconnect tcp: {}", ec.message()));
  TunnelledSocket out;
  out.family = local.protocol().family();
  // Gives up ownership, so the destructor of `c` does not close the descriptor handed to the
  // caller. On the error paths before this, it does.
  out.fd = c.plain->release(ec);
  if (ec) return fe::Fail(fe::Newf("proxyconnect tcp: {}", ec.message()));
  return out;
}

Result<HTTPResponse> HTTPClient::Post(const RequestContextRef& ctx, const std::string& url, const Headers& headers,
                                      const std::string& body) {
  auto target = TargetOf(url);
  if (!target) return fe::Fail(target.error());
  const Target& t = *target;
  std::optional<Clock::time_point> deadline;
  // Fixed once, so dialling, the handshake and a retry all draw on the same allowance.
  if (impl_->opts.Timeout.count() > 0) deadline = Clock::now() + impl_->opts.Timeout;
  const std::optional<size_t> limit = MaxResponseBytes();

  // The proxy, when one applies: its dial address and credentials.
  std::string network = impl_->opts.Dial.network;
  std::string address = impl_->opts.Dial.address;
  bool via_proxy = false;
  std::string proxy_auth;
  if (impl_->opts.ProxyFromEnvironment && network == "tcp") {
    auto route = ProxyRouteFor(url);
    if (!route) return fe::Fail(route.error());
    if (*route) {
      via_proxy = true;
      address = (*route)->address;
      proxy_auth = (*route)->authorization;
    }
  }
  // Includes the target as well as the dial address, so a tunnel to one host is not reused for
  // another: "true|proxy:80|true|node:443".
  const std::string key = fmt::format("{}|{}|{}|{}", via_proxy, address, t.tls, t.connect_authority);

  http::request<http::string_body> req(http::verb::post, via_proxy && !t.tls ? "http://" + t.host + t.path : t.path, 11);
  req.set(http::field::host, t.host);
  // set() replaces a field of the same name, so of repeated headers the last one stays, and a
  // caller's Host overrides the one above.
  for (const auto& [k, v] : headers) req.set(k, v);
  // For TLS targets the credentials go in the CONNECT instead, so the target does not receive them
  // from here.
  if (via_proxy && !t.tls && !proxy_auth.empty()) req.set(http::field::proxy_authorization, proxy_auth);
  req.keep_alive(true);
  req.body() = body;
  // Computes Content-Length from the body, so it must follow the assignment.
  req.prepare_payload();

  // Runs at most twice: only a pooled connection can lead to a retry, and the second attempt
  // always dials.
  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<Conn> c = attempt == 0 ? impl_->TakeIdle(key) : nullptr;
    const bool reused = c != nullptr;
    if (!c) {
      c = std::make_unique<Conn>();
      c->key = key;
      Error err = ConnectTo(*c, network, address, ctx, deadline);
      if (!err && t.tls && via_proxy) err = Tunnel(*c, t, proxy_auth, ctx, deadline);
      if (!err && t.tls) err = impl_->StartTLS(*c, t, ctx, deadline);
      if (err) return fe::Fail(fe::WithCause(fmt::format("Post \"{}\": {}", url, err.Message()), err));
    }
    http::response_parser<http::string_body> parser;
    if (limit) {
      parser.body_limit(static_cast<uint64_t>(*limit));
    } else {
      // Without this call Beast's own default body limit would apply.
      parser.body_limit(boost::none);
    }
    bool done = false;
    bool wrote = false;
    beast::error_code ec;
    // The read starts from the write's completion handler. Both refer to `req`, `parser` and `*c`,
    // which live until RunUntil has returned.
    c->With([&](auto& stream) {
      http::async_write(stream, req, [&](beast::error_code e, size_t) {
        if (e) {
          ec = e;
          done = true;
          return;
        }
        wrote = true;
        http::async_read(stream, c->buf, parser, [&](beast::error_code e2, size_t) {
          ec = e2;
          done = true;
        });
      });
    });
    if (Error err = RunUntil(*c, done, ctx, deadline)) {
      return fe::Fail(fe::WithCause(fmt::format("Post \"{}\": {}", url, err.Message()), err));
    }
    if (ec == http::error::body_limit) {
      // Here and on the other failures `c` is destroyed rather than pooled, since unread bytes of
      // this answer could be taken for the next one.
      return fe::Fail(fe::Newf("response body exceeds {} bytes", limit.value_or(0)));
    }
    if (ec) {
      // A kept-alive connection the server closed meanwhile: once more on
      // a new one, as long as no answer had begun.
      const bool stale = ec == http::error::end_of_stream || ec == asio::error::eof ||
                         ec == asio::error::connection_reset || ec == asio::error::broken_pipe || !wrote;
      if (reused && stale && !parser.got_some()) continue;
      return fe::Fail(fe::Newf("Post \"{}\": {}", url, ec.message()));
    }
    auto res = parser.release();
    HTTPResponse out;
    out.StatusCode = res.result_int();
    out.Status = fmt::format("{} {}", res.result_int(), std::string(res.reason()));
    // Beast holds the version as a number: 11 gives 11 / 10 = 1 and 11 % 10 = 1, "HTTP/1.1".
    out.Proto = fmt::format("HTTP/{}.{}", res.version() / 10, res.version() % 10);
    out.Body = std::move(res.body());
    // Pooled only when the answer allows it and has been read in full; otherwise the connection
    // closes as `c` goes out of scope.
    if (res.keep_alive()) impl_->PutIdle(std::move(c));
    return out;
  }
}

}  // namespace engine::rpc::jsonrpc::client
