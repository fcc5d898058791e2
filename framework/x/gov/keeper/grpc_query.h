// The governance read service "halvoro.gov.v1.Query" with its REST routes
// (GET, under "/halvoro/gov/v1"):
//   Constitution  /constitution
//   Proposal      /proposals/{proposal_id}
//   Proposals     /proposals
//   Vote          /proposals/{proposal_id}/votes/{voter}
//   Votes         /proposals/{proposal_id}/votes
//   Params        /params/{params_type}
//   Deposit       /proposals/{proposal_id}/deposits/{depositor}
//   Deposits      /proposals/{proposal_id}/deposits
//   TallyResult   /proposals/{proposal_id}/tally
// Refusals of a request are gRPC status errors (InvalidArgument, NotFound,
// Internal); errors from below pass unchanged unless a method says
// otherwise. Every call runs on a throw-away branch, so the live tally may
// write. The server holds the keeper by plain pointer, as the message
// services do.
#ifndef FRAMEWORK_X_GOV_KEEPER_GRPC_QUERY_H_
#define FRAMEWORK_X_GOV_KEEPER_GRPC_QUERY_H_

#include <memory>

#include "framework/codec/service.h"
#include "framework/x/gov/keeper/keeper.h"
#include "halvoro/gov/v1/query.pb.h"

namespace framework::x::gov::keeper {

namespace qpb = ::halvoro::gov::v1;

class QueryServer {
 public:
  explicit QueryServer(const Keeper* keeper) : k_(keeper) {}
  using Call = core::RequestContextRef;

  // The request is not examined; an unset constitution is the item's error.
  errors::Result<qpb::QueryConstitutionResponse> Constitution(const Call& call,
                                                              const qpb::QueryConstitutionRequest* req) const;
  errors::Result<qpb::QueryProposalResponse> Proposal(const Call& call, const qpb::QueryProposalRequest* req) const;
  // Filtered by status (0 or an unknown value: none), voter and depositor,
  // then paged. The voter and depositor are parsed for each proposal
  // examined (an unparsable one fails only then, as Internal); a look-up
  // error counts as no match. An absent request is an empty one.
  errors::Result<qpb::QueryProposalsResponse> Proposals(const Call& call, const qpb::QueryProposalsRequest* req) const;
  // A voter who did not vote is InvalidArgument.
  errors::Result<qpb::QueryVoteResponse> Vote(const Call& call, const qpb::QueryVoteRequest* req) const;
  // Paged within the proposal: page keys are the voter's encoded address.
  // An unknown proposal answers an empty page.
  errors::Result<qpb::QueryVotesResponse> Votes(const Call& call, const qpb::QueryVotesRequest* req) const;
  // "deposit", "voting", "tallying" or empty, matched exactly; the full
  // parameters always.
  errors::Result<qpb::QueryParamsResponse> Params(const Call& call, const qpb::QueryParamsRequest* req) const;
  // Any read error, a missing deposit included, is NotFound with its text.
  errors::Result<qpb::QueryDepositResponse> Deposit(const Call& call, const qpb::QueryDepositRequest* req) const;
  errors::Result<qpb::QueryDepositsResponse> Deposits(const Call& call, const qpb::QueryDepositsRequest* req) const;
  // The empty tally in the deposit period; the stored one once finished
  // (the empty tally when a finished proposal carries none, which only an
  // imported genesis can give); otherwise the live tally.
  errors::Result<qpb::QueryTallyResultResponse> TallyResult(const Call& call,
                                                            const qpb::QueryTallyResultRequest* req) const;

 private:
  const Keeper* k_;
};

std::shared_ptr<QueryServer> NewQueryServer(const Keeper* keeper);
codec::ServiceDesc QueryServiceDesc(std::shared_ptr<const QueryServer> server);

}  // namespace framework::x::gov::keeper

#endif  // FRAMEWORK_X_GOV_KEEPER_GRPC_QUERY_H_
