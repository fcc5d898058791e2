/*
 * Builds the root command and prepares the shared State before a subcommand runs. NewRootCmd
 * registers the log flag and installs RootPreRun, which parses the configuration first because the
 * choice of logger, level and format depends on it.
 */
#include "cmd/zarvik/root.h"

#include "cmd/zarvik/parse_config.h"
#include "cmd/zarvik/state.h"
#include "engine/libs/log/filter.h"
#include "engine/libs/log/ov_logger.h"
#include "engine/libs/log/tracing.h"
#include "engine/libs/log/writer.h"
#include "framework/cli/settings.h"

namespace cmd::zarvik {

namespace cli = framework::cli;
namespace fe = framework::errors;
namespace elog = engine::libs::log;

void registerFlagsRootCmd(cli::Command& root) {
  root.PersistentFlags().String("log_level", "", PackageState().Config.Base.LogLevel, "log level");
}

fe::Error RootPreRun(cli::Command& cmd, const std::vector<std::string>&) {
  if (cmd.Name() == "version") return {};
  auto conf = ParseConfig(cmd);
  if (!conf) return conf.error();
  State& state = PackageState();
  state.Config = std::move(*conf);
  // The logger is built from the inside out: the output format first, then the level filter, then
  // tracing, then the module field. Choosing the JSON logger after the filter would throw the
  // filter away. Any other format keeps the logger already in place.
  if (state.Config.Base.LogFormat == "json") {
    state.Logger = elog::NewOVJSONLogger(elog::NewSyncWriter(elog::NewFdWriter(1)));
  }
  auto filtered = elog::ParseLogLevel(state.Config.Base.LogLevel, state.Logger, "info");
  if (!filtered) return filtered.error();
  state.Logger = *filtered;
  if (cli::Settings::Global().GetBool("trace")) state.Logger = elog::NewTracingLogger(state.Logger);
  state.Logger = state.Logger->With({"module", "main"});
  return {};
}

std::unique_ptr<cli::Command> NewRootCmd() {
  auto root = std::make_unique<cli::Command>();
  root->Use = "zarvik";
  root->Short = "BFT state machine replication for applications in any programming languages";
  registerFlagsRootCmd(*root);
  root->PersistentPreRunE = RootPreRun;
  return root;
}

}  // namespace cmd::zarvik
