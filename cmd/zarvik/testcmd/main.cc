// Runs the engine commands that the daemon does not carry (testnet, light,
// reindex-event, inspect), for the functional tests. The resets, rollback,
// version and show-node-id run through the daemon's own tree instead.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cmd/zarvik/inspect.h"
#include "cmd/zarvik/light.h"
#include "cmd/zarvik/reindex_event.h"
#include "cmd/zarvik/root.h"
#include "cmd/zarvik/testnet.h"
#include "framework/cli/base_cmd.h"

int main(int argc, char** argv) {
  auto root = cmd::zarvik::NewRootCmd();
  root->AddCommand(cmd::zarvik::NewTestnetCmd());
  root->AddCommand(cmd::zarvik::NewLightCmd());
  root->AddCommand(cmd::zarvik::NewReindexEventCmd());
  root->AddCommand(cmd::zarvik::NewInspectCmd());
  const char* home = std::getenv("HOME");
  const std::string defaultHome = (std::filesystem::path(home == nullptr ? "" : home) / ".zarvik").string();
  framework::cli::Executor exec = framework::cli::PrepareBaseCmd(*root, "ZRK", defaultHome);
  framework::errors::Error err = exec.Execute(std::vector<std::string>(argv + 1, argv + argc));
  if (!err) err = framework::cli::FlushStdout();
  return err ? 1 : 0;
}
