/*
 * Serves the two epoch queries by reading through the shared keeper, and binds each handler to its
 * method name and GET route. Request checks come before the store is touched, and failures leave
 * as error results, not exceptions. A response is filled only once the read has succeeded.
 */
#include "framework/errors/status.h"
#include "framework/x/epochs/keeper/keeper.h"

namespace framework::x::epochs::keeper {

errors::Result<epb::QueryEpochInfosResponse> Querier::EpochInfos(const Call& ctx,
                                                                const epb::QueryEpochInfosRequest* /*req*/) const {
  auto all = keeper_->AllEpochInfos(framework::types::UnwrapSDKContext(*ctx));
  if (!all) return errors::Fail(all.error());
  epb::QueryEpochInfosResponse resp;
  // The vector is local to this call, so its records can be moved into the response instead of
  // copied.
  for (auto& e : *all) *resp.add_epochs() = std::move(e);
  return resp;
}

errors::Result<epb::QueryCurrentEpochResponse> Querier::CurrentEpoch(const Call& ctx,
                                                                    const epb::QueryCurrentEpochRequest* req) const {
  // Must come first, since the identifier check and the lookup below both dereference req.
  if (req == nullptr) return errors::Fail(errors::Status(errors::kGrpcInvalidArgument, "empty request"));
  if (req->identifier().empty()) return errors::Fail(errors::Status(errors::kGrpcInvalidArgument, "identifier is empty"));
  auto e = keeper_->GetEpochInfo(*ctx, req->identifier());
  if (!e) return errors::Fail(errors::New("identifier not available"));
  epb::QueryCurrentEpochResponse resp;
  resp.set_current_epoch(e->current_epoch());
  return resp;
}

codec::ServiceDesc QueryServiceDesc(std::shared_ptr<const Querier> querier) {
  using codec::Method;
  return codec::ServiceDesc{
      "halvoro.epochs.v1beta1.Query",
      {Method<&Querier::EpochInfos>(querier, "EpochInfos", codec::HTTPRule{"GET", kEpochInfosRoute, ""}),
       Method<&Querier::CurrentEpoch>(querier, "CurrentEpoch", codec::HTTPRule{"GET", kCurrentEpochRoute, ""})},
      "halvoro/epochs/v1beta1/query.proto"};
}

}  // namespace framework::x::epochs::keeper
