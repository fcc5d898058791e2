/*
 * Registers the four proposal flags on a command and later turns their parsed values into a
 * proposal record. A command has to go through AddGovPropFlagsToCmd before its flags are read,
 * since reading a flag the set lacks is an error. Both readers end in ReadGovPropCmdFlags, which
 * returns at the first error, so the caller gets no partly filled proposal.
 */
#include "framework/x/gov/client/cli/cli.h"

#include "framework/types/dec_coin.h"

namespace framework::x::gov::client::cli {

namespace govv1 = ::halvoro::gov::v1;
using types::v1::MsgSubmitProposal;

void AddGovPropFlagsToCmd(framework::cli::Command& cmd) {
  auto& f = cmd.Flags();
  f.String(kFlagDeposit, "", "", "The deposit to include with the governance proposal");
  f.String(kFlagMetadata, "", "", "The metadata to include with the governance proposal");
  f.String(kFlagTitle, "", "", "The title to put on the governance proposal");
  f.String(kFlagSummary, "", "", "The summary to include with the governance proposal");
}

errors::Result<MsgSubmitProposal> ReadGovPropCmdFlags(std::string_view proposer, framework::cli::FlagSet& flags) {
  MsgSubmitProposal out;
  // A reference into out: what is set through msg is returned with out.
  govv1::MsgSubmitProposal& msg = out.Record;
  auto deposit = flags.GetString(kFlagDeposit);
  if (!deposit) return errors::Fail(errors::Wrapf(deposit.error(), "could not read deposit"));
  // An empty deposit, the default, skips the parser and leaves the record without deposit entries.
  if (!deposit->empty()) {
    auto coins = framework::types::ParseCoinsNormalized(*deposit);
    if (!coins) return errors::Fail(errors::Wrapf(coins.error(), "invalid deposit"));
    for (const auto& c : *coins) {
      // This out is the new coin entry and hides the proposal of the same name inside the loop.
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
  // The row order decides which flag is reported when several are absent.
  for (const Text& t : {Text{kFlagMetadata, "metadata", &govv1::MsgSubmitProposal::set_metadata},
                        Text{kFlagTitle, "title", &govv1::MsgSubmitProposal::set_title},
                        Text{kFlagSummary, "summary", &govv1::MsgSubmitProposal::set_summary}}) {
    auto v = flags.GetString(t.flag);
    if (!v) return errors::Fail(errors::Wrapf(v.error(), "could not read {}", t.what));
    (msg.*t.set)(*v);
  }
  msg.set_proposer(std::string(proposer));
  return out;
}

errors::Result<MsgSubmitProposal> ReadGovPropFlags(const framework::client::Context& ctx,
                                                   framework::cli::FlagSet& flags) {
  return ReadGovPropCmdFlags(ctx.GetFromAddress().String(), flags);
}

}  // namespace framework::x::gov::client::cli
