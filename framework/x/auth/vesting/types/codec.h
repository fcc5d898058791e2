// The vesting accounts' registrations with the interface registry and the
// legacy Lodex codec, and the Lodex forms of the vesting messages.
#ifndef FRAMEWORK_X_AUTH_VESTING_TYPES_CODEC_H_
#define FRAMEWORK_X_AUTH_VESTING_TYPES_CODEC_H_

#include <cstdint>
#include <string>

#include "framework/codec/lodex/lodex.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/x/auth/vesting/types/vesting.h"

namespace framework::codec {
class LegacyLodex;
}  // namespace framework::codec

namespace framework::x::auth::vesting::types {

// "halvoro-sdk/MsgCreateVestingAccount": from_address, to_address, amount,
// end_time, delayed.
struct LodexMsgCreateVestingAccount final : codec::lodex::Object {
  std::string FromAddress, ToAddress;
  Coins Amount;
  int64_t EndTime = 0;
  bool Delayed = false;
  void LodexFields(codec::lodex::Visitor& v) override;
};
// "halvoro-sdk/MsgCreatePermLockedAccount": from_address, to_address, amount.
struct LodexMsgCreatePermanentLockedAccount final : codec::lodex::Object {
  std::string FromAddress, ToAddress;
  Coins Amount;
  void LodexFields(codec::lodex::Visitor& v) override;
};
// "halvoro-sdk/MsgCreatePeriodVestAccount": from_address, to_address,
// start_time, vesting_periods.
struct LodexMsgCreatePeriodicVestingAccount final : codec::lodex::Object {
  std::string FromAddress, ToAddress;
  int64_t StartTime = 0;
  Periods VestingPeriods;
  void LodexFields(codec::lodex::Visitor& v) override;
};

// In order: "halvoro.vesting.v1beta1.VestingAccount" with the four kinds;
// the bare record and the four kinds (delayed before continuous) as
// accounts, then as genesis accounts; MsgCreateVestingAccount and
// MsgCreatePermanentLockedAccount as messages; the service descriptor of
// "halvoro.vesting.v1beta1.Msg" (every method's request and response).
void RegisterInterfaces(codec::types::InterfaceRegistry& registry);

// The interface VestingAccount; "halvoro-sdk/BaseVestingAccount",
// "halvoro-sdk/ContinuousVestingAccount", "halvoro-sdk/DelayedVestingAccount",
// "halvoro-sdk/PeriodicVestingAccount", "halvoro-sdk/PermanentLockedAccount";
// the three messages.
void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc);

}  // namespace framework::x::auth::vesting::types

#endif  // FRAMEWORK_X_AUTH_VESTING_TYPES_CODEC_H_
