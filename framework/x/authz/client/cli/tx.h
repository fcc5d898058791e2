// The authorisation module's transaction group "authz": grant, revoke and
// exec. Each builds one message and hands it to the generate-or-broadcast
// step; the chain's message server judges it.
//
// The commands keep a pointer to the address codec: it must outlive them.
//
// Inside this namespace "client" and "cli" name these folders: the
// framework's client and command-line layers are always written from the
// root (::framework::client, ::framework::cli).
#ifndef FRAMEWORK_X_AUTHZ_CLIENT_CLI_TX_H_
#define FRAMEWORK_X_AUTHZ_CLIENT_CLI_TX_H_

#include <memory>

#include "framework/x/tx/signing/context.h"

namespace framework::cli {
class Command;
}  // namespace framework::cli

namespace framework::x::authz::client::cli {

inline constexpr char FlagMsgType[] = "msg-type";
inline constexpr char FlagSpendLimit[] = "spend-limit";
inline constexpr char FlagAllowedValidators[] = "allowed-validators";
inline constexpr char FlagDenyValidators[] = "deny-validators";
inline constexpr char FlagAllowList[] = "allow-list";
inline constexpr char FlagExpiration[] = "expiration";

std::unique_ptr<::framework::cli::Command> GetTxCmd(const ::framework::x::tx::signing::AddressCodec& ac);
// grant <grantee> <kind>: kinds "send", "generic", "delegate", "unbond",
// "redelegate", compared exactly. A staking kind asks the chain for the
// bond denomination only when a spend limit is given.
std::unique_ptr<::framework::cli::Command> NewCmdGrantAuthorization(const ::framework::x::tx::signing::AddressCodec& ac);
// revoke <grantee> <msg-type-url>: the type URL is sent unchecked.
std::unique_ptr<::framework::cli::Command> NewCmdRevokeAuthorization(const ::framework::x::tx::signing::AddressCodec& ac);
// exec <tx-json-file>: every message of the file's transaction, the rest of
// it unused; refused in offline mode, with --generate-only too.
std::unique_ptr<::framework::cli::Command> NewCmdExecAuthorization();

}  // namespace framework::x::authz::client::cli

#endif  // FRAMEWORK_X_AUTHZ_CLIENT_CLI_TX_H_
