// Runs the engine's "zarvik" command tree, for the functional tests: the
// daemon attaches only some of these commands to its own tree.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cmd/zarvik/commands.h"
#include "framework/cli/base_cmd.h"

int main(int argc, char** argv) {
  auto root = cmd::zarvik::NewZarvikCmd();
  const char* home = std::getenv("HOME");
  const std::string defaultHome = (std::filesystem::path(home == nullptr ? "" : home) / ".zarvik").string();
  framework::cli::Executor exec = framework::cli::PrepareBaseCmd(*root, "ZRK", defaultHome);
  framework::errors::Error err = exec.Execute(std::vector<std::string>(argv + 1, argv + argc));
  if (!err) err = framework::cli::FlushStdout();
  return err ? 1 : 0;
}
