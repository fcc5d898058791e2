// The client Context as commands carry it, and the run action of command
// groups.
//
// The root command's pre-run stores one Context in the command context of
// the execution; each command takes a copy and overlays its own flags.
#ifndef FRAMEWORK_CLIENT_CMD_H_
#define FRAMEWORK_CLIENT_CMD_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "framework/cli/command.h"
#include "framework/client/context.h"
#include "framework/crypto/keyring/keyring.h"

namespace framework::client {

// Makes the gRPC connection of a target ("host:port"): plain text when
// `insecure`, otherwise TLS 1.2 or newer against the system's roots. The
// program sets it once at start (the gRPC library lies above this one);
// without it a grpc-addr fails with "no gRPC dialer is set".
using GRPCDialer = std::function<errors::Result<std::shared_ptr<const GRPCClientConn>>(
    const std::string& target, bool insecure, const codec::ProtoCodec& cdc)>;
void SetGRPCDialer(GRPCDialer dialer);

// Stores the Context for every command of the execution.
void SetCmdClientContext(cli::Command& cmd, Context ctx);
// A copy of the stored Context; an empty one when none is stored.
Context GetClientContextFromCmd(cli::Command& cmd);
// The Context stored in a command context, without a copy; null when none is.
const Context* FindClientContext(const cli::CommandContext& ctx);

// Each reader below takes a flag's value (given or default) into its field
// when the field is still empty or the flag was given on the command line;
// otherwise the field keeps what client.toml or an earlier reading put
// there. A flag the command lacks is passed over.
//
// The flags every command may carry: output, home (kept when empty), dry-run,
// keyring-dir (empty: the home), chain-id, keyring-backend (opened with
// NewKeyringFromBackend; its error is returned), node (kept when empty).
errors::Result<Context> ReadPersistentCommandFlags(cli::Command& cmd, Context ctx);
// Last, grpc-addr: when not empty (given or not) the connection the gRPC
// dialer makes for it becomes GRPCClient, plain text when grpc-insecure is
// true, otherwise TLS; its error is returned.
//
// ReadPersistentCommandFlags, then, on success, SetCmdClientContext.
errors::Error SetCmdClientContextHandler(cli::Command& cmd, Context ctx);

// The stored Context with the command's query flags read over it (not
// stored back): height and ledger, then the persistent flags.
errors::Result<Context> GetClientQueryContext(cli::Command& cmd);

// The stored Context with the persistent flags and the command's transaction
// flags read over it (not stored back): generate-only, offline, ledger,
// broadcast-mode, yes, sign-mode, fee-payer and fee-granter (bech32), from
// (resolved with GetFromFields; "failed to convert address field to
// address: <cause>"), aux. The command's flag groups are checked first.
errors::Result<Context> GetClientTxContext(cli::Command& cmd);

struct FromFields {
  types::AccAddress Address;
  std::string Name;
  crypto::keyring::KeyType Type = crypto::keyring::KeyType::kLocal;
};
// Resolves the signer text `from` against `keyring`:
//  1. empty: the default key name, with the notice "No key name or address
//     provided; using the default key: <name>\n" on `notices` (standard
//     error, never the output a result is printed to); with no default key
//     name either, no signer and no error;
//  2. in simulation mode only a bech32 address is taken ("a valid bech32
//     address must be provided in simulation mode: <cause>"), the keyring
//     never consulted;
//  3. in generate-only mode a bech32 address is taken as it is;
//  4. otherwise the key is looked up by address, or by name when the text is
//     no address; its errors unchanged ("no keyring is set" without one).
errors::Result<FromFields> GetFromFields(const Context& ctx,
                                         const std::shared_ptr<crypto::keyring::Keyring>& keyring,
                                         std::string_view from, std::ostream& notices);

// The run action of groups: the help for "--help"/"-h" or when no argument
// names a sub-command (a flag without "=" takes the next argument as its
// value); otherwise
//   unknown command "<word>" for "<name>"
// and, when the command has similar sub-commands,
// "\n\nDid you mean this?\n" with one "\t<name>\n" line each.
errors::Error ValidateCmd(cli::Command& cmd, const std::vector<std::string>& args);

}  // namespace framework::client

#endif  // FRAMEWORK_CLIENT_CMD_H_
