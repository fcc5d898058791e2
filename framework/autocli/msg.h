// The transaction commands made from a module's message service: one
// command per method, which fills the request's signer from the "from" key
// (or wraps the request into a governance proposal) and hands it to the
// generate-or-broadcast step.
#ifndef FRAMEWORK_AUTOCLI_MSG_H_
#define FRAMEWORK_AUTOCLI_MSG_H_

#include <memory>
#include <string>

#include "framework/autocli/builder.h"
#include "framework/cli/command.h"
#include "framework/client/context.h"
#include "framework/errors/result.h"

namespace google::protobuf {
class FieldDescriptor;
class Message;
class MethodDescriptor;
}  // namespace google::protobuf

namespace halvoro::autocli::v1 {
class RpcCommandOptions;
class ServiceCommandDescriptor;
}  // namespace halvoro::autocli::v1

namespace framework::autocli {

// As AddQueryServiceCommands, with transaction method commands ("can't find
// service %s: %w" for a service not compiled in).
errors::Error AddMsgServiceCommands(const Builder& builder, cli::Command& cmd,
                                    const halvoro::autocli::v1::ServiceCommandDescriptor& descriptor);

// The command of one transaction method (options may be null), with the
// transaction flags, and for `gov_proposal` methods the proposal flags and
// "no-proposal". Run, a request without signer gets the "from" key's address
// in the codec its signer field's annotation names (validator or consensus
// addresses, otherwise accounts): "failed to set signer on message, got %v:
// %w"; a signer given stays. The request, copied into a message of its type
// ("failed to clone message: %w"), goes to GenerateOrBroadcastTxCLI. The
// request passes as a message built from its descriptor, which has no
// stateless check of its own.
errors::Result<std::unique_ptr<cli::Command>> BuildMsgMethodCommand(
    const Builder& builder, const google::protobuf::MethodDescriptor& method,
    const halvoro::autocli::v1::RpcCommandOptions* options);

// Wraps the request into a proposal: the governance module address becomes
// its signer ("failed to convert gov authority: %w"), the "from" key the
// proposer ("failed to set signer on message, got %q: %w"), the proposal
// flags fill the rest; "failed to set msg in proposal %w".
errors::Error handleGovProposal(cli::Command& cmd, google::protobuf::Message& request,
                                const x::tx::signing::AddressCodec& addressCodec,
                                const google::protobuf::FieldDescriptor* signerField, const client::Context& ctx);

// Copies `src` into `dst` through the binary form (they may be of different
// kinds, generated or built from a descriptor, of one type).
errors::Error cloneMessage(google::protobuf::Message& dst, const google::protobuf::Message& src);

}  // namespace framework::autocli

#endif  // FRAMEWORK_AUTOCLI_MSG_H_
