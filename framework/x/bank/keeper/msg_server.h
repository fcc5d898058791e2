// The bank's message service "halvoro.bank.v1beta1.Msg": Send, MultiSend,
// UpdateParams and SetSendEnabled over the full keeper.
//
// The messages carry no checks of their own: every check runs here, in a
// fixed order, and the first failure is returned with nothing written by
// the handler (the transaction's branch drops what the keeper wrote before
// failing). Handlers run on the state machine's thread; the server itself
// is immutable.
#ifndef FRAMEWORK_X_BANK_KEEPER_MSG_SERVER_H_
#define FRAMEWORK_X_BANK_KEEPER_MSG_SERVER_H_

#include <memory>

#include "framework/codec/service.h"
#include "framework/x/bank/keeper/keeper.h"
#include "halvoro/bank/v1beta1/tx.pb.h"

namespace framework::x::bank::keeper {

namespace banktx = ::halvoro::bank::v1beta1;

class MsgServer {
 public:
  explicit MsgServer(BaseKeeper keeper) : keeper_(std::move(keeper)) {}

  using Call = core::RequestContextRef;
  // Addresses (ErrInvalidAddress "invalid from/to address: %s"), a valid,
  // non-empty, positive amount (ErrInvalidCoins), send enabling, a blocked
  // recipient (ErrUnauthorized "%s is not allowed to receive funds"), the
  // send; then the "tx","msg","send" gauge per coin within int64.
  errors::Result<banktx::MsgSendResponse> Send(const Call& ctx, const banktx::MsgSend* msg) const;
  // ErrNoInputs, ErrMultipleSenders, ErrNoOutputs, the input/output checks,
  // send enabling of the input, each output's address and blocked check,
  // the transfer.
  errors::Result<banktx::MsgMultiSendResponse> MultiSend(const Call& ctx, const banktx::MsgMultiSend* msg) const;
  // The authority, then "use of send_enabled in params is no longer
  // supported", then the store.
  errors::Result<banktx::MsgUpdateParamsResponse> UpdateParams(const Call& ctx,
                                                               const banktx::MsgUpdateParams* msg) const;
  // The authority, duplicate and invalid denominations of both lists; then
  // the entries are set and the use_default_for ones deleted, in that order.
  errors::Result<banktx::MsgSetSendEnabledResponse> SetSendEnabled(const Call& ctx,
                                                                   const banktx::MsgSetSendEnabled* msg) const;

 private:
  BaseKeeper keeper_;
};

std::shared_ptr<MsgServer> NewMsgServerImpl(BaseKeeper keeper);

// The service's description over a server, methods in declaration order.
codec::ServiceDesc MsgServiceDesc(std::shared_ptr<const MsgServer> server);

}  // namespace framework::x::bank::keeper

#endif  // FRAMEWORK_X_BANK_KEEPER_MSG_SERVER_H_
