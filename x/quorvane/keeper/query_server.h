// The chain module's read service "quorvane.quorvane.v1.Query": the
// parameters, also at GET "/Quorvane/quorvane/v1/params".
#ifndef X_QUORVANE_KEEPER_QUERY_SERVER_H_
#define X_QUORVANE_KEEPER_QUERY_SERVER_H_

#include <memory>

#include "framework/codec/service.h"
#include "quorvane/quorvane/v1/query.pb.h"
#include "x/quorvane/keeper/keeper.h"

namespace x::quorvane::keeper {

namespace qq = ::quorvane::quorvane::v1;

inline constexpr char kParamsRoute[] = "/Quorvane/quorvane/v1/params";

class QueryServer {
 public:
  explicit QueryServer(Keeper keeper) : keeper_(std::move(keeper)) {}

  using Call = framework::core::RequestContextRef;
  // InvalidArgument "invalid request" without a request; parameters never
  // written read as the empty record; any other read failure is Internal
  // "internal error".
  errors::Result<qq::QueryParamsResponse> Params(const Call& ctx, const qq::QueryParamsRequest* req) const;

 private:
  Keeper keeper_;
};

std::shared_ptr<QueryServer> NewQueryServer(Keeper keeper);

// The service with its REST binding.
framework::codec::ServiceDesc QueryServiceDesc(std::shared_ptr<const QueryServer> server);

}  // namespace x::quorvane::keeper

#endif  // X_QUORVANE_KEEPER_QUERY_SERVER_H_
