/*
 * Builds the three account-creation messages of the vesting service as protobuf values, each
 * filled field by field and returned by value. The builders check nothing themselves, so a
 * negative end time or an empty period list goes into the message as given.
 */
#include "framework/x/auth/vesting/types/msgs.h"

#include "framework/types/coin_proto.h"

namespace framework::x::auth::vesting::types {

namespace vestingpb = ::halvoro::vesting::v1beta1;
namespace sdk = ::framework::types;

vestingpb::MsgCreateVestingAccount NewMsgCreateVestingAccount(const sdk::AccAddress& from, const sdk::AccAddress& to,
                                                              const sdk::Coins& amount, int64_t end_time,
                                                              bool delayed) {
  vestingpb::MsgCreateVestingAccount m;
  m.set_from_address(from.String());
  m.set_to_address(to.String());
  sdk::CoinsToProto(amount, m.mutable_amount());
  m.set_end_time(end_time);
  m.set_delayed(delayed);
  return m;
}

// Takes no time at all: a permanently locked account has no schedule, and
// NewPermanentLockedAccount gives it the end time 0.
vestingpb::MsgCreatePermanentLockedAccount NewMsgCreatePermanentLockedAccount(const sdk::AccAddress& from,
                                                                              const sdk::AccAddress& to,
                                                                              const sdk::Coins& amount) {
  vestingpb::MsgCreatePermanentLockedAccount m;
  m.set_from_address(from.String());
  m.set_to_address(to.String());
  sdk::CoinsToProto(amount, m.mutable_amount());
  return m;
}

vestingpb::MsgCreatePeriodicVestingAccount NewMsgCreatePeriodicVestingAccount(const sdk::AccAddress& from,
                                                                              const sdk::AccAddress& to,
                                                                              int64_t start_time,
                                                                              const Periods& periods) {
  vestingpb::MsgCreatePeriodicVestingAccount m;
  m.set_from_address(from.String());
  m.set_to_address(to.String());
  m.set_start_time(start_time);
  // Order matters, because each length counts from the end of the period before it. With start 100
  // and lengths 10 and 20, the amounts vest at 110 and 130.
  for (const Period& p : periods) {
    // The new entry belongs to m, so it is filled in place through the pointer and never freed
    // here.
    auto* out = m.add_vesting_periods();
    out->set_length(p.Length);
    sdk::CoinsToProto(p.Amount, out->mutable_amount());
  }
  return m;
}

}  // namespace framework::x::auth::vesting::types
