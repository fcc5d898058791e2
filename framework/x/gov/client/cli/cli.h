// The proposal flags other modules' transaction commands use to wrap their
// message into a governance proposal, and the packing of messages into it.
#ifndef FRAMEWORK_X_GOV_CLIENT_CLI_CLI_H_
#define FRAMEWORK_X_GOV_CLIENT_CLI_CLI_H_

#include <memory>
#include <string_view>
#include <vector>

#include "framework/cli/command.h"
#include "framework/client/context.h"
#include "framework/errors/result.h"
#include "halvoro/gov/v1/tx.pb.h"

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
// messages, not expedited. A flag the set lacks fails ("could not read
// deposit: %w" and the like), a deposit that is no coin list with
// "invalid deposit: %w".
errors::Result<::halvoro::gov::v1::MsgSubmitProposal> ReadGovPropCmdFlags(std::string_view proposer,
                                                                          framework::cli::FlagSet& flags);
// The same with the context's sending address as proposer.
errors::Result<::halvoro::gov::v1::MsgSubmitProposal> ReadGovPropFlags(const framework::client::Context& ctx,
                                                                       framework::cli::FlagSet& flags);

// Replaces the proposal's messages by the given ones, each packed with its
// type URL; on failure the list is left unchanged.
errors::Error SetMsgs(::halvoro::gov::v1::MsgSubmitProposal& proposal,
                      const std::vector<std::shared_ptr<const google::protobuf::Message>>& msgs);

}  // namespace framework::x::gov::client::cli

#endif  // FRAMEWORK_X_GOV_CLIENT_CLI_CLI_H_
