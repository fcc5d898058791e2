// The consensus engine's instruments: heights, rounds and steps, the
// validator and block figures of each committed block, vote and proposal
// traffic, and how long after a proposal its votes reached a quorum.
//
// Every metric is named <namespace>_consensus_<name> and carries the
// caller's fixed labels (names and values alternating, "chain_id" and the
// chain id on a node) before its own extra label, if any.
//
// The Mark methods are the small updates the state machine and the reactor
// make as they go. The free functions below compute the figures of a
// committed block, of a finalized round's votes and of a precommit timeout
// from the consensus state's round state; the consensus state calls them
// on its receive loop under its lock.
//
// Threads: the instruments are safe from any thread. stepStart is written
// only by MarkStep, which runs on the consensus receive loop.
#ifndef ENGINE_CONSENSUS_METRICS_H_
#define ENGINE_CONSENSUS_METRICS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/consensus/types/round_state.h"
#include "engine/crypto/crypto.h"
#include "engine/libs/log/logger.h"
#include "engine/libs/metrics/metrics.h"
#include "engine/types/block.h"
#include "engine/types/vote.h"
#include "framework/core/time.h"

namespace engine::state {
class BlockStore;
}  // namespace engine::state

namespace engine::consensus {

// The metrics' subsystem name: <namespace>_consensus_...
inline constexpr std::string_view MetricsSubsystem = "consensus";

// The short name of a vote type for the "vote_type" label: "prevote",
// "precommit", "proposal", else "unknown".
std::string_view VoteTypeLabel(int32_t vote_type);
// The step's name without "RoundStep" ("NewHeight" ... "Commit",
// "Unknown") for the "step" label.
std::string_view StepLabel(types::RoundStepType step);

struct Metrics {
  using Counter = std::shared_ptr<engine::libs::metrics::Counter>;
  using Gauge = std::shared_ptr<engine::libs::metrics::Gauge>;
  using Histogram = std::shared_ptr<engine::libs::metrics::Histogram>;

  Gauge Height;                     // "height"
  Gauge ValidatorLastSignedHeight;  // "validator_last_signed_height", + "validator_address"
  Gauge Rounds;                     // "rounds"
  Histogram RoundDurationSeconds;   // "round_duration_seconds", 0.1 s to 100 s in 8 steps
  Gauge Validators;                 // "validators"
  Gauge ValidatorsPower;            // "validators_power"
  Gauge ValidatorPower;             // "validator_power", + "validator_address"
  Gauge ValidatorMissedBlocks;      // "validator_missed_blocks", + "validator_address"
  Gauge MissingValidators;          // "missing_validators"
  Gauge MissingValidatorsPower;     // "missing_validators_power"
  Gauge ByzantineValidators;        // "byzantine_validators"
  Gauge ByzantineValidatorsPower;   // "byzantine_validators_power"
  Histogram BlockIntervalSeconds;   // "block_interval_seconds", default buckets
  Gauge NumTxs;                     // "num_txs"
  Gauge BlockSizeBytes;             // "block_size_bytes"
  Counter ChainSizeBytes;           // "chain_size_bytes"
  Gauge TotalTxs;                   // "total_txs"
  Gauge CommittedHeight;            // "latest_block_height"
  Counter BlockParts;               // "block_parts", + "peer_id"
  Counter DuplicateBlockPart;       // "duplicate_block_part"
  Counter DuplicateVote;            // "duplicate_vote"
  Histogram StepDurationSeconds;    // "step_duration_seconds", + "step"
  // When the current step began; unset until the first MarkStep.
  std::optional<framework::core::Time> stepStart;
  Counter BlockGossipPartsReceived;   // "block_gossip_parts_received", + "matches_current"
  Gauge QuorumPrevoteDelay;           // "quorum_prevote_delay", + "proposer_address"
  Gauge QuorumPrecommitDelay;         // "quorum_precommit_delay", + "proposer_address"
  Gauge FullPrevoteDelay;             // "full_prevote_delay", + "proposer_address"
  Gauge PrecommitsCounted;            // "precommits_counted"
  Gauge PrecommitsStakingPercentage;  // "precommits_staking_percentage"
  Counter VoteExtensionReceiveCount;  // "vote_extension_receive_count", + "status"
  Counter ProposalReceiveCount;       // "proposal_receive_count", + "status"
  Counter ProposalCreateCount;        // "proposal_create_count"
  Gauge RoundVotingPowerPercent;      // "round_voting_power_percent", + "vote_type"
  Counter LateVotes;                  // "late_votes", + "vote_type"
  Gauge PeerHeight;                   // "peer_height", + "peer_id"
  Counter RoundIncrementTotal;        // "round_increment_total", + "step"

  // "proposal_receive_count" + 1 with "status" "accepted" or "rejected".
  void MarkProposalProcessed(bool accepted);
  // "vote_extension_receive_count" + 1 with "status" "accepted" or "rejected".
  void MarkVoteExtensionReceived(bool accepted);
  // The vote type's "round_voting_power_percent" grows by power / total.
  void MarkVoteReceived(int32_t vote_type, int64_t power, int64_t total_power);
  // Called with the round being left and its start time: "rounds" becomes
  // the round, "round_duration_seconds" observes the time since the start,
  // and both voting-power percentages go back to 0.
  void MarkRound(int32_t round, framework::core::Time round_start);
  void MarkRound(int32_t round, framework::core::Time round_start, framework::core::Time now);
  // "late_votes" + 1 for the vote type.
  void MarkLateVote(int32_t vote_type);
  // Called with the step being left: observes the time since the previous
  // MarkStep in the step's "step_duration_seconds" series (nothing the
  // first time), then starts timing the next step.
  void MarkStep(types::RoundStepType step);
  void MarkStep(types::RoundStepType step, framework::core::Time now);
  // "round_increment_total" + 1 for the step the node was in.
  void MarkRoundIncremented(types::RoundStepType step);
};

using MetricsPtr = std::shared_ptr<Metrics>;

// The Prometheus form in `registry` (the process-wide one by default), with
// the caller's labels bound on every metric; an odd list binds "unknown" to
// its last name.
MetricsPtr PrometheusMetrics(std::string_view ns, const engine::libs::metrics::LabelValues& labels_and_values,
                             engine::libs::metrics::Registry& registry = engine::libs::metrics::DefaultRegistry());

// Discards every update: the default when metrics are off.
MetricsPtr NopMetrics();

// The figures of a committed block, after it was applied and before the
// next height (also after an ingested block). `rs` is the consensus state's
// round state (its Validators and LastValidators); `priv_validator` and its
// cached key name this node's validator, if any (a set validator without a
// key logs an error and counts as none). The block meta of height - 1 comes
// from `block_store`. A last commit whose size is not that of
// LastValidators is fatal (throws Panic).
void RecordMetrics(Metrics& m, const types::RoundState& rs, int64_t height, const ::engine::types::Block& block,
                   int64_t initial_height, const ::engine::types::PrivValidator* priv_validator,
                   const engine::crypto::PubKeyPtr& priv_validator_pubkey, engine::state::BlockStore& block_store,
                   engine::libs::log::Logger& logger);

// When finalizing a commit, the round state at the commit step: the time
// from the proposal to the prevote that completed a quorum of the round's
// prevotes (earliest first), and to the last prevote when every validator
// prevoted. Nothing without a proposal.
void CalculatePrevoteMessageDelayMetrics(Metrics& m, const types::RoundState& rs);
// The same quorum figure for the round's precommits; nothing when they
// never reach a quorum.
void CalculatePrecommitMessageDelayMetrics(Metrics& m, const types::RoundState& rs);
// When the precommit wait of `round` times out: how many precommits of that
// round arrived and the share of the voting power they carry.
void EmitPrecommitTimeoutMetrics(Metrics& m, const types::RoundState& rs, int32_t round,
                                 engine::libs::log::Logger& logger);

}  // namespace engine::consensus

#endif  // ENGINE_CONSENSUS_METRICS_H_
