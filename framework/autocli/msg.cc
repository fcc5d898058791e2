/*
 * Builds the commands that send a service's messages as transactions. BuildMsgMethodCommand gives
 * the common method command a function that receives the request, fills an empty signer from the
 * sender's address, copies the request and passes it on to be generated or broadcast. Methods
 * marked as governance proposals go through handleGovProposal instead, which wraps the request in
 * a proposal, unless the no-proposal flag is set.
 */
#include "framework/autocli/msg.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include "framework/autocli/common.h"
#include "framework/client/cmd.h"
#include "framework/client/tx/tx.h"
#include "framework/types/address_hash.h"
#include "framework/x/gov/client/cli/cli.h"
#include "halvoro/autocli/v1/options.pb.h"

namespace framework::autocli {

namespace {

namespace pb = ::google::protobuf;
namespace ac = ::halvoro::autocli::v1;
namespace govcli = ::framework::x::gov::client::cli;
using cli::Command;

inline constexpr char kFlagNoProposal[] = "no-proposal";

// A message of the type built from its descriptor alone.
std::shared_ptr<pb::Message> newDynamic(const pb::Descriptor& d) {
  static pb::DynamicMessageFactory* factory = new pb::DynamicMessageFactory();
  return std::shared_ptr<pb::Message>(factory->GetPrototype(&d)->New());
}

// Goes through the wire bytes, so the copy has the dynamic type whatever class the request is, and
// later changes to the request do not reach it.
errors::Result<std::shared_ptr<pb::Message>> cloned(const pb::Message& request) {
  auto clone = newDynamic(*request.GetDescriptor());
  if (auto err = cloneMessage(*clone, request)) return errors::Fail(errors::Wrapf(err, "failed to clone message"));
  return clone;
}

}  // namespace

// Needs two types with compatible fields, not the same class. Parsing clears dst first, so its old
// contents are lost; encoding fails when a proto2 required field is unset. An empty Error means
// success.
errors::Error cloneMessage(pb::Message& dst, const pb::Message& src) {
  std::string bytes;
  if (!src.SerializeToString(&bytes)) return errors::Newf("cannot encode {}", src.GetDescriptor()->full_name());
  if (!dst.ParseFromString(bytes)) return errors::Newf("cannot decode {}", dst.GetDescriptor()->full_name());
  return {};
}

errors::Error handleGovProposal(Command& cmd, pb::Message& request, const x::tx::signing::AddressCodec& addressCodec,
                                const pb::FieldDescriptor* signerField, const client::Context& ctx) {
  // The governance module's account becomes the signer of the wrapped message, while the sender's
  // address is only the proposer. The field is overwritten even when it already has a value.
  auto authority = addressCodec.BytesToString(types::Module("gov"));
  if (!authority) return errors::Wrapf(authority.error(), "failed to convert gov authority");
  if (signerField != nullptr) request.GetReflection()->SetString(&request, signerField, *authority);
  auto proposer = addressCodec.BytesToString(ctx.GetFromAddress().Bytes());
  if (!proposer) {
    return errors::Wrapf(proposer.error(), "failed to set signer on message, got {:?}", ctx.GetFromAddress().String());
  }
  auto proposal = govcli::ReadGovPropCmdFlags(*proposer, cmd.Flags());
  if (!proposal) return proposal.error();
  // Copied only after the signer is set, so that the proposal carries the governance address.
  auto clone = cloned(request);
  if (!clone) return clone.error();
  if (auto err = proposal->SetMsgs({*clone})) {
    return errors::WithCause("failed to set msg in proposal " + err.Message(), err);
  }
  auto msg = std::make_shared<halvoro::gov::v1::MsgSubmitProposal>(proposal->ToProto());
  return client::tx::GenerateOrBroadcastTxCLI(ctx, cmd.Flags(), {msg});
}

errors::Error AddMsgServiceCommands(const Builder& builder, Command& cmd, const ac::ServiceCommandDescriptor& d) {
  return addServiceCommands(builder, cmd, d, Kind::kTx);
}

errors::Result<std::unique_ptr<Command>> BuildMsgMethodCommand(const Builder& builder, const pb::MethodDescriptor& m,
                                                               const ac::RpcCommandOptions* options) {
  // Read out now, so that the function below holds a plain bool and does not depend on how long
  // the options live.
  const bool govProposal = options != nullptr && options->gov_proposal();
  auto exec = [fb = builder.FlagBuilder, govProposal](Command& cmd, pb::Message& request) -> errors::Error {
    auto read = client::GetClientTxContext(cmd);
    if (!read) return read.error();
    client::Context ctx = read->WithOutput(&cmd.OutOrStdout());
    const std::string signerName = flag::GetSignerFieldName(*request.GetDescriptor());
    const pb::FieldDescriptor* signer = request.GetDescriptor()->FindFieldByName(signerName);
    bool noProposal = false;
    // Only proposal commands get this flag below; the lookup keeps GetBool from being asked for a
    // flag that was not added.
    if (cmd.LookupFlag(kFlagNoProposal) != nullptr) {
      auto v = cmd.Flags().GetBool(kFlagNoProposal);
      if (!v) return v.error();
      noProposal = *v;
    }
    if (govProposal && !noProposal) return handleGovProposal(cmd, request, *fb->AddressCodec, signer, ctx);

    // A signer already given is left alone. The type tests come first because GetString on a
    // repeated or non-string field is a fatal error in protobuf reflection.
    if (signer != nullptr && signer->type() == pb::FieldDescriptor::TYPE_STRING && !signer->is_repeated() &&
        request.GetReflection()->GetString(request, signer).empty()) {
      const x::tx::signing::AddressCodec* codec = fb->AddressCodec.get();
      // The field's scalar picks the codec that writes the sender's address bytes as text; another
      // scalar, or none, leaves AddressCodec.
      const std::string scalar = flag::GetScalarType(*signer).first;
      if (scalar == "halvoro.ConsensusAddressString") {
        codec = fb->ConsensusAddressCodec.get();
      } else if (scalar == "halvoro.ValidatorAddressString") {
        codec = fb->ValidatorAddressCodec.get();
      }
      auto text = codec->BytesToString(ctx.GetFromAddress().Bytes());
      if (!text) {
        return errors::Wrapf(text.error(), "failed to set signer on message, got {}", ctx.GetFromAddress().String());
      }
      request.GetReflection()->SetString(&request, signer, *text);
    }
    auto clone = cloned(request);
    if (!clone) return clone.error();
    return client::tx::GenerateOrBroadcastTxCLI(ctx, cmd.Flags(), {*clone});
  };
  auto c = buildMethodCommandCommon(builder, m, options, std::move(exec));
  if (!c) return c;
  if (builder.AddTxConnFlags) builder.AddTxConnFlags(**c);
  // handleGovProposal reads the proposal flags when the command runs, so they have to be
  // registered here.
  if (govProposal) {
    govcli::AddGovPropFlagsToCmd(**c);
    (*c)->Flags().Bool(kFlagNoProposal, "", false, "Skip gov proposal and submit a normal transaction");
  }
  return c;
}

}  // namespace framework::autocli
