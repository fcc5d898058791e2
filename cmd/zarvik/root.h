// The root of the engine's own command tree ("zarvik") and the pre-run that
// every command below it goes through.
#ifndef CMD_ZARVIK_ROOT_H_
#define CMD_ZARVIK_ROOT_H_

#include <memory>
#include <string>
#include <vector>

#include "framework/cli/command.h"
#include "framework/errors/errors.h"

namespace cmd::zarvik {

// Adds the persistent flag log_level (the package configuration's level,
// "info" by default).
void registerFlagsRootCmd(framework::cli::Command& root);

// Before a command runs, unless it is named "version" (which reads no
// configuration): ParseConfig, whose result becomes the package
// configuration; the package logger becomes the JSON one when log_format is
// "json"; the log_level setting filters it (ParseLogLevel, default "info");
// the registry's "trace" setting wraps it in the tracing logger; and every
// line carries "module" = "main". The first failure ends the command.
framework::errors::Error RootPreRun(framework::cli::Command& cmd, const std::vector<std::string>& args);

// "zarvik" with its short description, the root flags and RootPreRun. The
// program prepares it (framework::cli::PrepareBaseCmd with the prefix "ZRK")
// and adds the commands.
std::unique_ptr<framework::cli::Command> NewRootCmd();

}  // namespace cmd::zarvik

#endif  // CMD_ZARVIK_ROOT_H_
