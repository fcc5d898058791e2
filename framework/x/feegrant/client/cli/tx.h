// The fee-allowance module's own transaction group "feegrant" with its
// grant command; the revoke and prune commands are added beside it from
// the module's command options.
//
// The commands keep a pointer to the address codec: it must outlive them.
//
// Inside this namespace "client" and "cli" name these folders: the
// framework's client and command-line layers are always written from the
// root (::framework::client, ::framework::cli).
#ifndef FRAMEWORK_X_FEEGRANT_CLIENT_CLI_TX_H_
#define FRAMEWORK_X_FEEGRANT_CLIENT_CLI_TX_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/x/feegrant/allowances.h"
#include "framework/x/tx/signing/context.h"

namespace framework::cli {
class Command;
}  // namespace framework::cli

namespace framework::x::feegrant::client::cli {

inline constexpr char FlagAllowedMsgs[] = "allowed-messages";
inline constexpr char FlagExpiration[] = "expiration";
inline constexpr char FlagSpendLimit[] = "spend-limit";
inline constexpr char FlagPeriod[] = "period";
inline constexpr char FlagPeriodLimit[] = "period-limit";

struct GrantFlags {
  std::vector<std::string> AllowedMessages;
  std::string Expiration;
  std::string SpendLimit;
  int64_t Period = 0;  // seconds
  std::string PeriodLimit;
};

// The allowance the flags describe: basic; periodic when a period above 0
// or a period limit is given (both then needed: "period clock was not
// set", "period limit was not set"; a first reset after the expiration is
// "period (%d) cannot reset after expiration (%v)" with the text as typed),
// its reset `now()` plus the period; wrapped in the allowed-message kind
// when a list is given. The coin and time parsers' errors are returned
// unchanged.
::framework::errors::Result<AllowancePtr> BuildAllowance(const GrantFlags& flags, const std::function<Time()>& now);

// "feegrant": flags left to its sub-commands, suggestions within 2 edits,
// and the grant command.
std::unique_ptr<::framework::cli::Command> GetTxCmd(const ::framework::x::tx::signing::AddressCodec& ac);
// "grant [granter_key_or_address] [grantee]" (alias "grant-allowance"):
// exactly two arguments; the first is the granter whatever "--from" says.
std::unique_ptr<::framework::cli::Command> NewCmdFeeGrant(const ::framework::x::tx::signing::AddressCodec& ac);

}  // namespace framework::x::feegrant::client::cli

#endif  // FRAMEWORK_X_FEEGRANT_CLIENT_CLI_TX_H_
