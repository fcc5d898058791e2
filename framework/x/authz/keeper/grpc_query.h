// The read service "halvoro.authz.v1beta1.Query" with its REST routes:
//   Grants         GET /halvoro/authz/v1beta1/grants (all fields as query parameters)
//   GranterGrants  GET /halvoro/authz/v1beta1/grants/granter/{granter}
//   GranteeGrants  GET /halvoro/authz/v1beta1/grants/grantee/{grantee}
// An absent request is InvalidArgument "empty request"; address and
// paging errors are returned unchanged; a packing failure is Internal.
// Expired grants not yet pruned are shown.
#ifndef FRAMEWORK_X_AUTHZ_KEEPER_GRPC_QUERY_H_
#define FRAMEWORK_X_AUTHZ_KEEPER_GRPC_QUERY_H_

#include <memory>

#include "framework/codec/service.h"
#include "framework/x/authz/keeper/keeper.h"
#include "halvoro/authz/v1beta1/query.pb.h"

namespace framework::x::authz::keeper {

class QueryServer {
 public:
  explicit QueryServer(Keeper keeper) : keeper_(std::move(keeper)) {}
  using Call = core::RequestContextRef;

  // With a type URL: that one grant and no page response, or
  // ErrNoAuthorizationFound "authorization not found for %s type"; else
  // the pair's grants, paged.
  errors::Result<apb::QueryGrantsResponse> Grants(const Call& ctx, const apb::QueryGrantsRequest* req) const;
  // The granter's grants, paged over the granter's key range; the granter
  // text is echoed as received.
  errors::Result<apb::QueryGranterGrantsResponse> GranterGrants(const Call& ctx,
                                                                const apb::QueryGranterGrantsRequest* req) const;
  // Grants are not indexed by grantee: every grant is walked and only the
  // grantee's are counted. Any stored grant whose authorisation does not
  // resolve fails the query for every grantee, as the walk resolves each
  // grant before it looks at its parties.
  errors::Result<apb::QueryGranteeGrantsResponse> GranteeGrants(const Call& ctx,
                                                                const apb::QueryGranteeGrantsRequest* req) const;

 private:
  Keeper keeper_;
};

std::shared_ptr<QueryServer> NewQueryServer(Keeper keeper);
codec::ServiceDesc QueryServiceDesc(std::shared_ptr<const QueryServer> server);

}  // namespace framework::x::authz::keeper

#endif  // FRAMEWORK_X_AUTHZ_KEEPER_GRPC_QUERY_H_
