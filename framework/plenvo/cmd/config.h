// The `config` command group: get, set, migrate, diff and view a node's
// configuration files, and print the home directory.
//
// With a home directory in the client context, a <config> argument names a
// file of the home's config directory without its ".toml"; without one it
// is the file's path. Files are written only by set and migrate, only after
// the whole edit succeeded and (unless skipped) validated, through a synced
// replacement that leaves them with mode 0600.
#ifndef FRAMEWORK_PLENVO_CMD_CONFIG_H_
#define FRAMEWORK_PLENVO_CMD_CONFIG_H_

#include <memory>
#include <string>

#include "framework/cli/command.h"
#include "framework/errors/result.h"

namespace framework::plenvo::cmd {

std::unique_ptr<cli::Command> ConfigCommand();

// A configuration as JSON: tables as objects with their members in key
// order, indented by two spaces, "<", ">" and "&" escaped;
// "failed to decode config file: <cause>" for a text that is no TOML.
errors::Result<std::string> TOMLToJSON(const std::string& text);

}  // namespace framework::plenvo::cmd

#endif  // FRAMEWORK_PLENVO_CMD_CONFIG_H_
