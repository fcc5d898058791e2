// The end of every transaction command: the messages go to the
// generate-or-broadcast step with the client Context and the command's
// flags.
//
// The step that builds, signs and broadcasts is installed by the program
// (SetGenerateOrBroadcastHandler); until one is, the call fails with
// "generating or broadcasting transactions is not available in this build".
// Tests install RecordingBroadcaster (testutil.h) instead.
#ifndef FRAMEWORK_CLIENT_TX_TX_H_
#define FRAMEWORK_CLIENT_TX_TX_H_

#include <functional>
#include <memory>
#include <vector>

#include "framework/cli/flags.h"
#include "framework/client/context.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace framework::client::tx {

using MsgPtr = std::shared_ptr<const google::protobuf::Message>;

using GenerateOrBroadcastHandler =
    std::function<errors::Error(const Context& ctx, cli::FlagSet& flags, const std::vector<MsgPtr>& msgs)>;

// Each message that has a stateless check is checked first (the first
// failure is returned); then the installed handler runs.
errors::Error GenerateOrBroadcastTxCLI(const Context& ctx, cli::FlagSet& flags, const std::vector<MsgPtr>& msgs);

// Installs the handler (null: none) and gives back the one it replaces.
// Set during start-up or in a test, before commands run.
GenerateOrBroadcastHandler SetGenerateOrBroadcastHandler(GenerateOrBroadcastHandler handler);

}  // namespace framework::client::tx

#endif  // FRAMEWORK_CLIENT_TX_TX_H_
