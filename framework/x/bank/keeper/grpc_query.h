// The bank's read service "halvoro.bank.v1beta1.Query": thirteen methods
// over balances, spendable balances, supply, parameters, metadata,
// denomination owners and send-enabled flags, with the REST binding of each
// (GET routes under "/halvoro/bank/v1beta1/").
//
// Methods only read the state of the Context their call context carries.
// Errors are gRPC status errors: InvalidArgument "empty request" for an
// absent request (every method but TotalSupply, which answers as for an
// empty one), "invalid address: %s", the denomination error's text, and
// "paginate: %v"; Internal for the paging failures of TotalSupply,
// DenomsMetadata and SendEnabled; NotFound "client metadata for denom %s".
// The server is immutable and serves any number of threads.
#ifndef FRAMEWORK_X_BANK_KEEPER_GRPC_QUERY_H_
#define FRAMEWORK_X_BANK_KEEPER_GRPC_QUERY_H_

#include <memory>

#include "framework/codec/service.h"
#include "framework/x/bank/keeper/keeper.h"
#include "halvoro/bank/v1beta1/query.pb.h"

namespace framework::x::bank::keeper {

namespace bq = ::halvoro::bank::v1beta1;

class QueryServer {
 public:
  explicit QueryServer(BaseKeeper keeper) : keeper_(std::move(keeper)) {}

  using Call = core::RequestContextRef;
  // Denomination before address.
  errors::Result<bq::QueryBalanceResponse> Balance(const Call& ctx, const bq::QueryBalanceRequest* req) const;
  errors::Result<bq::QueryAllBalancesResponse> AllBalances(const Call& ctx,
                                                           const bq::QueryAllBalancesRequest* req) const;
  errors::Result<bq::QuerySpendableBalancesResponse> SpendableBalances(
      const Call& ctx, const bq::QuerySpendableBalancesRequest* req) const;
  // Address before denomination.
  errors::Result<bq::QuerySpendableBalanceByDenomResponse> SpendableBalanceByDenom(
      const Call& ctx, const bq::QuerySpendableBalanceByDenomRequest* req) const;
  errors::Result<bq::QueryTotalSupplyResponse> TotalSupply(const Call& ctx,
                                                           const bq::QueryTotalSupplyRequest* req) const;
  errors::Result<bq::QuerySupplyOfResponse> SupplyOf(const Call& ctx, const bq::QuerySupplyOfRequest* req) const;
  errors::Result<bq::QueryParamsResponse> Params(const Call& ctx, const bq::QueryParamsRequest* req) const;
  errors::Result<bq::QueryDenomsMetadataResponse> DenomsMetadata(const Call& ctx,
                                                                 const bq::QueryDenomsMetadataRequest* req) const;
  errors::Result<bq::QueryDenomMetadataResponse> DenomMetadata(const Call& ctx,
                                                               const bq::QueryDenomMetadataRequest* req) const;
  errors::Result<bq::QueryDenomMetadataByQueryStringResponse> DenomMetadataByQueryString(
      const Call& ctx, const bq::QueryDenomMetadataByQueryStringRequest* req) const;
  errors::Result<bq::QueryDenomOwnersResponse> DenomOwners(const Call& ctx,
                                                           const bq::QueryDenomOwnersRequest* req) const;
  errors::Result<bq::QueryDenomOwnersByQueryResponse> DenomOwnersByQuery(
      const Call& ctx, const bq::QueryDenomOwnersByQueryRequest* req) const;
  errors::Result<bq::QuerySendEnabledResponse> SendEnabled(const Call& ctx,
                                                           const bq::QuerySendEnabledRequest* req) const;

 private:
  BaseKeeper keeper_;
};

std::shared_ptr<QueryServer> NewQueryServer(BaseKeeper keeper);

// The service's description with the REST bindings, methods in declaration
// order.
codec::ServiceDesc QueryServiceDesc(std::shared_ptr<const QueryServer> server);

}  // namespace framework::x::bank::keeper

#endif  // FRAMEWORK_X_BANK_KEEPER_GRPC_QUERY_H_
