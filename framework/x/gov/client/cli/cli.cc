#include "framework/x/gov/client/cli/cli.h"

#include <google/protobuf/any.pb.h>

#include "framework/types/dec_coin.h"

namespace framework::x::gov::client::cli {

namespace govv1 = ::halvoro::gov::v1;

void AddGovPropFlagsToCmd(framework::cli::Command& cmd) {
  auto& f = cmd.Flags();
  f.String(kFlagDeposit, "", "", "The deposit to include with the governance proposal");
  f.String(kFlagMetadata, "", "", "The metadata to include with the governance proposal");
  f.String(kFlagTitle, "", "", "The title to put on the governance proposal");
  f.String(kFlagSummary, "", "", "The summary to include with the governance proposal");
}

errors::Result<govv1::MsgSubmitProposal> ReadGovPropCmdFlags(std::string_view proposer,
                                                             framework::cli::FlagSet& flags) {
  govv1::MsgSubmitProposal msg;
  auto deposit = flags.GetString(kFlagDeposit);
  if (!deposit) return errors::Fail(errors::Wrapf(deposit.error(), "could not read deposit"));
  if (!deposit->empty()) {
    auto coins = types::ParseCoinsNormalized(*deposit);
    if (!coins) return errors::Fail(errors::Wrapf(coins.error(), "invalid deposit"));
    for (const auto& c : *coins) {
      auto* out = msg.add_initial_deposit();
      out->set_denom(c.Denom);
      out->set_amount(c.Amount.String());
    }
  }
  struct Text {
    const char* flag;
    const char* what;
    void (govv1::MsgSubmitProposal::*set)(const std::string&);
  };
  for (const Text& t : {Text{kFlagMetadata, "metadata", &govv1::MsgSubmitProposal::set_metadata},
                        Text{kFlagTitle, "title", &govv1::MsgSubmitProposal::set_title},
                        Text{kFlagSummary, "summary", &govv1::MsgSubmitProposal::set_summary}}) {
    auto v = flags.GetString(t.flag);
    if (!v) return errors::Fail(errors::Wrapf(v.error(), "could not read {}", t.what));
    (msg.*t.set)(*v);
  }
  msg.set_proposer(std::string(proposer));
  return msg;
}

errors::Result<govv1::MsgSubmitProposal> ReadGovPropFlags(const framework::client::Context& ctx,
                                                          framework::cli::FlagSet& flags) {
  return ReadGovPropCmdFlags(ctx.GetFromAddress().String(), flags);
}

errors::Error SetMsgs(govv1::MsgSubmitProposal& proposal,
                      const std::vector<std::shared_ptr<const google::protobuf::Message>>& msgs) {
  google::protobuf::RepeatedPtrField<google::protobuf::Any> packed;
  for (const auto& m : msgs) {
    if (!m) return errors::New("cannot pack a nil message");
    google::protobuf::Any* any = packed.Add();
    any->set_type_url("/" + m->GetDescriptor()->full_name());
    if (!m->SerializeToString(any->mutable_value())) {
      return errors::Newf("failed to encode {}", m->GetDescriptor()->full_name());
    }
  }
  proposal.mutable_messages()->Swap(&packed);
  return {};
}

}  // namespace framework::x::gov::client::cli
