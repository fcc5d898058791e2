/*
 * Answers the governance queries from the keeper's collections and binds them to their HTTP
 * routes. A handler typically checks the request, takes the context out of the call, reads through
 * the keeper and puts the record into a response; failures come back as error results, many of
 * them with a gRPC status code. Single records are fetched by key, votes and deposits of a
 * proposal are paged by key prefix, and the proposal list is paged with filters. The handlers
 * share the keeper and leave the server object itself unchanged.
 */
#include "framework/x/gov/keeper/grpc_query.h"

#include <string>
#include <utility>

#include "collections/errors.h"
#include "framework/errors/status.h"
#include "framework/types/query/collections_pagination.h"

namespace framework::x::gov::keeper {

using errors::kGrpcInternal;
using errors::kGrpcInvalidArgument;
using errors::kGrpcNotFound;
namespace query = ::framework::types::query;

namespace {

errors::Error InvalidRequest() { return errors::Status(kGrpcInvalidArgument, "invalid request"); }
errors::Error ZeroID() { return errors::Status(kGrpcInvalidArgument, "proposal id can not be 0"); }
errors::Error Internal(const errors::Error& err) { return errors::Status(kGrpcInternal, err.Message()); }

// Sets a missing proposal apart from a failed read, such as a record that does not decode:
// NotFound tells a client that the id is wrong, Internal that the node has a problem.
errors::Result<v1::Proposal> ReadProposal(const Keeper& k, const Context& ctx, uint64_t id) {
  auto p = k.Proposals.Get(ctx, id);
  if (p) return p;
  if (errors::Is(p.error(), collections::ErrNotFound)) {
    return errors::Fail(errors::Statusf(kGrpcNotFound, "proposal {} doesn't exist", id));
  }
  return errors::Fail(Internal(p.error()));
}

// Whether the pair (proposal, address) is stored; an address that does not
// parse fails, a failed look-up is no match.
template <typename V>
errors::Result<bool> HasEntry(const Keeper& k, const Context& ctx, const collections::Map<PairKey, V>& coll,
                              uint64_t id, const std::string& text) {
  auto addr = k.AuthKeeper().AddressCodec().StringToBytes(text);
  if (!addr) return errors::Fail(addr.error());
  auto has = coll.Has(ctx, PairKey(id, AccAddress(std::move(*addr))));
  return has && *has;
}

// An unset protobuf message field reads as a default instance, so null is what tells the paginator
// that no page was asked for. The pointer refers into the request, which must stay alive while the
// page is read.
const query::PageRequest* PageOf(bool has, const query::PageRequest& page) { return has ? &page : nullptr; }

}  // namespace

// The server works through this plain pointer and does not own the keeper, which must outlive it.
std::shared_ptr<QueryServer> NewQueryServer(const Keeper* keeper) { return std::make_shared<QueryServer>(keeper); }

errors::Result<qpb::QueryConstitutionResponse> QueryServer::Constitution(const Call& call,
                                                                         const qpb::QueryConstitutionRequest*) const {
  // The request is not looked at, so a null one is answered too, unlike in the handlers that need
  // an id.
  auto c = k_->Constitution.Get(framework::types::UnwrapSDKContext(*call));
  if (!c) return errors::Fail(c.error());
  qpb::QueryConstitutionResponse resp;
  resp.set_constitution(std::move(*c));
  return resp;
}

errors::Result<qpb::QueryProposalResponse> QueryServer::Proposal(const Call& call,
                                                                 const qpb::QueryProposalRequest* req) const {
  if (req == nullptr) return errors::Fail(InvalidRequest());
  // Zero is also what an unset id reads as in protobuf, so a request without an id is refused here
  // instead of being looked up.
  if (req->proposal_id() == 0) return errors::Fail(ZeroID());
  auto p = ReadProposal(*k_, framework::types::UnwrapSDKContext(*call), req->proposal_id());
  if (!p) return errors::Fail(p.error());
  qpb::QueryProposalResponse resp;
  *resp.mutable_proposal() = p->ToProto();
  return resp;
}

errors::Result<qpb::QueryProposalsResponse> QueryServer::Proposals(const Call& call,
                                                                   const qpb::QueryProposalsRequest* req) const {
  // A null request lists proposals without any filter. The empty request is static so that the
  // pointer stays valid to the end of the call.
  static const qpb::QueryProposalsRequest kEmpty;
  if (req == nullptr) req = &kEmpty;
  const Context ctx = framework::types::UnwrapSDKContext(*call);
  const int status = req->proposal_status();
  // A status outside the known range, such as the unspecified one, switches the filter off; it
  // does not give an empty list.
  const bool byStatus = status >= v1::gpb::PROPOSAL_STATUS_DEPOSIT_PERIOD && status <= v1::gpb::PROPOSAL_STATUS_FAILED;
  auto page = query::CollectionFilteredPaginate<v1::gpb::Proposal>(
      ctx, k_->Proposals, PageOf(req->has_pagination(), req->pagination()),
      std::function<errors::Result<bool>(const uint64_t&, const v1::Proposal&)>(
          [&](const uint64_t& id, const v1::Proposal& p) -> errors::Result<bool> {
            // The status is compared first because it needs no further read, while the voter and
            // depositor filters cost a store look-up per proposal.
            if (byStatus && p.Record.status() != status) return false;
            if (!req->voter().empty()) {
              auto voted = HasEntry(*k_, ctx, k_->Votes, id, req->voter());
              // Passes on either outcome that settles the matter: a parse error, or false for a
              // proposal without this vote. With both filters set, a proposal must have the vote
              // and the deposit.
              if (!voted || !*voted) return voted;
            }
            if (!req->depositor().empty()) return HasEntry(*k_, ctx, k_->Deposits, id, req->depositor());
            return true;
          }),
      std::function<errors::Result<v1::gpb::Proposal>(const uint64_t&, const v1::Proposal&)>(
          [](const uint64_t&, const v1::Proposal& p) -> errors::Result<v1::gpb::Proposal> { return p.ToProto(); }));
  if (!page) return errors::Fail(Internal(page.error()));
  qpb::QueryProposalsResponse resp;
  for (auto& p : page->first) *resp.add_proposals() = std::move(p);
  *resp.mutable_pagination() = std::move(page->second);
  return resp;
}

errors::Result<qpb::QueryVoteResponse> QueryServer::Vote(const Call& call, const qpb::QueryVoteRequest* req) const {
  if (req == nullptr) return errors::Fail(InvalidRequest());
  if (req->proposal_id() == 0) return errors::Fail(ZeroID());
  if (req->voter().empty()) return errors::Fail(errors::Status(kGrpcInvalidArgument, "empty voter address"));
  auto voter = k_->AuthKeeper().AddressCodec().StringToBytes(req->voter());
  if (!voter) return errors::Fail(voter.error());
  auto v = k_->Votes.Get(framework::types::UnwrapSDKContext(*call),
                         PairKey(req->proposal_id(), AccAddress(std::move(*voter))));
  if (!v) {
    if (errors::Is(v.error(), collections::ErrNotFound)) {
      // A missing vote is answered with InvalidArgument, not with the NotFound used for proposals
      // and deposits, so clients have to tell these apart by query.
      return errors::Fail(errors::Statusf(kGrpcInvalidArgument, "voter: {} not found for proposal: {}", req->voter(),
                                          req->proposal_id()));
    }
    return errors::Fail(Internal(v.error()));
  }
  qpb::QueryVoteResponse resp;
  *resp.mutable_vote() = std::move(*v);
  return resp;
}

namespace {

// One proposal's page of a pair-keyed collection, the records as stored.
template <typename Resp, typename V, typename Add>
errors::Result<Resp> PageWithin(const Context& ctx, const collections::Map<PairKey, V>& coll, uint64_t id,
                                const query::PageRequest* page_req, Add add) {
  // The prefix limits the walk to keys that begin with this proposal id, so records of other
  // proposals are not read into the page.
  auto page = query::CollectionPaginate<V>(
      ctx, coll, page_req,
      std::function<errors::Result<V>(const PairKey&, const V&)>(
          [](const PairKey&, const V& v) -> errors::Result<V> { return v; }),
      query::WithCollectionPaginationPairPrefix<uint64_t, AccAddress>(id));
  if (!page) return errors::Fail(Internal(page.error()));
  Resp resp;
  for (auto& v : page->first) *add(resp) = std::move(v);
  *resp.mutable_pagination() = std::move(page->second);
  return resp;
}

}  // namespace

errors::Result<qpb::QueryVotesResponse> QueryServer::Votes(const Call& call, const qpb::QueryVotesRequest* req) const {
  if (req == nullptr) return errors::Fail(InvalidRequest());
  if (req->proposal_id() == 0) return errors::Fail(ZeroID());
  // The proposal itself is not looked up: an id that does not exist finds no votes rather than a
  // NotFound error.
  return PageWithin<qpb::QueryVotesResponse>(framework::types::UnwrapSDKContext(*call), k_->Votes, req->proposal_id(),
                                             PageOf(req->has_pagination(), req->pagination()),
                                             [](qpb::QueryVotesResponse& r) { return r.add_votes(); });
}

// A successful reply carries the full current parameters whatever type was asked for; the type
// just adds one of the older records, filled from the same values.
errors::Result<qpb::QueryParamsResponse> QueryServer::Params(const Call& call, const qpb::QueryParamsRequest* req) const {
  if (req == nullptr) return errors::Fail(InvalidRequest());
  auto params = k_->Params.Get(framework::types::UnwrapSDKContext(*call));
  if (!params) return errors::Fail(params.error());
  qpb::QueryParamsResponse resp;
  // The three deprecated records are still what older clients read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const std::string& type = req->params_type();
  // The branches read from params, so moving it into the reply has to wait until after them. Moved
  // earlier, the older records would be filled from emptied fields.
  if (type == "deposit") {
    auto* d = resp.mutable_deposit_params();
    *d->mutable_min_deposit() = params->min_deposit();
    *d->mutable_max_deposit_period() = params->max_deposit_period();
  } else if (type == "voting") {
    *resp.mutable_voting_params()->mutable_voting_period() = params->voting_period();
  } else if (type == "tallying") {
    auto* t = resp.mutable_tally_params();
    t->set_quorum(params->quorum());
    t->set_threshold(params->threshold());
    t->set_veto_threshold(params->veto_threshold());
  } else if (!type.empty()) {
    // An absent type is fine and adds nothing. The match is exact, so "deposits" is as unknown as
    // a random word.
    return errors::Fail(errors::Statusf(kGrpcInvalidArgument, "unknown params type: {}", type));
  }
#pragma GCC diagnostic pop
  *resp.mutable_params() = std::move(*params);
  return resp;
}

errors::Result<qpb::QueryDepositResponse> QueryServer::Deposit(const Call& call,
                                                               const qpb::QueryDepositRequest* req) const {
  if (req == nullptr) return errors::Fail(InvalidRequest());
  if (req->proposal_id() == 0) return errors::Fail(ZeroID());
  if (req->depositor().empty()) return errors::Fail(errors::Status(kGrpcInvalidArgument, "empty depositor address"));
  auto depositor = k_->AuthKeeper().AddressCodec().StringToBytes(req->depositor());
  if (!depositor) return errors::Fail(depositor.error());
  auto d = k_->Deposits.Get(framework::types::UnwrapSDKContext(*call),
                            PairKey(req->proposal_id(), AccAddress(std::move(*depositor))));
  if (!d) return errors::Fail(errors::Status(kGrpcNotFound, d.error().Message()));
  qpb::QueryDepositResponse resp;
  *resp.mutable_deposit() = std::move(*d);
  return resp;
}

errors::Result<qpb::QueryDepositsResponse> QueryServer::Deposits(const Call& call,
                                                                 const qpb::QueryDepositsRequest* req) const {
  if (req == nullptr) return errors::Fail(InvalidRequest());
  if (req->proposal_id() == 0) return errors::Fail(ZeroID());
  return PageWithin<qpb::QueryDepositsResponse>(framework::types::UnwrapSDKContext(*call), k_->Deposits,
                                                req->proposal_id(), PageOf(req->has_pagination(), req->pagination()),
                                                [](qpb::QueryDepositsResponse& r) { return r.add_deposits(); });
}

errors::Result<qpb::QueryTallyResultResponse> QueryServer::TallyResult(const Call& call,
                                                                       const qpb::QueryTallyResultRequest* req) const {
  if (req == nullptr) return errors::Fail(InvalidRequest());
  if (req->proposal_id() == 0) return errors::Fail(ZeroID());
  const Context ctx = framework::types::UnwrapSDKContext(*call);
  auto p = ReadProposal(*k_, ctx, req->proposal_id());
  if (!p) return errors::Fail(p.error());
  qpb::QueryTallyResultResponse resp;
  // Picks the source by status: nothing has been counted in the deposit period, a finished
  // proposal has its stored result, and the rest is counted now.
  switch (p->Record.status()) {
    case v1::gpb::PROPOSAL_STATUS_DEPOSIT_PERIOD:
      *resp.mutable_tally() = v1::EmptyTallyResult();
      break;
    // Tally removes the votes it counts, so a finished proposal cannot be counted again; without a
    // stored result the reply is the empty tally.
    case v1::gpb::PROPOSAL_STATUS_PASSED:
    case v1::gpb::PROPOSAL_STATUS_REJECTED:
    case v1::gpb::PROPOSAL_STATUS_FAILED:
      *resp.mutable_tally() =
          p->Record.has_final_tally_result() ? p->Record.final_tally_result() : v1::EmptyTallyResult();
      break;
    // Reached by proposals in their voting period. The count covers the votes stored so far, so
    // the answer may change from one call to the next.
    default: {
      auto out = k_->Tally(ctx, *p);
      if (out.Err) return errors::Fail(out.Err);
      *resp.mutable_tally() = std::move(out.Tally);
    }
  }
  return resp;
}

codec::ServiceDesc QueryServiceDesc(std::shared_ptr<const QueryServer> server) {
  using codec::HTTPRule;
  using codec::Method;
  const std::string base = "/halvoro/gov/v1";
  // Builds a GET rule under the common base. Names in braces are request fields:
  // /proposals/7/votes after the base reaches Votes with proposal_id 7.
  auto get = [&](std::string path) { return HTTPRule{"GET", base + path, ""}; };
  const auto& s = server;
  // The names given here have to match the service in the proto file, as clients call the methods
  // by them.
  return codec::ServiceDesc{
      "halvoro.gov.v1.Query",
      {
          Method<&QueryServer::Constitution>(s, "Constitution", get("/constitution")),
          Method<&QueryServer::Proposal>(s, "Proposal", get("/proposals/{proposal_id}")),
          Method<&QueryServer::Proposals>(s, "Proposals", get("/proposals")),
          Method<&QueryServer::Vote>(s, "Vote", get("/proposals/{proposal_id}/votes/{voter}")),
          Method<&QueryServer::Votes>(s, "Votes", get("/proposals/{proposal_id}/votes")),
          Method<&QueryServer::Params>(s, "Params", get("/params/{params_type}")),
          Method<&QueryServer::Deposit>(s, "Deposit", get("/proposals/{proposal_id}/deposits/{depositor}")),
          Method<&QueryServer::Deposits>(s, "Deposits", get("/proposals/{proposal_id}/deposits")),
          Method<&QueryServer::TallyResult>(s, "TallyResult", get("/proposals/{proposal_id}/tally")),
      },
      "halvoro/gov/v1/query.proto"};
}

}  // namespace framework::x::gov::keeper
