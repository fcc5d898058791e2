// The base setup of a command root shared by the node and the engine's
// commands: the "home" and "trace" flags, the environment and a "config"
// file, all resolved through the process-wide settings registry.
//
// Before each command runs: every variable named PREFIX<rest> (no
// underscore after the prefix, as in QUORVANEHOME) is also set as
// PREFIX_<rest> unless that is already set and not empty (so with both
// QUORVANE_HOME and QUORVANEHOME the first decides, as it does for the
// default home computed at start-up); the registry takes PREFIX as its
// environment prefix and binds the command's flags; "home" is resolved
// (flag, environment, default) and fixed; and a file named "config" is
// read from the home, or else from its "config" folder, when there is one.
// Then the root's previous persistent pre-run, if any, runs.
#ifndef FRAMEWORK_CLI_BASE_CMD_H_
#define FRAMEWORK_CLI_BASE_CMD_H_

#include <functional>
#include <string>
#include <vector>

#include "framework/cli/command.h"
#include "framework/cli/settings.h"

namespace framework::cli {

struct Executor {
  cli::Command* Command = nullptr;
  // Ends the process with the status given (std::exit unless replaced).
  std::function<void(int)> Exit;

  // Runs the command tree over `args` (the words after the program name).
  // A failure is written once, by this call, to the root's error output:
  // the error's text and a line break, or with "trace" set (flag,
  // environment or config file) its verbose form with the call stack; then
  // Exit(1). Returns the error, for an Exit that returns.
  errors::Error Execute(const std::vector<std::string>& args) const;
};

Executor PrepareBaseCmd(Command& root, const std::string& env_prefix, const std::string& default_home);

// The steps PrepareBaseCmd installs, callable on their own.
void copyEnvVars(const std::string& prefix);
void initEnv(const std::string& prefix, Settings& settings);

}  // namespace framework::cli

#endif  // FRAMEWORK_CLI_BASE_CMD_H_
