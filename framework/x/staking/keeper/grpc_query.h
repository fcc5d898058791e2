// The staking read service "halvoro.staking.v1beta1.Query": fourteen methods
// over validators, delegations, unbonding delegations, redelegations,
// historical information, the pools and the parameters, each bound to a GET
// route under "/halvoro/staking/v1beta1/".
//
// Every method reads the store of the Context its call context carries and
// writes nothing the caller keeps. Rules shared by all methods:
// - an absent request is InvalidArgument "empty request" (Pool and Params
//   answer one);
// - required addresses are tested for emptiness, in the method's order,
//   before any is decoded; a decoding failure comes back as the codec's own
//   error, without a status (Redelegations makes every failure Internal);
// - a failed walk over a store area is Internal with the failure's text,
//   a store failure raised inside the walk included, so a damaged record
//   never ends the server;
// - lists are paged by the framework's pagers: limit 0 gives 100 entries
//   with the total, and key with offset is refused (Internal).
//
// Kept as the service has always answered: a missing redelegation triple
// reaches the client as Internal carrying the NotFound status text; Pool
// creates a missing pool account in the query's branch (never committed);
// the full-scan fallback of ValidatorDelegations compares operator texts
// ignoring case (bech32 texts are all lower or all upper case).
//
// A Querier holds only a reference to the keeper and serves any number of
// threads, each on its own Context.
#ifndef FRAMEWORK_X_STAKING_KEEPER_GRPC_QUERY_H_
#define FRAMEWORK_X_STAKING_KEEPER_GRPC_QUERY_H_

#include <memory>

#include "framework/codec/service.h"
#include "framework/core/request_context.h"
#include "framework/x/staking/keeper/keeper.h"
#include "halvoro/staking/v1beta1/query.pb.h"

namespace framework::x::staking::keeper {

namespace sq = ::halvoro::staking::v1beta1;

class Querier {
 public:
  explicit Querier(const Keeper& keeper) : k_(&keeper) {}

  using Call = core::RequestContextRef;
  template <class Resp>
  using R = errors::Result<Resp>;

  R<sq::QueryValidatorsResponse> Validators(const Call& ctx, const sq::QueryValidatorsRequest* req) const;
  R<sq::QueryValidatorResponse> Validator(const Call& ctx, const sq::QueryValidatorRequest* req) const;
  R<sq::QueryValidatorDelegationsResponse> ValidatorDelegations(
      const Call& ctx, const sq::QueryValidatorDelegationsRequest* req) const;
  R<sq::QueryValidatorUnbondingDelegationsResponse> ValidatorUnbondingDelegations(
      const Call& ctx, const sq::QueryValidatorUnbondingDelegationsRequest* req) const;
  R<sq::QueryDelegationResponse> Delegation(const Call& ctx, const sq::QueryDelegationRequest* req) const;
  R<sq::QueryUnbondingDelegationResponse> UnbondingDelegation(const Call& ctx,
                                                              const sq::QueryUnbondingDelegationRequest* req) const;
  R<sq::QueryDelegatorDelegationsResponse> DelegatorDelegations(
      const Call& ctx, const sq::QueryDelegatorDelegationsRequest* req) const;
  R<sq::QueryDelegatorUnbondingDelegationsResponse> DelegatorUnbondingDelegations(
      const Call& ctx, const sq::QueryDelegatorUnbondingDelegationsRequest* req) const;
  // All three addresses: that one redelegation, without a page. Only the
  // source: every redelegation away from it. Otherwise the delegator's, a
  // given source or destination narrowing them (pages and totals count the
  // kept ones).
  R<sq::QueryRedelegationsResponse> Redelegations(const Call& ctx, const sq::QueryRedelegationsRequest* req) const;
  R<sq::QueryDelegatorValidatorsResponse> DelegatorValidators(
      const Call& ctx, const sq::QueryDelegatorValidatorsRequest* req) const;
  R<sq::QueryDelegatorValidatorResponse> DelegatorValidator(const Call& ctx,
                                                            const sq::QueryDelegatorValidatorRequest* req) const;
  R<sq::QueryHistoricalInfoResponse> HistoricalInfo(const Call& ctx, const sq::QueryHistoricalInfoRequest* req) const;
  R<sq::QueryPoolResponse> Pool(const Call& ctx, const sq::QueryPoolRequest* req) const;
  R<sq::QueryParamsResponse> Params(const Call& ctx, const sq::QueryParamsRequest* req) const;

  const Keeper& keeper() const { return *k_; }

 private:
  const Keeper* k_;
};

// The keeper must outlive the querier.
std::shared_ptr<Querier> NewQuerier(const Keeper& keeper);

// The service's description with the REST binding of each method, in
// declaration order.
codec::ServiceDesc QueryServiceDesc(std::shared_ptr<const Querier> querier);

// Shared by the two halves of the service.
namespace query_detail {
errors::Error EmptyRequest();
errors::Error Internal(const errors::Error& err);
errors::Error Internal(const std::string& text);
errors::Error EmptyValidator();
errors::Error EmptyDelegator();
// The (delegator, validator) bytes of a request naming both: emptiness
// tested delegator first, then each decoded in the same order.
errors::Result<std::pair<core::Bytes, core::Bytes>> DecodePair(const Keeper& k, const std::string& del,
                                                               const std::string& val);
// ASCII letters compared ignoring case.
bool EqualFold(std::string_view a, std::string_view b);
// A prefix view over the call's staking store whose reads raise on a store
// failure, as the walks read it.
std::shared_ptr<framework::store::types::KVStore> WalkStore(const Keeper& k, const Context& ctx,
                                                            core::BytesView prefix);
// Runs a walk, a store failure raised inside it answered as Internal with its
// text.
template <class F>
auto Guard(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const errors::Panic& p) {
    return errors::Fail(Internal(p.text()));
  }
}
}  // namespace query_detail

}  // namespace framework::x::staking::keeper

#endif  // FRAMEWORK_X_STAKING_KEEPER_GRPC_QUERY_H_
