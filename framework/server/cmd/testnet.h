// in-place-testnet: turns a copy of a stopped node's home into a
// one-validator test chain under a new chain id and starts it (the start
// path then runs testnetify).
#ifndef FRAMEWORK_SERVER_CMD_TESTNET_H_
#define FRAMEWORK_SERVER_CMD_TESTNET_H_

#include <istream>
#include <memory>

#include "framework/cli/command.h"
#include "framework/server/start/start.h"
#include "framework/server/types/application.h"

namespace framework::server::cmd {

// "in-place-testnet [newChainID] [newOperatorAddress]": exactly two
// arguments, the start flags, "trigger-testnet-upgrade" and
// "skip-confirmation". Unless skipped, one line is read from `in` (null:
// the client Context's input, else standard input); an answer other than y or yes prints "Operation
// canceled." and changes nothing.
// `handler` replaces the start handler (for tests).
std::unique_ptr<cli::Command> InPlaceTestnetCreator(types::AppCreator testnetAppCreator,
                                                    std::istream* in = nullptr,
                                                    start::StartCommandHandlerFunc handler = nullptr);

}  // namespace framework::server::cmd

#endif  // FRAMEWORK_SERVER_CMD_TESTNET_H_
