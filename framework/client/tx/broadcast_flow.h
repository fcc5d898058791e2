// The road of a transaction from a command to the node: validation, then
// exactly one of auxiliary signer data, the unsigned transaction printed,
// or gas estimation, confirmation, signing and broadcasting.
//
// Standard error gets the gas estimate, the prompt and the cancellation
// notes; the context's output gets the transaction shown before the
// prompt, the unsigned transaction, the aux data and the node's answer.
#ifndef FRAMEWORK_CLIENT_TX_BROADCAST_FLOW_H_
#define FRAMEWORK_CLIENT_TX_BROADCAST_FLOW_H_

#include <vector>

#include "framework/client/tx/factory.h"

namespace framework::client::tx {

// Each message's basic check (messages without one pass), then aux data
// (IsAux), the unsigned transaction (GenerateOnly) or BroadcastTx.
errors::Error GenerateOrBroadcastTxWithFactory(const Context& ctx, const Factory& factory,
                                               const std::vector<MsgPtr>& msgs);
// Prepare, the gas estimate (automatic gas or a dry run; a dry run stops
// after it), the confirmation unless "yes", signing, broadcasting, the
// node's answer printed. A declined confirmation is a success: the user
// chose not to send, and nothing was sent.
errors::Error BroadcastTx(const Context& ctx, const Factory& factory, const std::vector<MsgPtr>& msgs);
// The unsigned transaction's JSON and a newline on the context's output;
// with automatic gas, estimated first on a prepared copy of the factory
// (the printed account data stay the factory's own).
errors::Error PrintUnsignedTx(const Factory& factory, const Context& ctx, const std::vector<MsgPtr>& msgs);

// Installs NewFactoryCLI followed by GenerateOrBroadcastTxWithFactory as
// the generate-or-broadcast step.
void InstallFactoryHandler();

}  // namespace framework::client::tx

#endif  // FRAMEWORK_CLIENT_TX_BROADCAST_FLOW_H_
