// The governance Proposals query with a voter filter against the same walk
// written directly over the store, and one proposal submission.
//
// State: the engine with the real account, bank, staking, distribution and
// governance keepers and services (the services' test application); 1000
// stored proposals, each with one bank-send message, and a vote by one
// voter on every tenth. Each iteration opens a query context on the latest
// commit.
//   BM_ProposalsByVoter/1000      the Proposals query (voter filter, the
//                                 default page) through the gRPC query
//                                 router: request decoded, filtered paging,
//                                 response encoded
//   BM_ProposalsByVoterBare/1000  the same prefix walk: each proposal
//                                 decoded, the same vote-key look-up, the
//                                 first 100 kept
//   BM_MsgSubmitProposal          the current MsgSubmitProposal with one
//                                 text-proposal message and its initial
//                                 deposit through the message router, on a
//                                 fresh branch per iteration: reported
// Target: BM_ProposalsByVoter at most 1.3x BM_ProposalsByVoterBare.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "framework/errors/panic.h"
#include "framework/x/gov/keeper/services_app_testutil_test.h"

namespace {

namespace gk = ::framework::x::gov::keeper;
namespace v1 = ::framework::x::gov::types::v1;
using gk::apptest::GovApp;

void Must(const framework::errors::Error& e) {
  if (e) throw framework::errors::Panic(e);
}

struct State {
  GovApp app;
  std::string voter;
  explicit State(int n) {
    voter = app.Text('z');
    const auto ctx = app.Committed();
    const auto& k = app.K();
    auto send = std::make_shared<::halvoro::bank::v1beta1::MsgSend>();
    send->set_from_address(app.GovText());
    send->set_to_address(app.Text('p'));
    *send->add_amount() = gk::testutil::Fixture::ProtoCoin("stake", 1);
    for (int i = 1; i <= n; ++i) {
      auto p = k.SubmitProposal(ctx, {send}, "", "title", "summary", app.Key('p').Address, false);
      if (!p) throw framework::errors::Panic(p.error());
      if (i % 10 == 0) {
        v1::Vote v;
        v.set_proposal_id(p->Record.id());
        v.set_voter(voter);
        *v.add_options() = gk::NewNonSplitVoteOption(v1::gpb::VOTE_OPTION_YES)[0];
        Must(k.Votes.Set(ctx, gk::PairKey(p->Record.id(), app.Key('z').Address), v));
      }
    }
    app.Finish({});
  }
};

void BM_ProposalsByVoter(benchmark::State& state) {
  State s(static_cast<int>(state.range(0)));
  auto& base = s.app.App();
  const auto& router = *base.GetGRPCQueryRouter();
  gk::qpb::QueryProposalsRequest req;
  req.set_voter(s.voter);
  const std::string bytes = req.SerializeAsString();
  for (auto _ : state) {
    auto ctx = base.CreateQueryContext(0, false);
    if (!ctx) throw framework::errors::Panic(ctx.error());
    auto out = router.Call(std::make_shared<framework::types::Context>(*ctx), "/halvoro.gov.v1.Query/Proposals", bytes);
    if (!out) throw framework::errors::Panic(out.error());
    benchmark::DoNotOptimize(out);
  }
  gk::qpb::QueryProposalsResponse resp;
  auto ctx = base.CreateQueryContext(0, false);
  resp.ParseFromString(*router.Call(std::make_shared<framework::types::Context>(*ctx),
                                    "/halvoro.gov.v1.Query/Proposals", bytes));
  state.counters["matches"] = resp.proposals_size();
}

void BM_ProposalsByVoterBare(benchmark::State& state) {
  State s(static_cast<int>(state.range(0)));
  auto& base = s.app.App();
  const framework::core::Bytes voter = s.app.Key('z').Address.Bytes();
  const framework::core::Bytes start(1, '\x00'), end(1, '\x01');
  size_t matches = 0;
  for (auto _ : state) {
    auto ctx = base.CreateQueryContext(0, false);
    if (!ctx) throw framework::errors::Panic(ctx.error());
    auto store = ctx->KVStore(s.app.govKey);
    std::vector<v1::Proposal> page;
    uint64_t total = 0;
    for (auto it = store->Iterator(start, end); it->Valid(); it->Next()) {
      auto p = v1::UnmarshalProposal(s.app.cdc, *it->Value());
      if (!p) throw framework::errors::Panic(p.error());
      // The vote key: prefix, the id in big-endian order, the voter with
      // its length byte.
      framework::core::Bytes key(1, '\x20');
      key += it->Key().substr(1);
      key += static_cast<char>(voter.size());
      key += voter;
      if (!store->Has(key)) continue;
      ++total;
      if (page.size() < 100) page.push_back(std::move(*p));
    }
    matches = page.size();
    benchmark::DoNotOptimize(page);
    benchmark::DoNotOptimize(total);
  }
  state.counters["matches"] = static_cast<double>(matches);
}

void BM_MsgSubmitProposal(benchmark::State& state) {
  GovApp app;
  auto exec = v1::NewLegacyContent(gk::testutil::beta::NewTextProposal("Text", "Text body"), app.GovText()).value();
  auto m = v1::NewMsgSubmitProposal({v1::MsgPtr(exec, &exec->Record())}, GovApp::Stake(100), app.Text('p'), "", "Text",
                                    "Text body", false)
               .value();
  const auto msg = m.ToProto();
  const auto* handler = app.App().GetMsgServiceRouter()->Handler(msg);
  if (handler == nullptr) throw framework::errors::Panic("no handler");
  const auto block = app.Committed();
  for (auto _ : state) {
    auto [branch, write] = block.CacheContext();
    auto r = (*handler)(branch, msg);
    if (!r) throw framework::errors::Panic(r.error());
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(BM_ProposalsByVoter)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProposalsByVoterBare)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MsgSubmitProposal)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
