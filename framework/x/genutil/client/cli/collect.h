// The collect-gentxs command: the gentxs of a directory checked against the
// genesis accounts, put into the genesis file's "genutil" section, and the
// other nodes' addresses from their memos written into config.toml as
// persistent peers. Without any gentx nothing is written.
#ifndef FRAMEWORK_X_GENUTIL_CLIENT_CLI_COLLECT_H_
#define FRAMEWORK_X_GENUTIL_CLIENT_CLI_COLLECT_H_

#include <memory>
#include <string>

#include "framework/cli/command.h"
#include "framework/x/genutil/client/cli/gentx.h"

namespace framework::x::genutil::client::cli {

// "collect-gentxs"; the application's gentx message validator is the
// genesis module's default one.
std::unique_ptr<framework::cli::Command> CollectGenTxsCmd(GenTxAppProvider app, const std::string& default_home);

}  // namespace framework::x::genutil::client::cli

#endif  // FRAMEWORK_X_GENUTIL_CLIENT_CLI_COLLECT_H_
