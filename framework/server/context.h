// The server Context every command runs with: the configuration reader
// (flags, environment, config.toml and app.toml), the engine configuration
// decoded from it, and the program's logger; and the interception that fills
// it in the root command's pre-run.
//
// The reader answers a key, first match winning: a value set on it, a flag
// given on the command line, the variable <BASE>_<KEY> (upper case, "." and
// "-" as "_"; BASE the executable's base name), the variable each flag is
// bound to (<Base>_<FLAG> in the base name's own case), app.toml merged over
// config.toml, a flag's default. A variable set but empty counts as unset.
//
// One Context per process, created by CreateExecuteContext and filled in
// place; commands read it, none changes it after the pre-run.
#ifndef FRAMEWORK_SERVER_CONTEXT_H_
#define FRAMEWORK_SERVER_CONTEXT_H_

#include <any>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "engine/config/config.h"
#include "engine/libs/log/logger.h"
#include "framework/cli/base_cmd.h"
#include "framework/cli/command.h"
#include "framework/cli/settings.h"
#include "framework/core/logger.h"
#include "framework/errors/result.h"
#include "framework/server/config/config.h"
#include "framework/server/types/app_options.h"

namespace framework::server {

struct Context {
  std::shared_ptr<cli::Settings> Viper;
  engine::config::Config Config;
  std::shared_ptr<core::Logger> Logger;
};

// An empty reader, the engine's defaults and a logger on standard output.
std::shared_ptr<Context> NewDefaultContext();

// Stores an empty client Context and a NewDefaultContext in the command's
// context, seen by every command the tree runs.
void CreateExecuteContext(cli::Command& root);

// The stored server Context, or a fresh default one that is not stored.
std::shared_ptr<Context> GetServerContextFromCmd(cli::Command& cmd);

// Copies the three members into the stored Context (nothing when none is
// stored); always succeeds.
errors::Error SetCmdServerContext(cli::Command& cmd, const Context& ctx);

// Reads or writes <home>/config/config.toml and app.toml, binds them with the
// command's flags and the environment, builds the logger ("module" =
// "server") on the command's output and stores the result.
//
// A missing config.toml is written from `engine_config` with a 5 s commit
// timeout and the profiler on localhost:6060 where it holds the defaults; it
// is not read on that run. A missing app.toml is written with the reader's
// values decoded over `app_config` and rendered by `app_template`; without a
// template, over the defaults with the built-in text (`app_config` unused).
// Neither file is rewritten once it exists. `engine_config` is the engine
// configuration filled.
errors::Error InterceptConfigsPreRunHandler(cli::Command& cmd, const config::ConfigTemplate& app_template,
                                            const config::Config& app_config, engine::config::Config engine_config);
errors::Result<std::shared_ptr<Context>> InterceptConfigsAndCreateContext(cli::Command& cmd,
                                                                          const config::ConfigTemplate& app_template,
                                                                          const config::Config& app_config,
                                                                          engine::config::Config engine_config);

// A logger with a verbose mode: on, it logs at the verbose level and drops
// no line for its module; off, the regular level and module filter apply
// again. Without a verbose level ("none") the switch changes nothing. The
// switch is shared by every logger With makes from it.
class VerboseModeLogger : public core::Logger {
 public:
  virtual void SetVerboseMode(bool on) = 0;
};

// The program's logger as the engine's: its four levels and key/value pairs
// forward unchanged (values as their text).
class ZarvLoggerWrapper final : public engine::libs::log::Logger {
 public:
  explicit ZarvLoggerWrapper(std::shared_ptr<core::Logger> logger) : Logger(std::move(logger)) {}
  using engine::libs::log::Logger::Log;
  using engine::libs::log::Logger::With;
  using engine::libs::log::Logger::Enabled;
  void Log(engine::libs::log::Level level, std::string_view msg,
           std::span<const engine::libs::log::Value> keyvals) override;
  engine::libs::log::LoggerRef With(std::span<const engine::libs::log::Value> keyvals) override;
  // As the program's logger answers: a line it drops is not even turned
  // into text.
  bool Enabled(engine::libs::log::Level level) const override;

  std::shared_ptr<core::Logger> Logger;
};

// The logger of the reader's log_level, log_format, log_no_color, trace and
// verbose_log_level, writing to `out` (a VerboseModeLogger). With trace on,
// every error line carries the stack of its caller ("stack" in JSON, the
// frames on the lines after it in the console form). A level name sets a plain level,
// anything else is a module filter ("consensus:debug,*:error"):
//   expected list in a form of "module:level" pairs, given pair %s, list %s
//   duplicate module %s in log level list %s
//   invalid log level %s in log level list %s
//   invalid verbose log level: %s: <cause>
errors::Result<std::shared_ptr<core::Logger>> CreateSDKLogger(const Context& ctx, std::ostream& out);

// The settings of the engine configuration's keys that the reader holds,
// decoded over `config` ("p2p.laddr", "consensus.timeout_commit", ...): a
// value of the wrong form fails naming its key.
errors::Error DecodeEngineConfig(const cli::Settings& reader, engine::config::Config& config);
// The same for the app.toml record.
errors::Error DecodeAppConfig(const cli::Settings& reader, config::Config& config);

// The reader as the application's options: a set key gives its text.
class ViperAppOptions final : public types::AppOptions {
 public:
  explicit ViperAppOptions(std::shared_ptr<const cli::Settings> reader) : reader_(std::move(reader)) {}
  std::any Get(std::string_view key) const override;
  const cli::Settings& Reader() const { return *reader_; }

 private:
  std::shared_ptr<const cli::Settings> reader_;
};

// Adds the persistent flags log_level ("info"), log_format ("plain"),
// log_no_color and verbose_log_level ("debug"), prepares the root with the
// home and trace flags and the environment prefix (cli::PrepareBaseCmd) and
// creates the execution context. The executor runs the tree.
cli::Executor PrepareRootCmd(cli::Command& root, const std::string& env_prefix, const std::string& default_home);

// The process entry: PrepareRootCmd, then the tree over `args`. The error of
// the run, already printed once on the root's error output.
errors::Error Execute(cli::Command& root, const std::string& env_prefix, const std::string& default_home,
                      const std::vector<std::string>& args, std::function<void(int)> exit);

}  // namespace framework::server

#endif  // FRAMEWORK_SERVER_CONTEXT_H_
