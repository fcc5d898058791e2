/*
 * Turns the start command into a running node and brings it down in order. Flags and configuration
 * are checked first, then the application is opened over its database and served in one of three
 * ways: with the engine in this process, through gRPC only, or behind an ACI server for an engine
 * outside. Long-running work belongs to one TaskGroup, whose context ends on a quit signal or a
 * failing task; scope guards then release what was set up, in reverse order. Signals reach the
 * group through a process-wide pipe.
 */
#include "framework/server/start/start.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <gperftools/profiler.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cmd/zarvik/node_flags.h"
#include "engine/aci/server/server.h"
#include "engine/rpc/client/http/http.h"
#include "engine/rpc/client/local/local.h"
#include "framework/client/cmd.h"
#include "framework/client/zarv_rpc.h"
#include "framework/server/aci_wrapper.h"
#include "framework/server/api/server.h"
#include "framework/server/options.h"
#include "framework/server/start/testnetify.h"
#include "framework/server/start/zrk_node.h"
#include "framework/server/start_grpc.h"
#include "framework/telemetry/logger.h"
#include "framework/telemetry/metrics.h"
#include "framework/telemetry/otel/setup.h"
#include "framework/version/version.h"

namespace framework::server::start {

namespace {

using errors::Error;

constexpr char kFlagWithEngine[] = "with-zarv";
constexpr char kFlagShutdownGrace[] = "shutdown-grace";
constexpr char kFlagCPUProfile[] = "cpu-profile";
constexpr char kFlagGRPCOnly[] = "grpc-only";
constexpr char kFlagAddress[] = "address";
constexpr char kFlagTransport[] = "transport";

// ---- quit signals --------------------------------------------------------

// The handler only writes the signal's number into a pipe (all a handler
// may safely do); listeners read it there. Installed once and never
// removed, so a SIGINT or SIGTERM after the first is taken and dropped
// instead of ending the process half-way through its shutdown.
// Atomic (and lock-free, so safe in a handler): the handler may run on
// any thread.
std::atomic<int> g_signalWrite{-1};

// write() may change errno, and the handler can interrupt code that is about to read it, so the
// old value is put back. One byte holds the signal: SIGINT is 2 and SIGTERM 15.
void onQuitSignal(int sig) {
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  (void)!::write(g_signalWrite.load(std::memory_order_acquire), &b, 1);  // a full pipe drops it: one is enough
  errno = saved;
}

// The first call creates the pipe and installs the handlers; the static makes that happen once
// even with several threads. If the pipe cannot be made the result is -1 and no handler is
// installed: read() then fails, poll() skips a negative descriptor, and a listener ends with its
// context alone.
int signalReadFd() {
  static const int fd = [] {
    int p[2];
    // Non-blocking on both ends: the handler must not wait on a full pipe, and draining must end
    // on an empty one. Close-on-exec keeps the pipe out of programs the node starts.
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    // Set before the handlers are installed, so that a handler does not find -1.
    g_signalWrite.store(p[1], std::memory_order_release);
    struct sigaction sa {};
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    // Lets interrupted system calls resume where the system supports it, so code elsewhere sees
    // fewer EINTR failures. poll() is not resumed.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    return p[0];
  }();
  return fd;
}

// Signals taken before this listener existed are not its own.
void drainSignals(int fd) {
  unsigned char b[64];
  while (::read(fd, b, sizeof b) > 0) {
  }
}

std::string signalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "interrupt";
    case SIGTERM:
      return "terminated";
    default:
      return std::to_string(sig);
  }
}

// Until a quit signal (then `cancel`) or the end of `ctx`.
void waitForQuit(int fd, const core::RequestContextRef& ctx, const core::CancelFunc& cancel,
                 const std::shared_ptr<core::Logger>& logger) {
  while (!ctx->Done()->IsDone()) {
    // poll() returns 0 after 100 ms without a signal and -1 when the handler interrupts it. Both
    // go round the loop again, and in the second case the next poll() finds the byte waiting.
    pollfd p{fd, POLLIN, 0};
    // The wake-up bounds how long a failed task's group takes to notice
    // its end; a signal is seen at once.
    if (::poll(&p, 1, 100) <= 0) continue;
    unsigned char b = 0;
    // The pipe is shared by the whole process, so another listener may have taken the byte between
    // poll() and read().
    if (::read(fd, &b, 1) != 1) continue;
    cancel();
    logger->Info("caught signal", {{"signal", signalName(b)}});
    return;
  }
}

// ---- flags ---------------------------------------------------------------

// A list of integers given as "1,2" (or by repeating the flag).
class Int64SliceValue final : public cli::FlagValue {
 public:
  // The first call replaces the initial values and later calls add to them: "1,2" and then "3"
  // gives [1,2,3].
  Error Set(std::string_view text) override {
    if (!changed_) values_.clear();
    changed_ = true;
    size_t pos = 0;
    // pos may equal the size, so that an empty text or a trailing comma gives an empty item and is
    // refused. "1," reads 1, sets pos to 2, which is the size, and fails there; "1,2" ends with
    // pos 4, past size 3.
    while (pos <= text.size()) {
      const size_t comma = std::min(text.find(',', pos), text.size());
      const std::string_view item = text.substr(pos, comma - pos);
      int64_t v = 0;
      auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
      // The end check refuses trailing characters such as "1x", and ec also covers a number
      // outside int64; both give the same message.
      if (item.empty() || ec != std::errc() || end != item.data() + item.size()) {
        return errors::Newf("strconv.ParseInt: parsing {:?}: invalid syntax", std::string(item));
      }
      values_.push_back(v);
      pos = comma + 1;
    }
    return {};
  }
  std::string String() const override { return "[" + fmt::format("{}", fmt::join(values_, ",")) + "]"; }
  std::string Type() const override { return "intSlice"; }

 private:
  std::vector<int64_t> values_;
  bool changed_ = false;
};

void addInt64Slice(cli::FlagSet& f, std::string name, std::string usage) {
  auto flag = std::make_unique<cli::Flag>();
  flag->Name = std::move(name);
  flag->Usage = std::move(usage);
  flag->Value = std::make_unique<Int64SliceValue>();
  flag->DefValue = flag->Value->String();
  f.Add(std::move(flag));
}

constexpr char kLongHelp[] = R"(Run the full node application with Zarvik in or out of process. By
default, the application will run with Zarvik in process.

Pruning options can be provided via the '--pruning' flag or alternatively with '--pruning-keep-recent', and
'pruning-interval' together.

For '--pruning' the options are as follows:

default: the last 362880 states are kept, pruning at 10 block intervals
nothing: all historic states will be saved, nothing will be deleted (i.e. archiving node)
everything: 2 latest states will be kept; pruning at 10 block intervals.
custom: allow pruning options to be manually specified through 'pruning-keep-recent', and 'pruning-interval'

Node halting configurations exist in the form of two flags: '--halt-height' and '--halt-time'. During
the ACI Commit phase, the node will check if the current block height is greater than or equal to
the halt-height or if the current block time is greater than or equal to the halt-time. If so, the
node will attempt to gracefully shutdown and the block will not be committed. In addition, the node
will not be able to commit subsequent blocks.

For profiling and benchmarking purposes, CPU profiling can be enabled via the '--cpu-profile' flag
which accepts a path for the resulting pprof file.

The node may be started in a 'query only' mode where only the gRPC and JSON HTTP
API services are enabled via the 'grpc-only' flag. In this mode, Zarvik is
bypassed and can be used when legacy queries are needed after an on-chain upgrade
is performed. Note, when enabled, gRPC will also be automatically enabled.
)";

// Shuts down within the deadline: a hung exporter must not hold the exit.
constexpr auto kTelemetryShutdownLimit = std::chrono::seconds(5);

// Every log event goes to the previous logger and, as an OpenTelemetry
// record, to the installed logger provider.
class OtelBridgeLogger final : public core::Logger {
 public:
  // fields holds what With() has gathered. next already carries the same fields, so they are kept
  // here only for the records.
  OtelBridgeLogger(std::shared_ptr<core::Logger> next, std::shared_ptr<telemetry::Logger> otel,
                   std::vector<core::LogField> fields = {})
      : next_(std::move(next)), otel_(std::move(otel)), fields_(std::move(fields)) {}
  void Log(core::LogLevel level, std::string_view msg, std::span<const core::LogField> fields) override {
    // Only this call's fields are passed on, since next_ adds its own; passing fields_ too would
    // give them twice. The record has no such memory and gets both lists.
    next_->Log(level, msg, fields);
    telemetry::LogRecord r;
    r.Time = std::chrono::system_clock::now();
    // Indexed by the level's number, so LogLevel has to run from 0 to 4 in this order: level 2
    // gives 9 and "INFO". Enabled() repeats the table and must stay equal to this one.
    static constexpr int kSeverity[] = {1, 5, 9, 13, 17};
    static constexpr const char* kText[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
    r.Severity = kSeverity[static_cast<int>(level)];
    r.SeverityText = kText[static_cast<int>(level)];
    r.Body = std::string(msg);
    for (const auto& f : fields_) r.Attrs.emplace_back(f.key, f.value);
    for (const auto& f : fields) r.Attrs.emplace_back(f.key, f.value);
    otel_->Emit(std::move(r));
  }
  std::shared_ptr<core::Logger> With(std::vector<core::LogField> fields) override {
    // The gathered copy is made before fields is moved into next_->With(). A new logger is
    // returned and this one stays as it was, so siblings do not see each other's fields.
    auto all = fields_;
    all.insert(all.end(), fields.begin(), fields.end());
    return std::make_shared<OtelBridgeLogger>(next_->With(std::move(fields)), otel_, std::move(all));
  }
  // A line goes on when either side takes it.
  bool Enabled(core::LogLevel level) const override {
    static constexpr int kSeverity[] = {1, 5, 9, 13, 17};
    return next_->Enabled(level) || otel_->Enabled(kSeverity[static_cast<int>(level)], {});
  }

 private:
  std::shared_ptr<core::Logger> next_;
  std::shared_ptr<telemetry::Logger> otel_;
  std::vector<core::LogField> fields_;
};

// Copied field by field, so a setting added to the configuration reaches telemetry only when it is
// added here too.
telemetry::Config telemetryConfig(const config::TelemetryConfig& in) {
  telemetry::Config out;
  out.ServiceName = in.ServiceName;
  out.Enabled = in.Enabled;
  out.EnableHostname = in.EnableHostname;
  out.EnableHostnameLabel = in.EnableHostnameLabel;
  out.EnableServiceLabel = in.EnableServiceLabel;
  out.PrometheusRetentionTime = in.PrometheusRetentionTime;
  for (const auto& [name, value] : in.GlobalLabels) out.GlobalLabels.push_back({name, value});
  out.MetricsSink = in.MetricsSink;
  out.StatsdAddr = in.StatsdAddr;
  out.DatadogHostname = in.DatadogHostname;
  return out;
}

// The services that need the engine's RPC client, registered once the
// client context carries one.
void registerClientServices(Application& app, const client::Context& clientCtx, const config::Config& cfg) {
  app.RegisterTxService(clientCtx);
  app.RegisterOlvenarService(clientCtx);
  app.RegisterNodeService(clientCtx, cfg);
}

// The gRPC server, then the API server, in the group.
Error startServers(Context& svrCtx, const config::Config& cfg, client::Context& clientCtx,
                   const std::shared_ptr<Application>& app, const std::shared_ptr<telemetry::Metrics>& metrics,
                   TaskGroup& group, bool wrapErrors) {
  auto grpc = StartGrpcServer(group.Ctx(), group.Adder(), svrCtx, clientCtx, app->Base(), cfg.GRPC);
  if (!grpc) {
    // The in-process start adds the prefix and the stand-alone one returns the error as it is;
    // with the prefix, the original stays attached as the cause.
    return wrapErrors ? errors::WithCause("failed to start grpc server: " + grpc.error().Message(), grpc.error())
                      : grpc.error();
  }
  // clientCtx is the caller's object: the context from the gRPC server replaces it, and both the
  // API server and the caller's later setup hook use the new one.
  clientCtx = grpc->ClientCtx;
  if (!cfg.API.Enable) return {};
  auto logger = svrCtx.Logger->With({{"module", "api-server"}});
  auto api = std::make_shared<api::Server>(clientCtx, logger, grpc->Server, app->Base()->GetGRPCQueryRouter(),
                                           std::make_shared<ZarvLoggerWrapper>(logger));
  // Routes and metrics are set before the task starts, as from then on the server may already be
  // answering.
  app->RegisterAPIRoutes(*api, cfg.API);
  if (metrics) api->SetTelemetry(metrics);
  group.Go([api, ctx = group.Ctx(), cfg] { return api->Start(ctx, cfg); });
  return {};
}

}  // namespace

// ---- the command ---------------------------------------------------------

void addStartNodeFlags(cli::Command& cmd, const StartCmdOptions& opts) {
  auto& f = cmd.Flags();
  f.Bool(kFlagWithEngine, "", true, "Run aci app embedded in-process with Zarvik");
  f.String(kFlagAddress, "", "tcp://127.0.0.1:26658", "Listen address");
  f.String(kFlagTransport, "", "socket", "Transport protocol: socket, grpc");
  f.String("minimum-gas-prices", "", "",
           "Minimum gas prices to accept for transactions; Any fee in a tx must meet this minimum (e.g. "
           "0.01photino;0.0001stake)");
  f.Uint("query-gas-limit", "", 0, "Maximum gas a Rest/Grpc query can consume. Blank and 0 imply unbounded.");
  addInt64Slice(f, "unsafe-skip-upgrades", "Skip a set of upgrade heights to continue the old binary");
  f.Uint("halt-height", "", 0, "Block height at which to gracefully halt the chain and shutdown the node");
  f.Uint("halt-time", "", 0,
         "Minimum block time (in Unix seconds) at which to gracefully halt the chain and shutdown the node");
  f.Bool("inter-block-cache", "", true, "Enable inter-block caching");
  f.String(kFlagCPUProfile, "", "", "Enable CPU profiling and write to the provided file");
  f.Bool("trace", "", false, "Provide full stack traces for errors in ACI Log");
  // An empty strategy is refused as unknown, so the flag needs a real default.
  f.String("pruning", "", "default", "Pruning strategy (default|nothing|everything|custom)");
  f.Uint("pruning-keep-recent", "", 0, "Number of recent heights to keep on disk (ignored if pruning is not 'custom')");
  f.Uint("pruning-interval", "", 0,
         "Height interval at which pruned heights are removed from disk (ignored if pruning is not 'custom')");
  f.Uint("inv-check-period", "", 0, "Assert registered invariants every N blocks");
  f.Uint("min-retain-blocks", "", 0, "Minimum block height offset during ACI commit to prune Zarvik blocks");
  f.Bool("api.enable", "", false, "Define if the API server should be enabled");
  f.Bool("api.swagger", "", false,
         "Define if swagger documentation should automatically be registered (Note: the API must also be enabled)");
  f.String("api.address", "", "tcp://localhost:1317", "the API server address to listen on");
  f.Uint("api.max-open-connections", "", 1000, "Define the number of maximum open connections");
  f.Uint("api.rpc-read-timeout", "", 10, "Define the Zarvik RPC read timeout (in seconds)");
  f.Uint("api.rpc-write-timeout", "", 0, "Define the Zarvik RPC write timeout (in seconds)");
  f.Uint("api.rpc-max-body-bytes", "", 1000000, "Define the Zarvik maximum request body (in bytes)");
  f.Bool("api.enabled-unsafe-cors", "", false, "Define if CORS should be enabled (unsafe - use it at your own risk)");
  f.Bool(kFlagGRPCOnly, "", false, "Start the node in gRPC query only mode (no Zarvik process is started)");
  f.Bool("grpc.enable", "", true, "Define if the gRPC server should be enabled");
  f.String("grpc.address", "", "localhost:9090", "the gRPC server address to listen on");
  f.Bool("grpc-web.enable", "", true,
         "Define if the gRPC-Web server should be enabled. (Note: gRPC must also be enabled)");
  f.String("grpc.historical-grpc-address-block-range", "", "",
           "Define if historical grpc and block range is available");
  f.Uint("state-sync.snapshot-interval", "", 0, "State sync snapshot interval");
  f.Uint("state-sync.snapshot-keep-recent", "", 2, "State sync snapshot to keep");
  f.Bool("varnel-disable-fastnode", "", false, "Disable fast node for VARNEL tree");
  // A negative value selects the pool that keeps nothing, while 0 means no limit.
  f.Int("mempool.max-txs", "", -1, "Sets MaxTx value for the app-side mempool");
  f.Duration(kFlagShutdownGrace, "", std::chrono::nanoseconds(0), "On Shutdown, duration to wait for resource clean up");
  f.String("block-executor", "", "sequential", "Block executor mode (block-stm|sequential)");
  f.Int("block-stm-workers", "", 0, "Number of workers for block-stm execution (0 = auto)");
  f.Bool("block-stm-pre-estimate", "", false, "Enable pre-estimation for block-stm execution");
  // The other spelling is folded into the same flag, so the code reads one name.
  f.Normalize("with-olvenar", kFlagWithEngine);
  cmd::zarvik::AddNodeFlags(cmd);
  if (opts.AddFlags) opts.AddFlags(cmd);
}

// Checks the settings, lets prepare act, runs the handler and waits out the grace time. prepare
// can stop the start: its error is returned, and false ends the command with success before the
// handler runs.
Error runStartAction(cli::Command& cmd, const AppCreator& appCreator, const StartCmdOptions& opts, bool wrapErrors,
                     const std::function<errors::Result<bool>(Context&)>& prepare) {
  auto svrCtx = GetServerContextFromCmd(cmd);
  ViperAppOptions appOpts(svrCtx->Viper);
  // The result is used only to fail early, before a database is opened; the options are not passed
  // on from here.
  if (auto pruning = GetPruningOptionsFromFlags(appOpts); !pruning) {
    if (!wrapErrors) return pruning.error();
    return errors::WithCause("failed to get pruning options: " + pruning.error().Message(), pruning.error());
  }
  auto clientCtx = client::ReadPersistentCommandFlags(cmd, client::GetClientContextFromCmd(cmd));
  if (!clientCtx) {
    if (!wrapErrors) return clientCtx.error();
    return errors::WithCause("failed to get client context: " + clientCtx.error().Message(), clientCtx.error());
  }
  const bool withEngine = cmd.Flags().GetBool(kFlagWithEngine).value_or(false);
  if (!withEngine) svrCtx->Logger->Info("starting ACI without Zarvik");
  if (prepare) {
    auto go = prepare(*svrCtx);
    if (!go) return go.error();
    if (!*go) return {};
  }
  // A custom handler replaces start() entirely. Both branches give a temporary, whose life the
  // reference extends to the end of the function.
  const auto& handler = opts.StartCommandHandler ? opts.StartCommandHandler : StartCommandHandlerFunc(start);
  Error err = wrapCPUProfile(*svrCtx, [&] { return handler(*svrCtx, *clientCtx, appCreator, withEngine, opts); });
  svrCtx->Logger->Debug("received quit signal");
  // The wait follows the handler, whose own cleanup is done by then, and lasts the full time even
  // when the handler failed. The handler's error is returned after it.
  const auto grace = cmd.Flags().GetDuration(kFlagShutdownGrace).value_or(std::chrono::nanoseconds(0));
  if (grace.count() > 0) {
    svrCtx->Logger->Info("graceful shutdown start", {{kFlagShutdownGrace, cli::FormatDuration(grace)}});
    std::this_thread::sleep_for(grace);
    svrCtx->Logger->Info("graceful shutdown complete");
  }
  return err;
}

std::unique_ptr<cli::Command> StartCmdWithOptions(AppCreator appCreator, const std::string& defaultHome,
                                                  StartCmdOptions opts) {
  auto c = std::make_unique<cli::Command>();
  c->Use = "start";
  c->Short = "Run the full node";
  c->Long = kLongHelp;
  // A node that fails at run time prints its error, not the flag listing.
  c->SilenceUsage = true;
  c->Flags().String("home", "", defaultHome, "The application home directory");
  // Has to come before the lambda below, which moves opts away.
  addStartNodeFlags(*c, opts);
  c->RunE = [appCreator = std::move(appCreator), opts = std::move(opts)](cli::Command& cmd,
                                                                        const std::vector<std::string>&) -> Error {
    return runStartAction(cmd, appCreator, opts, true, nullptr);
  };
  return c;
}

errors::Result<config::Config> getAndValidateConfig(const Context& svrCtx) {
  auto cfg = config::GetConfig(*svrCtx.Viper);
  Error err = cfg ? cfg->ValidateBasic() : cfg.error();
  if (err) return errors::Fail(errors::WithCause("failed to get and validate config: " + err.Message(), err));
  return *cfg;
}

errors::Result<StartedApp> startApp(Context& svrCtx, const AppCreator& appCreator, const StartCmdOptions& opts) {
  auto appOpts = std::make_shared<ViperAppOptions>(svrCtx.Viper);
  // A refused backend throws a Panic here instead of returning an error; this function has opened
  // nothing yet at this point.
  const std::string backend = GetAppDBBackend(*appOpts);
  std::shared_ptr<store::db::DB> db;
  if (opts.DBOpener) {
    auto opened = opts.DBOpener(svrCtx.Config.Base.RootDir, backend);
    if (!opened) return errors::Fail(opened.error());
    db = std::move(*opened);
  } else {
    auto opened = OpenDB(svrCtx.Config.Base.RootDir, backend);
    if (!opened) return errors::Fail(opened.error());
    db = std::move(*opened);
  }
  std::shared_ptr<Application> app;
  if (svrCtx.Viper->GetBool("is-testnet")) {
    // The in-place test network: the home rewritten, the application built
    // by the test network's creator.
    auto rewritten = testnetify(svrCtx, appCreator, db);
    if (!rewritten) return errors::Fail(rewritten.error());
    app = std::move(*rewritten);
  } else {
    app = appCreator(svrCtx.Logger, db, appOpts);
  }
  StartedApp out;
  out.App = app;
  // Holds the application itself, so it stays alive until the clean-up has run. Telemetry goes
  // first, within its limit, and the application is closed even if that failed. Errors are logged,
  // as start() runs this from a destructor and cannot return them.
  out.Cleanup = [app, logger = svrCtx.Logger] {
    auto [ctx, cancel] = core::WithDeadline(core::Background(), std::chrono::system_clock::now() + kTelemetryShutdownLimit);
    if (Error err = telemetry::otel::Shutdown(*ctx)) logger->Error("failed to shutdown telemetry", {{"error", err.Message()}});
    cancel();
    if (Error err = app->Close()) logger->Error(err.Message());
  };
  return out;
}

void emitServerInfoMetrics() {
  const version::Info info = version::NewInfo();
  // The gauge's value is a constant 1; the information is in the labels, so without labels nothing
  // is sent.
  std::vector<telemetry::Label> labels;
  if (!info.ToolchainVersion.empty()) labels.push_back({info.ToolchainName, info.ToolchainVersion});
  if (!info.HalvoroSdkVersion.empty()) labels.push_back({"version", info.HalvoroSdkVersion});
  if (labels.empty()) return;
  if (telemetry::IsTelemetryEnabled()) telemetry::SetGaugeWithLabels({"server", "info"}, 1, labels);
}

Error start(Context& svrCtx, client::Context clientCtx, const AppCreator& appCreator, bool withEngine,
            const StartCmdOptions& opts) {
  auto cfg = getAndValidateConfig(svrCtx);
  if (!cfg) return cfg.error();
  const std::string otelPath = clientCtx.HomeDir + "/config/otel.yaml";
  if (Error err = telemetry::otel::InitializeOpenTelemetry(otelPath)) {
    return errors::WithCause("failed to initialize OpenTelemetry: " + err.Message(), err);
  }
  // Done before startApp(), which hands svrCtx.Logger to the application; a later swap would leave
  // it with the old logger.
  if (telemetry::otel::IsOtelLoggerEnabled()) {
    svrCtx.Logger =
        std::make_shared<OtelBridgeLogger>(svrCtx.Logger, telemetry::GetLoggerProvider()->GetLogger(""));
  }
  auto started = startApp(svrCtx, appCreator, opts);
  if (!started) return errors::WithCause("failed to start app: " + started.error().Message(), started.error());
  // Runs on every return below, a telemetry failure included. Since the start functions are called
  // inside its scope, the clean-up comes after the servers and the node have ended.
  struct Cleanup {
    std::function<void()> fn;
    ~Cleanup() { fn(); }
  } cleanup{started->Cleanup};
  auto metrics = telemetry::New(telemetryConfig(cfg->Telemetry));
  if (!metrics) return errors::WithCause("failed to start telemetry: " + metrics.error().Message(), metrics.error());
  emitServerInfoMetrics();
  if (withEngine) return startInProcess(svrCtx, *cfg, std::move(clientCtx), started->App, *metrics, opts);
  return startStandAlone(svrCtx, *cfg, std::move(clientCtx), started->App, *metrics, opts);
}

std::unique_ptr<TaskGroup> getCtx(const Context& svrCtx, bool block) {
  auto [ctx, cancel] = core::WithCancel(core::Background());
  // The group is built on ctx, so the listener's cancel also ends the context its tasks wait on.
  auto group = std::make_unique<TaskGroup>(ctx);
  ListenForQuitSignals(*group, block, cancel, svrCtx.Logger);
  return group;
}

// block decides who keeps Wait() busy. With it the listener is a task of the group, so Wait()
// lasts until a signal or the group's end even without other tasks; without it another task has to
// hold the group open.
void ListenForQuitSignals(TaskGroup& group, bool block, core::CancelFunc cancel, std::shared_ptr<core::Logger> logger) {
  const int fd = signalReadFd();
  drainSignals(fd);
  auto listen = [fd, ctx = group.Ctx(), cancel = std::move(cancel), logger = std::move(logger)]() -> Error {
    waitForQuit(fd, ctx, cancel, logger);
    return {};
  };
  if (block) {
    group.Go(std::move(listen));
  } else {
    // Ends with the group's context at the latest; it holds only shared
    // state, so it may outlive the group.
    std::thread([listen = std::move(listen)] { (void)listen(); }).detach();
  }
}

Error wrapCPUProfile(const Context& svrCtx, const std::function<Error()>& body) {
  const std::string path = svrCtx.Viper->GetString(kFlagCPUProfile);
  if (path.empty()) return body();
  // Opened here first because this gives the system's reason for a failure, while ProfilerStart()
  // only answers 0. The profiler opens the path itself, so this descriptor is not what it writes
  // to.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errors::Newf("open {}: {}", path, ::strerror(errno));
  svrCtx.Logger->Info("starting CPU profiler", {{"profile", path}});
  if (ProfilerStart(path.c_str()) == 0) {
    ::close(fd);
    return errors::Newf("failed to start CPU profile into {}", path);
  }
  Error err = body();
  svrCtx.Logger->Info("stopping CPU profiler", {{"profile", path}});
  // Writes out what is left of the profile, so it follows the body. A failed close below is only
  // logged and the body's error is returned.
  ProfilerStop();
  if (::close(fd) != 0) {
    svrCtx.Logger->Info("failed to close cpu-profile file", {{"profile", path}, {"err", ::strerror(errno)}});
  }
  return err;
}

Error startInProcess(Context& svrCtx, config::Config cfg, client::Context clientCtx, std::shared_ptr<Application> app,
                     std::shared_ptr<telemetry::Metrics> metrics, const StartCmdOptions& opts) {
  const bool grpcOnly = svrCtx.Viper->GetBool(kFlagGRPCOnly);
  // Here the listener is itself a task, so Wait() below does not return before a signal or a
  // failure.
  auto group = getCtx(svrCtx, true);
  // Starts as a no-op so that the guard can always call it. The guard holds a reference, so it
  // runs whatever is assigned here later.
  std::function<void()> nodeCleanup = [] {};
  struct RunAtExit {
    std::function<void()>& fn;
    ~RunAtExit() { fn(); }
  };
  // Declared after the group: the node stops only once every task ended.
  RunAtExit stopNode{nodeCleanup};
  // On an early return the group's tasks are stopped before the node.
  struct StopGroup {
    TaskGroup& g;
    ~StopGroup() {
      g.Cancel();
      (void)g.Wait();
    }
  };
  if (grpcOnly) {
    svrCtx.Logger->Info("starting node in gRPC only mode; Zarvik is disabled");
    cfg.GRPC.Enable = true;
    // No block will move the check state to the stored height: a query at
    // the latest height would otherwise always be refused.
    cfg.GRPC.SkipCheckHeader = true;
  } else {
    svrCtx.Logger->Info("starting node with ACI Zarvik in-process");
    auto node = startZrkNode(group->Ctx(), svrCtx.Config, app, svrCtx);
    if (!node) {
      // stopGroup does not exist yet, so the listener task is ended by hand before the return.
      group->Cancel();
      (void)group->Wait();
      return node.error();
    }
    // Assigned at once, so that a failure in any later step still stops the node.
    nodeCleanup = node->Cleanup;
    if (cfg.API.Enable || cfg.GRPC.Enable) {
      auto n = node->Node;
      auto nodeLogger = std::make_shared<ZarvLoggerWrapper>(svrCtx.Logger);
      std::shared_ptr<engine::rpc::client::local::Local> local =
          engine::rpc::client::local::Local::New(n->EventBus(), [n] { return n->ConfigureRPC(); }, nodeLogger);
      clientCtx.Client = client::NewZarvRPC(local);
      registerClientServices(*app, clientCtx, cfg);
      // The application's services keep this client: once the node has
      // stopped, the client lets go of the node's parts, which hold the
      // application in turn.
      nodeCleanup = [cleanup = node->Cleanup, local] {
        cleanup();
        local->ReleaseEnvironment();
      };
    }
  }
  // Created last of the guards and so destroyed first: tasks end, then the node stops, then the
  // group goes.
  StopGroup stopGroup{*group};
  if (Error err = startServers(svrCtx, cfg, clientCtx, app, metrics, *group, true)) return err;
  if (opts.PostSetup) {
    if (Error err = opts.PostSetup(svrCtx, clientCtx, group->Ctx(), *group)) return err;
  }
  // Ends on a quit signal or on the first task that fails: either way the
  // node then stops in order and the error, if any, is the command's.
  return group->Wait();
}

Error startStandAlone(Context& svrCtx, config::Config cfg, client::Context clientCtx, std::shared_ptr<Application> app,
                      std::shared_ptr<telemetry::Metrics> metrics, const StartCmdOptions& opts) {
  const std::string addr = svrCtx.Viper->GetString(kFlagAddress);
  const std::string transport = svrCtx.Viper->GetString(kFlagTransport);
  // Created before the signal listener, so a bad address or transport returns with no group to
  // wind down.
  auto svr = engine::aci::server::NewServer(addr, transport, NewZarvACIWrapper(app));
  if (!svr) return errors::WithCause("error creating listener: " + svr.error().Message(), svr.error());
  (*svr)->SetLogger(std::make_shared<ZarvLoggerWrapper>(svrCtx.Logger->With({{"module", "aci-server"}})));
  // The listener stays outside the group: the ACI server's task below holds Wait() until the
  // context ends.
  auto group = getCtx(svrCtx, false);
  if (cfg.API.Enable || cfg.GRPC.Enable) {
    // The engine is another process here, so its client goes over HTTP to the configured RPC
    // address.
    auto rpc = engine::rpc::client::http::HTTP::New(svrCtx.Config.RPC.ListenAddress, "/websocket");
    if (!rpc) return rpc.error();
    clientCtx.Client = client::NewZarvRPC(std::shared_ptr<engine::rpc::client::Client>(std::move(*rpc)));
    registerClientServices(*app, clientCtx, cfg);
  }
  if (Error err = startServers(svrCtx, cfg, clientCtx, app, metrics, *group, false)) return err;
  if (opts.PostSetupStandalone) {
    if (Error err = opts.PostSetupStandalone(svrCtx, clientCtx, group->Ctx(), *group)) return err;
  }
  // Started last, when the other servers have been set up and the setup hook has succeeded, so the
  // engine is not served by a half-built node. The task shares ownership of the server and the
  // application.
  group->Go([server = *svr, app, ctx = group->Ctx(), logger = svrCtx.Logger]() -> Error {
    if (Error err = server->Start()) {
      logger->Error("failed to start out-of-process ACI server", {{"err", err.Message()}});
      return err;
    }
    // Start() returns while the server goes on, so the task waits here for a signal or another
    // task's failure.
    ctx->Done()->Wait();
    logger->Info("stopping the ACI server...");
    // Both steps are tried and their errors joined. The server stops first, so that no request
    // meets a closed application.
    std::vector<Error> errs;
    if (Error err = server->Stop()) errs.push_back(err);
    if (Error err = app->Close()) errs.push_back(err);
    return errors::Join(std::move(errs));
  });
  return group->Wait();
}

}  // namespace framework::server::start
