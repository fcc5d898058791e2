// The block executor: the engine's one road from blocks to the application.
// It builds this node's proposal blocks (PrepareProposal), has the
// application judge received proposals (ProcessProposal), validates blocks
// with a one-entry cache of the last validated block, asks for and verifies
// vote extensions, and turns a decided block into the next state
// (FinalizeBlock, the saved answer, validator and parameter changes, Commit
// with the mempool held, the saved state, pruning, events).
//
// Thread safety: the consensus receive task calls every operation, one at a
// time; block sync may call ValidateBlock and ValidateBlockSkipLastCommit
// from its own task meanwhile. The two caches are shared references read
// and replaced indivisibly; no lock is held by the executor itself.
// Broken invariants (a status UNKNOWN, a vote that does not match its
// block, a validator set that cannot be loaded for commit information)
// throw framework::errors::Panic.
#ifndef ENGINE_STATE_EXECUTION_H_
#define ENGINE_STATE_EXECUTION_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/libs/log/logger.h"
#include "engine/mempool/mempool.h"
#include "engine/proxy/app_conn.h"
#include "engine/state/metrics.h"
#include "engine/state/services.h"
#include "engine/state/state.h"
#include "engine/state/store.h"
#include "engine/state/validation.h"
#include "engine/types/block.h"
#include "engine/types/block_id.h"
#include "engine/types/commit.h"
#include "engine/types/event_bus.h"
#include "engine/types/validator_set.h"
#include "engine/types/vote.h"
#include "framework/core/request_context.h"
#include "framework/core/shared_ref.h"

namespace olvenar::aci {
class CommitInfo;
class RequestFinalizeBlock;
class ExtendedCommitInfo;
class ResponseFinalizeBlock;
}  // namespace olvenar::aci

namespace engine::state {

using CallContext = framework::core::RequestContextRef;

// ---- named error kinds -----------------------------------------------------

// "app block height (<app>) is higher than core (<core>)".
class ErrAppBlockHeightTooHigh final : public framework::errors::ErrorValue {
 public:
  ErrAppBlockHeightTooHigh(int64_t core, int64_t app) : CoreHeight(core), AppHeight(app) {}
  static Error New(int64_t core, int64_t app);
  std::string Message() const override;
  int64_t CoreHeight;
  int64_t AppHeight;
};

// "app block height (<app>) is too far below block store base (<base>)".
class ErrAppBlockHeightTooLow final : public framework::errors::ErrorValue {
 public:
  ErrAppBlockHeightTooLow(int64_t app, int64_t base) : AppHeight(app), StoreBase(base) {}
  static Error New(int64_t app, int64_t base);
  std::string Message() const override;
  int64_t AppHeight;
  int64_t StoreBase;
};

// A block that failed validation in ApplyBlock: the validation error's text,
// which stays available as the cause.
class ErrInvalidBlock final : public framework::errors::ErrorValue {
 public:
  explicit ErrInvalidBlock(Error err) : Err(std::move(err)) {}
  static Error New(Error err);
  std::string Message() const override { return Err.Message(); }
  bool HasCause() const override { return true; }
  Error Cause() const override { return Err; }
  Error Err;
};

// ---- the evidence pool that holds nothing ---------------------------------

class EmptyEvidencePool final : public EvidencePool {
 public:
  Error AddEvidence(types::EvidencePtr) override { return {}; }
  Error CheckEvidence(const types::EvidenceList&) override { return {}; }
  std::pair<types::EvidenceList, int64_t> PendingEvidence(int64_t) override { return {{}, 0}; }
  void Update(const State&, const types::EvidenceList&) override {}
  void ReportConflictingVotes(const types::VotePtr&, const types::VotePtr&) {}
};

// ---- the executor ----------------------------------------------------------

class BlockExecutor;
using BlockExecutorOption = std::function<void(BlockExecutor&)>;

BlockExecutorOption BlockExecutorWithMetrics(std::shared_ptr<Metrics> metrics);
// The future-time tolerance of validation; 0 (check off) by default.
BlockExecutorOption BlockExecutorWithBlockTimeTolerance(std::chrono::nanoseconds tolerance);
// The wall clock of the future-time check (tests pin it).
BlockExecutorOption BlockExecutorWithClock(std::function<Time()> now);

class BlockExecutor {
 public:
  BlockExecutor(std::shared_ptr<Store> store, engine::libs::log::LoggerRef logger,
                std::shared_ptr<proxy::AppConnConsensus> proxy_app, std::shared_ptr<mempool::Mempool> mempool,
                std::shared_ptr<EvidencePool> evpool, std::shared_ptr<BlockStore> block_store);
  BlockExecutor(const BlockExecutor&) = delete;
  BlockExecutor& operator=(const BlockExecutor&) = delete;
  ~BlockExecutor();

  const std::shared_ptr<Store>& GetStore() const { return store_; }
  // Replaces the event publisher (a discarding one until then).
  void SetEventBus(std::shared_ptr<types::BlockEventPublisher> event_bus);
  // The cached last validated block, or null.
  types::BlockPtr GetLastValidatedBlock() const;

  // ---- before a block is decided

  // The proposal block at `height`: the mempool reaped within the data-byte
  // budget, the application's PrepareProposal answer checked against it.
  // "transaction data size exceeds maximum <n>" for an answer over budget.
  Result<types::BlockPtr> CreateProposalBlock(const CallContext& ctx, int64_t height, const State& state,
                                              const types::ExtendedCommit& last_ext_commit,
                                              const types::HexBytes& proposer_addr);
  // True for ACCEPT, false for any other status but UNKNOWN (which panics
  // "ProcessProposal responded with status UNKNOWN").
  Result<bool> ProcessProposal(types::Block& block, const State& state);
  // The full validation (skipped for the cached block when it was fully
  // validated before), then the evidence pool's check.
  Error ValidateBlock(const State& state, const types::BlockPtr& block);
  // The same without verifying the last commit's signatures.
  Error ValidateBlockSkipLastCommit(const State& state, const types::BlockPtr& block);
  // The application's extension of a precommit for `block`.
  Result<framework::core::Bytes> ExtendVote(const CallContext& ctx, const types::Vote& vote, types::Block& block,
                                            const State& state);
  // types::ErrInvalidVoteExtension (by identity) for any status but ACCEPT
  // and UNKNOWN (which panics).
  Error VerifyVoteExtension(const CallContext& ctx, const types::Vote& vote);

  // ---- after a block is decided

  // Applies a block the caller has validated: FinalizeBlock, the answer
  // saved, the update checks, the next state (validator changes sign from
  // H + 2, parameter changes govern H + 1), Commit, the evidence pool's
  // update, the state saved, pruning, events. An error before the commit
  // leaves the application uncommitted and no state saved. The evidence
  // pool's update sees the new state before its app hash is set, as it
  // always has (the pool reads heights, times and parameters only).
  Result<State> ApplyVerifiedBlock(const State& state, const types::BlockID& block_id, const types::BlockPtr& block);
  // Validates (without the evidence check; a failure is an ErrInvalidBlock),
  // then applies.
  Result<State> ApplyBlock(const State& state, const types::BlockID& block_id, const types::BlockPtr& block);
  // Holds the mempool, flushes its connection, commits the application and
  // leaves the mempool update to a background task, which releases the
  // mempool when done; the commit's retain height. A failed background
  // update ends the process (kept so: the mempool would otherwise stay held
  // for good, or out of step with the chain).
  Result<int64_t> Commit(const State& state, const types::BlockPtr& block,
                         const olvenar::aci::ResponseFinalizeBlock& resp);
  // Waits until the background mempool update of the last Commit has ended
  // (for orderly shutdown and tests).
  void WaitMempoolUpdate();

  // The application's commit information for the block's last commit.
  olvenar::aci::CommitInfo buildLastCommitInfo(types::Block& block, int64_t initial_height);
  olvenar::aci::ExtendedCommitInfo buildExtendedCommitInfo(const types::ExtendedCommit& ec, int64_t initial_height,
                                                           const types::ACIParams& ap);

 private:
  friend BlockExecutorOption BlockExecutorWithMetrics(std::shared_ptr<Metrics>);
  friend BlockExecutorOption BlockExecutorWithBlockTimeTolerance(std::chrono::nanoseconds);
  friend BlockExecutorOption BlockExecutorWithClock(std::function<Time()>);
  struct cachedValidators;
  struct validatedBlock;

  Error validateBlockAndCheckEvidence(const State& state, const types::BlockPtr& block, bool skip_last_commit,
                                      bool check_evidence);
  void setLastValidatedBlock(const std::shared_ptr<const validatedBlock>& old, types::BlockPtr block, bool full);
  Result<State> applyBlock(const State& state, const types::BlockID& block_id, const types::BlockPtr& block);
  Result<types::ValidatorSetPtr> loadValidatorsCached(int64_t height);
  Result<int64_t> commit(const State& state, const types::BlockPtr& block,
                         std::shared_ptr<const olvenar::aci::ResponseFinalizeBlock> resp);
  Result<uint64_t> pruneBlocks(int64_t retain_height, const State& state);
  void fireEvents(const types::BlockPtr& block, const types::BlockID& block_id,
                  const std::shared_ptr<const olvenar::aci::ResponseFinalizeBlock>& answer,
                  const std::vector<types::ValidatorPtr>& validator_updates);

  std::shared_ptr<Store> store_;
  std::shared_ptr<BlockStore> block_store_;
  std::shared_ptr<proxy::AppConnConsensus> proxy_app_;
  std::shared_ptr<types::BlockEventPublisher> event_bus_;
  bool discard_events_ = true;  // the publisher is the discarding one
  std::shared_ptr<mempool::Mempool> mempool_;
  std::shared_ptr<EvidencePool> evpool_;
  framework::core::SharedRef<const validatedBlock> last_validated_block_;
  framework::core::SharedRef<const cachedValidators> last_loaded_validators_;
  engine::libs::log::LoggerRef logger_;
  std::shared_ptr<Metrics> metrics_;
  std::chrono::nanoseconds block_time_tolerance_{0};
  std::function<Time()> now_;
  std::unique_ptr<olvenar::aci::RequestFinalizeBlock> finalize_req_;  // reused by applyBlock
  // The last applied block's answer, released by the next applyBlock on
  // its own thread.
  std::shared_ptr<const olvenar::aci::ResponseFinalizeBlock> last_answer_;
  // Kept threads for a large block's results hash and for the background
  // mempool update; each starts on its first job.
  class worker;
  std::unique_ptr<worker> hasher_;
  std::unique_ptr<worker> updater_;
};

// The executor with discarding metrics and event publisher and tolerance 0,
// then each option in order.
std::shared_ptr<BlockExecutor> NewBlockExecutor(std::shared_ptr<Store> store, engine::libs::log::LoggerRef logger,
                                                std::shared_ptr<proxy::AppConnConsensus> proxy_app,
                                                std::shared_ptr<mempool::Mempool> mempool,
                                                std::shared_ptr<EvidencePool> evpool,
                                                std::shared_ptr<BlockStore> block_store,
                                                std::vector<BlockExecutorOption> options = {});

// The application's commit information for `block`'s last commit over the
// previous height's set: empty at the initial height; panics when the
// commit's size differs from the set's.
olvenar::aci::CommitInfo BuildLastCommitInfo(types::Block& block, const types::ValidatorSet* last_val_set,
                                             int64_t initial_height);
// The extended form; panics on a size, address or extension-data mismatch.
olvenar::aci::ExtendedCommitInfo BuildExtendedCommitInfo(const types::ExtendedCommit& ec,
                                                         const types::ValidatorSet* val_set, int64_t initial_height,
                                                         const types::ACIParams& ap);

// Replays a stored block against the application: FinalizeBlock and Commit,
// nothing validated or saved, the mempool untouched. The FinalizeBlock
// answer's application hash.
Result<framework::core::Bytes> ExecCommitBlock(proxy::AppConnConsensus& app_conn, types::Block& block,
                                               const engine::libs::log::LoggerRef& logger, Store& store,
                                               int64_t initial_height);

// The mempool's pre-check: a transaction framed inside block data must fit
// the data bytes of a block without evidence; "tx size is too big: <n>, max:
// <max>".
mempool::PreCheckFunc TxPreCheck(const State& state);
// The mempool's post-check against the block gas limit (-1: none).
mempool::PostCheckFunc TxPostCheck(const State& state);

}  // namespace engine::state

#endif  // ENGINE_STATE_EXECUTION_H_
