/*
 * Takes blocks through the application and moves the chain state on by one height at a time.
 * applyBlock is the centre: it has the application execute the block, saves the answer, derives
 * the next state, commits, saves that state, then prunes and publishes events, in that order. Two
 * kept worker threads hash large result lists and update the mempool, which stays locked from the
 * commit until its update ends. The last validated block and the last loaded validator set are
 * each cached as one record, replaced as a whole. Some broken rules are thrown as Panic; other
 * failures are returned as errors.
 */
#include "engine/state/execution.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "engine/crypto/encoding/codec.h"
#include "engine/crypto/merkle/parallel.h"
#include "engine/libs/fail/fail.h"
#include "engine/types/events.h"
#include "engine/types/header.h"
#include "engine/types/proto_time.h"
#include "engine/types/results.h"
#include "engine/types/time/time.h"
#include "engine/types/validator_updates.h"
#include "framework/errors/panic.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/params.pb.h"

namespace engine::state {

namespace errors = framework::errors;
namespace aci = olvenar::aci;
using engine::libs::bytes::HexBytes;
using framework::errors::Fail;
using framework::errors::Panic;

// ---- error kinds -----------------------------------------------------------

Error ErrAppBlockHeightTooHigh::New(int64_t core, int64_t app) {
  return Error(std::make_shared<ErrAppBlockHeightTooHigh>(core, app));
}
std::string ErrAppBlockHeightTooHigh::Message() const {
  return fmt::format("app block height ({}) is higher than core ({})", AppHeight, CoreHeight);
}

// Mind the argument order: the application's height comes first here but second in
// ErrAppBlockHeightTooHigh::New. All are int64_t, so a swap would compile.
Error ErrAppBlockHeightTooLow::New(int64_t app, int64_t base) {
  return Error(std::make_shared<ErrAppBlockHeightTooLow>(app, base));
}
std::string ErrAppBlockHeightTooLow::Message() const {
  return fmt::format("app block height ({}) is too far below block store base ({})", AppHeight, StoreBase);
}

// ApplyBlock wraps validation errors in this kind, which lets a caller tell a bad block from a
// failure while applying a good one.
Error ErrInvalidBlock::New(Error err) { return Error(std::make_shared<ErrInvalidBlock>(std::move(err))); }

// ---- construction ------------------------------------------------------------

struct BlockExecutor::cachedValidators {
  // The height the set was loaded for. The record is used only when this matches the requested
  // height exactly.
  int64_t height = 0;
  types::ValidatorSetPtr valSet;
};

// The cached block and whether its last commit's signatures were checked:
// a block validated for block sync (signatures skipped) must not spare a
// later full validation its signature checks.
struct BlockExecutor::validatedBlock {
  types::BlockPtr block;
  bool full = false;
};

// A thread kept for one kind of background job, which it runs one at a time
// in posting order. Starting a thread per block costs the applying thread
// more than waking a kept one, and on a busy machine a new thread can wait
// long for a core.
class BlockExecutor::worker {
 public:
  worker() = default;
  // The thread's function holds a pointer to this object, so it must stay where it is. Declaring
  // these two also leaves it without move operations.
  worker(const worker&) = delete;
  worker& operator=(const worker&) = delete;
  // Runs what is still posted, then ends the thread.
  ~worker() {
    {
      // Set under the mutex, so the loop cannot test the flag, find it false and then miss the
      // wake-up that follows.
      std::lock_guard l(mu_);
      stopping_ = true;
    }
    work_cv_.notify_all();
    // No thread exists if nothing was ever posted. One that was started must be joined, because
    // destroying a joinable std::thread terminates the process.
    if (thread_.joinable()) thread_.join();
  }

  // The thread starts on the first job. An exception leaving a job leaves
  // the thread unhandled and ends the process.
  void Post(std::move_only_function<void()> job) {
    {
      std::lock_guard l(mu_);
      // Tested under mu_, so two first posts cannot start two threads. The new thread has to wait
      // for mu_ and finds the job already queued.
      if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
      jobs_.push_back(std::move(job));
      ++posted_;
    }
    work_cv_.notify_one();
  }

  // Returns once every job posted so far has run and released what it held.
  void Wait() {
    // posted_ is read again at each wake-up, so jobs added during the wait are waited for too. A
    // job must not call this on its own worker: it counts as done only after it has returned, so
    // the wait would never end.
    std::unique_lock l(mu_);
    done_cv_.wait(l, [&] { return done_ == posted_; });
  }

 private:
  void loop() {
    for (;;) {
      std::move_only_function<void()> job;
      {
        std::unique_lock l(mu_);
        work_cv_.wait(l, [&] { return stopping_ || !jobs_.empty(); });
        // An empty queue after the wait can only mean stopping_. Jobs still queued when the stop
        // is asked for are therefore taken first.
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Runs without mu_ held, so a long job does not block another thread in Post.
      job();
      // Destroys what the job captured, such as a block or a shared answer, before done_ is
      // raised. Otherwise Wait could return while this thread still held those objects.
      job = nullptr;
      {
        std::lock_guard l(mu_);
        ++done_;
      }
      done_cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<std::move_only_function<void()>> jobs_;  // guarded by mu_
  // Two counters instead of a look at the queue: a job that has been taken out but is still
  // running shows as posted and not yet done.
  uint64_t posted_ = 0;                                // guarded by mu_
  uint64_t done_ = 0;                                  // guarded by mu_
  bool stopping_ = false;                              // guarded by mu_
  std::thread thread_;
};

// An option is only a stored function. NewBlockExecutor calls it once the executor is complete, so
// it replaces the default set by the constructor.
BlockExecutorOption BlockExecutorWithMetrics(std::shared_ptr<Metrics> metrics) {
  return [m = std::move(metrics)](BlockExecutor& e) { e.metrics_ = m; };
}

BlockExecutorOption BlockExecutorWithBlockTimeTolerance(std::chrono::nanoseconds tolerance) {
  return [tolerance](BlockExecutor& e) { e.block_time_tolerance_ = tolerance; };
}

// The clock is handed to block validation only if one is set; otherwise validateBlock is called
// without a clock option.
BlockExecutorOption BlockExecutorWithClock(std::function<Time()> now) {
  return [now = std::move(now)](BlockExecutor& e) { e.now_ = now; };
}

// Begins with no-op metrics and a discarding event bus, which options and SetEventBus can replace.
// A null logger becomes a no-op logger, so later code logs without testing. The two workers have
// no thread before their first job.
BlockExecutor::BlockExecutor(std::shared_ptr<Store> store, engine::libs::log::LoggerRef logger,
                             std::shared_ptr<proxy::AppConnConsensus> proxy_app,
                             std::shared_ptr<mempool::Mempool> mempool, std::shared_ptr<EvidencePool> evpool,
                             std::shared_ptr<BlockStore> block_store)
    : store_(std::move(store)),
      block_store_(std::move(block_store)),
      proxy_app_(std::move(proxy_app)),
      event_bus_(std::make_shared<types::NopEventBus>()),
      mempool_(std::move(mempool)),
      evpool_(std::move(evpool)),
      logger_(logger ? std::move(logger) : engine::libs::log::NewNopLogger()),
      metrics_(NopMetrics()),
      hasher_(std::make_unique<worker>()),
      updater_(std::make_unique<worker>()) {}

// A posted mempool update may still be running with the mempool locked. Waiting for it here means
// that the lock is free again once the executor is gone.
BlockExecutor::~BlockExecutor() { WaitMempoolUpdate(); }

std::shared_ptr<BlockExecutor> NewBlockExecutor(std::shared_ptr<Store> store, engine::libs::log::LoggerRef logger,
                                                std::shared_ptr<proxy::AppConnConsensus> proxy_app,
                                                std::shared_ptr<mempool::Mempool> mempool,
                                                std::shared_ptr<EvidencePool> evpool,
                                                std::shared_ptr<BlockStore> block_store,
                                                std::vector<BlockExecutorOption> options) {
  auto e = std::make_shared<BlockExecutor>(std::move(store), std::move(logger), std::move(proxy_app),
                                           std::move(mempool), std::move(evpool), std::move(block_store));
  // Applied in the order given, so of two options that set the same field the later one wins.
  for (auto& opt : options) opt(*e);
  return e;
}

void BlockExecutor::SetEventBus(std::shared_ptr<types::BlockEventPublisher> event_bus) {
  // The type is tested once here, so that fireEvents needs only a flag. It has to happen before
  // the move below, which leaves event_bus empty.
  discard_events_ = dynamic_cast<types::NopEventBus*>(event_bus.get()) != nullptr;
  event_bus_ = std::move(event_bus);
}

types::BlockPtr BlockExecutor::GetLastValidatedBlock() const {
  // Loaded once into a local pointer, so a record replaced by another thread cannot slip in
  // between the test and the read. The block may be one whose commit signatures were skipped.
  auto v = last_validated_block_.load();
  return v ? v->block : nullptr;
}

// ---- commit information ------------------------------------------------------

namespace {

// The address is worked out from the public key and not taken from the Address field, so PubKey
// must be set.
void fillValidator(aci::Validator* out, const types::Validator& v) {
  out->set_address(v.PubKey->Address().Bytes());
  out->set_power(v.VotingPower);
}

void addMisbehavior(google::protobuf::RepeatedPtrField<aci::Misbehavior>* out, const types::EvidenceList& ev) {
  for (auto& m : ev.ToACI()) *out->Add() = std::move(m);
}

void addTxs(google::protobuf::RepeatedPtrField<std::string>* out, const types::Txs& txs) {
  out->Reserve(static_cast<int>(txs.size()));
  // Add reuses the strings of a cleared field, so a reused request copies
  // the transactions without allocating.
  for (const auto& tx : txs) *out->Add() = tx.Bytes();
}

google::protobuf::Timestamp timeProto(Time t) {
  auto ts = types::TimeToProto(t);
  // A time that has no protobuf form is thrown rather than returned, which lets the request
  // builders use the value directly.
  if (!ts) throw Panic(ts.error());
  return *ts;
}

// Both text helpers print [] for null. They need to, because the size check counts a null commit
// or set as length 0 and can fail with one of them missing.
std::string sigsText(const types::Commit* c) {
  std::string s = "[";
  if (c) {
    for (size_t i = 0; i < c->Signatures.size(); ++i) s += (i ? " " : "") + c->Signatures[i].String();
  }
  return s + "]";
}

std::string valsText(const types::ValidatorSet* vs) {
  std::string s = "[";
  if (vs) {
    for (size_t i = 0; i < vs->Validators.size(); ++i) s += (i ? " " : "") + vs->Validators[i]->String();
  }
  return s + "]";
}

}  // namespace

// Signature i is paired with validator i purely by position, so last_val_set must be the set that
// signed the previous height, in its own order. The block at the initial height has no earlier
// commit and gives an empty result.
aci::CommitInfo BuildLastCommitInfo(types::Block& block, const types::ValidatorSet* last_val_set,
                                    int64_t initial_height) {
  aci::CommitInfo info;
  if (block.Header.Height == initial_height) return info;
  const types::Commit* lc = block.LastCommit.get();
  const size_t n_sigs = lc ? lc->Signatures.size() : 0;
  const size_t n_vals = last_val_set ? last_val_set->Validators.size() : 0;
  // With commit and set both missing, 0 equals 0 and the result has no votes. With one missing and
  // the other not empty, this throws.
  if (n_sigs != n_vals) {
    throw Panic(fmt::format("commit size ({}) doesn't match validator set length ({}) at height {}\n\n{}\n\n{}",
                            n_sigs, n_vals, block.Header.Height, sigsText(lc), valsText(last_val_set)));
  }
  info.mutable_votes()->Reserve(static_cast<int>(n_vals));
  for (size_t i = 0; i < n_vals; ++i) {
    auto* vote = info.add_votes();
    fillValidator(vote->mutable_validator(), *last_val_set->Validators[i]);
    // The flag is carried over by its number, so the two enums have to keep equal values.
    vote->set_block_id_flag(static_cast<olvenar::types::BlockIDFlag>(lc->Signatures[i].BlockIDFlag));
  }
  if (lc) info.set_round(lc->Round);
  return info;
}

// Pairs by position like BuildLastCommitInfo and checks each signature more closely. Whether
// extensions are enabled is decided for the height of the commit, not of the block being proposed:
// for a proposal at 11 carrying the commit of 10, height 10 counts.
aci::ExtendedCommitInfo BuildExtendedCommitInfo(const types::ExtendedCommit& ec, const types::ValidatorSet* val_set,
                                                int64_t initial_height, const types::ACIParams& ap) {
  aci::ExtendedCommitInfo info;
  // The first block has no real commit before it. With initial height 1 the commit passed in has
  // height 0, and the answer is empty.
  if (ec.Height < initial_height) return info;
  const size_t n_vals = val_set ? val_set->Validators.size() : 0;
  if (ec.ExtendedSignatures.size() != n_vals) {
    std::string sigs = "[";
    for (size_t i = 0; i < ec.ExtendedSignatures.size(); ++i) sigs += (i ? " " : "") + ec.ExtendedSignatures[i].String();
    sigs += "]";
    throw Panic(fmt::format("extended commit size ({}) does not match validator set length ({}) at height {}\n\n{}\n\n{}",
                            ec.ExtendedSignatures.size(), n_vals, ec.Height, sigs, valsText(val_set)));
  }
  const bool ext_enabled = ap.VoteExtensionsEnabled(ec.Height);
  info.mutable_votes()->Reserve(static_cast<int>(n_vals));
  for (size_t i = 0; i < n_vals; ++i) {
    const types::ExtendedCommitSig& es = ec.ExtendedSignatures[i];
    const types::Validator& val = *val_set->Validators[i];
    // Absent votes are left out of the address comparison. Any other signature must stand at the
    // index of its own validator, or the application would credit the wrong one.
    if (es.Sig.BlockIDFlag != types::BlockIDFlagAbsent && es.Sig.ValidatorAddress != val.Address) {
      throw Panic(fmt::format(
          "validator address of extended commit signature in position {} ({}) does not match the corresponding "
          "validator's at height {} ({})",
          i, es.Sig.ValidatorAddress, ec.Height, val.Address));
    }
    if (Error err = es.EnsureExtension(ext_enabled)) {
      throw Panic(errors::WithCause(
          fmt::format("commit at height {} has problems with vote extension data; err {}", ec.Height, err.Message()),
          err));
    }
    auto* vote = info.add_votes();
    fillValidator(vote->mutable_validator(), val);
    vote->set_block_id_flag(static_cast<olvenar::types::BlockIDFlag>(es.Sig.BlockIDFlag));
    vote->set_vote_extension(es.Extension);
    vote->set_extension_signature(es.ExtensionSignature);
  }
  info.set_round(ec.Round);
  return info;
}

// Holds one height only. Handling a block asks for the same set several times, since
// ProcessProposal, ExtendVote and applyBlock each need the one below the block's height, and one
// load can serve them. The returned set is shared with the cache, so callers must not change it. A
// failed load is not remembered, and the next call tries again.
Result<types::ValidatorSetPtr> BlockExecutor::loadValidatorsCached(int64_t height) {
  auto cached = last_loaded_validators_.load();
  if (cached && cached->height == height) return cached->valSet;
  auto vs = store_->LoadValidators(height);
  if (!vs) return Fail(vs.error());
  auto rec = std::make_shared<cachedValidators>();
  rec->height = height;
  rec->valSet = *vs;
  last_loaded_validators_.store(std::move(rec));
  return *vs;
}

aci::CommitInfo BlockExecutor::buildLastCommitInfo(types::Block& block, int64_t initial_height) {
  // Tested before loading, not only inside BuildLastCommitInfo: with initial height 1 the load
  // would otherwise ask for height 0.
  if (block.Header.Height == initial_height) return aci::CommitInfo();
  auto vs = loadValidatorsCached(block.Header.Height - 1);
  if (!vs) {
    throw Panic(errors::WithCause(fmt::format("failed to load validator set at height {}: {}",
                                              block.Header.Height - 1, vs.error().Message()),
                                  vs.error()));
  }
  return BuildLastCommitInfo(block, vs->get(), initial_height);
}

aci::ExtendedCommitInfo BlockExecutor::buildExtendedCommitInfo(const types::ExtendedCommit& ec,
                                                               int64_t initial_height, const types::ACIParams& ap) {
  if (ec.Height < initial_height) return aci::ExtendedCommitInfo();
  // Uses the commit's own height without subtracting one, because an extended commit already
  // belongs to the previous block. For a proposal at 11 this loads set 10, the same one
  // buildLastCommitInfo loads for block 11.
  auto vs = loadValidatorsCached(ec.Height);
  if (!vs) {
    throw Panic(errors::WithCause(fmt::format("failed to load validator set at height {}, initial height {}: {}",
                                              ec.Height, initial_height, vs.error().Message()),
                                  vs.error()));
  }
  return BuildExtendedCommitInfo(ec, vs->get(), initial_height, ap);
}

namespace {

// The validator sets for replayed commit information: the stored set as it
// is when the store has the fast loader (priorities do not enter it).
Result<types::ValidatorSetPtr> loadValidatorsForCommitInfo(Store& store, int64_t height) {
  if (auto* db = dynamic_cast<dbStore*>(&store)) return db->LoadValidatorsFast(height);
  return store.LoadValidators(height);
}

// Does the work of buildLastCommitInfo without an executor and its cache, for ExecCommitBlock,
// which is given only a store.
aci::CommitInfo buildLastCommitInfoFromStore(types::Block& block, Store& store, int64_t initial_height) {
  if (block.Header.Height == initial_height) return aci::CommitInfo();
  auto vs = loadValidatorsForCommitInfo(store, block.Header.Height - 1);
  if (!vs) {
    throw Panic(errors::WithCause(fmt::format("failed to load validator set at height {}: {}",
                                              block.Header.Height - 1, vs.error().Message()),
                                  vs.error()));
  }
  return BuildLastCommitInfo(block, vs->get(), initial_height);
}

// Shared by applyBlock and ExecCommitBlock, so a replayed block reaches the application with the
// same fields as a live one. A field added here takes effect in both.
void fillFinalizeRequest(aci::RequestFinalizeBlock& req, types::Block& block, aci::CommitInfo commit_info) {
  const HexBytes hash = block.Hash();
  req.set_hash(hash.Bytes());
  req.set_next_validators_hash(block.Header.NextValidatorsHash.Bytes());
  req.set_proposer_address(block.Header.ProposerAddress.Bytes());
  req.set_height(block.Header.Height);
  *req.mutable_time() = timeProto(block.Header.Time);
  *req.mutable_decided_last_commit() = std::move(commit_info);
  addMisbehavior(req.mutable_misbehavior(), block.Evidence.Evidence);
  addTxs(req.mutable_txs(), block.Data.Txs);
}

}  // namespace

// ---- proposals -----------------------------------------------------------------

Result<types::BlockPtr> BlockExecutor::CreateProposalBlock(const CallContext& ctx, int64_t height,
                                                           const State& state,
                                                           const types::ExtendedCommit& last_ext_commit,
                                                           const types::HexBytes& proposer_addr) {
  int64_t max_bytes = state.ConsensusParams.Block.MaxBytes;
  // A MaxBytes of -1 stands for no limit. Sizes are then worked out from MaxBlockSizeBytes, but
  // the -1 itself is what the mempool is asked for below.
  const bool empty_max_bytes = max_bytes == -1;
  if (empty_max_bytes) max_bytes = types::MaxBlockSizeBytes;
  const int64_t max_gas = state.ConsensusParams.Block.MaxGas;

  // Evidence is collected first, because its size reduces the room that MaxDataBytes leaves for
  // transactions.
  auto [evidence, ev_size] = evpool_->PendingEvidence(state.ConsensusParams.Evidence.MaxBytes);

  auto max_data = types::MaxDataBytes(max_bytes, ev_size, state.Validators ? state.Validators->Size() : 0);
  if (!max_data) throw Panic(max_data.error());
  const int64_t max_data_bytes = *max_data;
  const int64_t max_reap_bytes = empty_max_bytes ? -1 : max_data_bytes;

  types::Txs txs = mempool_->ReapMaxBytesMaxGas(max_reap_bytes, max_gas);
  std::shared_ptr<types::Commit> commit = last_ext_commit.ToCommit();

  // This first block serves only to fill the request: its header supplies the time, the next
  // validators hash and the proposer. The application may change the transactions, so the block
  // that is returned is made afresh from its answer, with the same commit and evidence.
  auto first = state.MakeBlock(height, txs, commit, evidence, proposer_addr);
  if (!first) return Fail(first.error());
  types::Block& block = **first;

  aci::RequestPrepareProposal req;
  req.set_max_tx_bytes(max_data_bytes);
  addTxs(req.mutable_txs(), block.Data.Txs);
  *req.mutable_local_last_commit() =
      buildExtendedCommitInfo(last_ext_commit, state.InitialHeight, state.ConsensusParams.ACI);
  addMisbehavior(req.mutable_misbehavior(), block.Evidence.Evidence);
  req.set_height(block.Header.Height);
  *req.mutable_time() = timeProto(block.Header.Time);
  req.set_next_validators_hash(block.Header.NextValidatorsHash.Bytes());
  req.set_proposer_address(block.Header.ProposerAddress.Bytes());

  auto rpp = proxy_app_->PrepareProposal(ctx, req);
  if (!rpp) return Fail(rpp.error());

  types::Txs answer;
  answer.reserve(static_cast<size_t>(rpp->txs_size()));
  for (auto& tx : *rpp->mutable_txs()) answer.emplace_back(std::move(tx));
  // The application may have added or enlarged transactions. Its list must keep within the limit
  // it was given in the request, or no block is made.
  if (Error err = answer.Validate(max_data_bytes)) return Fail(err);

  return state.MakeBlock(height, std::move(answer), commit, evidence, proposer_addr);
}

Result<bool> BlockExecutor::ProcessProposal(types::Block& block, const State& state) {
  aci::RequestProcessProposal req;
  const HexBytes hash = block.Hash();
  req.set_hash(hash.Bytes());
  req.set_height(block.Header.Height);
  *req.mutable_time() = timeProto(block.Header.Time);
  addTxs(req.mutable_txs(), block.Data.Txs);
  *req.mutable_proposed_last_commit() = buildLastCommitInfo(block, state.InitialHeight);
  addMisbehavior(req.mutable_misbehavior(), block.Evidence.Evidence);
  req.set_proposer_address(block.Header.ProposerAddress.Bytes());
  req.set_next_validators_hash(block.Header.NextValidatorsHash.Bytes());

  auto resp = proxy_app_->ProcessProposal(framework::core::Background(), req);
  if (!resp) return Fail(resp.error());
  const int status = static_cast<int>(resp->status());
  // UNKNOWN is no verdict and throws. Any other status but ACCEPT returns false, so an error in
  // the Result means a failed call and not a refused block.
  if (status == aci::ResponseProcessProposal::UNKNOWN) {
    throw Panic(fmt::format("ProcessProposal responded with status {}",
                            aci::ResponseProcessProposal::ProposalStatus_Name(resp->status())));
  }
  return status == aci::ResponseProcessProposal::ACCEPT;
}

// ---- validation with the cache ------------------------------------------------------

Error BlockExecutor::ValidateBlock(const State& state, const types::BlockPtr& block) {
  return validateBlockAndCheckEvidence(state, block, false, true);
}

Error BlockExecutor::ValidateBlockSkipLastCommit(const State& state, const types::BlockPtr& block) {
  return validateBlockAndCheckEvidence(state, block, true, true);
}

// The one path behind both public validations and ApplyBlock. The flags say whether to skip the
// last commit's signatures and whether to ask the evidence pool afterwards.
Error BlockExecutor::validateBlockAndCheckEvidence(const State& state, const types::BlockPtr& block,
                                                   bool skip_last_commit, bool check_evidence) {
  if (!block) return errors::New("nil block");
  // A LastBlockHeight of 0 means that no block was applied yet. With an initial height of 100, the
  // first block expected is 100 and not 1.
  const int64_t expected = state.LastBlockHeight == 0 ? state.InitialHeight : state.LastBlockHeight + 1;
  auto cached = last_validated_block_.load();
  // A hit needs the height that follows this state, a hash equal to the recorded one, and a record
  // at least as strict as the request. The test for an empty hash keeps two blocks without a hash
  // from passing as the same block.
  const bool hit = cached && cached->block && block->Header.Height == expected &&
                   (cached->full || skip_last_commit) && !block->Hash().empty() &&
                   cached->block->Hash() == block->Hash();
  if (!hit) {
    std::vector<blockValidationOption> opts;
    if (skip_last_commit) opts.push_back(withSkipLastCommit());
    opts.push_back(withBlockTimeTolerance(block_time_tolerance_));
    if (now_) opts.push_back(withClock(now_));
    if (Error err = validateBlock(state, *block, opts)) return err;
    // Reached only after validateBlock succeeded, so a rejected block does not enter the cache.
    setLastValidatedBlock(cached, block, !skip_last_commit);
  }
  if (!check_evidence) return {};
  // Runs on a cache hit too, because the record tells nothing about evidence.
  return evpool_->CheckEvidence(block->Evidence.Evidence);
}

void BlockExecutor::setLastValidatedBlock(const std::shared_ptr<const validatedBlock>& old, types::BlockPtr block,
                                          bool full) {
  // The recorded height normally only rises: with block 12 on record, validating block 11 again
  // leaves the record alone. That keeps an older block from pushing out the one about to be
  // applied.
  if (old && old->block && old->block->Header.Height >= block->Header.Height) {
    // The one exception: the same block now fully validated replaces its
    // own record of a validation that skipped the signatures.
    const bool upgrade = full && !old->full && old->block->Hash() == block->Hash();
    if (!upgrade) return;
  }
  auto rec = std::make_shared<validatedBlock>();
  rec->block = std::move(block);
  rec->full = full;
  last_validated_block_.store(std::move(rec));
}

// ---- vote extensions ------------------------------------------------------------------

Result<framework::core::Bytes> BlockExecutor::ExtendVote(const CallContext& ctx, const types::Vote& vote,
                                                         types::Block& block, const State& state) {
  const HexBytes hash = block.Hash();
  // Without these two checks the request could carry the hash or height of one block together with
  // the transactions of another.
  if (vote.BlockID.Hash != hash) {
    throw Panic(fmt::format("vote's hash does not match the block it is referring to {}!={}", hash,
                            vote.BlockID.Hash));
  }
  if (vote.Height != block.Header.Height) {
    throw Panic(fmt::format("vote's and block's heights do not match {}!={}", block.Header.Height, vote.Height));
  }
  aci::RequestExtendVote req;
  req.set_hash(vote.BlockID.Hash.Bytes());
  req.set_height(vote.Height);
  *req.mutable_time() = timeProto(block.Header.Time);
  addTxs(req.mutable_txs(), block.Data.Txs);
  *req.mutable_proposed_last_commit() = buildLastCommitInfo(block, state.InitialHeight);
  addMisbehavior(req.mutable_misbehavior(), block.Evidence.Evidence);
  req.set_next_validators_hash(block.Header.NextValidatorsHash.Bytes());
  req.set_proposer_address(block.Header.ProposerAddress.Bytes());

  auto resp = proxy_app_->ExtendVote(ctx, req);
  // A failed call throws, unlike in CreateProposalBlock and ProcessProposal, where it is returned.
  // This method has no path that returns an error.
  if (!resp) {
    throw Panic(errors::WithCause(fmt::format("ExtendVote call failed: {}", resp.error().Message()), resp.error()));
  }
  return std::move(*resp->mutable_vote_extension());
}

// There are three outcomes. ACCEPT gives no error, a failed call or UNKNOWN throws, and any other
// status gives ErrInvalidVoteExtension, which is a verdict on the vote and not a fault of the
// connection.
Error BlockExecutor::VerifyVoteExtension(const CallContext& ctx, const types::Vote& vote) {
  aci::RequestVerifyVoteExtension req;
  req.set_hash(vote.BlockID.Hash.Bytes());
  req.set_validator_address(vote.ValidatorAddress.Bytes());
  req.set_height(vote.Height);
  req.set_vote_extension(vote.Extension);
  auto resp = proxy_app_->VerifyVoteExtension(ctx, req);
  if (!resp) {
    throw Panic(
        errors::WithCause(fmt::format("VerifyVoteExtension call failed: {}", resp.error().Message()), resp.error()));
  }
  const int status = static_cast<int>(resp->status());
  if (status == aci::ResponseVerifyVoteExtension::ACCEPT) return {};
  if (status == aci::ResponseVerifyVoteExtension::UNKNOWN) {
    throw Panic(fmt::format("VerifyVoteExtension responded with status {}",
                            aci::ResponseVerifyVoteExtension::VerifyStatus_Name(resp->status())));
  }
  return types::ErrInvalidVoteExtension;
}

// ---- applying ------------------------------------------------------------------------

namespace {

// Up to this many transaction bytes, the request's copies are kept for the
// next block.
constexpr size_t kKeptRequestBytes = size_t{16} << 20;

// From this many results on, the results hash gets a task of its own.
constexpr int kParallelResultsHash = 256;

// applyBlock passes the parameters in force before this block. If the same answer also changes the
// allowed key types, the new types count only from the next block's updates on. The first bad
// update ends the check.
Error validateValidatorUpdates(const google::protobuf::RepeatedPtrField<aci::ValidatorUpdate>& updates,
                               const types::ValidatorParams& params) {
  for (const auto& vu : updates) {
    if (vu.power() < 0) return errors::Newf("voting power can't be negative {}", vu.ShortDebugString());
    if (vu.power() == 0) continue;  // a removal: its key is not looked at
    auto pk = engine::crypto::encoding::PubKeyFromProto(vu.pub_key());
    if (!pk) return pk.error();
    const std::string type = (*pk)->Type();
    if (!types::IsValidPubkeyType(params, type)) {
      return errors::Newf("validator {} is using pubkey {}, which is unsupported for consensus",
                          vu.ShortDebugString(), type);
    }
  }
  return {};
}

// The next state but its results hash, which the caller sets once its task
// is done.
Result<State> updateState(const State& state, const types::BlockID& block_id, const types::Header& header,
                          const aci::ResponseFinalizeBlock& resp,
                          const std::vector<types::ValidatorPtr>& validator_updates) {
  // A copy, because the set belongs to the old state, which must stay as it was if a later step
  // fails.
  types::ValidatorSetPtr n_val_set = state.NextValidators->Copy();
  int64_t last_height_vals_changed = state.LastHeightValidatorsChanged;
  if (!validator_updates.empty()) {
    if (Error err = n_val_set->UpdateWithChangeSet(validator_updates)) {
      return Fail(errors::WithCause(fmt::format("changing validator set: {}", err.Message()), err));
    }
    // Changes made by block H take effect at H + 2. After block 10 the set for height 11 is the
    // old NextValidators, and the changed one is first used at 12, which is the number recorded
    // here.
    last_height_vals_changed = header.Height + 1 + 1;
  }
  // Done for every block, changed or not, and after the change set, so that new members take part
  // in the turn.
  n_val_set->IncrementProposerPriority(1);

  types::ConsensusParams next_params = state.ConsensusParams;
  int64_t last_height_params_changed = state.LastHeightConsensusParamsChanged;
  state::Version version = state.Version;
  if (resp.has_consensus_param_updates()) {
    // The updates are merged first, the merged whole is checked, and then the step from the
    // current parameters is checked for this height. All of it works on local values, so a failure
    // leaves the old state untouched.
    next_params = state.ConsensusParams.Update(&resp.consensus_param_updates());
    if (Error err = next_params.ValidateBasic()) {
      return Fail(errors::WithCause(fmt::format("validating new consensus params: {}", err.Message()), err));
    }
    if (Error err = state.ConsensusParams.ValidateUpdate(&resp.consensus_param_updates(), header.Height)) {
      return Fail(errors::WithCause(fmt::format("updating consensus params: {}", err.Message()), err));
    }
    version.Consensus.App = next_params.Version.App;
    // Parameters take effect one height sooner than validator changes: those from block 10 hold
    // from 11.
    last_height_params_changed = header.Height + 1;
  }

  // AppHash is not filled in here either. applyBlock sets it after the commit, just before the
  // state is saved.
  State next;
  next.Version = version;
  next.ChainID = state.ChainID;
  next.InitialHeight = state.InitialHeight;
  next.LastBlockHeight = header.Height;
  next.LastBlockID = block_id;
  next.LastBlockTime = header.Time;
  next.NextValidators = n_val_set;
  // The three sets move up one place: the old next set becomes the current one, and the old
  // current set becomes the last. Each is copied, so the new state can change its sets without
  // touching the old ones.
  next.Validators = state.NextValidators->Copy();
  next.LastValidators = state.Validators->Copy();
  next.LastHeightValidatorsChanged = last_height_vals_changed;
  next.ConsensusParams = next_params;
  next.LastHeightConsensusParamsChanged = last_height_params_changed;
  return next;
}

}  // namespace

// Runs no validation at all, so the caller must already have validated this block against this
// same state.
Result<State> BlockExecutor::ApplyVerifiedBlock(const State& state, const types::BlockID& block_id,
                                                const types::BlockPtr& block) {
  return applyBlock(state, block_id, block);
}

Result<State> BlockExecutor::ApplyBlock(const State& state, const types::BlockID& block_id,
                                        const types::BlockPtr& block) {
  // Evidence is not checked on this path. A block already validated in full is found in the cache,
  // which saves checking its signatures a second time.
  if (Error err = validateBlockAndCheckEvidence(state, block, false, false)) return Fail(ErrInvalidBlock::New(err));
  return applyBlock(state, block_id, block);
}

// Three steps are durable, and their order matters: the answer is saved, the application commits,
// the state is saved. A stop between the last two leaves the application at height H and the
// stored state at H - 1, with the answer for H already in the store.
Result<State> BlockExecutor::applyBlock(const State& state, const types::BlockID& block_id,
                                        const types::BlockPtr& block_ptr) {
  types::Block& block = *block_ptr;
  const auto start = std::chrono::steady_clock::now();
  // The last block's answer is released here, on the applying thread, just
  // before the application builds the next one (the background tasks have
  // let it go by then, unless blocks come back to back). Released on a
  // background thread, its thousands of small allocations would leave this
  // thread's allocator cache to refill from memory other cores wrote last,
  // which slows FinalizeBlock more than the release costs.
  last_answer_.reset();
  // One request is kept and reused from block to block: its transaction
  // strings are overwritten in place rather than allocated and freed.
  if (!finalize_req_) finalize_req_ = std::make_unique<aci::RequestFinalizeBlock>();
  aci::RequestFinalizeBlock& req = *finalize_req_;
  // fillFinalizeRequest appends to the transaction and misbehavior lists, so the previous block's
  // entries have to be removed first.
  req.Clear();
  fillFinalizeRequest(req, block, buildLastCommitInfo(block, state.InitialHeight));
  auto resp_r = proxy_app_->FinalizeBlock(framework::core::Background(), req);
  // A very large block's copy is not kept.
  size_t tx_bytes = 0;
  for (const auto& tx : block.Data.Txs) tx_bytes += tx.Bytes().size();
  // The limit is 16 shifted left by 20 bits, or 16777216 bytes. A block of exactly that size keeps
  // its request, and one byte more frees it, so a single huge block does not tie up memory from
  // then on.
  if (tx_bytes > kKeptRequestBytes) finalize_req_.reset();
  // The time includes building the request and the commit information, is given in milliseconds,
  // and is recorded for a failed call as well.
  metrics_->BlockProcessingTime->Observe(
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  if (!resp_r) {
    logger_->Error("error in proxyAppConn.FinalizeBlock", {"err", resp_r.error()});
    return Fail(resp_r.error());
  }
  // Shared with the background tasks, so the answer is not copied.
  auto shared_resp = std::make_shared<const aci::ResponseFinalizeBlock>(std::move(*resp_r));
  const aci::ResponseFinalizeBlock& resp = *shared_resp;
  const HexBytes app_hash(resp.app_hash());
  logger_->Info("finalized block", {"height", block.Header.Height, "num_txs_res", resp.tx_results_size(),
                                    "num_val_updates", resp.validator_updates_size(), "block_app_hash", app_hash});

  // Results are matched to transactions by index from here on, in the events and in the mempool
  // update. A wrong count is caught before anything is stored or committed.
  if (static_cast<size_t>(resp.tx_results_size()) != block.Data.Txs.size()) {
    return Fail(errors::Newf("expected tx results length to match size of transactions in block. Expected {}, got {}",
                             block.Data.Txs.size(), resp.tx_results_size()));
  }
  logger_->Info("executed block", {"height", block.Header.Height, "app_hash", app_hash});

  // The results hash of a large block is computed beside the saving of the
  // answer and the application's commit, which only read the answer too;
  // nothing before the evidence pool's update reads the hash. With no second
  // core to run on, the task would only take turns with this thread.
  std::future<Bytes> results_hash;
  // With more than one core, 300 results go to the hasher thread, while 255 are hashed on this
  // one. The task holds its own reference to the answer, so it can still finish if this function
  // returns early and drops the future.
  if (resp.tx_results_size() >= kParallelResultsHash && engine::crypto::merkle::ParallelWidth() > 1) {
    std::packaged_task<Bytes()> task([shared_resp] { return types::ResultsHash(shared_resp->tx_results()); });
    results_hash = task.get_future();
    // A packaged_task puts an exception into its future. It then comes out at get() on this thread
    // instead of ending the process from the worker.
    hasher_->Post(std::move(task));
  } else {
    // An already fulfilled future, so the code below collects the hash in the same way in both
    // cases.
    std::promise<Bytes> p;
    p.set_value(types::ResultsHash(resp.tx_results()));
    results_hash = p.get_future();
  }

  // Not the Fail imported at the top, which builds an error result. This one has to be written
  // with its full name and is called for its effect alone, between the steps that must survive a
  // stop.
  engine::libs::fail::Fail();
  // Has to come before the commit. Once the application has committed, the answer could not be had
  // again by simply executing the block a second time.
  if (Error err = store_->SaveFinalizeBlockResponse(block.Header.Height, resp)) return Fail(err);
  engine::libs::fail::Fail();

  // The updates are checked and converted, and the next state is derived, before the commit. A bad
  // answer thus stops the block while the application has not yet made it permanent.
  if (Error err = validateValidatorUpdates(resp.validator_updates(), state.ConsensusParams.Validator)) {
    return Fail(errors::WithCause(fmt::format("error in validator updates: {}", err.Message()), err));
  }
  auto updates = types::pb2ov::ValidatorUpdates({resp.validator_updates().begin(), resp.validator_updates().end()});
  if (!updates) return Fail(updates.error());
  if (!updates->empty()) {
    std::string text = "[";
    for (size_t i = 0; i < updates->size(); ++i) text += (i ? " " : "") + (*updates)[i]->String();
    text += "]";
    logger_->Info("updates to validators", {"updates", text});
    metrics_->ValidatorSetUpdates->Add(1);
  }
  if (resp.has_consensus_param_updates()) metrics_->ConsensusParamUpdates->Add(1);

  auto next = updateState(state, block_id, block.Header, resp, *updates);
  if (!next) {
    return Fail(errors::WithCause(fmt::format("commit failed for application: {}", next.error().Message()),
                                  next.error()));
  }
  State& new_state = *next;

  // new_state still lacks its results hash and app hash. That does no harm here, as commit uses it
  // only for the mempool checks, which read the block limits and the validator count.
  auto retain = commit(new_state, block_ptr, shared_resp);
  if (!retain) {
    return Fail(errors::WithCause(fmt::format("commit failed for application: {}", retain.error().Message()),
                                  retain.error()));
  }

  // Blocks until the hasher is done. The hash has to be in place before the evidence pool's update
  // and before Save.
  new_state.LastResultsHash = results_hash.get();
  // The pool sees the new state before its app hash is set, as it always
  // has: it reads heights, times and parameters only.
  evpool_->Update(new_state, block.Evidence.Evidence);
  engine::libs::fail::Fail();

  new_state.AppHash = resp.app_hash();
  if (Error err = store_->Save(new_state)) return Fail(err);
  engine::libs::fail::Fail();
  if (!block.Data.Txs.empty()) engine::libs::fail::FailPoint(engine::libs::fail::kCommittedBeforeEvents);

  // Pruning waits until the new state is stored. A failure is only logged, because the block has
  // been applied by then and must not be reported as failed. A height of 0 asks for no pruning.
  if (*retain > 0) {
    auto pruned = pruneBlocks(*retain, new_state);
    if (!pruned) {
      logger_->Error("failed to prune blocks", {"retain_height", *retain, "err", pruned.error()});
    } else {
      logger_->Debug("pruned blocks", {"pruned", *pruned, "retain_height", *retain});
    }
  }

  // Events go out after the state is saved, so a subscriber does not hear of a block whose state
  // could still fail to be stored.
  fireEvents(block_ptr, block_id, shared_resp, *updates);
  last_answer_ = std::move(shared_resp);
  // new_state is a reference into next, so returning it without the move would copy the whole
  // state.
  return std::move(new_state);
}

Result<uint64_t> BlockExecutor::pruneBlocks(int64_t retain_height, const State& state) {
  // Read before the block store is pruned, because pruning moves the base and the state store
  // still needs the old one as its starting point. A base of 5 with a retain height of 5 or less
  // prunes nothing.
  const int64_t base = block_store_->Base();
  if (retain_height <= base) return uint64_t{0};
  auto pr = block_store_->PruneBlocks(retain_height, state);
  if (!pr) {
    return Fail(errors::WithCause(fmt::format("failed to prune block store: {}", pr.error().Message()), pr.error()));
  }
  // Runs second, because it takes a value that the block store's pruning returned.
  if (Error err = store_->PruneStates(base, retain_height, pr->second)) {
    return Fail(errors::WithCause(fmt::format("failed to prune state store: {}", err.Message()), err));
  }
  return pr->first;
}

// A failed publication is logged and the remaining ones still go out, since the block can no
// longer be undone. The order is block, header, block events, evidence, transactions, validator
// updates.
void BlockExecutor::fireEvents(const types::BlockPtr& block_ptr, const types::BlockID& block_id,
                               const std::shared_ptr<const aci::ResponseFinalizeBlock>& answer,
                               const std::vector<types::ValidatorPtr>& validator_updates) {
  // The discarding publisher would drop every payload: none is built.
  if (discard_events_) return;
  types::Block& block = *block_ptr;
  const auto& bus = event_bus_;
  {
    types::EventDataNewBlock ev;
    ev.Block = block_ptr;
    ev.BlockID = block_id;
    ev.ResultFinalizeBlock = answer;  // shared, not copied
    if (Error err = bus->PublishEventNewBlock(std::move(ev))) {
      logger_->Error("failed publishing new block", {"err", err});
    }
  }
  {
    types::EventDataNewBlockHeader ev;
    ev.Header = block.Header;
    if (Error err = bus->PublishEventNewBlockHeader(ev)) {
      logger_->Error("failed publishing new block header", {"err", err});
    }
  }
  {
    types::EventDataNewBlockEvents ev;
    ev.Height = block.Header.Height;
    // Copied one by one, because the answer is shared as const and the background update may be
    // reading it at the same time.
    ev.Events.assign(answer->events().begin(), answer->events().end());
    ev.NumTxs = static_cast<int64_t>(block.Data.Txs.size());
    if (Error err = bus->PublishEventNewBlockEvents(ev)) {
      logger_->Error("failed publishing new block events", {"err", err});
    }
  }
  for (const auto& evd : block.Evidence.Evidence) {
    types::EventDataNewEvidence ev;
    ev.Height = block.Header.Height;
    ev.Evidence = evd;
    if (Error err = bus->PublishEventNewEvidence(ev)) logger_->Error("failed publishing new evidence", {"err", err});
  }
  if (!block.Data.Txs.empty()) {
    // One publication for the block's transactions: the bus takes them in
    // one hand-over rather than one per transaction.
    std::vector<types::EventDataTx> txs;
    txs.reserve(block.Data.Txs.size());
    for (size_t i = 0; i < block.Data.Txs.size(); ++i) {
      // Each event gets its index and the shared answer instead of a copy of its own result. That
      // relies on the check in applyBlock that there are as many results as transactions.
      txs.emplace_back(block.Header.Height, static_cast<uint32_t>(i), block.Data.Txs[i].Bytes(), answer);
    }
    if (Error err = bus->PublishEventTxs(std::move(txs))) logger_->Error("failed publishing event TX", {"err", err});
  }
  if (!validator_updates.empty()) {
    types::EventDataValidatorSetUpdates ev;
    ev.ValidatorUpdates = validator_updates;
    if (Error err = bus->PublishEventValidatorSetUpdates(ev)) logger_->Error("failed publishing event", {"err", err});
  }
}

// ---- commit ---------------------------------------------------------------------------------

Result<int64_t> BlockExecutor::Commit(const State& state, const types::BlockPtr& block,
                                      const aci::ResponseFinalizeBlock& resp) {
  // Copies the answer, because the background update can outlive this call and the caller's
  // reference. applyBlock already holds a shared answer and calls commit directly to avoid the
  // copy.
  return commit(state, block, std::make_shared<const aci::ResponseFinalizeBlock>(resp));
}

// The mempool is locked on this thread. Each failure path here unlocks it, and on success the
// posted job takes over and unlocks it on the updater thread. An early return added in between
// must unlock too, or the next block would wait forever.
Result<int64_t> BlockExecutor::commit(const State& state, const types::BlockPtr& block,
                                      std::shared_ptr<const aci::ResponseFinalizeBlock> resp) {
  mempool_->Lock();
  // The mempool lock also orders this after the previous background
  // update, which released it last; its job has ended or is ending.
  updater_->Wait();

  if (Error err = mempool_->FlushAppConn()) {
    mempool_->Unlock();
    logger_->Error("client error during mempool.FlushAppConn, flushing mempool", {"err", err});
    return Fail(err);
  }
  auto res = proxy_app_->Commit(framework::core::Background());
  if (!res) {
    mempool_->Unlock();
    logger_->Error("client error during proxyAppConn.CommitSync", {"err", res.error()});
    return Fail(res.error());
  }
  logger_->Info("committed state", {"height", block->Header.Height, "block_app_hash", block->Header.AppHash});

  // The update runs in the background with the mempool held, so the next
  // height's work goes on at once while nothing can use the mempool yet.
  updater_->Post([mp = mempool_, block, st = state.Copy(), resp = std::move(resp)]() {
    // Releases the lock when the job returns, after Update has finished. The plain pointer stays
    // valid because the job also holds the mempool's shared pointer.
    struct Unlocker {
      mempool::Mempool* m;
      ~Unlocker() { m->Unlock(); }
    } unlock{mp.get()};
    // The checks are built from the new state, so a block that changes the size or gas limit has
    // the change applied to the mempool at once. The copy in st keeps them independent of the
    // caller's state, which is still being filled in.
    Error err = mp->Update(block->Header.Height, block->Data.Txs, resp->tx_results(), TxPreCheck(st), TxPostCheck(st));
    if (err) {
      // A failed update would leave the mempool inconsistent with the
      // chain; the process ends (the throw leaves the thread unhandled).
      throw Panic(fmt::format("client error during mempool.Update; error {}", err.Message()));
    }
  });
  // Returned while the update may still be running, so a result from this function does not mean
  // that the mempool is usable again.
  return res->retain_height();
}

// For callers that need the mempool settled, since applying a block returns without waiting for
// its update.
void BlockExecutor::WaitMempoolUpdate() { updater_->Wait(); }

// ---- mempool checks --------------------------------------------------------------------------

mempool::PreCheckFunc TxPreCheck(const State& state) {
  // The limit is computed once, and the returned function keeps only the number, not the state.
  // After a parameter change a new function is needed, which the mempool update in commit
  // supplies.
  int64_t max_bytes = state.ConsensusParams.Block.MaxBytes;
  if (max_bytes == -1) max_bytes = types::MaxBlockSizeBytes;
  auto limit = types::MaxDataBytesNoEvidence(max_bytes, state.Validators ? state.Validators->Size() : 0);
  // If no limit can be worked out, 0 is used, and any transaction with an encoded size above 0 is
  // refused.
  const int64_t max_data_bytes = limit ? *limit : 0;
  return [max_data_bytes](const types::Tx& tx) -> Error {
    const int64_t size = types::ComputeProtoSizeForTxs({tx});
    if (size > max_data_bytes) return errors::Newf("tx size is too big: {}, max: {}", size, max_data_bytes);
    return {};
  };
}

mempool::PostCheckFunc TxPostCheck(const State& state) {
  const int64_t max_gas = state.ConsensusParams.Block.MaxGas;
  return [max_gas](const types::Tx&, const aci::ResponseCheckTx& res) -> Error {
    // A maximum of -1 switches off both tests below. With a maximum of 100, a wish for 100 passes
    // and 101 is refused.
    if (max_gas == -1) return {};
    if (res.gas_wanted() < 0) return errors::Newf("gas wanted {} is negative", res.gas_wanted());
    if (res.gas_wanted() > max_gas) {
      return errors::Newf("gas wanted {} is greater than max gas {}", res.gas_wanted(), max_gas);
    }
    return {};
  };
}

// ---- block replay ------------------------------------------------------------------------------

Result<framework::core::Bytes> ExecCommitBlock(proxy::AppConnConsensus& app_conn, types::Block& block,
                                               const engine::libs::log::LoggerRef& logger, Store& store,
                                               int64_t initial_height) {
  // Executes and commits a block on the application alone: no state is saved, no mempool is
  // updated and no event is sent. The store is used only to look up the validators who signed the
  // previous block.
  aci::RequestFinalizeBlock req;
  fillFinalizeRequest(req, block, buildLastCommitInfoFromStore(block, store, initial_height));
  auto resp = app_conn.FinalizeBlock(framework::core::Background(), req);
  if (!resp) {
    logger->Error("error in proxyAppConn.FinalizeBlock", {"err", resp.error()});
    return Fail(resp.error());
  }
  // Returns before Commit, so the application is not told to keep a block whose answer does not
  // fit its transactions.
  if (static_cast<size_t>(resp->tx_results_size()) != block.Data.Txs.size()) {
    return Fail(errors::Newf("expected tx results length to match size of transactions in block. Expected {}, got {}",
                             block.Data.Txs.size(), resp->tx_results_size()));
  }
  logger->Info("executed block", {"height", block.Header.Height, "app_hash", HexBytes(resp->app_hash())});
  auto c = app_conn.Commit(framework::core::Background());
  if (!c) {
    logger->Error("client error during proxyAppConn.Commit", {"err", c.error()});
    return Fail(c.error());
  }
  // The answer is local and no longer needed, so its app hash is moved out rather than copied.
  return std::move(*resp->mutable_app_hash());
}

}  // namespace engine::state
