// The start command: runs a node. By default the application and the
// consensus engine share the process (the engine calls the application
// through the ACI adapter); with with-zarv false the application alone
// serves ACI to an engine in another process; with grpc-only it serves only
// gRPC and REST queries and no engine runs. In every mode app.toml is
// validated before any database opens, telemetry is set up, the
// application is built, the gRPC and REST servers run in one task group,
// and after SIGINT or SIGTERM everything stops in the reverse order of its
// start. In the gRPC-only mode the gRPC server is on whatever app.toml
// says, and it answers queries at the stored height without the check
// state's header, which no block moves there.
#ifndef FRAMEWORK_SERVER_START_START_H_
#define FRAMEWORK_SERVER_START_START_H_

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "framework/cli/command.h"
#include "framework/client/context.h"
#include "framework/core/logger.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"
#include "framework/server/config/config.h"
#include "framework/server/context.h"
#include "framework/server/start/task_group.h"
#include "framework/server/types/application.h"
#include "framework/store/db/db.h"

namespace framework::telemetry {
class Metrics;
}  // namespace framework::telemetry

namespace framework::server::start {

using types::AppCreator;
using types::Application;

struct StartCmdOptions;

using DBOpenerFunc =
    std::function<errors::Result<std::shared_ptr<store::db::DB>>(const std::string& home, const std::string& backend)>;
using PostSetupFunc = std::function<errors::Error(Context& svrCtx, client::Context& clientCtx,
                                                  const core::RequestContextRef& ctx, TaskGroup& group)>;
using StartCommandHandlerFunc = std::function<errors::Error(Context& svrCtx, client::Context clientCtx,
                                                            const AppCreator& appCreator, bool withEngine,
                                                            const StartCmdOptions& opts)>;

struct StartCmdOptions {
  DBOpenerFunc DBOpener;                      // absent: the "application" database in <home>/data
  PostSetupFunc PostSetup;                    // after the servers, in process
  PostSetupFunc PostSetupStandalone;          // after the servers, standalone
  std::function<void(cli::Command&)> AddFlags;  // more flags, added last
  StartCommandHandlerFunc StartCommandHandler;  // absent: start
};

// The command "start" over `appCreator`, with the home flag and then the
// node flags of addStartNodeFlags.
std::unique_ptr<cli::Command> StartCmdWithOptions(AppCreator appCreator, const std::string& defaultHome,
                                                  StartCmdOptions opts = {});

// The start command's action over `appCreator`: the pruning options
// checked, the client Context read, then `prepare` (when given; false ends
// the command successfully with nothing started), the handler inside the
// CPU profile, and the shutdown grace. Without `wrapErrors` the first two
// steps' errors come back as they are.
errors::Error runStartAction(cli::Command& cmd, const AppCreator& appCreator, const StartCmdOptions& opts,
                             bool wrapErrors, const std::function<errors::Result<bool>(Context&)>& prepare);

// The start flags with their defaults and help, with-olvenar read as
// with-zarv, the engine's node flags, then opts.AddFlags.
void addStartNodeFlags(cli::Command& cmd, const StartCmdOptions& opts);

// The default handler: the configuration validated, OpenTelemetry, the
// application, telemetry, the server information gauge, then the servers
// in process or standalone. The application's clean-up runs on every way
// out once it was built.
errors::Error start(Context& svrCtx, client::Context clientCtx, const AppCreator& appCreator, bool withEngine,
                    const StartCmdOptions& opts);

// A task group over a fresh cancellable context, with its quit-signal
// listener.
std::unique_ptr<TaskGroup> getCtx(const Context& svrCtx, bool block);

// The first SIGINT or SIGTERM cancels through `cancel` and is logged
// ("caught signal"); the subscription stays, so later ones are taken and
// ignored rather than ending the process. The listener also ends when the
// group's context ends: a failed task ends the wait without a signal. With
// `block` it is a task of the group, else a thread of its own.
void ListenForQuitSignals(TaskGroup& group, bool block, core::CancelFunc cancel, std::shared_ptr<core::Logger> logger);

// Runs `body` inside a CPU profile written to the reader's "cpu-profile"
// file when that is set; the body's error.
errors::Error wrapCPUProfile(const Context& svrCtx, const std::function<errors::Error()>& body);

// The gauge server.info = 1 labelled with the toolchain's version and the
// framework version, when telemetry is on.
void emitServerInfoMetrics();

struct StartedApp {
  std::shared_ptr<Application> App;
  // Shuts telemetry down (at most 5 s) and closes the application, logging
  // failures.
  std::function<void()> Cleanup;
};
errors::Result<StartedApp> startApp(Context& svrCtx, const AppCreator& appCreator, const StartCmdOptions& opts);

errors::Result<config::Config> getAndValidateConfig(const Context& svrCtx);

errors::Error startInProcess(Context& svrCtx, config::Config cfg, client::Context clientCtx,
                             std::shared_ptr<Application> app, std::shared_ptr<telemetry::Metrics> metrics,
                             const StartCmdOptions& opts);
errors::Error startStandAlone(Context& svrCtx, config::Config cfg, client::Context clientCtx,
                              std::shared_ptr<Application> app, std::shared_ptr<telemetry::Metrics> metrics,
                              const StartCmdOptions& opts);

}  // namespace framework::server::start

#endif  // FRAMEWORK_SERVER_START_START_H_
