// The proposal flags other modules' transaction commands use to wrap their
// message into a governance proposal.
#ifndef FRAMEWORK_X_GOV_CLIENT_CLI_CLI_H_
#define FRAMEWORK_X_GOV_CLIENT_CLI_CLI_H_

#include <memory>
#include <string_view>
#include <vector>

#include "framework/cli/command.h"
#include "framework/client/context.h"
#include "framework/errors/result.h"
#include "framework/x/gov/types/v1/msgs.h"

namespace framework::x::gov::client::cli {

inline constexpr char kFlagDeposit[] = "deposit";
inline constexpr char kFlagMetadata[] = "metadata";
inline constexpr char kFlagTitle[] = "title";
inline constexpr char kFlagSummary[] = "summary";

// Adds the string flags "deposit", "metadata", "title" and "summary", each
// empty by default.
void AddGovPropFlagsToCmd(framework::cli::Command& cmd);

// A new proposal with `proposer` and what the proposal flags hold: the
// deposit as normalised coins (when given), metadata, title and summary; no
// messages (the caller adds its own with SetMsgs), not expedited. A flag
// the set lacks fails ("could not read deposit: %w" and the like), a deposit
// that is no coin list with "invalid deposit: %w".
errors::Result<types::v1::MsgSubmitProposal> ReadGovPropCmdFlags(std::string_view proposer,
                                                                 framework::cli::FlagSet& flags);
// The same with the context's sending address as proposer.
errors::Result<types::v1::MsgSubmitProposal> ReadGovPropFlags(const framework::client::Context& ctx,
                                                              framework::cli::FlagSet& flags);

}  // namespace framework::x::gov::client::cli

#endif  // FRAMEWORK_X_GOV_CLIENT_CLI_CLI_H_
