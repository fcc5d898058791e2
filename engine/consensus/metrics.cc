/*
 * Builds the consensus instruments and fills them from reported events, round states and blocks.
 * PrometheusMetrics registers each family through one helper that joins the fixed labels with an
 * optional extra one; NopMetrics fills the same fields with instruments that discard. The Mark
 * methods apply small updates as things happen, while the free functions at the end work out
 * figures from a round state or a committed block. Only stepStart is carried from call to call
 * outside the instruments, and nothing filters repeats, so reporting an event twice counts it
 * twice in the totals.
 */
#include "engine/consensus/metrics.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "engine/consensus/errors.h"
#include "engine/state/services.h"
#include "engine/types/block_meta.h"
#include "engine/types/canonical.h"
#include "engine/types/commit.h"
#include "engine/types/evidence.h"
#include "engine/types/time/time.h"
#include "engine/types/validator_set.h"
#include "framework/errors/panic.h"

namespace engine::consensus {

namespace metrics = ::engine::libs::metrics;
namespace et = ::engine::types;
using framework::core::Time;

namespace {

// Seconds from `from` to `to` as a floating-point number.
double SecondsBetween(const Time& from, const Time& to) {
  // Seconds and nanoseconds are subtracted as integers and joined before the one conversion to
  // double, so a short span between two large Unix times keeps its precision. The nanosecond part
  // may be negative: from 1.9 s to 2.1 s gives 1000000000 - 800000000 = 200000000 ns, or 0.2. The
  // result is negative when `to` is before `from`.
  const int64_t ns = (to.UnixSeconds() - from.UnixSeconds()) * 1000000000LL +
                     (static_cast<int64_t>(to.Nanosecond()) - from.Nanosecond());
  return static_cast<double>(ns) / 1e9;
}

// 0.1 × 1000^(i/7) for i = 0..7: 0.1 s to 100 s.
std::vector<double> DurationBuckets() {
  std::vector<double> b;
  // The divisor must be 7.0: with an integer 7 the exponent would be 0 for i = 0..6, and seven
  // buckets would share the bound 0.1.
  for (int i = 0; i < 8; ++i) b.push_back(0.1 * std::pow(1000.0, i / 7.0));
  return b;
}

const char* StatusLabel(bool accepted) { return accepted ? "accepted" : "rejected"; }

// Prometheus families over one set of fixed labels.
class Maker {
 public:
  // Keeps a view of the namespace and a reference to the labels, not copies, so both must outlive
  // the maker. The label names are worked out once, because declaring a family takes names while
  // With takes names and values.
  Maker(std::string_view ns, const metrics::LabelValues& labels, metrics::Registry& registry)
      : ns_(ns), labels_(labels), names_(metrics::LabelNames(labels)), registry_(registry) {}

  // Declares the family with the fixed names plus `extra`, then binds the fixed values at once. A
  // gauge without an extra label is therefore a ready series that shows 0 before its first update;
  // one with an extra label still needs a With call that names it.
  Metrics::Gauge Gauge(const char* name, const char* help, const char* extra = nullptr) {
    return metrics::NewGaugeFrom(registry_, opts(name, help), names(extra))->With(labels_);
  }
  Metrics::Counter Counter(const char* name, const char* help, const char* extra = nullptr) {
    return metrics::NewCounterFrom(registry_, opts(name, help), names(extra))->With(labels_);
  }
  Metrics::Histogram Histogram(const char* name, const char* help, std::vector<double> buckets,
                               const char* extra = nullptr) {
    metrics::HistogramOpts h;
    static_cast<metrics::Opts&>(h) = opts(name, help);
    h.Buckets = std::move(buckets);
    return metrics::NewHistogramFrom(registry_, h, names(extra))->With(labels_);
  }

 private:
  metrics::Opts opts(const char* name, const char* help) const {
    metrics::Opts o;
    o.Namespace = std::string(ns_);
    o.Subsystem = std::string(MetricsSubsystem);
    o.Name = name;
    o.Help = help;
    return o;
  }
  std::vector<std::string> names(const char* extra) const {
    std::vector<std::string> n = names_;
    if (extra) n.emplace_back(extra);
    return n;
  }

  std::string_view ns_;
  const metrics::LabelValues& labels_;
  std::vector<std::string> names_;
  metrics::Registry& registry_;
};

// The platform's default buckets, for the block interval.
const std::vector<double> kDefaultBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

// The voting power of the vote's validator in `vals`; 0 when it is not there.
int64_t PowerOf(const et::ValidatorSet& vals, const et::Vote& vote) {
  auto [idx, val] = vals.GetByAddress(vote.ValidatorAddress.Bytes());
  return val ? val->VotingPower : 0;
}

// The proposer's address for the delay series' label.
std::string ProposerLabel(et::ValidatorSet& vals) {
  const et::ValidatorPtr p = vals.GetProposer();
  return p ? p->Address.String() : std::string();
}

// Sorted by timestamp, earliest first: the vote whose running power first
// reaches the quorum; null when none does.
et::VotePtr QuorumVote(std::vector<et::VotePtr>& votes, const et::ValidatorSet& vals, int64_t total) {
  // Sorts the caller's vector in place, and CalculatePrevoteMessageDelayMetrics relies on that to
  // find the latest vote at the back. Votes with equal timestamps may land in either order, which
  // does not change the timestamp found.
  std::sort(votes.begin(), votes.end(), [](const et::VotePtr& a, const et::VotePtr& b) {
    return a->Timestamp < b->Timestamp;
  });
  // The smallest whole power above two thirds: a total of 40 gives 80 / 3 = 26, plus 1 is 27, so
  // three validators of power 10 reach it and two do not. The sum looks at power alone, so votes
  // for different blocks add up together.
  const int64_t quorum = total * 2 / 3 + 1;
  int64_t sum = 0;
  for (const auto& v : votes) {
    sum += PowerOf(vals, *v);
    if (sum >= quorum) return v;
  }
  return nullptr;
}

}  // namespace

// Other numbers share one label, which keeps the set of series small whatever type comes in. The
// views point at literals and stay valid.
std::string_view VoteTypeLabel(int32_t vote_type) {
  switch (vote_type) {
    case et::PrevoteType:
      return "prevote";
    case et::PrecommitType:
      return "precommit";
    case et::ProposalType:
      return "proposal";
    default:
      return "unknown";
  }
}

std::string_view StepLabel(types::RoundStepType step) {
  // The result is a view into the text String() hands out, not a copy. "RoundStepPrevoteWait"
  // becomes "PrevoteWait"; a name without the prefix comes back whole.
  std::string_view name = step.String();
  constexpr std::string_view kPrefix = "RoundStep";
  if (name.substr(0, kPrefix.size()) == kPrefix) name.remove_prefix(kPrefix.size());
  return name;
}

void Metrics::MarkProposalProcessed(bool accepted) {
  ProposalReceiveCount->With({"status", StatusLabel(accepted)})->Add(1);
}

void Metrics::MarkVoteExtensionReceived(bool accepted) {
  VoteExtensionReceiveCount->With({"status", StatusLabel(accepted)})->Add(1);
}

void Metrics::MarkVoteReceived(int32_t vote_type, int64_t power, int64_t total_power) {
  // Both sides become double first, or 10 of 40 would be integer 0 instead of 0.25. The gauge is
  // added to, not set, so each vote must be reported once. `total_power` must not be 0.
  const double frac = static_cast<double>(power) / static_cast<double>(total_power);
  RoundVotingPowerPercent->With({"vote_type", std::string(VoteTypeLabel(vote_type))})->Add(frac);
}

void Metrics::MarkRound(int32_t round, Time round_start) {
  MarkRound(round, round_start, et::time::Now());
}

void Metrics::MarkRound(int32_t round, Time round_start, Time now) {
  Rounds->Set(round);
  RoundDurationSeconds->Observe(SecondsBetween(round_start, now));
  // The reset happens as the old round is left, so votes of the next round must be reported after
  // this call or their share is wiped.
  RoundVotingPowerPercent->With({"vote_type", "prevote"})->Set(0);
  RoundVotingPowerPercent->With({"vote_type", "precommit"})->Set(0);
}

void Metrics::MarkLateVote(int32_t vote_type) {
  LateVotes->With({"vote_type", std::string(VoteTypeLabel(vote_type))})->Add(1);
}

void Metrics::MarkStep(types::RoundStepType step) { MarkStep(step, et::time::Now()); }

void Metrics::MarkStep(types::RoundStepType step, Time now) {
  // The first call has no start to measure from and gives no sample. Later the time goes to the
  // step passed in, the one just ended: a start at 0 s and a call with Propose at 2 s puts 2 s
  // under "Propose".
  if (stepStart) {
    StepDurationSeconds->With({"step", std::string(StepLabel(step))})->Observe(SecondsBetween(*stepStart, now));
  }
  // Must follow the observation, which needs the old start. One instant ends a step and begins the
  // next, so no time is lost between them.
  stepStart = now;
}

void Metrics::MarkRoundIncremented(types::RoundStepType step) {
  RoundIncrementTotal->With({"step", std::string(StepLabel(step))})->Add(1);
}

MetricsPtr PrometheusMetrics(std::string_view ns, const metrics::LabelValues& labels_and_values,
                             metrics::Registry& registry) {
  // An odd list binds "unknown" to its last name, on the declared names too.
  metrics::LabelValues labels = labels_and_values;
  if (labels.size() % 2 == 1) labels.emplace_back("unknown");
  // The padding has to come before this line, since the maker takes its label names from the list
  // in its constructor and keeps a reference to it.
  Maker mk(ns, labels, registry);
  auto m = std::make_shared<Metrics>();
  m->Height = mk.Gauge("height", "Height of the chain.");
  m->ValidatorLastSignedHeight = mk.Gauge("validator_last_signed_height",
                                          "Last height signed by this validator if the node is a validator.",
                                          "validator_address");
  m->Rounds = mk.Gauge("rounds", "Number of rounds.");
  m->RoundDurationSeconds = mk.Histogram("round_duration_seconds", "Histogram of round duration.", DurationBuckets());
  m->Validators = mk.Gauge("validators", "Number of validators.");
  m->ValidatorsPower = mk.Gauge("validators_power", "Total power of all validators.");
  m->ValidatorPower = mk.Gauge("validator_power", "Power of a validator.", "validator_address");
  m->ValidatorMissedBlocks =
      mk.Gauge("validator_missed_blocks", "Amount of blocks missed per validator.", "validator_address");
  m->MissingValidators = mk.Gauge("missing_validators", "Number of validators who did not sign.");
  m->MissingValidatorsPower = mk.Gauge("missing_validators_power", "Total power of the missing validators.");
  m->ByzantineValidators = mk.Gauge("byzantine_validators", "Number of validators who tried to double sign.");
  m->ByzantineValidatorsPower = mk.Gauge("byzantine_validators_power", "Total power of the byzantine validators.");
  m->BlockIntervalSeconds =
      mk.Histogram("block_interval_seconds", "Time between this and the last block.", kDefaultBuckets);
  m->NumTxs = mk.Gauge("num_txs", "Number of transactions.");
  m->BlockSizeBytes = mk.Gauge("block_size_bytes", "Size of the block.");
  m->ChainSizeBytes = mk.Counter("chain_size_bytes", "Size of the chain in bytes.");
  // A gauge although RecordMetrics only adds to it, as it does with validator_missed_blocks; the
  // kind shown in the exposition follows from this choice.
  m->TotalTxs = mk.Gauge("total_txs", "Total number of transactions.");
  m->CommittedHeight = mk.Gauge("latest_block_height", "The latest block height.");
  m->BlockParts = mk.Counter("block_parts", "Number of block parts transmitted by each peer.", "peer_id");
  m->DuplicateBlockPart =
      mk.Counter("duplicate_block_part", "Number of times we received a duplicate block part");
  m->DuplicateVote = mk.Counter("duplicate_vote", "Number of times we received a duplicate vote");
  m->StepDurationSeconds = mk.Histogram(
      "step_duration_seconds", "Histogram of durations for each step in the consensus protocol.", DurationBuckets(),
      "step");
  m->BlockGossipPartsReceived = mk.Counter(
      "block_gossip_parts_received",
      "Number of block parts received by the node, separated by whether the part was relevant to the block the "
      "node is trying to gather or not.",
      "matches_current");
  m->QuorumPrevoteDelay = mk.Gauge("quorum_prevote_delay",
                                   "Interval in seconds between the proposal timestamp and the timestamp of the "
                                   "earliest prevote that achieved a quorum.",
                                   "proposer_address");
  m->QuorumPrecommitDelay = mk.Gauge("quorum_precommit_delay",
                                     "Interval in seconds between the proposal timestamp and the timestamp of the "
                                     "earliest precommit that achieved a quorum.",
                                     "proposer_address");
  m->FullPrevoteDelay = mk.Gauge(
      "full_prevote_delay",
      "FullPrevoteDelay is the interval in seconds between the proposal timestamp and the timestamp of the latest "
      "prevote in a round where 100% of the voting power on the network issued prevotes. metrics:Interval in "
      "seconds between the proposal timestamp and the timestamp of the latest prevote in a round where all "
      "validators voted.",
      "proposer_address");
  m->PrecommitsCounted = mk.Gauge(
      "precommits_counted",
      "PrecommitsCounted is the number of precommit votes counted after the timeout commit period has ended.");
  m->PrecommitsStakingPercentage =
      mk.Gauge("precommits_staking_percentage",
               "PrecommitsStakingPercentage is the voting power percentage of precommit votes once the timeout "
               "commit period has ended.");
  m->VoteExtensionReceiveCount = mk.Counter(
      "vote_extension_receive_count",
      "VoteExtensionReceiveCount is the number of vote extensions received by this node. The metric is annotated "
      "by the status of the vote extension from the application, either 'accepted' or 'rejected'.",
      "status");
  m->ProposalReceiveCount = mk.Counter(
      "proposal_receive_count",
      "ProposalReceiveCount is the total number of proposals received by this node since process start. The "
      "metric is annotated by the status of the proposal from the application, either 'accepted' or 'rejected'.",
      "status");
  m->ProposalCreateCount = mk.Counter(
      "proposal_create_count",
      "ProposalCreationCount is the total number of proposals created by this node since process start. The "
      "metric is annotated by the status of the proposal from the application, either 'accepted' or 'rejected'.");
  m->RoundVotingPowerPercent = mk.Gauge(
      "round_voting_power_percent",
      "RoundVotingPowerPercent is the percentage of the total voting power received with a round. The value "
      "begins at 0 for each round and approaches 1.0 as additional voting power is observed. The metric is "
      "labeled by vote type.",
      "vote_type");
  m->LateVotes = mk.Counter("late_votes",
                            "LateVotes stores the number of votes that were received by this node that correspond "
                            "to earlier heights and rounds than this node is currently in.",
                            "vote_type");
  m->PeerHeight = mk.Gauge(
      "peer_height",
      "PeerHeight is the consensus reactor's view of what height their peers are currently on. It is reported "
      "with a separate tag for every peer we are connected to, and updated when their height updates in our "
      "consensus state.",
      "peer_id");
  m->RoundIncrementTotal = mk.Counter(
      "round_increment_total",
      "RoundIncrementTotal is the number of times that the consensus reactor has incremented above the initial "
      "round in a step.",
      "step");
  return m;
}

// Each instrument in Metrics has to appear in one of the three lists, since the code that updates
// them makes no null check. A new field needs an entry here as well as in PrometheusMetrics.
MetricsPtr NopMetrics() {
  auto m = std::make_shared<Metrics>();
  for (Metrics::Gauge* g :
       {&m->Height, &m->ValidatorLastSignedHeight, &m->Rounds, &m->Validators, &m->ValidatorsPower, &m->ValidatorPower,
        &m->ValidatorMissedBlocks, &m->MissingValidators, &m->MissingValidatorsPower, &m->ByzantineValidators,
        &m->ByzantineValidatorsPower, &m->NumTxs, &m->BlockSizeBytes, &m->TotalTxs, &m->CommittedHeight,
        &m->QuorumPrevoteDelay, &m->QuorumPrecommitDelay, &m->FullPrevoteDelay, &m->PrecommitsCounted,
        &m->PrecommitsStakingPercentage, &m->RoundVotingPowerPercent, &m->PeerHeight})
    *g = metrics::NewNopGauge();
  for (Metrics::Counter* c :
       {&m->ChainSizeBytes, &m->BlockParts, &m->DuplicateBlockPart, &m->DuplicateVote, &m->BlockGossipPartsReceived,
        &m->VoteExtensionReceiveCount, &m->ProposalReceiveCount, &m->ProposalCreateCount, &m->LateVotes,
        &m->RoundIncrementTotal})
    *c = metrics::NewNopCounter();
  for (Metrics::Histogram* h : {&m->RoundDurationSeconds, &m->BlockIntervalSeconds, &m->StepDurationSeconds})
    *h = metrics::NewNopHistogram();
  return m;
}

void RecordMetrics(Metrics& m, const types::RoundState& rs, int64_t height, const et::Block& block,
                   int64_t initial_height, const et::PrivValidator* priv_validator,
                   const engine::crypto::PubKeyPtr& priv_validator_pubkey, engine::state::BlockStore& block_store,
                   engine::libs::log::Logger& logger) {
  // `rs.Validators` must be set; `rs.LastValidators` is needed only above the initial height.
  // These first two gauges are already updated when the commit size check below throws.
  et::ValidatorSet& vals = *rs.Validators;
  m.Validators->Set(vals.Size());
  m.ValidatorsPower->Set(static_cast<double>(vals.TotalVotingPower()));

  int64_t missing = 0;
  int64_t missing_power = 0;
  // The first block's last commit is empty: nobody could have signed it.
  if (height > initial_height) {
    et::ValidatorSet& last = *rs.LastValidators;
    const std::vector<et::CommitSig> empty;
    const std::vector<et::CommitSig>& sigs = block.LastCommit ? block.LastCommit->Signatures : empty;
    // The loop below pairs signature i with validator i, so unequal sizes could read past the end
    // or charge the wrong validator. A block without a last commit counts as having 0 signatures
    // here.
    if (sigs.size() != static_cast<size_t>(last.Size())) {
      std::string sig_text = "[";
      for (size_t i = 0; i < sigs.size(); ++i) sig_text += (i ? " " : "") + sigs[i].String();
      sig_text += "]";
      throw framework::errors::Panic(fmt::format("commit size ({}) doesn't match valset length ({}) at height {}\n\n{}\n\n{}",
                                                 sigs.size(), last.Size(), block.Header.Height, sig_text,
                                                 last.String()));
    }

    // Stays unset without a validator or without its key; the loop then still counts the missing
    // validators but skips the own figures.
    std::optional<engine::crypto::Address> own;
    if (priv_validator) {
      if (priv_validator_pubkey) {
        own = priv_validator_pubkey->Address();
      } else {
        logger.Error(std::string("recordMetrics: ") + ErrPubKeyIsNotSet.Message());
      }
    }

    for (size_t i = 0; i < sigs.size(); ++i) {
      const et::Validator& val = *last.Validators[i];
      const et::CommitSig& sig = sigs[i];
      // A nil vote is not missing, yet it is no commit either. With flags commit, nil, absent,
      // commit and power 10 each, missing is 1 with power 10, while an own validator at position 1
      // still scores a missed block.
      if (sig.BlockIDFlag == et::BlockIDFlagAbsent) {
        ++missing;
        missing_power += val.VotingPower;
      }
      if (own && val.Address == *own) {
        const std::string addr = val.Address.String();
        m.ValidatorPower->With({"validator_address", addr})->Set(static_cast<double>(val.VotingPower));
        if (sig.BlockIDFlag == et::BlockIDFlagCommit) {
          m.ValidatorLastSignedHeight->With({"validator_address", addr})->Set(static_cast<double>(height));
        } else {
          m.ValidatorMissedBlocks->With({"validator_address", addr})->Add(1);
        }
      }
    }
  }
  // Set outside the branch, so both gauges fall to 0 at the initial height instead of keeping an
  // older value.
  m.MissingValidators->Set(static_cast<double>(missing));
  m.MissingValidatorsPower->Set(static_cast<double>(missing_power));

  // Only double votes name one validator; other evidence is not counted.
  int64_t byzantine = 0;
  int64_t byzantine_power = 0;
  for (const auto& ev : block.Evidence.Evidence) {
    const auto* dve = dynamic_cast<const et::DuplicateVoteEvidence*>(ev.get());
    if (!dve || !dve->VoteA) continue;
    // The offender is looked up in the current set; one who is not in it adds neither to the count
    // nor to the power.
    auto [idx, val] = vals.GetByAddress(dve->VoteA->ValidatorAddress.Bytes());
    if (!val) continue;
    ++byzantine;
    byzantine_power += val->VotingPower;
  }
  m.ByzantineValidators->Set(static_cast<double>(byzantine));
  m.ByzantineValidatorsPower->Set(static_cast<double>(byzantine_power));

  // Height 1 has no block below it. When the store has no meta for the previous block, the sample
  // is left out instead of failing.
  if (height > 1) {
    if (auto meta = block_store.LoadBlockMeta(height - 1)) {
      m.BlockIntervalSeconds->Observe(SecondsBetween(meta->Header.Time, block.Header.Time));
    }
  }

  const double num_txs = static_cast<double>(block.Data.Txs.size());
  m.NumTxs->Set(num_txs);
  // The per-block gauges are replaced while the totals grow. Totals start at 0 with new
  // instruments and are not read back from the store, so they cover the blocks passed to this
  // function and not the whole chain.
  m.TotalTxs->Add(num_txs);
  const double size = static_cast<double>(block.Size());
  m.BlockSizeBytes->Set(size);
  m.ChainSizeBytes->Add(size);
  m.CommittedHeight->Set(static_cast<double>(block.Header.Height));
}

void CalculatePrevoteMessageDelayMetrics(Metrics& m, const types::RoundState& rs) {
  if (!rs.Proposal || !rs.Votes) return;
  const et::VoteSetPtr set = rs.Votes->Prevotes(rs.Round);
  if (!set) return;
  et::ValidatorSet& vals = *rs.Validators;
  std::vector<et::VotePtr> votes = set->List();
  const std::string proposer = ProposerLabel(vals);
  if (et::VotePtr q = QuorumVote(votes, vals, vals.TotalVotingPower())) {
    m.QuorumPrevoteDelay->With({"proposer_address", proposer})
        ->Set(SecondsBetween(rs.Proposal->Timestamp, q->Timestamp));
  }
  // QuorumVote has sorted `votes` by now, quorum or not, so the back is the latest one. The
  // emptiness check guards back(), which is undefined on an empty vector.
  if (set->HasAll() && !votes.empty()) {
    m.FullPrevoteDelay->With({"proposer_address", proposer})
        ->Set(SecondsBetween(rs.Proposal->Timestamp, votes.back()->Timestamp));
  }
}

void CalculatePrecommitMessageDelayMetrics(Metrics& m, const types::RoundState& rs) {
  if (!rs.Proposal || !rs.Votes) return;
  const et::VoteSetPtr set = rs.Votes->Precommits(rs.Round);
  if (!set) return;
  et::ValidatorSet& vals = *rs.Validators;
  std::vector<et::VotePtr> votes = set->List();
  // Without a quorum the gauge keeps the value of an earlier round. The proposer label is looked
  // up only when there is a delay to record.
  if (et::VotePtr q = QuorumVote(votes, vals, vals.TotalVotingPower())) {
    m.QuorumPrecommitDelay->With({"proposer_address", ProposerLabel(vals)})
        ->Set(SecondsBetween(rs.Proposal->Timestamp, q->Timestamp));
  }
}

void EmitPrecommitTimeoutMetrics(Metrics& m, const types::RoundState& rs, int32_t round,
                                 engine::libs::log::Logger& logger) {
  // The round comes from the argument and not from rs.Round. When it has no vote set the list
  // stays empty, and both gauges are still written, with 0.
  std::vector<et::VotePtr> votes;
  if (rs.Votes) {
    if (const et::VoteSetPtr set = rs.Votes->Precommits(round)) votes = set->List();
  }
  et::ValidatorSet& vals = *rs.Validators;
  int64_t power = 0;
  for (const auto& v : votes) power += PowerOf(vals, *v);
  const int64_t total = vals.TotalVotingPower();
  // A fraction and not a figure out of 100: 10 of 40 gives 0.25. A total below 1 gives 0 and
  // avoids dividing by zero.
  const double share = total < 1 ? 0.0 : static_cast<double>(power) / static_cast<double>(total);
  m.PrecommitsCounted->Set(static_cast<double>(votes.size()));
  m.PrecommitsStakingPercentage->Set(share);
  logger.Debug("emitted post-quorum precommit metrics",
               {"votes_collected", static_cast<int64_t>(votes.size()), "stake_percentage", share});
}

}  // namespace engine::consensus
