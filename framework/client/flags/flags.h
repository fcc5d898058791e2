// The flags of the client's transaction commands and the keyring flags:
// their names, defaults and help texts as users know them.
#ifndef FRAMEWORK_CLIENT_FLAGS_FLAGS_H_
#define FRAMEWORK_CLIENT_FLAGS_FLAGS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/cli/command.h"
#include "framework/cli/flags.h"

namespace framework::client::flags {

inline constexpr char kFlagOutput[] = "output";
inline constexpr char kFlagFrom[] = "from";
inline constexpr char kFlagAccountNumber[] = "account-number";
inline constexpr char kFlagSequence[] = "sequence";
inline constexpr char kFlagNote[] = "note";
inline constexpr char kFlagFees[] = "fees";
inline constexpr char kFlagGasPrices[] = "gas-prices";
inline constexpr char kFlagNode[] = "node";
inline constexpr char kFlagUseLedger[] = "ledger";
inline constexpr char kFlagGasAdjustment[] = "gas-adjustment";
inline constexpr char kFlagBroadcastMode[] = "broadcast-mode";
inline constexpr char kFlagDryRun[] = "dry-run";
inline constexpr char kFlagGenerateOnly[] = "generate-only";
inline constexpr char kFlagOffline[] = "offline";
inline constexpr char kFlagSkipConfirmation[] = "yes";
inline constexpr char kFlagSignMode[] = "sign-mode";
inline constexpr char kFlagTimeoutHeight[] = "timeout-height";
inline constexpr char kFlagTimeoutDuration[] = "timeout-duration";
inline constexpr char kFlagUnordered[] = "unordered";
inline constexpr char kFlagFeePayer[] = "fee-payer";
inline constexpr char kFlagFeeGranter[] = "fee-granter";
inline constexpr char kFlagTip[] = "tip";
inline constexpr char kFlagAux[] = "aux";
inline constexpr char kFlagChainID[] = "chain-id";
inline constexpr char kFlagGas[] = "gas";
inline constexpr char kFlagKeyringDir[] = "keyring-dir";
inline constexpr char kFlagKeyringBackend[] = "keyring-backend";

inline constexpr uint64_t kDefaultGasLimit = 200000;
inline constexpr char kGasFlagAuto[] = "auto";

// Two or more flags that a command line must give together, or at most
// one of.
struct FlagGroup {
  enum Kind { kMutuallyExclusive, kRequiredTogether };
  Kind Rule;
  std::vector<std::string> Names;
};

// The flags of a command that queries a node: node, grpc-addr,
// grpc-insecure, height and output ("text" by default). A chain-id flag
// the command defined before the call becomes required.
void AddQueryFlagsToCmd(cli::Command& cmd);

// The transaction flags in their order ("from" only when the command has
// none yet), then the keyring flags. Each command that has them also gets
// the groups: "timeout-height" and "timeout-duration" exclude each other, so
// do "unordered" and "sequence"; "unordered" needs "timeout-duration".
void AddTxFlagsToCmd(cli::Command& cmd);

// The flags of a listing command, `noun` naming what it lists in their help:
// page (default 1), page-key, offset, limit (default 100), count-total and
// reverse. ReadPageRequest turns them into a page request.
void AddPaginationFlagsToCmd(cli::Command& cmd, std::string_view noun);

// The gas flag's meaning: estimate by simulation, or this limit.
struct GasSetting {
  bool Simulate = false;
  uint64_t Gas = 0;
};
// "" is the default limit 200000, "auto" a simulation, a decimal unsigned
// 64-bit number that limit; anything else "gas must be either integer or
// auto".
errors::Result<GasSetting> ParseGasSetting(std::string_view text);

// "keyring-dir" and "keyring-backend" (default "os").
void AddKeyringFlags(cli::FlagSet& flags);

// A command with no name, no help and a run action that does nothing: placed
// between two groups of sub-commands, it shows as an empty line in the help.
std::unique_ptr<cli::Command> LineBreak();

// The groups AddTxFlagsToCmd declares.
const std::vector<FlagGroup>& TxFlagGroups();

// The first broken group among the flags given on the command line:
//   if any flags in the group [a b] are set none of the others can be; [a b] were all set
//   if any flags in the group [a b] are set they must all be set; missing [b]
// Groups whose flags the set lacks are passed over.
errors::Error CheckFlagGroups(const cli::FlagSet& flags, const std::vector<FlagGroup>& groups);

}  // namespace framework::client::flags

#endif  // FRAMEWORK_CLIENT_FLAGS_FLAGS_H_
