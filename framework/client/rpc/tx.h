// Transaction results from the engine's RPC interface, and `wait-tx`,
// which waits until a transaction is included in a block.
#ifndef FRAMEWORK_CLIENT_RPC_TX_H_
#define FRAMEWORK_CLIENT_RPC_TX_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/rpc/client/client.h"
#include "framework/cli/command.h"
#include "framework/core/bytes.h"
#include "framework/errors/result.h"
#include "framework/types/result.h"

namespace framework::client::rpc {

using ResultBroadcastTxCommit = engine::rpc::client::ResultBroadcastTxCommit;

// The commit result's check, respectively execution, result as a response;
// none without a result.
std::optional<types::TxResponse> newTxResponseCheckTx(const ResultBroadcastTxCommit* res);
std::optional<types::TxResponse> newTxResponseDeliverTx(const ResultBroadcastTxCommit* res);
// The check form when the check failed (code not 0), else the execution form.
std::optional<types::TxResponse> newResponseFormatBroadcastTxCommit(const ResultBroadcastTxCommit* res);

// The hash a broadcasting command printed: JSON with "txhash", or the
// "txhash:" line of its text (YAML) output; "txhash not found" otherwise.
errors::Result<core::Bytes> parseHashFromInput(std::string_view in);

// What wait-tx asks of a node: the engine client with its event
// subscriptions, and whether its event connection still stands (once it
// dropped, or the node stopped, the subscription delivers nothing more).
struct WaitTxClient {
  std::shared_ptr<engine::rpc::client::Client> Client;
  std::function<bool()> Connected;
};
using WaitTxClientFactory = std::function<errors::Result<WaitTxClient>(const std::string& nodeURI)>;

// The command over the engine's HTTP client with its websocket at
// "/websocket".
std::unique_ptr<cli::Command> WaitTxCmd();
// The same over clients from `factory` (tests).
std::unique_ptr<cli::Command> WaitTxCmdWith(WaitTxClientFactory factory);

}  // namespace framework::client::rpc

#endif  // FRAMEWORK_CLIENT_RPC_TX_H_
