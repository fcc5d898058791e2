// The transaction commands of the command line: under `tx` the signing
// commands (sign, sign-batch, multi-sign, multisign-batch,
// validate-signatures) and broadcast, encode, decode and simulate; under
// `query` the lookups tx and txs. Each runs with the client Context stored
// on the command.
#ifndef FRAMEWORK_X_AUTH_CLIENT_CLI_CLI_H_
#define FRAMEWORK_X_AUTH_CLIENT_CLI_CLI_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/cli/command.h"
#include "framework/client/context.h"
#include "framework/errors/result.h"
#include "framework/types/tx/signing/signature.h"

namespace framework::x::auth::tx {
class TxConfig;
}  // namespace framework::x::auth::tx

namespace framework::x::auth::client::cli {

using Command = framework::cli::Command;

std::unique_ptr<Command> GetSignCommand();
std::unique_ptr<Command> GetSignBatchCommand();
std::unique_ptr<Command> GetMultiSignCommand();
std::unique_ptr<Command> GetMultiSignBatchCmd();
std::unique_ptr<Command> GetValidateSignaturesCommand();
std::unique_ptr<Command> GetBroadcastCommand();
std::unique_ptr<Command> GetEncodeCommand();
std::unique_ptr<Command> GetDecodeCommand();
std::unique_ptr<Command> GetSimulateCmd();
std::unique_ptr<Command> QueryTxCmd();
std::unique_ptr<Command> QueryTxsByEventsCmd();

// The signatures of a multisign-batch signature file: one signature JSON
// document per line, one line end at the very end dropped (so an empty
// file is one empty line, which does not decode).
errors::Result<std::vector<::framework::types::tx::signing::SignatureV2>> ReadSignaturesFromBytes(
    const x::auth::tx::TxConfig& cfg, std::string_view data);

// The signatures of `query tx --type=signature`: exactly one argument, not
// empty, split at every ",", pieces kept as they are; otherwise "argument
// should be comma-separated signatures".
errors::Result<std::vector<std::string>> ParseSigArgs(const std::vector<std::string>& args);

}  // namespace framework::x::auth::client::cli

#endif  // FRAMEWORK_X_AUTH_CLIENT_CLI_CLI_H_
