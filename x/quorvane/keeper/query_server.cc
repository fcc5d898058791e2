/*
 * Answers the parameter query from the keeper's store and binds it to an HTTP GET route as well. A
 * missing record yields the defaults instead of an error, so the query also works before genesis
 * has written one.
 */
#include "x/quorvane/keeper/query_server.h"

#include "collections/errors.h"
#include "framework/errors/status.h"

namespace x::quorvane::keeper {

errors::Result<qq::QueryParamsResponse> QueryServer::Params(const Call& ctx, const qq::QueryParamsRequest* req) const {
  if (req == nullptr) return errors::Fail(errors::Status(errors::kGrpcInvalidArgument, "invalid request"));
  qq::QueryParamsResponse resp;
  auto p = keeper_.Params.Get(*ctx);
  if (p) {
    *resp.mutable_params() = std::move(*p);
  } else if (errors::Is(p.error(), collections::ErrNotFound)) {
    *resp.mutable_params() = types::DefaultParams();
  } else {
    // The store's error is dropped, so the caller sees the fixed text and not the cause.
    return errors::Fail(errors::Status(errors::kGrpcInternal, "internal error"));
  }
  return resp;
}

std::shared_ptr<QueryServer> NewQueryServer(Keeper keeper) { return std::make_shared<QueryServer>(std::move(keeper)); }

framework::codec::ServiceDesc QueryServiceDesc(std::shared_ptr<const QueryServer> server) {
  using framework::codec::Method;
  return framework::codec::ServiceDesc{
      "quorvane.quorvane.v1.Query",
      {Method<&QueryServer::Params>(server, "Params", framework::codec::HTTPRule{"GET", kParamsRoute, ""})},
      "quorvane/quorvane/v1/query.proto"};
}

}  // namespace x::quorvane::keeper
