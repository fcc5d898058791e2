/*
 * Answers the three fee-allowance queries from the keeper and describes them as a service with
 * HTTP routes. Each query refuses a null request, decodes the address texts with the codec of the
 * keeper's AuthKeeper, reads the grants through the call's context and fills in the response.
 * Decoding errors go back unchanged, while failures of reading, packing or paging are turned into
 * Internal statuses.
 */
#include "framework/x/feegrant/keeper/grpc_query.h"

#include <functional>

#include "framework/errors/status.h"
#include "framework/types/query/collections_pagination.h"

namespace framework::x::feegrant::keeper {

namespace query = ::framework::types::query;

namespace {

// Keeps the text but replaces whatever status the error had, so callers of the service see
// Internal.
errors::Error Internal(const errors::Error& e) { return errors::Status(errors::kGrpcInternal, e.Message()); }
errors::Error InvalidRequest() { return errors::Status(errors::kGrpcInvalidArgument, "invalid request"); }

}  // namespace

errors::Result<fpb::QueryAllowanceResponse> QueryServer::Allowance(const Call& call,
                                                                   const fpb::QueryAllowanceRequest* req) const {
  if (req == nullptr) return errors::Fail(InvalidRequest());
  const auto& ac = keeper_.AuthKeeper().AddressCodec();
  auto granter = ac.StringToBytes(req->granter());
  if (!granter) return errors::Fail(granter.error());
  auto grantee = ac.StringToBytes(req->grantee());
  if (!grantee) return errors::Fail(grantee.error());
  const Context ctx = framework::types::UnwrapSDKContext(*call);
  auto a = keeper_.GetAllowance(ctx, AccAddress(std::move(*granter)), AccAddress(std::move(*grantee)));
  if (!a) return errors::Fail(Internal(a.error()));
  auto any = PackAllowance(**a);
  if (!any) return errors::Fail(Internal(any.error()));
  fpb::QueryAllowanceResponse resp;
  auto* g = resp.mutable_allowance();
  // The response repeats the address texts as the caller wrote them; they are not encoded again
  // from the decoded bytes.
  g->set_granter(req->granter());
  g->set_grantee(req->grantee());
  *g->mutable_allowance() = std::move(*any);
  return resp;
}

errors::Result<fpb::QueryAllowancesResponse> QueryServer::Allowances(const Call& call,
                                                                     const fpb::QueryAllowancesRequest* req) const {
  if (req == nullptr) return errors::Fail(InvalidRequest());
  auto grantee = keeper_.AuthKeeper().AddressCodec().StringToBytes(req->grantee());
  if (!grantee) return errors::Fail(grantee.error());
  // The collection's key is the pair (grantee, granter), so fixing the first part confines the
  // walk to one grantee's grants. A null page request is passed on when the caller sent none.
  auto page = query::CollectionPaginate<Grant>(
      *call, keeper_.FeeAllowance, req->has_pagination() ? &req->pagination() : nullptr,
      std::function<errors::Result<Grant>(const GrantKey&, const Grant&)>(
          [](const GrantKey&, const Grant& g) -> errors::Result<Grant> { return g; }),
      query::WithCollectionPaginationPairPrefix<AccAddress, AccAddress>(AccAddress(std::move(*grantee))));
  if (!page) return errors::Fail(Internal(page.error()));
  fpb::QueryAllowancesResponse resp;
  for (auto& g : page->first) *resp.add_allowances() = std::move(g);
  *resp.mutable_pagination() = std::move(page->second);
  return resp;
}

errors::Result<fpb::QueryAllowancesByGranterResponse> QueryServer::AllowancesByGranter(
    const Call& call, const fpb::QueryAllowancesByGranterRequest* req) const {
  if (req == nullptr) return errors::Fail(InvalidRequest());
  auto granter = keeper_.AuthKeeper().AddressCodec().StringToBytes(req->granter());
  if (!granter) return errors::Fail(granter.error());
  // Kept in a local because the filter below captures it by reference and reads it for each key it
  // tests.
  const core::Bytes want = std::move(*granter);
  // The granter is the second part of the key and cannot serve as a prefix, so the walk tests each
  // key and drops the others; its cost can grow with the grants of all granters.
  auto page = query::CollectionFilteredPaginate<Grant>(
      *call, keeper_.FeeAllowance, req->has_pagination() ? &req->pagination() : nullptr,
      std::function<errors::Result<bool>(const GrantKey&, const Grant&)>(
          [&](const GrantKey& k, const Grant&) -> errors::Result<bool> { return k.K2().Bytes() == want; }),
      std::function<errors::Result<Grant>(const GrantKey&, const Grant&)>(
          [](const GrantKey&, const Grant& g) -> errors::Result<Grant> { return g; }));
  if (!page) return errors::Fail(Internal(page.error()));
  fpb::QueryAllowancesByGranterResponse resp;
  for (auto& g : page->first) *resp.add_allowances() = std::move(g);
  *resp.mutable_pagination() = std::move(page->second);
  return resp;
}

std::shared_ptr<QueryServer> NewQueryServer(Keeper keeper) { return std::make_shared<QueryServer>(std::move(keeper)); }

// The names in braces, granter and grantee, are also the request fields the handlers read.
codec::ServiceDesc QueryServiceDesc(std::shared_ptr<const QueryServer> server) {
  using codec::HTTPRule;
  using codec::Method;
  const std::string base = "/halvoro/feegrant/v1beta1";
  // Puts base before the path, so /issued/{granter} becomes
  // /halvoro/feegrant/v1beta1/issued/{granter}.
  auto get = [&](std::string path) { return HTTPRule{"GET", base + path, ""}; };
  return codec::ServiceDesc{
      "halvoro.feegrant.v1beta1.Query",
      {
          Method<&QueryServer::Allowance>(server, "Allowance", get("/allowance/{granter}/{grantee}")),
          Method<&QueryServer::Allowances>(server, "Allowances", get("/allowances/{grantee}")),
          Method<&QueryServer::AllowancesByGranter>(server, "AllowancesByGranter", get("/issued/{granter}")),
      },
      "halvoro/feegrant/v1beta1/query.proto"};
}

}  // namespace framework::x::feegrant::keeper
