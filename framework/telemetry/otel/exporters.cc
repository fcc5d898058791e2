// The console exporter and the OTLP/HTTP exporter (JSON bodies posted with
// Boost.Beast). Header values are sent, never logged or printed.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fmt/format.h>

#include <charconv>
#include <iostream>
#include <mutex>

#include "framework/telemetry/otel/sdk.h"

namespace framework::telemetry::otel {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// An OTLP exporter is built for one signal; a call for another one ends in this error before
// anything is encoded or sent.
errors::Error WrongSignal() { return errors::New("exporter: not configured for this signal"); }

// Prints the same JSON documents the OTLP exporter would post. It serves all three signals,
// ignores the deadline and always reports success.
class ConsoleExporter final : public Exporter {
 public:
  ConsoleExporter() : start_(std::chrono::system_clock::now()) {}
  errors::Error ExportSpans(const Attributes& r, const std::vector<SpanData>& s, WallTime) override {
    return print(EncodeSpans(r, s));
  }
  errors::Error ExportMetrics(const Attributes& r, const std::vector<ScopeMetrics>& m, WallTime) override {
    return print(EncodeMetrics(r, m, start_, std::chrono::system_clock::now()));
  }
  errors::Error ExportLogs(const Attributes& r, const std::vector<LogData>& l, WallTime) override {
    return print(EncodeLogs(r, l));
  }

 private:
  // The mutex is a function-local static and so shared by all instances: each processor and reader
  // gets its own exporter, and they print from different threads. A mutex per object would let
  // lines interleave.
  errors::Error print(const std::string& json) {
    static std::mutex mu;  // one document a line, whoever prints
    std::lock_guard lock(mu);
    std::cout << json << '\n' << std::flush;
    return {};
  }
  // Fixed at construction and sent as the start time of every metric export, while the end time
  // moves on with each call.
  WallTime start_;
};

// The port stays text because both the resolver and the Host header take strings; ParseUrl only
// checks that it is a number.
struct Url {
  std::string host, port, target;
};

// http://host[:port][/path]; an empty path becomes the signal's default.
errors::Result<Url> ParseUrl(const std::string& url, std::string_view default_path) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return errors::Fail(errors::Newf("otlp endpoint {}: only http:// is supported", url));
  std::string rest = url.substr(kScheme.size());
  Url u;
  const size_t slash = rest.find('/');
  u.target = slash == std::string::npos ? "" : rest.substr(slash);
  if (u.target.empty() || u.target == "/") u.target = std::string(default_path);
  std::string hostport = rest.substr(0, slash);
  u.port = "80";
  // A bracketed IPv6 host is full of colons, so it must be handled before the search for the last
  // colon. "[::1]:4318" gives host "::1" and port "4318".
  if (!hostport.empty() && hostport.front() == '[') {
    const size_t close = hostport.find(']');
    if (close == std::string::npos) return errors::Fail(errors::Newf("otlp endpoint {}: bad host", url));
    u.host = hostport.substr(1, close - 1);
    if (close + 1 < hostport.size() && hostport[close + 1] == ':') u.port = hostport.substr(close + 2);
  } else if (const size_t colon = hostport.rfind(':'); colon != std::string::npos) {
    u.host = hostport.substr(0, colon);
    u.port = hostport.substr(colon + 1);
  } else {
    u.host = hostport;
  }
  uint16_t port = 0;
  // Parsing into uint16_t refuses values above 65535, and p must reach the end of the text, so
  // "43x" and the empty port of "host:" fail as well.
  auto [p, ec] = std::from_chars(u.port.data(), u.port.data() + u.port.size(), port);
  if (u.host.empty() || ec != std::errc() || p != u.port.data() + u.port.size()) {
    return errors::Fail(errors::Newf("otlp endpoint {}: bad host or port", url));
  }
  return u;
}

// Sends each export as one blocking POST on a new connection, with no retry: a failure goes back
// to the caller as an error. The members do not change after construction.
class OtlpHttpExporter final : public Exporter {
 public:
  OtlpHttpExporter(ExporterConfig cfg, Signal signal)
      : cfg_(std::move(cfg)), signal_(signal), start_(std::chrono::system_clock::now()) {}

  errors::Error ExportSpans(const Attributes& r, const std::vector<SpanData>& s, WallTime deadline) override {
    if (signal_ != Signal::kTraces) return WrongSignal();
    return post(EncodeSpans(r, s), "/v1/traces", deadline);
  }
  errors::Error ExportMetrics(const Attributes& r, const std::vector<ScopeMetrics>& m, WallTime deadline) override {
    if (signal_ != Signal::kMetrics) return WrongSignal();
    return post(EncodeMetrics(r, m, start_, std::chrono::system_clock::now()), "/v1/metrics", deadline);
  }
  errors::Error ExportLogs(const Attributes& r, const std::vector<LogData>& l, WallTime deadline) override {
    if (signal_ != Signal::kLogs) return WrongSignal();
    return post(EncodeLogs(r, l), "/v1/logs", deadline);
  }

 private:
  // Runs resolve, connect, write and read as a chain of handlers on a private io_context, and
  // returns once the chain has ended or the time is up.
  errors::Error post(std::string body, std::string_view default_path, WallTime deadline) {
    auto url = ParseUrl(cfg_.endpoint, default_path);
    if (!url) return url.error();
    const WallTime now = std::chrono::system_clock::now();
    // The shorter limit wins: with 1000 ms left to the caller and a configured timeout of 700 ms,
    // the request gets 700 ms. A deadline already past returns before any network work.
    deadline = std::min(deadline, now + cfg_.timeout);
    if (deadline <= now) return errors::New("context deadline exceeded");
    const auto budget = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);

    // Declared before the resolver and the stream, which refer to it, so that it is destroyed
    // after them.
    asio::io_context ioc;
    tcp::resolver resolver(ioc);
    beast::tcp_stream stream(ioc);
    http::request<http::string_body> req{http::verb::post, url->target, 11};
    req.set(http::field::host, url->host + ":" + url->port);
    req.set(http::field::content_type, "application/json");
    // set replaces a field of the same name, so a configured header overrides the Host or
    // Content-Type given above.
    for (const auto& [k, v] : cfg_.headers) req.set(k, v);
    req.body() = std::move(body);
    // Derives Content-Length from the body, so it has to come after the body is assigned.
    req.prepare_payload();
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // A response body above 1 MiB ends the read with an error instead of growing in memory.
    parser.body_limit(1 << 20);
    beast::error_code result = asio::error::would_block;
    // Set by whichever handler ends the chain, on success or failure; still false after run_for
    // means the time ran out.
    bool finished = false;

    // The expiry is set once and not renewed, so connect, write and read share a single budget.
    stream.expires_after(budget);
    resolver.async_resolve(url->host, url->port, [&](beast::error_code ec, tcp::resolver::results_type hosts) {
      if (ec) {
        result = ec;
        finished = true;
        return;
      }
      stream.async_connect(hosts, [&](beast::error_code ec2, const tcp::endpoint&) {
        if (ec2) {
          result = ec2;
          finished = true;
          return;
        }
        http::async_write(stream, req, [&](beast::error_code ec3, size_t) {
          if (ec3) {
            result = ec3;
            finished = true;
            return;
          }
          http::async_read(stream, buffer, parser, [&](beast::error_code ec4, size_t) {
            result = ec4;
            finished = true;
          });
        });
      });
    });
    ioc.run_for(budget);
    if (!finished) {
      // The resolver has no time-out of its own; whatever is pending ends now.
      resolver.cancel();
      beast::error_code ignored;
      stream.socket().close(ignored);
      // The handlers hold references to this function's locals, so the pending ones must all have
      // run before it returns. The context may have stopped, and run needs a restart first.
      ioc.restart();
      ioc.run();
      return errors::New("context deadline exceeded");
    }
    beast::error_code ignored;
    // The response has been read or has failed by now, so an error from closing the connection
    // changes nothing.
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    if (result) return errors::Newf("otlp export to {}: {}", cfg_.endpoint, result.message());
    const unsigned status = parser.get().result_int();
    // Any 2xx status counts as success and the response body is not examined. Redirects are not
    // followed: a 302 is reported as an error.
    if (status < 200 || status >= 300) return errors::Newf("otlp export to {}: HTTP status {}", cfg_.endpoint, status);
    return {};
  }

  ExporterConfig cfg_;
  Signal signal_;
  WallTime start_;
};

}  // namespace

// Every kind other than kOtlp gets the console exporter. The signal matters to the OTLP exporter
// alone.
std::shared_ptr<Exporter> NewExporter(const ExporterConfig& cfg, Signal signal) {
  if (cfg.kind == ExporterConfig::Kind::kOtlp) return std::make_shared<OtlpHttpExporter>(cfg, signal);
  return std::make_shared<ConsoleExporter>();
}

}  // namespace framework::telemetry::otel
