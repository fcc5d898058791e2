// The staking message service "halvoro.staking.v1beta1.Msg": the four
// validator handlers (CreateValidator, EditValidator, RotateConsPubKey,
// UpdateParams) and the four delegation handlers (Delegate,
// BeginRedelegate, Undelegate, CancelUnbondingDelegation) over the keeper.
//
// Each handler runs its checks in a fixed order and returns the first
// failure; it changes state only through the keeper and the bank, emits one
// event after all its writes and undoes nothing itself: a failed message's
// transaction branch is discarded by the router's caller.
//
// The handlers compare no signers: the ante chain has authenticated them
// before the router calls here (UpdateParams alone checks its authority). A
// jailed validator accepts delegations and edits. CancelUnbondingDelegation
// leaves the entry's unbonding-id records and its queue entry in place; the
// end block finds nothing to complete for them and goes on.
//
// The handlers run on the state machine's execution path, one message at a
// time; the server holds only the keeper and takes no locks.
#ifndef FRAMEWORK_X_STAKING_KEEPER_MSG_SERVER_H_
#define FRAMEWORK_X_STAKING_KEEPER_MSG_SERVER_H_

#include <memory>
#include <string>

#include "framework/codec/service.h"
#include "framework/x/staking/keeper/keeper.h"
#include "halvoro/staking/v1beta1/tx.pb.h"

namespace framework::x::staking::keeper {

namespace stx = ::halvoro::staking::v1beta1;

class msgServer {
 public:
  explicit msgServer(std::shared_ptr<const Keeper> keeper) : Keeper_(std::move(keeper)) {}

  using Call = core::RequestContextRef;

  // The message check, the minimum commission rate, an existing operator
  // (only "validator does not exist" lets it go on: a record that cannot be
  // read is returned, never overwritten), the key, its rotation lock and its
  // use, the bond denomination, the description's lengths, the key type of
  // the consensus parameters; then the record, its indexes, the hook and
  // the self-delegation from the operator's account, and "create_validator".
  errors::Result<stx::MsgCreateValidatorResponse> CreateValidator(const Call& ctx,
                                                                  const stx::MsgCreateValidator* msg) const;
  // "[do-not-modify]" keeps a description field, an empty one clears it;
  // BeforeValidatorModified runs only for a new rate; "edit_validator"
  // carries the whole commission text.
  errors::Result<stx::MsgEditValidatorResponse> EditValidator(const Call& ctx,
                                                              const stx::MsgEditValidator* msg) const;
  // The new key's checks, the validator's, at most one open rotation, the
  // fee sent to "key_rotation_fee_pool" and burnt, the rotation records and
  // "rotate_cons_pubkey".
  errors::Result<stx::MsgRotateConsPubKeyResponse> RotateConsPubKey(const Call& ctx,
                                                                    const stx::MsgRotateConsPubKey* msg) const;
  // The authority (the consensus parameters' when set), the parameters'
  // own check and a bond denomination with supply; no event.
  errors::Result<stx::MsgUpdateParamsResponse> UpdateParams(const Call& ctx, const stx::MsgUpdateParams* msg) const;

  // The delegation handlers call the keeper with the strict-withdraw flag
  // set after their own checks, and record telemetry for amounts within
  // int64 once the keeper call has succeeded.
  errors::Result<stx::MsgDelegateResponse> Delegate(const Call& ctx, const stx::MsgDelegate* msg) const;
  errors::Result<stx::MsgBeginRedelegateResponse> BeginRedelegate(const Call& ctx,
                                                                  const stx::MsgBeginRedelegate* msg) const;
  // The event and the response carry the tokens actually unbonded.
  errors::Result<stx::MsgUndelegateResponse> Undelegate(const Call& ctx, const stx::MsgUndelegate* msg) const;
  errors::Result<stx::MsgCancelUnbondingDelegationResponse> CancelUnbondingDelegation(
      const Call& ctx, const stx::MsgCancelUnbondingDelegation* msg) const;

  const std::shared_ptr<const Keeper> Keeper_;
};

std::shared_ptr<msgServer> NewMsgServerImpl(std::shared_ptr<const Keeper> keeper);

// The service's description over a server, methods in the order of tx.proto.
codec::ServiceDesc MsgServiceDesc(std::shared_ptr<const msgServer> server);

// The compact one-line protobuf text of a commission record: rates as the
// quoted texts of their integers scaled by 10^18, the update time as a
// timestamp message.
std::string CommissionText(const st::Commission& c);

}  // namespace framework::x::staking::keeper

#endif  // FRAMEWORK_X_STAKING_KEEPER_MSG_SERVER_H_
