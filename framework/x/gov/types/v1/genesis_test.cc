// The genesis check's order and texts.
#include "framework/x/gov/types/v1/genesis.h"

#include <gtest/gtest.h>

#include <functional>

#include "framework/x/gov/types/v1/params.h"

namespace framework::x::gov::types::v1 {
namespace {

// The sound baseline that each case damages: proposals 1 and 2, a deposit on 1, a vote on 2 and
// default parameters. Cases rely on index 0 being that deposit and that vote.
gpb::GenesisState Valid() {
  gpb::GenesisState g;
  g.set_starting_proposal_id(3);
  g.add_proposals()->set_id(1);
  g.add_proposals()->set_id(2);
  auto* d = g.add_deposits();
  d->set_proposal_id(1);
  d->set_depositor("a");
  auto* v = g.add_votes();
  v->set_proposal_id(2);
  v->set_voter("b");
  *g.mutable_params() = DefaultParams();
  return g;
}

// Table test in which each case damages a sound genesis and names the exact error text; an empty
// text means the check must pass.
TEST(GovGenesisCheck, StepsInOrder) {
  struct Case {
    const char* name;
    std::function<void(gpb::GenesisState&)> mutate;
    std::string want;
  } cases[] = {
      {"valid", [](gpb::GenesisState&) {}, ""},
      // The starting id is checked before the duplicate below.
      {"starting id 0", [](gpb::GenesisState& g) { g.set_starting_proposal_id(0), g.add_proposals()->set_id(1); },
       "starting proposal id must be greater than 0"},
      {"duplicate proposal", [](gpb::GenesisState& g) { g.add_proposals()->set_id(2); }, "duplicate proposal id: 2"},
      {"deposit without proposal",
       [](gpb::GenesisState& g) { g.mutable_deposits(0)->set_proposal_id(9); },
       "deposit proposal_id: 9 depositor: \"a\" has non-existent proposal id: 9"},
      {"duplicate deposit", [](gpb::GenesisState& g) { *g.add_deposits() = g.deposits(0); },
       "duplicate deposit: proposal_id: 1 depositor: \"a\""},
      {"same depositor on another proposal",
       [](gpb::GenesisState& g) {
         // Depositor a already has a deposit on proposal 1. Duplicates are judged by proposal and
         // depositor together, so this one on proposal 2 is accepted.
         auto* d = g.add_deposits();
         d->set_proposal_id(2);
         d->set_depositor("a");
       },
       ""},
      {"vote without proposal", [](gpb::GenesisState& g) { g.mutable_votes(0)->set_proposal_id(5); },
       "vote proposal_id: 5 voter: \"b\" has non-existent proposal id: 5"},
      {"duplicate vote", [](gpb::GenesisState& g) { *g.add_votes() = g.votes(0); },
       "duplicate vote: proposal_id: 2 voter: \"b\""},
      // Deposits, votes and parameters one after the other: the first wins.
      {"deposit and vote and params all bad",
       [](gpb::GenesisState& g) {
         // Three faults at once. The expected text names the deposit, which shows that neither the
         // vote nor the parameters are reached.
         g.mutable_deposits(0)->set_proposal_id(9);
         g.mutable_votes(0)->set_proposal_id(9);
         g.mutable_params()->set_quorum("2");
       },
       "deposit proposal_id: 9 depositor: \"a\" has non-existent proposal id: 9"},
      {"vote and params bad",
       [](gpb::GenesisState& g) {
         // The deposit stays sound here, so the vote is the first fault met and hides the quorum.
         g.mutable_votes(0)->set_proposal_id(9);
         // A quorum of 2 is above the upper bound of 1. The checks before it pass on the defaults,
         // so it is the error the parameters would give.
         g.mutable_params()->set_quorum("2");
       },
       "vote proposal_id: 9 voter: \"b\" has non-existent proposal id: 9"},
      {"params bad", [](gpb::GenesisState& g) { g.mutable_params()->set_quorum("2"); }, "quorom too large: 2"},
      {"params absent", [](gpb::GenesisState& g) { g.clear_params(); }, "params cannot be nil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so no damage carries over to the next one.
    gpb::GenesisState g = Valid();
    c.mutate(g);
    EXPECT_EQ(ValidateGenesis(g).Message(), c.want);
  }
}

// Checks the round trip through the in-memory form, then each of the two conditions of Empty by
// itself.
TEST(GovGenesisCheck, EmptyAndRoundTrip) {
  GenesisState g = GenesisState::FromProto(Valid());
  EXPECT_FALSE(g.Empty());
  EXPECT_EQ(g.Proposals.size(), 2u);
  // Equal bytes show that the split and the join neither lose, double nor reorder a proposal.
  EXPECT_EQ(g.ToProto().SerializeAsString(), Valid().SerializeAsString());
  g.Record.clear_params();
  EXPECT_TRUE(g.Empty());
  // Rebuilt to bring the parameters back; otherwise Empty would stay true because of them and the
  // starting id would go untested.
  g = GenesisState::FromProto(Valid());
  g.Record.set_starting_proposal_id(0);
  EXPECT_TRUE(g.Empty());
}

}  // namespace
}  // namespace framework::x::gov::types::v1
