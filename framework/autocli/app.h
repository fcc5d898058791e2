// EnhanceRootCommand: the root command's "query" and "tx" groups completed
// with the modules' commands.
//
// Every module that hands over a custom query or transaction command
// (GetQueryCmd / GetTxCmd) gets it under the group, unless the group already
// has a command of the module's name or of the custom command's own name
// (hand-written commands win). A module with query options (its own
// AutoCLIOptions, or AppOptions::ModuleOptions, which win) and no command
// gets a group of its name under "query" with its query service's method
// commands (framework/autocli/query.h), and likewise with tx options under
// "tx" (framework/autocli/msg.h); a hand-written or custom command whose
// options set enhance_custom_command is completed with them. The options
// map is walked in no fixed order: the parser sorts what it lists. Groups
// missing from the root are added: "query" (alias "q",
// "Querying subcommands") and "tx" ("Transaction subcommands"), each with
// the group run action.
#ifndef FRAMEWORK_AUTOCLI_APP_H_
#define FRAMEWORK_AUTOCLI_APP_H_

#include <map>
#include <memory>
#include <string>

#include "framework/autocli/appmodule.h"
#include "framework/autocli/common.h"
#include "framework/autocli/msg.h"
#include "framework/autocli/query.h"
#include "framework/cli/command.h"
#include "framework/client/context.h"
#include "framework/errors/errors.h"
#include "framework/types/module/module.h"
#include "framework/x/tx/signing/context.h"

namespace framework::autocli {

struct AppOptions {
  std::map<std::string, std::shared_ptr<framework::types::module::AppModuleBasic>> Modules;
  // Options that override what the modules report, by module name.
  std::map<std::string, ModuleOptionsPtr> ModuleOptions;
  std::shared_ptr<const x::tx::signing::AddressCodec> AddressCodec;
  std::shared_ptr<const x::tx::signing::AddressCodec> ValidatorAddressCodec;
  std::shared_ptr<const x::tx::signing::AddressCodec> ConsensusAddressCodec;
  framework::client::Context ClientCtx;
};

// Fails, before changing anything, when an address codec is missing
// ("address codec is required in flag builder", "validator address codec
// is required in flag builder", "consensus address codec is required in flag
// builder"); otherwise with the first failure to build a module's commands,
// those added before it staying. Query commands reach the node through the
// client context of the command (GetClientQueryConn) and carry the query
// and keyring flags; transaction commands carry the transaction flags.
errors::Error EnhanceRootCommand(const AppOptions& options, framework::cli::Command& root);
// The same with the given connection and flags of query commands.
errors::Error EnhanceRootCommandWithBuilder(const AppOptions& options, framework::cli::Command& root,
                                            const Builder& builder);

}  // namespace framework::autocli

#endif  // FRAMEWORK_AUTOCLI_APP_H_
