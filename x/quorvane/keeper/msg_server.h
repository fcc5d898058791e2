// The chain module's message service "quorvane.quorvane.v1.Msg":
// UpdateParams (only from the keeper's authority) and CreatePrintJob, which
// checks the creator's address and keeps nothing.
#ifndef X_QUORVANE_KEEPER_MSG_SERVER_H_
#define X_QUORVANE_KEEPER_MSG_SERVER_H_

#include <memory>

#include "framework/codec/service.h"
#include "quorvane/quorvane/v1/tx.pb.h"
#include "x/quorvane/keeper/keeper.h"

namespace x::quorvane::keeper {

namespace qtx = ::quorvane::quorvane::v1;

class MsgServer {
 public:
  explicit MsgServer(Keeper keeper) : keeper_(std::move(keeper)) {}

  using Call = framework::core::RequestContextRef;
  // "invalid authority address" around the codec's error; ErrInvalidSigner
  // "invalid authority; expected %s, got %s" for another account; then the
  // store's error, if any.
  errors::Result<qtx::MsgUpdateParamsResponse> UpdateParams(const Call& ctx, const qtx::MsgUpdateParams* msg) const;
  // "invalid creator address" around the codec's error; otherwise an empty
  // answer (job_id 0). Nothing is read or written.
  errors::Result<qtx::MsgCreatePrintJobResponse> CreatePrintJob(const Call& ctx,
                                                                const qtx::MsgCreatePrintJob* msg) const;

 private:
  Keeper keeper_;
};

std::shared_ptr<MsgServer> NewMsgServerImpl(Keeper keeper);
// The service over a server, methods in declaration order.
framework::codec::ServiceDesc MsgServiceDesc(std::shared_ptr<const MsgServer> server);

}  // namespace x::quorvane::keeper

#endif  // X_QUORVANE_KEEPER_MSG_SERVER_H_
