// The read service "halvoro.feegrant.v1beta1.Query" with its REST routes:
//   Allowance            GET /halvoro/feegrant/v1beta1/allowance/{granter}/{grantee}
//   Allowances           GET /halvoro/feegrant/v1beta1/allowances/{grantee}
//   AllowancesByGranter  GET /halvoro/feegrant/v1beta1/issued/{granter}
// An absent request is InvalidArgument "invalid request"; address texts
// that do not decode give the codec's error; read and paging failures are
// Internal with their text (a missing grant's too).
#ifndef FRAMEWORK_X_FEEGRANT_KEEPER_GRPC_QUERY_H_
#define FRAMEWORK_X_FEEGRANT_KEEPER_GRPC_QUERY_H_

#include <memory>

#include "framework/codec/service.h"
#include "framework/x/feegrant/keeper/keeper.h"
#include "halvoro/feegrant/v1beta1/query.pb.h"

namespace framework::x::feegrant::keeper {

class QueryServer {
 public:
  explicit QueryServer(Keeper keeper) : keeper_(std::move(keeper)) {}
  using Call = core::RequestContextRef;

  errors::Result<fpb::QueryAllowanceResponse> Allowance(const Call& ctx, const fpb::QueryAllowanceRequest* req) const;
  // The grantee's grants, across granters, in granter key order.
  errors::Result<fpb::QueryAllowancesResponse> Allowances(const Call& ctx,
                                                          const fpb::QueryAllowancesRequest* req) const;
  // A filtered walk of every grant, keeping the granter's.
  errors::Result<fpb::QueryAllowancesByGranterResponse> AllowancesByGranter(
      const Call& ctx, const fpb::QueryAllowancesByGranterRequest* req) const;

 private:
  Keeper keeper_;
};

std::shared_ptr<QueryServer> NewQueryServer(Keeper keeper);
codec::ServiceDesc QueryServiceDesc(std::shared_ptr<const QueryServer> server);

}  // namespace framework::x::feegrant::keeper

#endif  // FRAMEWORK_X_FEEGRANT_KEEPER_GRPC_QUERY_H_
