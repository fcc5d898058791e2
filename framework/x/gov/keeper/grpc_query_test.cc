// The query service over the keeper fixture: the refusals of each method,
// the three filters of Proposals with pages, votes and deposits paged
// within a proposal, parameters by type and the tally by status.
#include "framework/x/gov/keeper/grpc_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/errors/status.h"
#include "framework/x/gov/keeper/services_testutil_test.h"

namespace framework::x::gov::keeper {
namespace {

using testutil::Fixture;
using testutil::Services;

// The gRPC code and text of a failure; {0, ""} on success.
template <typename R>
std::pair<uint32_t, std::string> Status(const R& r) {
  // Success maps to code 0, gRPC's OK, so comparing a refusal with an expected pair also fails
  // when the call went through.
  if (r) return {0, ""};
  const auto s = errors::GRPCStatusOf(r.error());
  return {s.code, s.message};
}

// Ids keep the order of the response, so comparing the vectors checks the order of the proposals
// as well as which ones were kept.
std::vector<uint64_t> Ids(const qpb::QueryProposalsResponse& r) {
  std::vector<uint64_t> out;
  for (const auto& p : r.proposals()) out.push_back(p.id());
  return out;
}

// Six proposals in their voting period, funded by 'd'; 'v' votes on 2 and
// 5, 'e' deposits on 3; proposal 4 is marked passed.
struct Six {
  // The services are built from the fixture, so the fixture has to be declared first: members are
  // initialised in order of declaration.
  Fixture f;
  Services s{f};
  Six() {
    // The ids count up from 1, so the loop yields proposals 1 to 6; the literals 2, 5, 3 and 4
    // below rely on that.
    for (int i = 0; i < 6; ++i) f.Active();
    f.Vote(2, 'v', "VOTE_OPTION_YES=1");
    f.Vote(5, 'v', "VOTE_OPTION_NO=1");
    // 'e' is given exactly the one stake it then deposits.
    f.Fund(f.Acc('e'), f.Stake(1));
    if (auto r = f.K().AddDeposit(f.ctx, 3, f.Acc('e'), f.Stake(1)); !r) throw errors::Panic(r.error());
    // Only the status is rewritten. No end of voting is run, so proposal 4 differs from its
    // neighbours in nothing else that the filters look at.
    auto p = f.K().Proposals.Get(f.ctx, 4).value();
    p.Record.set_status(v1::gpb::PROPOSAL_STATUS_PASSED);
    Fixture::Must(f.K().SetProposal(f.ctx, p));
    f.Commit();
  }
  // The status is a plain int so that a case can send a number naming no status, such as 9. A
  // limit of 0 leaves the page request absent altogether, which is not the same message as a page
  // request with limit 0.
  errors::Result<qpb::QueryProposalsResponse> Proposals(int status, const std::string& voter = "",
                                                        const std::string& depositor = "", uint64_t limit = 0) {
    qpb::QueryProposalsRequest req;
    req.set_proposal_status(static_cast<v1::ProposalStatus>(status));
    req.set_voter(voter);
    req.set_depositor(depositor);
    if (limit > 0) req.mutable_pagination()->set_limit(limit);
    return s.Query->Proposals(s.Call(), &req);
  }
};

TEST(GovQueries, ProposalsFilters) {
  Six t;
  auto& f = t.f;
  // The filters combine, so a proposal has to pass all three. 'v' voted on 2 and 5 and 'd'
  // deposited on every proposal, so the pair keeps {2, 5}; 'e' deposited only on 3, so 'v' with
  // 'e' keeps nothing. Status 3 keeps only proposal 4, on which 'v' never voted, so that pair is
  // empty too.
  struct Case {
    int status;
    std::string voter, depositor;
    std::vector<uint64_t> want;
  } cases[] = {
      {0, "", "", {1, 2, 3, 4, 5, 6}},
      {3, "", "", {4}},
      {2, "", "", {1, 2, 3, 5, 6}},
      {9, "", "", {1, 2, 3, 4, 5, 6}},  // an unknown status filters nothing
      {0, f.Text(f.Acc('v')), "", {2, 5}},
      {0, "", f.Text(f.Acc('e')), {3}},
      {0, f.Text(f.Acc('v')), f.Text(f.Acc('d')), {2, 5}},
      {0, f.Text(f.Acc('v')), f.Text(f.Acc('e')), {}},
      {3, f.Text(f.Acc('v')), "", {}},
  };
  for (const Case& c : cases) {
    auto r = t.Proposals(c.status, c.voter, c.depositor);
    // The assertion comes before the dereference below, so a failed query ends the test with its
    // message and no absent value is read.
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(Ids(*r), c.want) << c.status << " " << c.voter << " " << c.depositor;
  }
  // Kept proposals fill the pages.
  auto page = t.Proposals(0, f.Text(f.Acc('v')), "", 1);
  // With a limit of 1, proposal 1 is examined first and dropped for lack of a vote by 'v'. It does
  // not use up the page, which goes on to hold proposal 2.
  ASSERT_TRUE(page);
  EXPECT_EQ(Ids(*page), std::vector<uint64_t>{2});
  // The voter is set again because the page key carries a position and not the filter. With no
  // limit given, the rest of the matches come back, which is proposal 5 alone.
  qpb::QueryProposalsRequest next;
  next.set_voter(f.Text(f.Acc('v')));
  next.mutable_pagination()->set_key(page->pagination().next_key());
  auto second = t.s.Query->Proposals(t.s.Call(), &next);
  ASSERT_TRUE(second);
  EXPECT_EQ(Ids(*second), std::vector<uint64_t>{5});
  // An absent request is an empty one.
  auto all = t.s.Query->Proposals(t.s.Call(), nullptr);
  ASSERT_TRUE(all);
  EXPECT_EQ(Ids(*all).size(), 6u);
  // The total is filled in even though no page request was sent to ask for it.
  EXPECT_EQ(all->pagination().total(), 6u);
  EXPECT_EQ(all->proposals(0).messages_size(), 0);
}

TEST(GovQueries, ProposalsWithAnUnparsableVoterFailOnlyWhenOneIsExamined) {
  // With no proposals stored, the loop that would parse the voter has nothing to examine, so the
  // bad address goes unnoticed and an empty answer comes back.
  Fixture empty;
  Services s(empty);
  qpb::QueryProposalsRequest req;
  req.set_voter("not-an-address");
  auto none = s.Query->Proposals(s.Call(), &req);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->proposals_size(), 0);

  Six t;
  // The very same request now meets stored proposals, so the voter is parsed and the call fails.
  auto r = t.s.Query->Proposals(t.s.Call(), &req);
  EXPECT_EQ(Status(r).first, errors::kGrpcInternal);
  EXPECT_TRUE(Status(r).second.starts_with("decoding bech32 failed")) << Status(r).second;
  // Both key and offset.
  qpb::QueryProposalsRequest both;
  // A key and an offset both say where the page starts, so sending the two together is refused.
  // The code is Internal here, not InvalidArgument as for the other malformed requests in these
  // tests.
  both.mutable_pagination()->set_key("k");
  both.mutable_pagination()->set_offset(1);
  EXPECT_EQ(Status(t.s.Query->Proposals(t.s.Call(), &both)),
            std::make_pair(errors::kGrpcInternal,
                           std::string("invalid request, either offset or key is expected, got both")));
}

TEST(GovQueries, RefusedRequests) {
  Six t;
  auto& s = t.s;
  const auto call = s.Call();
  using P = std::pair<uint32_t, std::string>;
  const P invalid{errors::kGrpcInvalidArgument, "invalid request"};
  const P zero{errors::kGrpcInvalidArgument, "proposal id can not be 0"};
  // These requests start out empty, so their proposal id is 0. The same objects are filled in step
  // by step further down, each step getting past one check to stop at the next.
  qpb::QueryProposalRequest p0;
  qpb::QueryVoteRequest v0;
  qpb::QueryVotesRequest vs0;
  qpb::QueryDepositRequest d0;
  qpb::QueryDepositsRequest ds0;
  qpb::QueryTallyResultRequest t0;
  EXPECT_EQ(Status(s.Query->Proposal(call, nullptr)), invalid);
  EXPECT_EQ(Status(s.Query->Proposal(call, &p0)), zero);
  EXPECT_EQ(Status(s.Query->Vote(call, nullptr)), invalid);
  EXPECT_EQ(Status(s.Query->Vote(call, &v0)), zero);
  EXPECT_EQ(Status(s.Query->Votes(call, nullptr)), invalid);
  EXPECT_EQ(Status(s.Query->Votes(call, &vs0)), zero);
  // Params has no proposal id, so only the absent request is checked; an empty type is a valid
  // question.
  EXPECT_EQ(Status(s.Query->Params(call, nullptr)), invalid);
  EXPECT_EQ(Status(s.Query->Deposit(call, nullptr)), invalid);
  EXPECT_EQ(Status(s.Query->Deposit(call, &d0)), zero);
  EXPECT_EQ(Status(s.Query->Deposits(call, nullptr)), invalid);
  EXPECT_EQ(Status(s.Query->Deposits(call, &ds0)), zero);
  EXPECT_EQ(Status(s.Query->TallyResult(call, nullptr)), invalid);
  EXPECT_EQ(Status(s.Query->TallyResult(call, &t0)), zero);

  // The fixture holds ids 1 to 6, so 99 passes the zero check and fails at the look-up.
  p0.set_proposal_id(99);
  EXPECT_EQ(Status(s.Query->Proposal(call, &p0)), P(errors::kGrpcNotFound, "proposal 99 doesn't exist"));
  t0.set_proposal_id(99);
  EXPECT_EQ(Status(s.Query->TallyResult(call, &t0)), P(errors::kGrpcNotFound, "proposal 99 doesn't exist"));
  // Proposal 2 exists and its id is not 0, which leaves the empty voter as the reason for the
  // refusal.
  v0.set_proposal_id(2);
  EXPECT_EQ(Status(s.Query->Vote(call, &v0)), P(errors::kGrpcInvalidArgument, "empty voter address"));
  d0.set_proposal_id(2);
  EXPECT_EQ(Status(s.Query->Deposit(call, &d0)), P(errors::kGrpcInvalidArgument, "empty depositor address"));
  // An unparsable address: the codec's error unchanged (no status of its own).
  v0.set_voter("x");
  // An error that carries no gRPC status is reported as Unknown, so this code shows that the
  // method did not wrap it.
  EXPECT_EQ(Status(s.Query->Vote(call, &v0)).first, errors::kGrpcUnknown);
  d0.set_depositor("x");
  EXPECT_EQ(Status(s.Query->Deposit(call, &d0)).first, errors::kGrpcUnknown);

  // Not voted is InvalidArgument; no deposit is NotFound with the
  // collection's text.
  const std::string who = t.f.Text(t.f.Acc('w'));
  // 'w' is a well-formed address that neither voted nor deposited on proposal 2, so parsing
  // succeeds and the look-up is what fails.
  v0.set_voter(who);
  EXPECT_EQ(Status(s.Query->Vote(call, &v0)),
            P(errors::kGrpcInvalidArgument, "voter: " + who + " not found for proposal: 2"));
  d0.set_depositor(who);
  const auto missing = Status(s.Query->Deposit(call, &d0));
  EXPECT_EQ(missing.first, errors::kGrpcNotFound);
  // Both halves of the pair key are printed in quotes, the numeric id included, and the stored
  // value's type follows.
  EXPECT_EQ(missing.second, "collections: not found: key '(\"2\", \"" + who +
                                "\")' of type google/protobuf/halvoro.gov.v1.Deposit");

  // The constitution was never set: the item's own error.
  EXPECT_TRUE(Status(s.Query->Constitution(call, nullptr)).second.starts_with("collections: not found"));
}

TEST(GovQueries, VotesAndDepositsPagedWithinTheProposal) {
  Six t;
  auto& f = t.f;
  // Together with the vote of 'v' from the set-up, proposal 5 now has four votes, which makes two
  // full pages of two.
  for (char voter : {'a', 'b', 'c'}) f.Vote(5, voter, "VOTE_OPTION_ABSTAIN=1");
  qpb::QueryVotesRequest req;
  req.set_proposal_id(5);
  req.mutable_pagination()->set_limit(2);
  auto first = t.s.Query->Votes(t.s.Call(), &req);
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_EQ(first->votes_size(), 2);
  EXPECT_EQ(first->votes(0).voter(), f.Text(f.Acc('a')));
  EXPECT_EQ(first->votes(1).voter(), f.Text(f.Acc('b')));
  // The page key is the voter part of the key: its length byte and bytes.
  EXPECT_EQ(first->pagination().next_key(), std::string(1, '\x14') + f.Acc('c').Bytes());
  // The limit of 2 stays in the request, so only the position changes. The key names the first
  // vote not yet returned, 'c', and the second page begins with it.
  req.mutable_pagination()->set_key(first->pagination().next_key());
  auto second = t.s.Query->Votes(t.s.Call(), &req);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->votes_size(), 2);
  EXPECT_EQ(second->votes(0).voter(), f.Text(f.Acc('c')));
  EXPECT_EQ(second->votes(1).voter(), f.Text(f.Acc('v')));

  req.set_proposal_id(77);
  // The page key left from proposal 5 has to go, or it would set the starting point within
  // proposal 77.
  req.clear_pagination();
  auto unknown = t.s.Query->Votes(t.s.Call(), &req);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->votes_size(), 0);

  qpb::QueryDepositsRequest deps;
  deps.set_proposal_id(3);
  auto d = t.s.Query->Deposits(t.s.Call(), &deps);
  ASSERT_TRUE(d);
  // Every proposal was funded by 'd', and 3 also has the deposit of 'e'. They come back in address
  // order.
  ASSERT_EQ(d->deposits_size(), 2);
  EXPECT_EQ(d->deposits(0).depositor(), f.Text(f.Acc('d')));
  EXPECT_EQ(d->deposits(1).depositor(), f.Text(f.Acc('e')));
  qpb::QueryDepositRequest one;
  one.set_proposal_id(3);
  one.set_depositor(f.Text(f.Acc('e')));
  auto e = t.s.Query->Deposit(t.s.Call(), &one);
  ASSERT_TRUE(e);
  // The amount is the single stake of 'e', not a sum with what 'd' put on the same proposal.
  EXPECT_EQ(e->deposit().amount(0).amount(), "1");
  qpb::QueryVoteRequest vote;
  vote.set_proposal_id(2);
  vote.set_voter(f.Text(f.Acc('v')));
  auto v = t.s.Query->Vote(t.s.Call(), &vote);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->vote().options(0).option(), gpb::VOTE_OPTION_YES);
}

TEST(GovQueries, ParamsByType) {
  Fixture f;
  Services s(f);
  // The stored parameters are the reference for every case below.
  auto params = f.K().Params.Get(f.ctx).value();
  struct Case {
    const char* type;
    bool deposit, voting, tally;
    const char* error;
  } cases[] = {
      {"", false, false, false, ""},
      {"deposit", true, false, false, ""},
      {"voting", false, true, false, ""},
      {"tallying", false, false, true, ""},
      {"Voting", false, false, false, "unknown params type: Voting"},
      {"tally", false, false, false, "unknown params type: tally"},
  };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  for (const Case& c : cases) {
    qpb::QueryParamsRequest req;
    req.set_params_type(c.type);
    auto r = s.Query->Params(s.Call(), &req);
    // A case expected to succeed has an empty error text, whose first character is the terminating
    // zero, so the test is false and the checks below run.
    if (*c.error) {
      EXPECT_EQ(Status(r), std::make_pair(errors::kGrpcInvalidArgument, std::string(c.error)));
      continue;
    }
    ASSERT_TRUE(r) << c.type;
    // Presence is compared for all three sections in each case, so a section that was not asked
    // for fails the test as well.
    EXPECT_EQ(r->has_deposit_params(), c.deposit) << c.type;
    EXPECT_EQ(r->has_voting_params(), c.voting) << c.type;
    EXPECT_EQ(r->has_tally_params(), c.tally) << c.type;
    // Comparing the serialized form covers every parameter at once, whichever type was asked for.
    EXPECT_EQ(r->params().SerializeAsString(), params.SerializeAsString()) << c.type;
    if (c.deposit) {
      EXPECT_EQ(r->deposit_params().min_deposit(0).amount(), "100");
      EXPECT_EQ(r->deposit_params().max_deposit_period().seconds(), params.max_deposit_period().seconds());
    }
    if (c.voting) {
      EXPECT_EQ(r->voting_params().voting_period().seconds(), params.voting_period().seconds());
    }
    if (c.tally) {
      EXPECT_EQ(r->tally_params().quorum(), params.quorum());
      EXPECT_EQ(r->tally_params().threshold(), params.threshold());
      EXPECT_EQ(r->tally_params().veto_threshold(), params.veto_threshold());
    }
  }
#pragma GCC diagnostic pop
}

TEST(GovQueries, TallyResultByStatus) {
  Fixture f;
  Services s(f);
  f.Val('V', 1000);
  f.Val('W', 500, 400);
  f.Delegate('m', 'V', math::LegacyNewDec(200));
  f.Delegate('n', 'W', math::LegacyNewDec(100));
  auto deposit = f.Submit();
  ASSERT_TRUE(deposit);
  // The first proposal was only submitted and remains in its deposit period; this second one is in
  // its voting period, so the two take different paths through TallyResult.
  const uint64_t live = f.Active();
  for (auto [voter, option] : std::vector<std::pair<char, const char*>>{
           {'V', "VOTE_OPTION_YES=1"}, {'W', "VOTE_OPTION_YES=1"}, {'m', "VOTE_OPTION_YES=1"}, {'n', "VOTE_OPTION_NO=1"}}) {
    // 'n' votes no while 'W', the validator it delegates to, votes yes, so the tally has to tell
    // the two apart.
    f.Vote(live, voter, option);
  }
  f.Commit();
  // The counts are joined in the order yes, abstain, no, no with veto. Each call takes a fresh
  // branch of the context, so one tally cannot affect the next.
  auto tally = [&](uint64_t id) {
    qpb::QueryTallyResultRequest req;
    req.set_proposal_id(id);
    // A throw-away branch, as the query path gives.
    auto branch = f.ctx.CacheContext();
    auto r = s.Query->TallyResult(std::make_shared<Context>(branch.first), &req);
    if (!r) throw errors::Panic(r.error());
    const auto& t = r->tally();
    return t.yes_count() + " " + t.abstain_count() + " " + t.no_count() + " " + t.no_with_veto_count();
  };
  EXPECT_EQ(tally(deposit->Record.id()), "0 0 0 0");
  // The live tally is the keeper's, on the branch.
  const std::string want = testutil::Figure("tally/flow_pass");
  // Only the end of the recorded figure holds the four counts, hence the comparison by suffix.
  EXPECT_TRUE(want.ends_with(tally(live))) << want << " / " << tally(live);
  // All four votes are still stored, since whatever the live tally wrote stayed on a branch that
  // was never written back.
  EXPECT_EQ(f.StoredVotes(live), 4u);

  // Finished: the stored tally, even with the votes gone.
  auto p = f.K().Proposals.Get(f.ctx, live).value();
  p.Record.set_status(v1::gpb::PROPOSAL_STATUS_REJECTED);
  *p.Record.mutable_final_tally_result() = v1::NewTallyResult(math::NewInt(1), math::NewInt(2), math::NewInt(3), math::NewInt(4));
  Fixture::Must(f.K().SetProposal(f.ctx, p));
  // With the votes deleted, a recount could not give 1 2 3 4, so the answer must come from the
  // record. Four different numbers also reveal any count that ends up in the wrong place.
  Fixture::Must(f.K().deleteVotes(f.ctx, live));
  EXPECT_EQ(tally(live), "1 2 3 4");
  // Finished without a stored tally (only a genesis gives that): empty.
  p.Record.clear_final_tally_result();
  p.Record.set_status(v1::gpb::PROPOSAL_STATUS_PASSED);
  // Clearing leaves the tally field absent rather than present with zeros, and the zeros expected
  // next are the answer to that absence.
  Fixture::Must(f.K().SetProposal(f.ctx, p));
  EXPECT_EQ(tally(live), "0 0 0 0");
}

}  // namespace
}  // namespace framework::x::gov::keeper
