/*
 * Drives the instruments through their calls and checks mainly the text a registry exposes. Most
 * tests build a Prom, act on it and read single series back, where an empty string means that the
 * series does not exist and "0" that it does. Round supplies four validators and signed votes at
 * chosen times; Committed adds a stored block at height 4 and builds blocks at height 5 for
 * RecordMetrics. Times and powers are picked so that a wrong sort, quorum or label gives a
 * different number.
 */
#include "engine/consensus/metrics.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/db/memdb.h"
#include "engine/store/store.h"
#include "engine/store/store_test_util.h"
#include "engine/types/evidence.h"
#include "engine/types/vote_test_util.h"
#include "framework/errors/panic.h"

namespace engine::consensus {
namespace {

namespace et = ::engine::types;
namespace tu = ::engine::types::testutil;
namespace lm = ::engine::libs::metrics;
using framework::core::Time;
using framework::errors::Panic;

// The exposition's value of one series, by its full text up to the value
// ("zarvik_consensus_height{chain_id=\"c\"}"); empty when absent.
std::string Sample(const std::string& text, const std::string& series) {
  // The space demanded after the series text makes the match exact: a bare name does not match a
  // line that goes on with a brace or with "_count". The labels must be given in the order in
  // which they are exposed.
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.size() > series.size() && line.compare(0, series.size(), series) == 0 && line[series.size()] == ' ')
      return line.substr(series.size() + 1);
  }
  return "";
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

// Remembers the messages it is given, by level.
class CaptureLogger final : public engine::libs::log::Logger {
 public:
  using Level = engine::libs::log::Level;
  void Log(Level level, std::string_view msg, std::span<const engine::libs::log::Value>) override {
    entries.emplace_back(level, std::string(msg));
  }
  // Gives no logger, so code under test must log on this one directly, as RecordMetrics and
  // EmitPrecommitTimeoutMetrics do.
  std::shared_ptr<engine::libs::log::Logger> With(std::span<const engine::libs::log::Value>) override {
    return nullptr;
  }
  std::vector<std::pair<Level, std::string>> entries;
};

// A registry with the instruments registered in it. `reg` must be declared before `m`, whose
// initializer uses it. One registry for each test keeps the figures of different tests apart.
struct Prom {
  lm::Registry reg;
  MetricsPtr m = PrometheusMetrics("zarvik", {"chain_id", "c"}, reg);
  std::string Get(const std::string& name, const std::string& extra = "") const {
    // Puts the extra label behind the fixed one: "rounds" alone looks for
    // zarvik_consensus_rounds{chain_id="c"}. A histogram is read by adding _sum or _count to the
    // name.
    std::string series = "zarvik_consensus_" + name + "{chain_id=\"c\"" + (extra.empty() ? "" : "," + extra) + "}";
    return Sample(reg.Gather(), series);
  }
};

// Compares name, kind and help text of the families as whole maps, so a missing family, an extra
// one and a changed word all fail.
TEST(ConsensusMetrics, NamesKindsAndHelpTexts) {
  Prom p;
  const std::map<std::string, std::pair<std::string, std::string>> want = {
      {"height", {"gauge", "Height of the chain."}},
      {"validator_last_signed_height", {"gauge", "Last height signed by this validator if the node is a validator."}},
      {"rounds", {"gauge", "Number of rounds."}},
      {"round_duration_seconds", {"histogram", "Histogram of round duration."}},
      {"validators", {"gauge", "Number of validators."}},
      {"validators_power", {"gauge", "Total power of all validators."}},
      {"validator_power", {"gauge", "Power of a validator."}},
      {"validator_missed_blocks", {"gauge", "Amount of blocks missed per validator."}},
      {"missing_validators", {"gauge", "Number of validators who did not sign."}},
      {"missing_validators_power", {"gauge", "Total power of the missing validators."}},
      {"byzantine_validators", {"gauge", "Number of validators who tried to double sign."}},
      {"byzantine_validators_power", {"gauge", "Total power of the byzantine validators."}},
      {"block_interval_seconds", {"histogram", "Time between this and the last block."}},
      {"num_txs", {"gauge", "Number of transactions."}},
      {"block_size_bytes", {"gauge", "Size of the block."}},
      {"chain_size_bytes", {"counter", "Size of the chain in bytes."}},
      {"total_txs", {"gauge", "Total number of transactions."}},
      {"latest_block_height", {"gauge", "The latest block height."}},
      {"block_parts", {"counter", "Number of block parts transmitted by each peer."}},
      {"duplicate_block_part", {"counter", "Number of times we received a duplicate block part"}},
      {"duplicate_vote", {"counter", "Number of times we received a duplicate vote"}},
      {"step_duration_seconds", {"histogram", "Histogram of durations for each step in the consensus protocol."}},
      {"block_gossip_parts_received",
       {"counter",
        "Number of block parts received by the node, separated by whether the part was relevant to the block the "
        "node is trying to gather or not."}},
      {"quorum_prevote_delay",
       {"gauge",
        "Interval in seconds between the proposal timestamp and the timestamp of the earliest prevote that achieved "
        "a quorum."}},
      {"quorum_precommit_delay",
       {"gauge",
        "Interval in seconds between the proposal timestamp and the timestamp of the earliest precommit that "
        "achieved a quorum."}},
      {"full_prevote_delay",
       {"gauge",
        "FullPrevoteDelay is the interval in seconds between the proposal timestamp and the timestamp of the latest "
        "prevote in a round where 100% of the voting power on the network issued prevotes. metrics:Interval in "
        "seconds between the proposal timestamp and the timestamp of the latest prevote in a round where all "
        "validators voted."}},
      {"precommits_counted",
       {"gauge",
        "PrecommitsCounted is the number of precommit votes counted after the timeout commit period has ended."}},
      {"precommits_staking_percentage",
       {"gauge",
        "PrecommitsStakingPercentage is the voting power percentage of precommit votes once the timeout commit "
        "period has ended."}},
      {"vote_extension_receive_count",
       {"counter",
        "VoteExtensionReceiveCount is the number of vote extensions received by this node. The metric is annotated "
        "by the status of the vote extension from the application, either 'accepted' or 'rejected'."}},
      {"proposal_receive_count",
       {"counter",
        "ProposalReceiveCount is the total number of proposals received by this node since process start. The "
        "metric is annotated by the status of the proposal from the application, either 'accepted' or "
        "'rejected'."}},
      {"proposal_create_count",
       {"counter",
        "ProposalCreationCount is the total number of proposals created by this node since process start. The "
        "metric is annotated by the status of the proposal from the application, either 'accepted' or "
        "'rejected'."}},
      {"round_voting_power_percent",
       {"gauge",
        "RoundVotingPowerPercent is the percentage of the total voting power received with a round. The value "
        "begins at 0 for each round and approaches 1.0 as additional voting power is observed. The metric is "
        "labeled by vote type."}},
      {"late_votes",
       {"counter",
        "LateVotes stores the number of votes that were received by this node that correspond to earlier heights "
        "and rounds than this node is currently in."}},
      {"peer_height",
       {"gauge",
        "PeerHeight is the consensus reactor's view of what height their peers are currently on. It is reported "
        "with a separate tag for every peer we are connected to, and updated when their height updates in our "
        "consensus state."}},
      {"round_increment_total",
       {"counter",
        "RoundIncrementTotal is the number of times that the consensus reactor has incremented above the initial "
        "round in a step."}},
  };
  // A map drops repeated keys, so this catches a name entered twice in the table. The number
  // equals the instruments in Metrics: 22 gauges, 10 counters and 3 histograms.
  ASSERT_EQ(want.size(), 35u);
  // A family shows once it has a series: give the labelled ones one each,
  // under their own extra label (an undeclared one would throw).
  const std::pair<Metrics::Gauge, const char*> gauges[] = {
      {p.m->ValidatorLastSignedHeight, "validator_address"}, {p.m->ValidatorPower, "validator_address"},
      {p.m->ValidatorMissedBlocks, "validator_address"},     {p.m->QuorumPrevoteDelay, "proposer_address"},
      {p.m->QuorumPrecommitDelay, "proposer_address"},       {p.m->FullPrevoteDelay, "proposer_address"},
      {p.m->RoundVotingPowerPercent, "vote_type"},           {p.m->PeerHeight, "peer_id"}};
  for (const auto& [g, label] : gauges) g->With({label, "v"})->Set(1);
  const std::pair<Metrics::Counter, const char*> counters[] = {
      {p.m->BlockParts, "peer_id"},          {p.m->BlockGossipPartsReceived, "matches_current"},
      {p.m->VoteExtensionReceiveCount, "status"}, {p.m->ProposalReceiveCount, "status"},
      {p.m->LateVotes, "vote_type"},         {p.m->RoundIncrementTotal, "step"}};
  for (const auto& [c, label] : counters) c->With({label, "v"})->Add(1);
  p.m->StepDurationSeconds->With({"step", "v"})->Observe(1);
  const std::string text = p.reg.Gather();
  std::map<std::string, std::pair<std::string, std::string>> got;
  // After the prefix a line holds the name, a space and the help text. The name ends at the first
  // space; the rest may contain more of them.
  for (const auto& line : LinesStartingWith(text, "# HELP zarvik_consensus_")) {
    const std::string rest = line.substr(std::string("# HELP zarvik_consensus_").size());
    const std::string name = rest.substr(0, rest.find(' '));
    got[name].second = rest.substr(name.size() + 1);
  }
  // The same split on the TYPE lines fills the first half of each pair, so a family with only one
  // of the two lines differs from the table.
  for (const auto& line : LinesStartingWith(text, "# TYPE zarvik_consensus_")) {
    const std::string rest = line.substr(std::string("# TYPE zarvik_consensus_").size());
    const std::string name = rest.substr(0, rest.find(' '));
    got[name].first = rest.substr(name.size() + 1);
  }
  EXPECT_EQ(got, want);
  // Metrics without an extra label are bound to the fixed labels at once.
  EXPECT_EQ(Sample(text, "zarvik_consensus_height{chain_id=\"c\"}"), "0");
}

// The expected series are written with chain_id first, so a changed label order makes the lookups
// return an empty string. Two rejected proposals against one accepted show that the status values
// are counted separately.
TEST(ConsensusMetrics, ExtraLabelsFollowTheFixedOnes) {
  Prom p;
  p.m->ValidatorPower->With({"validator_address", "AB"})->Set(7);
  p.m->BlockParts->With({"peer_id", "p1"})->Add(1);
  p.m->BlockGossipPartsReceived->With({"matches_current", "true"})->Add(1);
  p.m->MarkRoundIncremented(types::RoundStepPrevoteWait);
  p.m->MarkProposalProcessed(true);
  p.m->MarkProposalProcessed(false);
  p.m->MarkProposalProcessed(false);
  p.m->MarkVoteExtensionReceived(true);
  p.m->MarkLateVote(et::PrecommitType);
  EXPECT_EQ(p.Get("validator_power", "validator_address=\"AB\""), "7");
  EXPECT_EQ(p.Get("block_parts", "peer_id=\"p1\""), "1");
  EXPECT_EQ(p.Get("block_gossip_parts_received", "matches_current=\"true\""), "1");
  EXPECT_EQ(p.Get("round_increment_total", "step=\"PrevoteWait\""), "1");
  EXPECT_EQ(p.Get("proposal_receive_count", "status=\"accepted\""), "1");
  EXPECT_EQ(p.Get("proposal_receive_count", "status=\"rejected\""), "2");
  EXPECT_EQ(p.Get("vote_extension_receive_count", "status=\"accepted\""), "1");
  EXPECT_EQ(p.Get("late_votes", "vote_type=\"precommit\""), "1");

  // An odd label list binds "unknown" to its last name.
  lm::Registry reg;
  // The returned instruments are dropped at the end of this statement, yet the registry still
  // exposes the value that was set.
  PrometheusMetrics("ns", {"chain_id"}, reg)->Height->Set(3);
  EXPECT_EQ(Sample(reg.Gather(), "ns_consensus_height{chain_id=\"unknown\"}"), "3");
}

TEST(ConsensusMetrics, HistogramBuckets) {
  Prom p;
  p.m->RoundDurationSeconds->Observe(1);
  p.m->BlockIntervalSeconds->Observe(1);
  const std::string text = p.reg.Gather();
  // Cuts the bound out of each bucket line: the prefix ends at the quote that opens the value of
  // "le", and the text up to the next quote is the bound.
  auto bounds = [&](const std::string& name) {
    std::vector<std::string> out;
    const std::string prefix = "zarvik_consensus_" + name + "_bucket{chain_id=\"c\",le=\"";
    for (const auto& line : LinesStartingWith(text, prefix)) {
      const std::string rest = line.substr(prefix.size());
      out.push_back(rest.substr(0, rest.find('"')));
    }
    return out;
  };
  // 0.1 × 1000^(i/7), as Python's float repr writes them.
  EXPECT_EQ(bounds("round_duration_seconds"),
            (std::vector<std::string>{"0.1", "0.26826957952797253", "0.7196856730011519", "1.93069772888325",
                                      "5.17947467923121", "13.894954943731378", "37.27593720314939", "100", "+Inf"}));
  // The +Inf bucket is in neither bucket list of metrics.cc; it is added on the way to the
  // exposition.
  EXPECT_EQ(bounds("block_interval_seconds"),
            (std::vector<std::string>{"0.005", "0.01", "0.025", "0.05", "0.1", "0.25", "0.5", "1", "2.5", "5", "10",
                                      "+Inf"}));
}

// Uses raw numbers instead of the enumerators, so the test also fixes which number belongs to
// which type and step. 0, 5 and -1 cover the fallback for types, 0 and 9 the one for steps.
TEST(ConsensusMetrics, LabelNames) {
  const std::pair<int32_t, std::string_view> types[] = {
      {0, "unknown"}, {1, "prevote"}, {2, "precommit"}, {32, "proposal"}, {5, "unknown"}, {-1, "unknown"}};
  for (const auto& [t, want] : types) EXPECT_EQ(VoteTypeLabel(t), want) << t;
  const std::pair<uint8_t, std::string_view> steps[] = {
      {1, "NewHeight"}, {2, "NewRound"}, {3, "Propose"},       {4, "Prevote"}, {5, "PrevoteWait"},
      {6, "Precommit"}, {7, "PrecommitWait"}, {8, "Commit"}, {0, "Unknown"}, {9, "Unknown"}};
  for (const auto& [s, want] : steps) EXPECT_EQ(StepLabel(types::RoundStepType{s}), want) << int(s);
}

TEST(ConsensusMetrics, StepRoundAndVotePowerHelpers) {
  Prom p;
  const Time t0 = Time::Unix(1700000000, 0);
  // The first step change only starts the clock.
  p.m->MarkStep(types::RoundStepNewHeight, t0);
  // An empty string means the series was not created at all: the first MarkStep gives no sample,
  // not a sample of 0 s.
  EXPECT_EQ(p.Get("step_duration_seconds_count", "step=\"NewHeight\""), "");
  ASSERT_TRUE(p.m->stepStart.has_value());
  EXPECT_EQ(*p.m->stepStart, t0);
  p.m->MarkStep(types::RoundStepPropose, Time::Unix(1700000002, 0));
  EXPECT_EQ(p.Get("step_duration_seconds_sum", "step=\"Propose\""), "2");
  EXPECT_EQ(p.Get("step_duration_seconds_count", "step=\"Propose\""), "1");

  // Each vote adds 10 / 40 = 0.25, so two give 0.5. Type 5 has no label of its own and goes to
  // "unknown" with 1 / 4, apart from the prevote series.
  p.m->MarkVoteReceived(et::PrevoteType, 10, 40);
  p.m->MarkVoteReceived(et::PrevoteType, 10, 40);
  p.m->MarkVoteReceived(5, 1, 4);
  EXPECT_EQ(p.Get("round_voting_power_percent", "vote_type=\"prevote\""), "0.5");
  EXPECT_EQ(p.Get("round_voting_power_percent", "vote_type=\"unknown\""), "0.25");

  // Leaving round 2 that began 1.5 s ago resets both vote-power series.
  p.m->MarkRound(2, Time::Unix(1700000010, 0), Time::Unix(1700000011, 500000000));
  // The span is 1 s plus 500000000 ns. No precommit was reported before, so it is the reset that
  // creates that series with 0.
  EXPECT_EQ(p.Get("rounds"), "2");
  EXPECT_EQ(p.Get("round_duration_seconds_sum"), "1.5");
  EXPECT_EQ(p.Get("round_voting_power_percent", "vote_type=\"prevote\""), "0");
  EXPECT_EQ(p.Get("round_voting_power_percent", "vote_type=\"precommit\""), "0");
}

// Four validators of power 10, with the round state the state machine
// would hold for height kHeight.
constexpr int64_t kHeight = 5;

// proposal_time has its value before the constructor body copies it into the proposal, since
// member initializers run first. Current and last validators are the same set, so one fixture
// serves both lookups in RecordMetrics.
struct Round {
  explicit Round(std::vector<int64_t> powers = {10, 10, 10, 10}) : f(tu::MakeValidators(4, std::move(powers))) {
    rs.Height = kHeight;
    rs.Round = 0;
    rs.Validators = f.vals;
    rs.LastValidators = f.vals;
    rs.Votes = std::make_shared<types::HeightVoteSet>(tu::kChainID, kHeight, f.vals, false);
    rs.Proposal = std::make_shared<et::Proposal>();
    rs.Proposal->Timestamp = proposal_time;
  }

  tu::Fixture f;
  types::RoundState rs;
  Time proposal_time = Time::Unix(1700000000, 0);

  // Validator idx's signed vote at `ms` milliseconds after the proposal.
  void Add(int idx, int32_t type, int64_t ms, int32_t round = 0) {
    // `idx` is a position in the validator set and picks both the address and the signer, so the
    // two lists have to run in the same order. The test that votes in round 1 calls SetRound
    // before it comes here.
    auto v = std::make_shared<et::Vote>();
    v->Type = type;
    v->Height = kHeight;
    v->Round = round;
    v->BlockID = tu::MakeBlockID();
    v->Timestamp = Time::Unix(proposal_time.UnixSeconds(), ms * 1000000);
    v->ValidatorAddress = f.vals->Validators[static_cast<size_t>(idx)]->Address;
    v->ValidatorIndex = idx;
    // The fields must be complete before this line, because the signature is made over the
    // converted form and then copied back into the vote. A failed ASSERT leaves only Add, not the
    // calling test, and compiles here because Add returns void.
    auto pb = v->ToProto();
    ASSERT_FALSE(f.signers[static_cast<size_t>(idx)]->SignVote(tu::kChainID, pb));
    v->Signature = pb.signature();
    auto [added, err] = rs.Votes->AddVote(v, "peer", false);
    ASSERT_TRUE(added) << err.Message();
  }
  std::string Proposer() { return "proposer_address=\"" + f.vals->GetProposer()->Address.String() + "\""; }
};

TEST(ConsensusMetrics, PrevoteDelaysAtQuorumAndWhenAllVoted) {
  Prom p;
  Round r;
  // Validator order is not time order: earliest first they are 2 (100 ms),
  // 3 (200), 0 (500) and 1 (900); the quorum of 27 is reached at the third.
  r.Add(0, et::PrevoteType, 500);
  r.Add(1, et::PrevoteType, 900);
  r.Add(2, et::PrevoteType, 100);
  r.Add(3, et::PrevoteType, 200);
  // Taken in index order, the quorum would complete with validator 2 at 0.1 and the last vote
  // would lie at 0.2, so both figures depend on the sort by time.
  CalculatePrevoteMessageDelayMetrics(*p.m, r.rs);
  EXPECT_EQ(p.Get("quorum_prevote_delay", r.Proposer()), "0.5");
  EXPECT_EQ(p.Get("full_prevote_delay", r.Proposer()), "0.9");
}

TEST(ConsensusMetrics, PrevoteDelaysNeedAProposalAndEveryVoteForTheFullFigure) {
  Prom p;
  Round r;
  r.Add(0, et::PrevoteType, 200);
  r.Add(1, et::PrevoteType, 300);
  r.Add(2, et::PrevoteType, 400);
  // Three votes of 10 already pass the quorum of 27, so the missing proposal alone explains the
  // empty result.
  r.rs.Proposal = nullptr;
  CalculatePrevoteMessageDelayMetrics(*p.m, r.rs);
  EXPECT_EQ(p.Get("quorum_prevote_delay", r.Proposer()), "");

  r.rs.Proposal = std::make_shared<et::Proposal>();
  r.rs.Proposal->Timestamp = r.proposal_time;
  CalculatePrevoteMessageDelayMetrics(*p.m, r.rs);
  // The third vote brings the sum to 30, at 400 ms. Validator 3 has not voted, so HasAll is false
  // and the full series does not appear.
  EXPECT_EQ(p.Get("quorum_prevote_delay", r.Proposer()), "0.4");
  EXPECT_EQ(p.Get("full_prevote_delay", r.Proposer()), "");
}

TEST(ConsensusMetrics, PrecommitDelayOnlyWithAQuorum) {
  Prom p;
  Round r;
  r.Add(0, et::PrecommitType, 700);
  r.Add(1, et::PrecommitType, 600);
  // Two votes carry 20, below 27. The third, at 650 ms, lifts the sum to 30, but in time order the
  // vote at 700 ms completes the quorum, hence 0.7 and not 0.65.
  CalculatePrecommitMessageDelayMetrics(*p.m, r.rs);
  EXPECT_EQ(p.Get("quorum_precommit_delay", r.Proposer()), "");
  r.Add(2, et::PrecommitType, 650);
  CalculatePrecommitMessageDelayMetrics(*p.m, r.rs);
  EXPECT_EQ(p.Get("quorum_precommit_delay", r.Proposer()), "0.7");
}

TEST(ConsensusMetrics, PrecommitTimeoutCountsVotesAndStake) {
  Prom p;
  // Two precommits carrying 10 of the 40: the set sorts by power, so the
  // power-5 validators are the last two.
  Round r({5, 15, 5, 15});
  CaptureLogger log;
  // Opens round 1 for votes while rs.Round stays 0, which shows that the figures follow the round
  // argument.
  r.rs.Votes->SetRound(1);
  r.Add(2, et::PrecommitType, 100, 1);
  r.Add(3, et::PrecommitType, 200, 1);
  EmitPrecommitTimeoutMetrics(*p.m, r.rs, 1, log);
  // 5 + 5 of 40 is 0.25. If the set kept the order of the list above, positions 2 and 3 would
  // carry 5 + 15, and the share would be 0.5.
  EXPECT_EQ(p.Get("precommits_counted"), "2");
  EXPECT_EQ(p.Get("precommits_staking_percentage"), "0.25");
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].second, "emitted post-quorum precommit metrics");

  // A round without vote sets counts nothing.
  EmitPrecommitTimeoutMetrics(*p.m, r.rs, 7, log);
  EXPECT_EQ(p.Get("precommits_counted"), "0");
  EXPECT_EQ(p.Get("precommits_staking_percentage"), "0");
}

// A committed block and the store holding the one below it.
struct Committed {
  Round r;
  std::unique_ptr<store::BlockStore> bs = store::NewBlockStore(db::NewMemDB());
  CaptureLogger log;
  // Points into the fixture held by `r`, so `r` has to be declared first and must live as long as
  // this pointer is used.
  tu::TestSigner* own = r.f.signers[1].get();

  Committed() {
    // Stores the block at height 4, the one RecordMetrics looks up as height - 1; without it no
    // interval would be observed.
    store::testing::ChainMaker chain(kHeight - 1);
    auto prev = chain.Next(0, 100);
    bs->SaveBlock(*prev.block, *prev.parts, *prev.seen);
  }
  // A block at kHeight, 103.5 s after the test epoch (3.5 s after the
  // stored one), with `n` transactions and the last commit's flags.
  et::BlockPtr Block(const std::string& flags, int n = 2, et::EvidenceList ev = {}) {
    // `flags` holds one letter for each validator position: C for commit, N for nil, A for absent.
    // The header time is replaced after MakeBlock, which makes the interval to the stored block a
    // known one.
    et::Txs txs;
    for (int i = 0; i < n; ++i) txs.push_back(et::Tx("tx" + std::to_string(i)));
    auto b = et::MakeBlock(kHeight, std::move(txs), tu::MakeCommit(r.f, tu::MakeBlockID(), kHeight - 1, flags),
                           std::move(ev));
    b->Header.Time = Time::Unix(tu::TestTime(103).UnixSeconds(), 500000500);
    return b;
  }
  void Record(const et::Block& b, int64_t initial_height = 1) {
    RecordMetrics(*p.m, r.rs, kHeight, b, initial_height, own, own->Pub(), *bs, log);
  }
  std::string Own() { return "validator_address=\"" + own->Pub()->Address().String() + "\""; }
  Prom p;
};

TEST(ConsensusMetrics, RecordMetricsCountsMissingAndOwnValidator) {
  Committed c;
  // Own validator (position 1) nil: a missed block, no signed height.
  auto b = c.Block("CNAC");
  // Position 2 is absent and gives missing 1 with power 10. Position 1 voted nil, which is not
  // missing but no commit either, so it scores a missed block and its signed-height series is not
  // created.
  c.Record(*b);
  EXPECT_EQ(c.p.Get("validators"), "4");
  EXPECT_EQ(c.p.Get("validators_power"), "40");
  EXPECT_EQ(c.p.Get("missing_validators"), "1");
  EXPECT_EQ(c.p.Get("missing_validators_power"), "10");
  EXPECT_EQ(c.p.Get("validator_power", c.Own()), "10");
  EXPECT_EQ(c.p.Get("validator_missed_blocks", c.Own()), "1");
  EXPECT_EQ(c.p.Get("validator_last_signed_height", c.Own()), "");
  EXPECT_EQ(c.p.Get("block_interval_seconds_sum"), "3.5");
  EXPECT_EQ(c.p.Get("num_txs"), "2");
  EXPECT_EQ(c.p.Get("total_txs"), "2");
  EXPECT_EQ(c.p.Get("latest_block_height"), "5");
  EXPECT_EQ(c.p.Get("block_size_bytes"), std::to_string(b->Size()));

  // Own validator signed: its height; the totals grow.
  auto b2 = c.Block("CCAA", 3);
  // A second block on the same instruments tells replaced figures from growing ones: num_txs
  // becomes 3, total_txs goes from 2 to 5, and the missed blocks stay at 1 because the own
  // validator signed.
  c.Record(*b2);
  EXPECT_EQ(c.p.Get("validator_last_signed_height", c.Own()), "5");
  EXPECT_EQ(c.p.Get("validator_missed_blocks", c.Own()), "1");
  EXPECT_EQ(c.p.Get("missing_validators"), "2");
  EXPECT_EQ(c.p.Get("missing_validators_power"), "20");
  EXPECT_EQ(c.p.Get("num_txs"), "3");
  EXPECT_EQ(c.p.Get("total_txs"), "5");
  EXPECT_EQ(c.p.Get("chain_size_bytes"), std::to_string(b->Size() + b2->Size()));
  EXPECT_TRUE(c.log.entries.empty());
}

TEST(ConsensusMetrics, RecordMetricsAtTheInitialHeight) {
  Committed c;
  // Starts from 3, so that reading 0 afterwards proves RecordMetrics wrote the gauge.
  c.p.m->MissingValidators->Set(3);
  // The first block's last commit is empty; the own validator is left alone.
  auto b = et::MakeBlock(kHeight, {}, std::make_shared<et::Commit>(), {});
  // Height equals the initial height here, so the size check is skipped; otherwise 0 signatures
  // against 4 validators would panic.
  c.Record(*b, kHeight);
  EXPECT_EQ(c.p.Get("missing_validators"), "0");
  EXPECT_EQ(c.p.Get("missing_validators_power"), "0");
  EXPECT_EQ(c.p.Get("validator_power", c.Own()), "");
  EXPECT_EQ(c.p.Get("validator_missed_blocks", c.Own()), "");
}

TEST(ConsensusMetrics, RecordMetricsWithoutTheOwnKeyLogsAndCountsNoOwnFigures) {
  Committed c;
  // The own validator voted nil, which would count as a missed block if the key were there.
  // Without it the error is logged once and the missing count is still worked out: 0, since nil is
  // not absent.
  RecordMetrics(*c.p.m, c.r.rs, kHeight, *c.Block("CNCC"), 1, c.own, nullptr, *c.bs, c.log);
  ASSERT_EQ(c.log.entries.size(), 1u);
  EXPECT_EQ(c.log.entries[0].first, engine::libs::log::Level::kError);
  EXPECT_EQ(c.log.entries[0].second,
            "recordMetrics: pubkey is not set. Look for \"Can't get private validator pubkey\" errors");
  EXPECT_EQ(c.p.Get("validator_missed_blocks", c.Own()), "");
  EXPECT_EQ(c.p.Get("missing_validators"), "0");
}

TEST(ConsensusMetrics, RecordMetricsCountsDoubleSigners) {
  Committed c;
  // Two prevotes of validator 2 for different blocks at the same height make the double vote. The
  // block's commit has all four signatures, so the figures come from the evidence alone, and the
  // power of 10 is that validator's.
  auto a = tu::SignedVote(c.r.f, 2, et::PrevoteType, tu::MakeBlockID('a'), kHeight - 1);
  auto b = tu::SignedVote(c.r.f, 2, et::PrevoteType, tu::MakeBlockID('b'), kHeight - 1);
  auto ev = et::NewDuplicateVoteEvidence(a, b, tu::TestTime(), c.r.f.vals.get());
  ASSERT_TRUE(ev);
  c.Record(*c.Block("CCCC", 1, {*ev}));
  EXPECT_EQ(c.p.Get("byzantine_validators"), "1");
  EXPECT_EQ(c.p.Get("byzantine_validators_power"), "10");
}

TEST(ConsensusMetrics, RecordMetricsRefusesACommitOfAnotherSize) {
  Committed c;
  try {
    c.Record(*c.Block("CCC"));
    ADD_FAILURE() << "accepted";
  } catch (const Panic& p) {
    // Checks only the start of the text, since the signatures and the validator set follow it. The
    // ADD_FAILURE above covers the case where nothing is thrown.
    EXPECT_EQ(p.text().rfind("commit size (3) doesn't match valset length (4) at height 5\n\n", 0), 0u) << p.text();
  }
}

TEST(ConsensusMetrics, NopMetricsAcceptEverythingAndExposeNothing) {
  MetricsPtr m = NopMetrics();
  Round r;
  CaptureLogger log;
  r.Add(0, et::PrevoteType, 1);
  m->Height->Set(1);
  m->ChainSizeBytes->Add(1);
  m->BlockParts->With({"peer_id", "p"})->Add(1);
  m->MarkProposalProcessed(true);
  m->MarkVoteExtensionReceived(false);
  m->MarkVoteReceived(et::PrevoteType, 1, 4);
  m->MarkRound(1, Time::Unix(1, 0));
  m->MarkLateVote(et::PrevoteType);
  // Called twice because the first call only sets stepStart, and the second is the one that
  // reaches the histogram.
  m->MarkStep(types::RoundStepPropose);
  m->MarkStep(types::RoundStepPrevote);
  m->MarkRoundIncremented(types::RoundStepPropose);
  CalculatePrevoteMessageDelayMetrics(*m, r.rs);
  CalculatePrecommitMessageDelayMetrics(*m, r.rs);
  EmitPrecommitTimeoutMetrics(*m, r.rs, 0, log);
  // The other tests here use registries of their own, so NopMetrics would be the one to blame for
  // a family with this prefix in the process-wide registry.
  EXPECT_TRUE(LinesStartingWith(lm::DefaultRegistry().Gather(), "# HELP zarvik_consensus_").empty());
}

}  // namespace
}  // namespace engine::consensus
