// The `version` command: prints the build version, or with --long the whole
// version information as YAML (default) or JSON (-o json, any case).
#ifndef FRAMEWORK_VERSION_COMMAND_H_
#define FRAMEWORK_VERSION_COMMAND_H_

#include <memory>

#include "framework/cli/command.h"
#include "framework/version/version.h"

namespace framework::version {

// The key under which a command's context may carry an ExtraInfo value that
// --long adds to the information.
struct ContextKey {};

std::unique_ptr<cli::Command> NewVersionCommand(const BuildSettings& settings = DefaultBuildSettings());

}  // namespace framework::version

#endif  // FRAMEWORK_VERSION_COMMAND_H_
