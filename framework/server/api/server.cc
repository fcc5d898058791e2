/*
 * Answers HTTP requests from an ordered list of route functions, each of which either writes the
 * answer and returns true or returns false so that the next one is tried. Start opens the
 * listener, appends the gRPC-web route when it is enabled and then the catch-all into the gateway,
 * and serves on a second thread while its own thread polls for cancellation. The gateway route
 * turns an HTTP request into a gateway request, with its headers filtered into metadata, and
 * writes the response back. Requests are counted on their way into the router, which lets Start
 * wait for them after closing the listener.
 */
#include "framework/server/api/server.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <future>
#include <thread>

#include "engine/rpc/jsonrpc/server/http_server.h"
#include "framework/core/json.h"
#include "framework/server/api/grpcweb.h"
#include "framework/server/grpc/server.h"
#include "framework/telemetry/metrics.h"

namespace framework::server::api {
namespace {

// ASCII only and independent of the locale; other bytes pass through unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  // Equal sizes are what keep b[i] in range in the loop below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// The request headers the gateway passes on as "grpcgateway-" ones.
constexpr std::array<std::string_view, 24> kPermanentHeaders = {
    "Accept",        "Accept-Charset",      "Accept-Language",   "Accept-Ranges",         "Authorization",
    "Cache-Control", "Content-Type",        "Cookie",            "Date",                  "Expect",
    "From",          "Host",                "If-Match",          "If-Modified-Since",     "If-None-Match",
    "If-Schedule-Tag-Match", "If-Unmodified-Since", "Max-Forwards", "Origin",             "Pragma",
    "Referer",       "User-Agent",          "Via",               "Warning"};

std::string_view Trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r\n\v\f");
  // Blank input has to leave here: with b at npos, the substr below would throw.
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}

// Gives the parts trimmed and in canonical case, dropping empty ones, so " accept , origin"
// becomes "Accept" and "Origin" and an empty string gives an empty list.
std::vector<std::string> SplitComma(std::string_view s) {
  std::vector<std::string> out;
  while (true) {
    const size_t c = s.find(',');
    // For the last part c is npos, and substr then takes all that remains.
    std::string_view part = Trim(s.substr(0, c));
    if (!part.empty()) out.push_back(CanonicalHeaderKey(part));
    if (c == std::string_view::npos) break;
    s.remove_prefix(c + 1);
  }
  return out;
}

// A duration of 0 seconds means none; the engine's serving counts every
// limit it is given, so "none" is a limit that never comes.
std::chrono::nanoseconds Seconds(uint64_t s) {
  // Ten years, 315360000 s, is about 3.2e17 ns and fits the 64-bit nanosecond count. Larger
  // settings are cut to it as well, since converting an arbitrary uint64_t of seconds could
  // overflow.
  constexpr uint64_t kNone = 10ull * 365 * 24 * 3600;
  return std::chrono::seconds(static_cast<int64_t>(s == 0 || s > kNone ? kNone : s));
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The next letter is raised after a dash and lowered otherwise, so "x-HALVORO-block-height"
    // becomes "X-Halvoro-Block-Height".
    upper = c == '-';
  }
  return out;
}

std::optional<std::string> CustomGRPCHeaderMatcher(std::string_view name) {
  // Returns the constant rather than the caller's spelling, so the key comes out the same for any
  // letter case.
  if (EqualFold(name, kBlockHeightHeader)) return std::string(kBlockHeightHeader);
  const std::string canonical = CanonicalHeaderKey(name);
  for (std::string_view p : kPermanentHeaders) {
    // The comparison is exact, so an entry of kPermanentHeaders has to be spelled as
    // CanonicalHeaderKey spells it or it would never match.
    if (canonical == p) return "grpcgateway-" + ToLower(canonical);
  }
  constexpr std::string_view kPrefix = "Grpc-Metadata-";
  // Strictly longer: a bare "Grpc-Metadata-" would leave an empty key and gives none instead.
  // "Grpc-Metadata-Trace-Id" gives "trace-id".
  if (canonical.size() > kPrefix.size() && canonical.compare(0, kPrefix.size(), kPrefix) == 0) {
    return ToLower(std::string_view(canonical).substr(kPrefix.size()));
  }
  return std::nullopt;
}

void WriteErrorResponse(http::ResponseWriter& w, int status, std::string_view message) {
  // Headers are set before WriteHeader, and the body follows it; the other answers here keep the
  // same order.
  w.SetHeader("Content-Type", "application/json");
  w.WriteHeader(status);
  // The legacy JSON of the error record: Go's string escaping, with <, >
  // and & as \u escapes.
  std::string body = "{\"error\":";
  core::AppendJSONString(body, message, true);
  (void)w.Write(body + "}");
}

http::Handler UnsafeCORS(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    const bool options = r.method == "OPTIONS";
    if (!r.HasHeader("Origin")) {
      // Without an Origin this is no CORS request, yet OPTIONS still ends here with 200 and does
      // not reach `next`.
      if (options) {
        w.WriteHeader(200);
        return;
      }
      next(w, r);
      return;
    }
    if (!options) {
      // Set before `next` runs, because `next` writes the status and the headers have to be in
      // place by then.
      w.SetHeader("Access-Control-Allow-Origin", "*");
      next(w, r);
      return;
    }
    if (!r.HasHeader("Access-Control-Request-Method")) {
      w.WriteHeader(400);
      return;
    }
    const std::string_view method = r.Header("Access-Control-Request-Method");
    // The comparison is case-sensitive: "get" is answered 405 like PUT.
    if (method != "GET" && method != "HEAD" && method != "POST") {
      w.WriteHeader(405);
      return;
    }
    std::string allowed;
    for (const std::string& h : SplitComma(r.Header("Access-Control-Request-Headers"))) {
      // These are accepted without being echoed; a preflight naming only them succeeds with no
      // Access-Control-Allow-Headers.
      if (h == "Accept" || h == "Accept-Language" || h == "Content-Language" || h == "Origin") continue;
      // One header outside the accepted names refuses the whole preflight, so past this point h
      // can only be "Content-Type".
      if (h != "Content-Type") {
        w.WriteHeader(403);
        return;
      }
      if (!allowed.empty()) allowed += ",";
      allowed += h;
    }
    if (!allowed.empty()) w.SetHeader("Access-Control-Allow-Headers", allowed);
    // Reached only after every check has passed, so a refused preflight carries no allowed origin.
    w.SetHeader("Access-Control-Allow-Origin", "*");
    w.WriteHeader(200);
  };
}

// Two locks are in play: the server's mtx_ guards `listener`, while `mu` guards `inflight` and
// pairs with `cv`. Requests therefore do not contend with Addr or Close for the count.
struct Server::Impl {
  http::ListenerRef listener;
  // Requests inside the router, so that stopping can wait for them.
  std::mutex mu;
  std::condition_variable cv;
  int inflight = 0;
};

Server::Server(client::Context clientCtx, std::shared_ptr<core::Logger> logger, std::shared_ptr<grpc::Server> grpcSrv,
               std::shared_ptr<const baseapp::GRPCQueryRouter> router, engine::libs::log::LoggerRef serveLogger)
    : clientCtx_(std::move(clientCtx)),
      grpcSrv_(std::move(grpcSrv)),
      logger_(std::move(logger)),
      serveLogger_(serveLogger ? std::move(serveLogger) : engine::libs::log::NewNopLogger()),
      impl_(std::make_unique<Impl>()) {
  // Has to come before the next line, which moves `router` away. That line also reads the member
  // clientCtx_, as the parameter was already moved from in the initializer list.
  router_ = router;
  gateway_ = std::make_shared<const Gateway>(std::move(router), std::make_shared<const client::Context>(clientCtx_));
}

// Leaves grpcSrv_ null, so Start adds no gRPC-web route whatever the configuration says.
Server::Server(std::shared_ptr<const Gateway> gateway, std::shared_ptr<core::Logger> logger,
               engine::libs::log::LoggerRef serveLogger)
    : gateway_(std::move(gateway)),
      logger_(std::move(logger)),
      serveLogger_(serveLogger ? std::move(serveLogger) : engine::libs::log::NewNopLogger()),
      impl_(std::make_unique<Impl>()) {}

Server::~Server() { (void)Close(); }

void Server::HandlePrefix(std::string prefix, http::Handler h) {
  routes_.push_back([prefix = std::move(prefix), h = std::move(h)](http::ResponseWriter& w, http::Request& r) {
    // A plain comparison of leading characters, not of path segments: "/app" also takes "/apple".
    // A path shorter than the prefix does not match.
    if (r.Path().compare(0, prefix.size(), prefix) != 0) return false;
    h(w, r);
    return true;
  });
}

void Server::HandlePages(PageHandler pages) {
  routes_.push_back([pages = std::move(pages)](http::ResponseWriter& w, http::Request& r) {
    if (r.method != "GET") return false;
    auto page = pages(r.Path());
    // Nothing has been written to `w` yet, which is what allows the next route to answer.
    if (!page) return false;
    w.SetHeader("Content-Type", page->ContentType);
    w.WriteHeader(page->Status);
    (void)w.Write(page->Body);
    return true;
  });
}

void Server::SetTelemetry(std::shared_ptr<const telemetry::Metrics> metrics) {
  std::lock_guard lock(mtx_);
  metrics_ = std::move(metrics);
  // Reads metrics_ through `this` at request time, so the pointer must not be null once requests
  // arrive. After a second call the route registered first still answers, with the newer metrics.
  routes_.push_back([this](http::ResponseWriter& w, http::Request& r) {
    if (r.Path() != "/metrics" || r.method != "GET") return false;
    const std::string format(Trim(r.FormValue("format")));
    auto gathered = metrics_->Gather(format);
    if (!gathered) {
      WriteErrorResponse(w, 400, "failed to gather metrics: " + gathered.error().Message());
      return true;
    }
    w.SetHeader("Content-Type", gathered->ContentType);
    w.WriteHeader(200);
    (void)w.Write(gathered->Metrics);
    return true;
  });
}

void Server::Route(http::ResponseWriter& w, http::Request& r) const {
  for (const auto& route : routes_) {
    if (route(w, r)) return;
  }
  http::NotFound(w, r);
}

void Server::ServeGateway(http::ResponseWriter& w, http::Request& r) const {
  Request req;
  req.Method = r.method;
  req.Path = r.Path();
  req.Query = r.RawQuery();
  req.Body = r.body;
  // The height travels in its own field; the header matcher below also maps the same header to a
  // metadata key.
  if (r.HasHeader(kBlockHeightHeader)) req.BlockHeight = std::string(r.Header(kBlockHeightHeader));
  for (const auto& [name, value] : r.headers) {
    auto key = CustomGRPCHeaderMatcher(name);
    if (key && IsMetadataKey(*key) && IsMetadataValue(value)) req.Metadata.emplace(std::move(*key), value);
  }
  Response resp = gateway_->Handle(req);
  // Copied to the plain header only when the response holds exactly one value. The loop below
  // sends it again under "Grpc-Metadata-X-Halvoro-Block-Height".
  if (resp.Header.count(std::string(kBlockHeightHeader)) == 1) {
    w.SetHeader(CanonicalHeaderKey(kBlockHeightHeader), resp.Header.find(std::string(kBlockHeightHeader))->second);
  }
  for (const auto& [k, v] : resp.Header) w.SetHeader("Grpc-Metadata-" + CanonicalHeaderKey(k), v);
  // A gateway that calls the router directly echoes the height it read.
  if (resp.BlockHeight) w.SetHeader(CanonicalHeaderKey(kBlockHeightHeader), *resp.BlockHeight);
  w.SetHeader("Content-Type", "application/json");
  w.WriteHeader(resp.Status);
  (void)w.Write(resp.Body);
}

errors::Error Server::Start(const core::RequestContextRef& ctx, const config::Config& cfg) {
  http::Config serving;
  http::ListenerRef listener;
  {
    // Held while listening, so a concurrent Addr or Close sees either no listener or the finished
    // one.
    std::lock_guard lock(mtx_);
    // Clamped before the narrowing cast; a setting above INT_MAX would otherwise turn into some
    // other, possibly negative, number.
    serving.MaxOpenConnections = static_cast<int>(std::min<uint64_t>(cfg.API.MaxOpenConnections, INT_MAX));
    serving.ReadTimeout = Seconds(cfg.API.RPCReadTimeout);
    serving.WriteTimeout = Seconds(cfg.API.RPCWriteTimeout);
    serving.MaxBodyBytes = static_cast<int64_t>(std::min<uint64_t>(cfg.API.RPCMaxBodyBytes, INT64_MAX));
    serving.MaxHeaderBytes = 1048576;
    serving.MaxRequestBatchSize = 10;
    auto l = http::Listen(cfg.API.Address, serving.MaxOpenConnections);
    if (!l) return l.error();
    impl_->listener = *l;
    // The serving thread uses this local copy and so needs no lock to reach the listener.
    listener = *l;
  }
  if (cfg.GRPC.Enable && cfg.GRPCWeb.Enable && grpcSrv_) {
    auto web = std::make_shared<const GRPCWebAdapter>(grpcSrv_, cfg.API.EnableUnsafeCORS);
    // Has to be registered before the catch-all below, which would otherwise take these POSTs to
    // the gateway.
    routes_.push_back([web](http::ResponseWriter& w, http::Request& r) {
      if (!IsGRPCWebRequest(r)) return false;
      web->ServeHTTP(w, r);
      return true;
    });
  }
  // Added last: every route registered before takes its requests first.
  HandlePrefix("/", [this](http::ResponseWriter& w, http::Request& r) { ServeGateway(w, r); });

  http::Handler handler = [this](http::ResponseWriter& w, http::Request& r) {
    {
      std::lock_guard lock(impl_->mu);
      ++impl_->inflight;
    }
    // Counting down in a destructor covers an exception leaving Route too; a missed decrement
    // would make each stop wait until the deadline.
    struct Done {
      Impl& impl;
      ~Done() {
        std::lock_guard lock(impl.mu);
        if (--impl.inflight == 0) impl.cv.notify_all();
      }
    } done{*impl_};
    Route(w, r);
  };
  // Wrapped outside the counting handler, so preflights answered by the policy itself never enter
  // the count.
  if (cfg.API.EnableUnsafeCORS) handler = UnsafeCORS(std::move(handler));

  logger_->Info("starting API server...", {{"address", cfg.API.Address}});
  // The serving result, handed over once; one that comes after Start has
  // returned is dropped with the promise.
  auto result = std::make_shared<std::promise<errors::Error>>();
  std::future<errors::Error> served = result->get_future();
  std::thread serve([listener, handler = std::move(handler), logger = serveLogger_, serving, result] {
    result->set_value(http::Serve(listener, handler, logger, serving));
  });

  // Cancellation or the end of serving, whichever comes first.
  while (!ctx->Done()->WaitUntil(core::WallTime::clock::now() + std::chrono::milliseconds(20))) {
    // A zero wait only asks whether serving has ended. The pause is in the loop condition, so an
    // ended server is noticed after about 20 ms.
    if (served.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) {
      errors::Error err = served.get();
      // The thread's last step was to set the result, so this returns promptly. Destroying a
      // std::thread that is neither joined nor detached would terminate the process.
      serve.join();
      logger_->Error("failed to start API server", {{"err", err ? err.Message() : "<nil>"}});
      return err;
    }
  }
  logger_->Info("stopping API server...", {{"address", cfg.API.Address}});
  // Closing comes before the wait, so that the count can drain instead of being refilled by new
  // connections.
  errors::Error closed = Close();
  // Requests still running may read the application, which the caller
  // closes once Start returns: wait for them, bounded by the write timeout.
  const auto limit = std::chrono::seconds(cfg.API.RPCWriteTimeout == 0 ? 10 : cfg.API.RPCWriteTimeout);
  // One deadline for both waits below: with a limit of 10 s, if requests take 7 s to finish, the
  // serving thread gets the remaining 3 s.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  {
    std::unique_lock lock(impl_->mu);
    impl_->cv.wait_until(lock, deadline, [&] { return impl_->inflight == 0; });
  }
  if (served.wait_until(deadline) == std::future_status::ready) {
    serve.join();
  } else {
    // Serving has not ended by the deadline. The thread's closure shares ownership of the promise,
    // so setting the result later is still valid.
    serve.detach();
  }
  return closed;
}

errors::Error Server::Close() {
  std::lock_guard lock(mtx_);
  // The listener stays set after closing, so the destructor calls its Close once more after a
  // Start that has already closed it.
  if (!impl_->listener) return {};
  return impl_->listener->Close();
}

std::string Server::Addr() const {
  std::lock_guard lock(mtx_);
  return impl_->listener ? impl_->listener->Addr() : std::string();
}

}  // namespace framework::server::api
