/*
 * Builds the command that gathers the gentxs of a directory into the genesis state. A run roots
 * the configuration at the home directory, loads the node's ID and validator key, reads the
 * genesis document, hands all of it to GenAppStateFromConfig and prints a summary to the error
 * stream. The first step to fail ends the run with its own prefix.
 */
#include "framework/x/genutil/client/cli/collect.h"

// First: the transaction headers name framework::types::tx as types::tx.
#include "framework/x/auth/tx/config.h"

#include "framework/client/cmd.h"
#include "framework/server/context.h"
#include "framework/x/genutil/client/cli/init.h"
#include "framework/x/genutil/gentx.h"
#include "framework/x/genutil/types/genesis.h"
#include "framework/x/genutil/validator_files.h"

namespace framework::x::genutil::client::cli {

using framework::cli::Command;
using framework::errors::Error;

std::unique_ptr<Command> CollectGenTxsCmd(GenTxAppProvider app, const std::string& default_home) {
  (void)default_home;  // the root's "home" flag carries it for every command
  auto c = std::make_unique<Command>();
  c->Use = "collect-gentxs";
  c->Short = "Collect genesis txs and output a genesis.json file";
  c->Flags().String("gentx-dir", "", "",
                    "override default \"gentx\" directory from which collect and execute genesis transactions; "
                    "default [--home]/config/gentx/");
  // The closure owns the provider and calls it only when the command runs, so registering the
  // command does not build the application.
  c->RunE = [app = std::move(app)](Command& cmd, const std::vector<std::string>&) -> Error {
    auto server_ctx = framework::server::GetServerContextFromCmd(cmd);
    auto client_ctx = framework::client::GetClientContextFromCmd(cmd);
    // A copy, so setting the root leaves the server context alone. The root must be set before the
    // file paths below are taken from it.
    engine::config::Config conf = server_ctx->Config;
    conf.SetRoot(client_ctx.HomeDir);
    const GenTxApp a = app();

    auto files = InitializeNodeValidatorFilesFromMnemonic(conf, "");
    if (!files) return errors::Wrap(files.error(), "failed to initialize node validator files");
    auto genesis = types::AppGenesisFromFile(conf.Base.GenesisFile());
    if (!genesis) return errors::Wrap(genesis.error(), "failed to read genesis doc from file");
    std::string dir = cmd.Flags().GetString("gentx-dir").value_or("");
    // With home /h the default is /h/config/gentx; a directory given by flag is used as written.
    if (dir.empty()) dir = conf.Base.RootDir + "/config/gentx";
    types::InitConfig init{genesis->ChainID, dir, files->NodeID, files->PubKey};
    auto state = GenAppStateFromConfig(*a.Codec, EncodingConfigOf(*a.TxConfig), conf, init, *genesis, *a.Balances,
                                       DefaultMessageValidator, *a.ValidatorAddressCodec);
    if (!state) return errors::Wrap(state.error(), "failed to get genesis app state from config");
    return displayInfo(PrintInfo{conf.Base.Moniker, genesis->ChainID, files->NodeID, dir, *state},
                       cmd.ErrOrStderr());
  };
  return c;
}

}  // namespace framework::x::genutil::client::cli
