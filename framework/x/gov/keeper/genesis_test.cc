// Genesis import over the keeper fixture: the module-account check, the
// cancel destination, queues by status, the starting id, and export.
#include "framework/x/gov/keeper/genesis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/runtime/services/store.h"
#include "framework/x/gov/keeper/services_testutil_test.h"

namespace framework::x::gov::keeper {
namespace {

using testutil::Fixture;
using testutil::PanicText;

v1::Deposit NewDeposit(const Fixture& f, uint64_t id, char depositor, int64_t amount) {
  v1::Deposit d;
  d.set_proposal_id(id);
  d.set_depositor(f.Text(f.Acc(depositor)));
  *d.add_amount() = Fixture::ProtoCoin("stake", amount);
  return d;
}

// Both end times are set whatever the status, offset by the id: proposal 2 gets 5002 and 9002. An
// entry in the wrong queue can thus be looked up under the exact key it would have.
v1::Proposal NewProposal(uint64_t id, v1::ProposalStatus status) {
  v1::Proposal p;
  p.Record.set_id(id);
  p.Record.set_status(status);
  TimeToProto(core::Time::Unix(5000 + static_cast<int64_t>(id), 0), p.Record.mutable_deposit_end_time());
  TimeToProto(core::Time::Unix(9000 + static_cast<int64_t>(id), 0), p.Record.mutable_voting_end_time());
  return p;
}

// A state that imports as it stands: parameters taken from the fixture's keeper, no deposits to
// match, and a starting id of 10, above the ids used here unless a test sets its own start.
types::v1::GenesisState Genesis(const Fixture& f, uint64_t start = 10) {
  types::v1::GenesisState g;
  g.Record.set_starting_proposal_id(start);
  *g.Record.mutable_params() = f.K().Params.Get(f.ctx).value();
  g.Record.set_constitution("c");
  return g;
}

struct Import {
  std::vector<v1::Deposit> deposits;
  // Stake paid to the module account before the import; 0 leaves the account untouched.
  int64_t balance = 0;
  std::string panic;  // "" when it imports
};

TEST(GovGenesis, ModuleAccountHoldsExactlyTheDeposits) {
  // Serves to write the depositors' addresses as text. The imports run in a new fixture for each
  // row, so no row sees the coins or deposits of another.
  Fixture probe;
  const Import cases[] = {
      {{NewDeposit(probe, 1, 'a', 10)}, 10, ""},
      {{NewDeposit(probe, 1, 'a', 10)}, 11, "expected module account was 11stake but we got 10stake"},
      {{}, 0, ""},
      {{}, 5, "expected module account was 5stake but we got "},
      // Two deposits of one denomination for different proposals: one coin.
      {{NewDeposit(probe, 1, 'a', 4), NewDeposit(probe, 2, 'b', 6)}, 10, ""},
  };
  for (const Import& c : cases) {
    Fixture f;
    if (c.balance > 0) {
      // The module account first, so the coins do not make a plain account.
      ASSERT_NE(f.accounts->GetModuleAccount(f.ctx, "gov"), nullptr);
      f.Fund(f.GovAddr(), f.Stake(c.balance));
    }
    auto g = Genesis(f);
    for (const auto& d : c.deposits) *g.Record.add_deposits() = d;
    const std::string got = PanicText([&] { InitGenesis(f.ctx, *f.accounts, *f.bank, f.K(), g); });
    EXPECT_EQ(got, c.panic.empty() ? "no panic" : c.panic);
    if (!c.panic.empty()) continue;
    // In the row with no coins the test has not touched the account, so finding it shows that the
    // import made it exist.
    EXPECT_NE(f.accounts->GetAccount(f.ctx, f.GovAddr()), nullptr);
    // Rows with deposits start with one by a for proposal 1, so this key must exist just when the
    // row lists deposits.
    EXPECT_EQ(f.K().Deposits.Get(f.ctx, PairKey(1, f.Acc('a'))).has_value(), !c.deposits.empty());
  }
}

TEST(GovGenesis, QueueEntriesByStatus) {
  Fixture f;
  auto g = Genesis(f);
  g.Proposals = {NewProposal(1, v1::gpb::PROPOSAL_STATUS_DEPOSIT_PERIOD),
                 NewProposal(2, v1::gpb::PROPOSAL_STATUS_VOTING_PERIOD), NewProposal(3, v1::gpb::PROPOSAL_STATUS_PASSED)};
  InitGenesis(f.ctx, *f.accounts, *f.bank, f.K(), g);
  auto has = [&](const auto& queue, int64_t t, uint64_t id) { return *queue.Has(f.ctx, QueueKey(core::Time::Unix(t, 0), id)); };
  // With the offsets by id, proposal 1 belongs under 5001 in the inactive queue, 2 under 9002 in
  // the active one and 3, already passed, in neither.
  EXPECT_TRUE(has(f.K().InactiveProposalsQueue, 5001, 1));
  EXPECT_FALSE(has(f.K().ActiveProposalsQueue, 9001, 1));
  EXPECT_TRUE(has(f.K().ActiveProposalsQueue, 9002, 2));
  EXPECT_FALSE(has(f.K().InactiveProposalsQueue, 5002, 2));
  EXPECT_FALSE(has(f.K().ActiveProposalsQueue, 9003, 3));
  EXPECT_FALSE(has(f.K().InactiveProposalsQueue, 5003, 3));
  EXPECT_EQ(f.K().Proposals.Get(f.ctx, 3)->Record.status(), v1::gpb::PROPOSAL_STATUS_PASSED);

  // A voting-period proposal without its end time aborts.
  Fixture h;
  auto bad = Genesis(h);
  bad.Proposals = {NewProposal(1, v1::gpb::PROPOSAL_STATUS_VOTING_PERIOD)};
  bad.Proposals[0].Record.clear_voting_end_time();
  EXPECT_EQ(PanicText([&] { InitGenesis(h.ctx, *h.accounts, *h.bank, h.K(), bad); }),
            "proposal 1 in its voting period has no voting end time");
}

TEST(GovGenesis, CancelDestinationAtTheDistributionModuleNeedsItsKeeper) {
  Fixture f;
  // The nullptr stands in the distribution keeper's place; store, accounts and bank are the
  // fixture's own, so both keepers work on the same state.
  auto without = NewKeeper(f.cdc, runtime::services::NewKVStoreService(f.govKey), f.accounts, f.bank, nullptr, f.router,
                           Config{}, testutil::kAuthority, f.K().Calculator());
  auto g = Genesis(f);
  g.Record.mutable_params()->set_proposal_cancel_dest(f.Text(f.DistrAddr()));
  EXPECT_EQ(PanicText([&] { InitGenesis(f.ctx, *f.accounts, *f.bank, *without, g); }),
            "must set DistrKeeper first if using distribution module (" + f.Text(f.DistrAddr()) +
                ") as proposal cancel destination");
  // With the keeper it imports; so does an empty destination (burn).
  EXPECT_EQ(PanicText([&] { InitGenesis(f.ctx, *f.accounts, *f.bank, f.K(), g); }), "no panic");
  g.Record.mutable_params()->set_proposal_cancel_dest("");
  EXPECT_EQ(PanicText([&] { InitGenesis(f.ctx, *f.accounts, *f.bank, *without, g); }), "no panic");
}

TEST(GovGenesis, ProposalIdsLieBelowTheStartingId) {
  // Start 0 leaves no id that could be lower, so even proposal 1 is refused; start 2 with id 1 is
  // the closest pair that imports.
  struct Case {
    uint64_t start;
    std::vector<uint64_t> ids;
    std::string panic;
  } cases[] = {
      {1, {1}, "proposal 1 is not below the starting proposal id 1"},
      {3, {1, 5}, "proposal 5 is not below the starting proposal id 3"},
      {0, {1}, "proposal 1 is not below the starting proposal id 0"},
      {2, {1}, ""},
  };
  for (const Case& c : cases) {
    Fixture f;
    auto g = Genesis(f, c.start);
    // Passed proposals enter no queue, which leaves the id check as the reason for a panic here.
    for (uint64_t id : c.ids) g.Proposals.push_back(NewProposal(id, v1::gpb::PROPOSAL_STATUS_PASSED));
    EXPECT_EQ(PanicText([&] { InitGenesis(f.ctx, *f.accounts, *f.bank, f.K(), g); }),
              c.panic.empty() ? "no panic" : c.panic);
    // Nothing of the proposals was stored.
    if (!c.panic.empty()) {
      // Matters most for start 3 with ids 1 and 5: 1 is in range itself, yet must not be stored
      // when 5 is refused.
      EXPECT_FALSE(*f.K().Proposals.Has(f.ctx, 1));
    }
  }
}

TEST(GovGenesis, ExportRightAfterImport) {
  Fixture f;
  auto g = Genesis(f, 1);
  g.Record.set_constitution("");
  InitGenesis(f.ctx, *f.accounts, *f.bank, f.K(), g);
  auto out = ExportGenesis(f.ctx, f.K());
  ASSERT_TRUE(out) << out.error().Message();
  // Still 1 and not 2: export reads the counter without advancing it.
  EXPECT_EQ(out->Record.starting_proposal_id(), 1u);
  EXPECT_EQ(out->Record.constitution(), "");
  EXPECT_TRUE(out->Proposals.empty());
  EXPECT_EQ(out->Record.deposits_size(), 0);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  EXPECT_FALSE(out->Record.has_deposit_params());
  EXPECT_FALSE(out->Record.has_voting_params());
  EXPECT_FALSE(out->Record.has_tally_params());
#pragma GCC diagnostic pop
  // Comparing serialized bytes covers the whole parameter record, including fields no line here
  // names.
  EXPECT_EQ(out->Record.params().SerializeAsString(), g.Record.params().SerializeAsString());

  // Votes of unlisted proposals are imported unchecked.
  Fixture h;
  auto votes = Genesis(h);
  auto* v = votes.Record.add_votes();
  v->set_proposal_id(8);
  v->set_voter(h.Text(h.Acc('z')));
  InitGenesis(h.ctx, *h.accounts, *h.bank, h.K(), votes);
  EXPECT_TRUE(*h.K().Votes.Has(h.ctx, PairKey(8, h.Acc('z'))));
  auto bad = Genesis(h);
  bad.Record.add_votes()->set_voter("nope");
  // Compares the beginning of the codec's message, which the import passes on unchanged. The voter
  // is decoded to build the vote's key, so a malformed address cannot be stored.
  EXPECT_TRUE(PanicText([&] { InitGenesis(h.ctx, *h.accounts, *h.bank, h.K(), bad); }).starts_with("decoding bech32"));
}

}  // namespace
}  // namespace framework::x::gov::keeper
