// The `vesting` transaction commands: create-vesting-account,
// create-permanent-locked-account and create-periodic-vesting-account. Each
// builds its message from the arguments and the client Context and hands
// it to the generate-or-broadcast step.
#ifndef FRAMEWORK_X_AUTH_VESTING_CLIENT_CLI_TX_H_
#define FRAMEWORK_X_AUTH_VESTING_CLIENT_CLI_TX_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/cli/command.h"
#include "framework/x/tx/signing/context.h"

namespace framework::x::auth::vesting::cli {

inline constexpr char kFlagDelayed[] = "delayed";

// The group (flag parsing off at its level, suggestions within distance 2,
// run by the client's group check) with the three commands in order.
std::unique_ptr<framework::cli::Command> GetTxCmd(std::shared_ptr<const x::tx::signing::AddressCodec> ac);
std::unique_ptr<framework::cli::Command> NewMsgCreateVestingAccountCmd(
    std::shared_ptr<const x::tx::signing::AddressCodec> ac);
std::unique_ptr<framework::cli::Command> NewMsgCreatePermanentLockedAccountCmd(
    std::shared_ptr<const x::tx::signing::AddressCodec> ac);
std::unique_ptr<framework::cli::Command> NewMsgCreatePeriodicVestingAccountCmd(
    std::shared_ptr<const x::tx::signing::AddressCodec> ac);

// The periods file: {"start_time": <Unix seconds>, "periods": [{"coins":
// "<coin list>", "length_seconds": <seconds>}, ...]}.
struct InputPeriod {
  std::string Coins;
  int64_t Length = 0;
};
struct VestingData {
  int64_t StartTime = 0;
  std::vector<InputPeriod> Periods;
};
// A document of another shape is an error naming what is wrong.
errors::Result<VestingData> ParseVestingData(std::string_view json);

// The long help texts, shared with the command options.
extern const char kCreateVestingAccountShort[];
extern const char kCreateVestingAccountLong[];

}  // namespace framework::x::auth::vesting::cli

#endif  // FRAMEWORK_X_AUTH_VESTING_CLIENT_CLI_TX_H_
