/*
 * Builds the "zarvik" command tree, with the version and show-node-id commands defined here and
 * the others taken from their own builders. Each builder returns a command whose work sits in a
 * RunE closure, so nothing is read or printed until the tree is executed. Results go to the
 * command's own output stream, which lets a caller redirect them, and failures travel back as the
 * returned error.
 */
#include "cmd/zarvik/commands.h"

#include <fmt/format.h>

#include "cmd/zarvik/inspect.h"
#include "cmd/zarvik/light.h"
#include "cmd/zarvik/reindex_event.h"
#include "cmd/zarvik/reset.h"
#include "cmd/zarvik/root.h"
#include "cmd/zarvik/state.h"
#include "cmd/zarvik/testnet.h"
#include "engine/lp2p/peer_id.h"
#include "engine/p2p/key.h"

#ifndef QV_ENGINE_COMMIT
#define QV_ENGINE_COMMIT ""
#endif

namespace cmd::zarvik {

namespace cli = framework::cli;
namespace fe = framework::errors;

std::string EngineVersion() {
  const std::string commit = QV_ENGINE_COMMIT;
  // The commit is joined with "+", so a build that defines it as "abc123" reports "0.39.0+abc123".
  return commit.empty() ? std::string("0.39.0") : "0.39.0+" + commit;
}

std::unique_ptr<cli::Command> NewVersionCmd() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "version";
  cmd->Short = "Show version info";
  cmd->Flags().Bool("verbose", "v", false, "Show protocol and library versions");
  cmd->RunE = [](cli::Command& c, const std::vector<std::string>&) -> fe::Error {
    auto verbose = c.Flags().GetBool("verbose");
    if (verbose && *verbose) {
      // Doubled braces are fmt's escape for literal ones; only the single {} takes the version.
      c.OutOrStdout() << fmt::format(
          "{{\n  \"zarvik\": \"{}\",\n  \"aci\": \"2.0.0\",\n  \"block_protocol\": 11,\n  \"p2p_protocol\": 8\n}}\n",
          EngineVersion());
    } else {
      c.OutOrStdout() << EngineVersion() << "\n";
    }
    return {};
  };
  return cmd;
}

std::unique_ptr<cli::Command> NewShowNodeIDCmd() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "show-node-id";
  cmd->Aliases = {"show_node_id"};
  cmd->Short = "Show this node's ID";
  cmd->Flags().Bool("libp2p", "", false, "show node ID as libp2p peer ID");
  cmd->RunE = [](cli::Command& c, const std::vector<std::string>&) -> fe::Error {
    // The configuration is read at run time, so the key path follows the home chosen for this run.
    // The key is loaded before the flag is checked, so both output forms fail without it.
    auto key = engine::p2p::LoadNodeKey(PackageState().Config.Base.NodeKeyFile());
    if (!key) return key.error();
    auto lp = c.Flags().GetBool("libp2p");
    if (lp && *lp) {
      auto id = engine::lp2p::IDFromPrivateKey(*(*key)->PrivKey);
      if (!id) return id.error();
      c.OutOrStdout() << id->String() << "\n";
      return {};
    }
    c.OutOrStdout() << (*key)->ID() << "\n";
    return {};
  };
  return cmd;
}

std::unique_ptr<cli::Command> NewZarvikCmd() {
  auto root = NewRootCmd();
  // The order of these calls is the order Commands() is expected to return, which the table test
  // checks by index.
  root->AddCommand(NewVersionCmd());
  root->AddCommand(NewShowNodeIDCmd());
  root->AddCommand(NewResetAllCmd());
  root->AddCommand(NewResetStateCmd());
  root->AddCommand(NewRollbackCmd());
  root->AddCommand(NewTestnetCmd());
  root->AddCommand(NewLightCmd());
  root->AddCommand(NewReindexEventCmd());
  root->AddCommand(NewInspectCmd());
  return root;
}

}  // namespace cmd::zarvik
