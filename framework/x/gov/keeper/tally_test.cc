// The tally's decision rules over a calculator's sums, and the default
// calculator over real staking records; figures from
// tests/oracles/gov_tally.py.
#include <gtest/gtest.h>

#include <sstream>

#include "framework/x/gov/keeper/testutil_test.h"

namespace framework::x::gov::keeper {
namespace {

using testutil::Figure;
using testutil::Fixture;
namespace gpb = ::halvoro::gov::v1;

// Splits on any run of whitespace, so the spacing of a figure does not matter.
std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The order is a contract with the recorded figures: passes, burns, then yes, abstain, no and veto
// counts. Counts stay as text, so their exact formatting is compared too.
std::vector<std::string> Outcome(const TallyOutcome& t) {
  return {t.Passes ? "1" : "0", t.BurnDeposits ? "1" : "0", t.Tally.yes_count(), t.Tally.abstain_count(),
          t.Tally.no_count(), t.Tally.no_with_veto_count()};
}

// Builds a calculator that ignores its arguments and returns the same sums at each call, leaving
// stored votes alone. The voted total is passed separately and not derived from the four options,
// so the caller must keep them consistent.
CalculateVoteResultsAndVotingPowerFn Fixed(const char* voted, int64_t bonded, const char* yes, const char* abstain,
                                           const char* no, const char* veto) {
  VotingPower p;
  p.TotalVoterPower = math::LegacyMustNewDecFromStr(voted);
  p.TotalValidatorPower = math::NewInt(bonded);
  p.Results = {{gpb::VOTE_OPTION_YES, math::LegacyMustNewDecFromStr(yes)},
               {gpb::VOTE_OPTION_ABSTAIN, math::LegacyMustNewDecFromStr(abstain)},
               {gpb::VOTE_OPTION_NO, math::LegacyMustNewDecFromStr(no)},
               {gpb::VOTE_OPTION_NO_WITH_VETO, math::LegacyMustNewDecFromStr(veto)}};
  return [p](const Context&, const Keeper&, const Proposal&) -> errors::Result<VotingPower> { return p; };
}

// Most cases come in pairs around a limit, such as 334 and 333 of 1000 for the quorum. In
// "truncated", 10.9 of 20.9 is about 0.52 and beats one half, while whole counts of 10 and 10
// would only tie, so the decision must use the unrounded sums. The two "six_tenths" cases differ
// only in the expedited flag.
TEST(GovTally, DecisionRules) {
  struct Case {
    const char* name;
    const char *voted;
    int64_t bonded;
    const char *yes, *abstain, *no, *veto;
    bool expedited = false;
    bool burn_quorum = false;
  } cases[] = {
      {"no_power", "100", 0, "100", "0", "0", "0"},
      {"quorum_equal", "334", 1000, "334", "0", "0", "0"},
      {"quorum_below", "333", 1000, "333", "0", "0", "0"},
      {"quorum_below_burn", "333", 1000, "333", "0", "0", "0", false, true},
      {"all_abstain", "500", 1000, "0", "500", "0", "0"},
      {"veto_equal", "1000", 1000, "666", "0", "0", "334"},
      {"veto_over", "1000", 1000, "665", "0", "0", "335"},
      {"yes_equal", "1000", 1000, "500", "0", "500", "0"},
      {"expedited_six_tenths", "1000", 1000, "600", "0", "400", "0", true},
      {"regular_six_tenths", "1000", 1000, "600", "0", "400", "0"},
      {"truncated", "20.9", 30, "10.9", "0", "10", "0"},
      {"abstain_left_out", "1000", 1000, "250", "600", "150", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto k = f.NewGovKeeper(0, testutil::kAuthority, Fixed(c.voted, c.bonded, c.yes, c.abstain, c.no, c.veto));
    auto params = k->Params.Get(f.ctx).value();
    // Set in every case, so the default plays no part and the two quorum_below rows differ by this
    // flag alone.
    params.set_burn_vote_quorum(c.burn_quorum);
    ASSERT_FALSE(k->Params.Set(f.ctx, params));
    Proposal p;
    p.Record.set_id(1);
    p.Record.set_expedited(c.expedited);
    const auto t = k->Tally(f.ctx, p);
    ASSERT_FALSE(t.Err) << t.Err.Message();
    EXPECT_EQ(Outcome(t), Words(Figure(std::string("tally/") + c.name)));
  }
}

TEST(GovTally, CalculatorAndParameterFailures) {
  Fixture f;
  Proposal p;
  p.Record.set_id(1);
  const auto boom = errors::New("boom");
  auto failing = f.NewGovKeeper(0, testutil::kAuthority,
                                [boom](const Context&, const Keeper&, const Proposal&) -> errors::Result<VotingPower> {
                                  return errors::Fail(boom);
                                });
  auto t = failing->Tally(f.ctx, p);
  EXPECT_EQ(t.Err.Message(), "error while calculating tally results: boom");
  EXPECT_TRUE(errors::Is(t.Err, boom));
  EXPECT_FALSE(t.Passes || t.BurnDeposits);
  // Empty rather than "0": the calculator failed before any tally record was built, so the field
  // was never set.
  EXPECT_EQ(t.Tally.yes_count(), "");

  // Texts only a genesis that skipped validation can hold: no default
  // stands in for them.
  auto k = f.NewGovKeeper(0, testutil::kAuthority, Fixed("1000", 1000, "0", "0", "0", "1000"));
  // Pointers to the generated setters, instantiated for const char*, let one loop spoil each field
  // in turn. The parameters start from the defaults every time, so exactly one text is bad. All
  // the power is veto, a result that needs neither pass threshold, yet a bad threshold must still
  // be reported.
  for (auto field : {&v1::Params::set_quorum<const char*>, &v1::Params::set_threshold<const char*>,
                     &v1::Params::set_expedited_threshold<const char*>, &v1::Params::set_veto_threshold<const char*>}) {
    auto params = v1::DefaultParams();
    (params.*field)("most");
    ASSERT_FALSE(k->Params.Set(f.ctx, params));
    t = k->Tally(f.ctx, p);
    EXPECT_EQ(t.Err.Message().rfind("error while getting params: ", 0), 0u) << t.Err.Message();
    EXPECT_FALSE(t.Passes || t.BurnDeposits);
    // The counts survive the parameter error because they are recorded before the parameters are
    // read.
    EXPECT_EQ(t.Tally.no_with_veto_count(), "1000");
  }
  ASSERT_FALSE(k->Params.Remove(f.ctx));
  t = k->Tally(f.ctx, p);
  // The sentinel must remain reachable through the added prefix, so callers can tell absent
  // parameters from unparsable ones.
  EXPECT_TRUE(errors::Is(t.Err, collections::ErrNotFound));
  EXPECT_EQ(t.Err.Message().rfind("error while getting params: collections: not found", 0), 0u) << t.Err.Message();
  // Without bonded power the parameters are never read.
  auto idle = f.NewGovKeeper(0, testutil::kAuthority, Fixed("0", 0, "0", "0", "0", "0"));
  EXPECT_FALSE(idle->Tally(f.ctx, p).Err);
}

// Validators A (1000 tokens, 1000 shares) and B (600 tokens, 700 shares)
// bonded, C (300) not; x delegates 100 to A and 100 to B, y 50 to B, z 30
// to C.
void Stakes(Fixture& f) {
  f.Val('A', 1000);
  // With 600 tokens for 700 shares, a share of B is worth less than a token: y's 50 shares come to
  // about 42.86 tokens. At A's one-to-one rate, shares mistaken for tokens would go unnoticed.
  f.Val('B', 600, 700);
  f.Val('C', 300, 300, false);
  f.Delegate('x', 'A', math::LegacyNewDec(100));
  f.Delegate('x', 'B', math::LegacyNewDec(100));
  f.Delegate('y', 'B', math::LegacyNewDec(50));
  f.Delegate('z', 'C', math::LegacyNewDec(30));
}

// The votes range from none, through a delegator who differs from a validator and a split vote, to
// one whose only stake is with an unbonded validator. The last case lowers the validator limit to
// 1 while A and B are both bonded.
TEST(DefaultVoteCalculator, PowerFromValidatorsAndDelegations) {
  struct Case {
    const char* name;
    std::vector<std::pair<char, const char*>> votes;
    uint32_t max_validators = 100;
  } cases[] = {
      {"none", {}},
      {"validator_yes_delegator_no", {{'A', "VOTE_OPTION_YES=1"}, {'x', "VOTE_OPTION_NO=1"}}},
      {"weighted", {{'y', "VOTE_OPTION_YES=0.6,VOTE_OPTION_NO=0.4"}}},
      {"delegator_only", {{'x', "VOTE_OPTION_YES=1"}}},
      {"unbonded_only", {{'z', "VOTE_OPTION_YES=1"}}},
      {"beyond_max", {{'A', "VOTE_OPTION_NO=1"}, {'B', "VOTE_OPTION_YES=1"}, {'y', "VOTE_OPTION_YES=1"}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    Stakes(f);
    auto sp = f.staking->GetParams(f.ctx).value();
    sp.set_max_validators(c.max_validators);
    ASSERT_FALSE(f.staking->SetParams(f.ctx, sp));
    const uint64_t id = f.Active();
    for (auto [voter, options] : c.votes) f.Vote(id, voter, options);
    const Proposal p = f.K().Proposals.Get(f.ctx, id).value();

    // The sums, on a branch that is dropped.
    auto branch = f.ctx.CacheContext();
    // Calculating consumes the votes, so it runs on a branch that is never written back. Run on
    // f.ctx, it would leave the later Tally nothing to count.
    auto power = f.K().Calculator()(branch.first, f.K(), p);
    ASSERT_TRUE(power) << power.error().Message();
    // Confirms that the deletions stayed in the branch and that the parent still holds one vote
    // per voter.
    EXPECT_EQ(f.StoredVotes(id), c.votes.size());
    std::vector<std::string> got = {power->TotalVoterPower.String(), power->TotalValidatorPower.String()};
    // The options follow the order of the recorded figure. at() throws on a missing key, so the
    // default calculator has to supply all four, even those that are zero.
    for (auto o : {gpb::VOTE_OPTION_YES, gpb::VOTE_OPTION_ABSTAIN, gpb::VOTE_OPTION_NO, gpb::VOTE_OPTION_NO_WITH_VETO}) {
      got.push_back(power->Results.at(o).String());
    }
    EXPECT_EQ(got, Words(Figure(std::string("calc/") + c.name)));

    // The tally deletes every vote it walked, whatever its outcome.
    const auto t = f.K().Tally(f.ctx, p);
    ASSERT_FALSE(t.Err) << t.Err.Message();
    EXPECT_EQ(Outcome(t), Words(Figure(std::string("tally/") + c.name)));
    EXPECT_EQ(f.StoredVotes(id), 0u);
  }
}

// A gives 1000 yes; B splits 1000 into 200 yes and 800 no. That makes 1200 of 2000, enough for a
// regular proposal but not for an expedited one. The votes must be gone even so.
TEST(DefaultVoteCalculator, AnExpeditedProposalThatFailsKeepsNoVotes) {
  Fixture f;
  f.Val('A', 1000);
  f.Val('B', 1000);
  const uint64_t id = f.Active(true);
  f.Vote(id, 'A', "VOTE_OPTION_YES=1");
  f.Vote(id, 'B', "VOTE_OPTION_YES=0.2,VOTE_OPTION_NO=0.8");
  const auto t = f.K().Tally(f.ctx, f.K().Proposals.Get(f.ctx, id).value());
  ASSERT_FALSE(t.Err);
  EXPECT_FALSE(t.Passes);  // 0.6 against 0.667
  EXPECT_EQ(f.StoredVotes(id), 0u);
}

TEST(DefaultVoteCalculator, AnUndecodableVoterStopsTheWalk) {
  Fixture f;
  f.Val('A', 1000);
  const uint64_t id = f.Active();
  v1::Vote bad;
  bad.set_proposal_id(id);
  bad.set_voter("not an address");
  // The key holds a well-formed address and only the voter text in the record is bad, so the
  // failure comes from decoding that text during the walk, not from finding the entry.
  ASSERT_FALSE(f.K().Votes.Set(f.ctx, PairKey(id, f.Acc('q')), bad));
  auto power = f.K().Calculator()(f.ctx, f.K(), f.K().Proposals.Get(f.ctx, id).value());
  ASSERT_FALSE(power);
  EXPECT_EQ(power.error().Message().rfind("error while iterating delegations: ", 0), 0u) << power.error().Message();
  // The calculator ran on f.ctx itself, not on a branch, so a deletion would show here. The vote
  // it could not decode is still stored.
  EXPECT_EQ(f.StoredVotes(id), 1u);
}

}  // namespace
}  // namespace framework::x::gov::keeper
