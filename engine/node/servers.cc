/*
 * Runs two small side servers, one for CPU profiles and process figures and one for metrics, each
 * on its own thread behind an AuxHTTPServer. Requests pass through Tracked, which counts them, so
 * that Shutdown can close the listener, wait for the count to reach zero and then join the thread.
 * The flag shutting_down ties the parts together: it cuts a running profile short, keeps an
 * expected end out of the error log and stops a server that has not begun to listen. The pprof
 * server reports a listen failure to its caller, while the metrics server only logs it.
 */
#include "engine/node/servers.h"

#include <gperftools/profiler.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "framework/errors/errors.h"

namespace engine::node {

namespace fe = framework::errors;
namespace srv = engine::rpc::jsonrpc::server;
using engine::libs::log::LoggerRef;

// `mu` guards the listener, the flag and the request count; `cv` is signalled when the flag is set
// and whenever a request ends.
struct AuxHTTPServer::Impl {
  std::mutex mu;
  std::condition_variable cv;
  srv::ListenerRef listener;
  bool shutting_down = false;
  int in_flight = 0;
  std::thread thread;
  std::mutex shutdown_mu;  // one Shutdown at a time; later ones find it done
};

AuxHTTPServer::AuxHTTPServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

AuxHTTPServer::~AuxHTTPServer() { Shutdown(); }

// Null while the metrics server has not bound its address yet, and for good if binding failed.
srv::ListenerRef AuxHTTPServer::Listener() const {
  std::lock_guard l(impl_->mu);
  return impl_->listener;
}

// Must not be called from a request handler: that request is itself counted as in flight, so the
// wait for zero would never end.
void AuxHTTPServer::Shutdown() {
  std::lock_guard once(impl_->shutdown_mu);
  srv::ListenerRef ln;
  {
    std::lock_guard l(impl_->mu);
    // Set before the listener is closed, so that the serving thread, once its serve call returns,
    // already finds the end to be an expected one.
    impl_->shutting_down = true;
    ln = impl_->listener;
  }
  impl_->cv.notify_all();
  // Closed without holding `mu`, which the request handlers and the serving thread need in order
  // to finish.
  if (ln) (void)ln->Close();
  {
    std::unique_lock l(impl_->mu);
    impl_->cv.wait(l, [&] { return impl_->in_flight == 0; });
  }
  if (impl_->thread.joinable()) impl_->thread.join();
}

namespace {

using Impl = AuxHTTPServer::Impl;

// Neither server bounds how long a handler runs (a profile takes its
// seconds); the read limit stands for the 10 s header time-out.
srv::Config AuxServerConfig() {
  srv::Config c;
  c.ReadTimeout = std::chrono::seconds(10);
  // Long enough not to cut off a profile, whose answer is written only after the whole recording
  // time.
  c.WriteTimeout = std::chrono::hours(24);
  c.MaxRequestBatchSize = 0;
  return c;
}

// Both settings take Go-style "host:port" as well as "tcp://host:port".
std::string TCPAddr(const std::string& laddr) {
  return laddr.find("://") == std::string::npos ? "tcp://" + laddr : laddr;
}

// Counts the request as in flight, so that Shutdown can wait for it.
srv::Handler Tracked(Impl* impl, srv::Handler next) {
  return [impl, next = std::move(next)](srv::ResponseWriter& w, srv::Request& r) {
    {
      std::lock_guard l(impl->mu);
      ++impl->in_flight;
    }
    // Counting down in a destructor keeps the number right even if the handler throws; a missed
    // decrement would leave Shutdown waiting forever.
    struct Done {
      Impl* impl;
      ~Done() {
        {
          std::lock_guard l(impl->mu);
          --impl->in_flight;
        }
        impl->cv.notify_all();
      }
    } done{impl};
    next(w, r);
  };
}

// Serves until the listener closes; only an end that Shutdown did not ask
// for is logged.
void ServeLogged(Impl* impl, const srv::ListenerRef& ln, srv::Handler handler, const LoggerRef& logger,
                 const char* what) {
  fe::Error err = srv::Serve(ln, Tracked(impl, std::move(handler)), engine::libs::log::NewNopLogger(),
                             AuxServerConfig());
  std::lock_guard l(impl->mu);
  if (!impl->shutting_down) logger->Error(what, {"err", err});
}

// ---- profiling ------------------------------------------------------------

// gperftools has one profiler per process.
std::mutex g_profile_mu;
// Together with the process id this gives each recording its own temporary file name.
std::atomic<int> g_profile_seq{0};

// Accepts a positive whole number and nothing else: "5" gives 5, while an empty text, "0", "-3",
// "5s" and a number too large for 64 bits all give 30.
int64_t ProfileSeconds(const std::string& text) {
  int64_t sec = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), sec);
  if (ec != std::errc() || p != text.data() + text.size() || sec <= 0) return 30;
  return sec;
}

void ServeProfile(Impl* impl, srv::ResponseWriter& w, srv::Request& r) {
  const int64_t seconds = ProfileSeconds(r.FormValue("seconds"));
  // A second request is refused at once instead of queueing behind a recording that may take long.
  // The lock is held until the function returns, so it also covers reading the file.
  std::unique_lock busy(g_profile_mu, std::try_to_lock);
  if (!busy.owns_lock()) {
    srv::WriteHTTPError(w, "Could not enable CPU profiling: cpu profiling already in use", 500);
    return;
  }
  const auto path = std::filesystem::temp_directory_path() /
                    fmt::format("qv-cpu-{}-{}.prof", ::getpid(), g_profile_seq.fetch_add(1));
  if (ProfilerStart(path.c_str()) == 0) {
    srv::WriteHTTPError(w, "Could not enable CPU profiling: cannot start the profiler", 500);
    return;
  }
  {
    std::unique_lock l(impl->mu);
    // The wait releases `mu`, so other requests can go on. Other requests ending wake it too, but
    // the predicate sends it back to waiting; only a shutdown ends it early, and the shorter
    // profile is then still sent.
    impl->cv.wait_for(l, std::chrono::seconds(seconds), [&] { return impl->shutting_down; });
  }
  // The profiler writes its data out when it stops, so the file can be read only after this.
  ProfilerStop();
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing; the profile is already in
  // memory.
  std::filesystem::remove(path, ec);
  if (bytes.empty()) {
    srv::WriteHTTPError(w, "Could not enable CPU profiling: the profile is empty", 500);
    return;
  }
  w.SetHeader("Content-Type", "application/octet-stream");
  w.SetHeader("Content-Disposition", "attachment; filename=\"profile\"");
  (void)w.Write(bytes);
}

// Copies the stream to its end without asking for a size, as files under /proc report none. An
// unreadable file gives an empty string.
std::string ReadFile(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Read from /proc: resident bytes, threads, open descriptors and the
// seconds since the process started.
std::string ProcessVarsJSON() {
  int64_t pages = 0, resident = 0;
  // The second number is the resident size in pages: 2500 pages of 4096 bytes make 10240000 bytes.
  std::istringstream(ReadFile("/proc/self/statm")) >> pages >> resident;
  const int64_t resident_bytes = resident * ::sysconf(_SC_PAGESIZE);

  int64_t threads = 0;
  std::istringstream status(ReadFile("/proc/self/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) threads = std::stoll(line.substr(8));
  }

  int64_t open_files = 0;
  std::error_code ec;
  // Both steps use the error_code form, so a directory that cannot be read ends the count instead
  // of throwing.
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    ++open_files;
  }
  if (open_files > 0) --open_files;  // the listing's own descriptor

  // Field 22 of stat, the start in clock ticks after boot; the fields
  // after the command's closing parenthesis start at field 3.
  double uptime = 0;
  const std::string stat = ReadFile("/proc/self/stat");
  // The command name may itself contain blanks and parentheses, so only the last ")" surely ends
  // it.
  const size_t paren = stat.rfind(')');
  if (paren != std::string::npos) {
    std::istringstream fields(stat.substr(paren + 1));
    std::string field;
    // Each read overwrites `field`; after twenty reads, for fields 3 to 22, it holds the start
    // time.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    double boot_uptime = 0;
    std::istringstream(ReadFile("/proc/uptime")) >> boot_uptime;
    // With 5000 s since boot, a start at tick 480000 and 100 ticks per second, the process is 5000
    // - 4800 = 200 s old.
    uptime = boot_uptime - std::stod(field.empty() ? "0" : field) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    if (uptime < 0) uptime = 0;
  }
  return fmt::format("{{\"resident_bytes\":{},\"threads\":{},\"open_files\":{},\"uptime_seconds\":{:.2f}}}\n",
                     resident_bytes, threads, open_files, uptime);
}

constexpr const char* kPprofIndex =
    "<html><head><title>/debug/pprof/</title></head><body>\n"
    "/debug/pprof/<br><br>\n"
    "<a href=\"profile\">profile</a>: CPU profile in the pprof tool's format; seconds=N sets its length "
    "(30 by default), one at a time.<br>\n"
    "<a href=\"/debug/vars\">/debug/vars</a>: resident bytes, threads, open files and uptime.<br>\n"
    "</body></html>\n";

// Paths are compared exactly before the prefix is cut off. A name other than "profile", such as
// "heap" in "/debug/pprof/heap", gets a 404 that repeats the name.
srv::Handler PprofHandler(Impl* impl) {
  return [impl](srv::ResponseWriter& w, srv::Request& r) {
    const std::string& path = r.Path();
    if (path == "/debug/vars") {
      w.SetHeader("Content-Type", "application/json; charset=utf-8");
      (void)w.Write(ProcessVarsJSON());
      return;
    }
    constexpr std::string_view kPrefix = "/debug/pprof/";
    if (path == "/debug/pprof" || path == kPrefix) {
      w.SetHeader("Content-Type", "text/html; charset=utf-8");
      (void)w.Write(kPprofIndex);
      return;
    }
    if (!path.starts_with(kPrefix)) return srv::NotFound(w, r);
    const std::string name = path.substr(kPrefix.size());
    if (name == "profile") return ServeProfile(impl, w, r);
    srv::WriteHTTPError(w, fmt::format("profile {} is not available in this build", name), 404);
  };
}

// ---- metrics --------------------------------------------------------------

struct MetricsHandler {
  // Held by reference, so the registry has to outlive the server.
  engine::libs::metrics::Registry& registry;
  // Zero or a negative number means no limit.
  int max_in_flight;
  std::atomic<int> in_flight{0};
  std::shared_ptr<engine::libs::metrics::Gauge> in_flight_gauge;
  std::shared_ptr<engine::libs::metrics::Counter> ok, limited;

  MetricsHandler(engine::libs::metrics::Registry& reg, int max) : registry(reg), max_in_flight(max) {
    namespace m = engine::libs::metrics;
    in_flight_gauge = m::NewGaugeFrom(
        reg, {.Name = "promhttp_metric_handler_requests_in_flight", .Help = "Current number of scrapes being served."},
        {});
    auto total = m::NewCounterFrom(
        reg, {.Name = "promhttp_metric_handler_requests_total", .Help = "Total number of scrapes by HTTP status code."},
        {"code"});
    ok = total->With({"code", "200"});
    limited = total->With({"code", "503"});
  }

  void Serve(srv::ResponseWriter& w) {
    in_flight_gauge->Add(1);
    // fetch_add returns the count before this request, so one is added to include it. With a limit
    // of 3, a fourth request at the same time sees 4 and gets a 503.
    const int now = in_flight.fetch_add(1) + 1;
    if (max_in_flight > 0 && now > max_in_flight) {
      srv::WriteHTTPError(
          w, fmt::format("Limit of concurrent requests reached ({}), try again later.", max_in_flight), 503);
      limited->Add(1);
    } else {
      w.SetHeader("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
      (void)w.Write(registry.Gather());
      // Counted after the answer is made, so a scrape reports the scrapes finished before it,
      // whereas the gauge raised above already includes the scrape itself.
      ok->Add(1);
    }
    in_flight.fetch_sub(1);
    in_flight_gauge->Add(-1);
  }
};

}  // namespace

fe::Result<std::unique_ptr<AuxHTTPServer>> startPprofServer(const engine::config::RPCConfig& rpc, LoggerRef logger) {
  if (!logger) logger = engine::libs::log::NewNopLogger();
  auto ln = srv::Listen(TCPAddr(rpc.PprofListenAddress), 0);
  if (!ln) return fe::Fail(fe::WithCause("pprof HTTP server failed to listen: " + ln.error().Message(), ln.error()));
  auto impl = std::make_shared<Impl>();
  // Needs no lock, as the thread that shares this Impl has not started yet.
  impl->listener = *ln;
  Impl* raw = impl.get();
  // The thread gets a plain pointer, since Impl owns the thread; it stays valid because Shutdown
  // joins the thread before Impl is released.
  impl->thread = std::thread([raw, ln = *ln, logger] {
    ServeLogged(raw, ln, PprofHandler(raw), logger, "pprof HTTP server Serve");
  });
  return std::make_unique<AuxHTTPServer>(std::move(impl));
}

// Returns before the address is bound, and returns an object even if binding fails later; that
// failure appears only in the log.
std::unique_ptr<AuxHTTPServer> startPrometheusServer(const engine::config::InstrumentationConfig& instrumentation,
                                                     LoggerRef logger, engine::libs::metrics::Registry& registry) {
  if (!logger) logger = engine::libs::log::NewNopLogger();
  auto impl = std::make_shared<Impl>();
  Impl* raw = impl.get();
  auto metrics = std::make_shared<MetricsHandler>(registry, instrumentation.MaxOpenConnections);
  impl->thread = std::thread([raw, addr = TCPAddr(instrumentation.PrometheusListenAddr), metrics, logger] {
    constexpr const char* kWhat = "Prometheus HTTP server ListenAndServe";
    auto ln = srv::Listen(addr, 0);
    if (!ln) {
      logger->Error(kWhat, {"err", ln.error()});
      return;
    }
    {
      // Checking the flag and publishing the listener under one lock leaves no gap: either
      // Shutdown finds the listener and closes it, or this thread finds the flag and closes it
      // itself.
      std::lock_guard l(raw->mu);
      // Shut down before listening: nothing to serve.
      if (raw->shutting_down) {
        (void)(*ln)->Close();
        return;
      }
      raw->listener = *ln;
    }
    // The request is ignored, so every path answers with the metrics.
    ServeLogged(raw, *ln, [metrics](srv::ResponseWriter& w, srv::Request&) { metrics->Serve(w); }, logger, kWhat);
  });
  return std::make_unique<AuxHTTPServer>(std::move(impl));
}

}  // namespace engine::node
