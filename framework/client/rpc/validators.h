// The engine validator-set command: one page of the consensus engine's
// validator set at a height.
#ifndef FRAMEWORK_CLIENT_RPC_VALIDATORS_H_
#define FRAMEWORK_CLIENT_RPC_VALIDATORS_H_

#include <memory>

#include "framework/cli/command.h"

namespace framework::client::rpc {

std::unique_ptr<cli::Command> ValidatorCommand();

}  // namespace framework::client::rpc

#endif  // FRAMEWORK_CLIENT_RPC_VALIDATORS_H_
