// The Quorvaned root command: the pre-run every command passes through and
// the top-level commands present in this build, in their help order.
#ifndef CMD_QUORVANED_CMD_ROOT_H_
#define CMD_QUORVANED_CMD_ROOT_H_

#include <memory>
#include <string>
#include <vector>

#include "framework/cli/command.h"
#include "framework/client/context.h"

namespace cmd::quorvaned::cmd {

// The root command over the home directory `default_home`, prepared with
// the "home" and "trace" flags and the Quorvane environment. Its pre-run, for
// the command being run: resolves the home (flag, environment, default),
// applies <home>/config/client.toml to a copy of the shared client Context
// (writing the file when missing; a file that does not parse fails here)
// and stores it in the command, then writes config.toml and app.toml from
// their defaults where they are missing ("minimum-gas-prices" empty).
//
// The top-level commands, in help order: init, in-place-testnet,
// multi-node, config, start, zarv, export, version, rollback, status,
// genesis, query (alias q), tx, keys. The query and tx groups get the modules' commands only when
// `args` (the words the program was given) name one of them: completing
// them resolves the whole application, which the other commands, version
// above all, must not wait for. A failure to complete them panics.
std::unique_ptr<framework::cli::Command> NewRootCmd(const std::string& default_home,
                                                    const std::vector<std::string>& args = {});

// The "query" and "tx" groups with their own commands: under query, blocks,
// block and block-results.
std::unique_ptr<framework::cli::Command> queryCommand();
std::unique_ptr<framework::cli::Command> txCommand();

// in-place-testnet over the test network's application (NewTestnetApp), with
// this chain's texts and the flag "accounts-to-fund".
std::unique_ptr<framework::cli::Command> InPlaceTestnetCommand();

// The initial client Context: HomeDir is `default_home` when non-empty,
// Input the process-wide standard input reader, and client.toml applied
// with its failure ignored (the pre-run repeats the step and reports it).
framework::client::Context ProvideClientContext(const std::string& default_home);

// Standard input behind one buffer shared by every prompt of the process.
std::istream& StdinReader();

}  // namespace cmd::quorvaned::cmd

#endif  // CMD_QUORVANED_CMD_ROOT_H_
