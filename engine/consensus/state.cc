// Construction, lifecycle, readers, entry points, the receive loop and its
// dispatch, and the move to a new height.
#include "engine/consensus/state.h"

#include "engine/consensus/ingest.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include "engine/consensus/state_internal.h"
#include "engine/libs/fail/fail.h"
#include "engine/libs/json/json.h"
#include "engine/libs/os/fs.h"
#include "engine/libs/os/os.h"
#include "engine/types/errors/errors.h"
#include "engine/types/time/time.h"
#include "framework/errors/panic.h"
#include "framework/errors/stack.h"

namespace engine::consensus {

namespace fe = framework::errors;
using engine::libs::log::NewLazySprintf;
using framework::core::Time;
using framework::errors::Panic;
namespace et = ::engine::types;

const Error ErrReplayRunning = fe::New("cs is already running, cannot replay");
const Error ErrReplayWALOpen = fe::New("cs wal is open, cannot replay");

namespace {

// Adapts a mempool to the notifier State expects. With a null mempool it yields a null queue, and
// startForwarders then starts no transaction forwarder.
class mempoolNotifier final : public TxNotifier {
 public:
  explicit mempoolNotifier(std::shared_ptr<mempool::Mempool> mp) : mp_(std::move(mp)) {}
  std::shared_ptr<mempool::TxsAvailableQueue> TxsAvailable() override { return mp_ ? mp_->TxsAvailable() : nullptr; }

 private:
  std::shared_ptr<mempool::Mempool> mp_;
};

}  // namespace

std::shared_ptr<TxNotifier> MempoolTxNotifier(std::shared_ptr<mempool::Mempool> mp) {
  return std::make_shared<mempoolNotifier>(std::move(mp));
}

StateOption StateMetrics(MetricsPtr metrics) {
  return [metrics = std::move(metrics)](State& s) { s.metrics_ = metrics; };
}

// Takes effect in the constructor, where a value other than 0 makes the last commit come from the
// seen commit even if vote extensions are enabled at that height.
StateOption OfflineStateSyncHeight(int64_t height) {
  return [height](State& s) { s.offlineStateSyncHeight_ = height; };
}

// The five sources of the receive loop, in one place so that it can wait
// on all of them with one waker. The ticker's queue and the mempool's signal
// are moved in by forwarders, one value at a time, so neither is read ahead
// by more than one entry.
struct State::inbox {
  std::mutex mu;
  // Shared by senders waiting for a full queue and by forwarders waiting for their slot to empty.
  // Since the waiters have different conditions, it must be signalled with notify_all; notify_one
  // could wake a thread that cannot proceed.
  std::condition_variable room;
  std::deque<msgInfo> peer;
  std::deque<msgInfo> internal;
  // Holds one expired timeout. The ticker's forwarder reads no further until the loop has taken it
  // out and reset it.
  std::optional<timeoutInfo> tock;
  bool txs = false;
  bool closed = false;  // the loop has ended: senders stop waiting
  // Shared because the quit notification is also given this waker, so a stop ends the same wait as
  // a new message does.
  std::shared_ptr<framework::core::Waker> waker = std::make_shared<framework::core::Waker>();

  // Waits while `q` is full; false once closed. Only a put into an empty
  // queue wakes the loop: while the queue holds anything, the loop either
  // has a wake pending from the put that filled it or checks the queue
  // again before it next waits.
  bool put(std::deque<msgInfo>& q, msgInfo&& mi) {
    bool was_empty;
    {
      std::unique_lock l(mu);
      room.wait(l, [&] { return closed || q.size() < msgQueueSize; });
      if (closed) return false;
      was_empty = q.empty();
      q.push_back(std::move(mi));
    }
    // The wake comes after the lock is released, so the loop does not wake just to block on mu.
    if (was_empty) waker->Wake();
    return true;
  }
  // Does not wait. The message is moved from only when it is queued, so after false the caller
  // still owns it intact and can deliver it another way. True can also mean that the inbox is
  // closed and the message was dropped.
  bool tryPut(std::deque<msgInfo>& q, msgInfo& mi) {
    {
      std::lock_guard l(mu);
      if (closed) return true;  // nobody will read it; the caller must not wait
      if (q.size() >= msgQueueSize) return false;
      q.push_back(std::move(mi));
    }
    waker->Wake();
    return true;
  }
};

// ---- construction -----------------------------------------------------------

State::State(config::ConsensusConfig cfg, const engine::state::State& st,
             std::shared_ptr<engine::state::BlockExecutor> block_exec,
             std::shared_ptr<engine::state::BlockStore> block_store, std::shared_ptr<TxNotifier> tx_notifier,
             std::shared_ptr<EvidencePool> evpool, std::vector<StateOption> options)
    : BaseService(nullptr, "State", this),
      config_(std::move(cfg)),
      blockStore_(std::move(block_store)),
      blockExec_(std::move(block_exec)),
      txNotifier_(std::move(tx_notifier)),
      evpool_(std::move(evpool)),
      inbox_(std::make_shared<inbox>()),
      timeoutTicker_(NewTimeoutTicker()),
      wal_(std::make_shared<nilWAL>()),
      evsw_(engine::libs::events::NewEventSwitch()) {
  // Options run first because the code below depends on them: offlineStateSyncHeight_ picks how
  // the last commit is rebuilt, and updateToState reports to metrics_.
  for (auto& opt : options) opt(*this);
  // The three steps are held as replaceable functions, so a test can swap one in without touching
  // the callers. The setProposal hook is the one handleMsg calls.
  decideProposal = [this](int64_t h, int32_t r) { defaultDecideProposal(h, r); };
  doPrevote = [this](int64_t h, int32_t r) { defaultDoPrevote(h, r); };
  setProposal = [this](const et::ProposalPtr& p) { return defaultSetProposal(p); };
  // At height 0 there is no earlier block and so no commit to rebuild. For later heights
  // LastCommit must be in place before updateToState, which panics when it finds none.
  if (st.LastBlockHeight > 0) {
    if (offlineStateSyncHeight_ != 0) {
      reconstructSeenCommit(st);
    } else {
      reconstructLastCommit(st);
    }
  }
  updateToState(st);
}

// The receive thread is joined before the members it uses are destroyed; destroying a joinable
// std::thread would end the process. The forwarders follow, as they hold a raw pointer to the
// inbox.
State::~State() {
  if (IsRunning()) (void)Stop();
  if (receiveTask_.joinable()) receiveTask_.join();
  stopForwarders();
}

namespace {

// Rebuilds the last height's precommits together with their extensions. LastValidators is the set
// that signed that height, so it is the one the votes are checked against. A commit that is
// missing, is for another height or lacks +2/3 comes back as an error.
Result<et::VoteSetPtr> votesFromExtendedCommit(engine::state::BlockStore& bs, const engine::state::State& st) {
  const int64_t h = st.LastBlockHeight;
  auto ec = bs.LoadBlockExtendedCommit(h);
  if (!ec) return fe::Fail(fe::Newf("extended commit for height {} not found", h));
  if (ec->Height != h) return fe::Fail(fe::Newf("heights don't match in votesFromExtendedCommit {}!={}", h, ec->Height));
  auto vs = et::ExtendedCommitToExtendedVoteSet(st.ChainID, *ec, st.LastValidators);
  if (!vs) return fe::Fail(vs.error());
  if (!(*vs)->HasTwoThirdsMajority()) return fe::Fail(ErrCommitQuorumNotMet);
  return *vs;
}

Result<et::VoteSetPtr> votesFromSeenCommit(engine::state::BlockStore& bs, const engine::state::State& st) {
  const int64_t h = st.LastBlockHeight;
  auto c = bs.LoadSeenCommit(h);
  // The seen commit is what this node itself saw for the height. If it is absent, the commit
  // stored with the block chain is used instead.
  if (!c) c = bs.LoadBlockCommit(h);
  if (!c) return fe::Fail(fe::Newf("commit for height {} not found", h));
  if (c->Height != h) return fe::Fail(fe::Newf("heights don't match in votesFromSeenCommit {}!={}", h, c->Height));
  auto vs = et::CommitToVoteSet(st.ChainID, *c, st.LastValidators);
  if (!vs) return fe::Fail(vs.error());
  if (!(*vs)->HasTwoThirdsMajority()) return fe::Fail(ErrCommitQuorumNotMet);
  return *vs;
}

}  // namespace

void State::reconstructLastCommit(const engine::state::State& st) {
  // The extension setting is looked up for the height already committed, not the next one. With
  // last height 9, the setting at 9 decides, even if extensions first become enabled at 10.
  if (st.ConsensusParams.ACI.VoteExtensionsEnabled(st.LastBlockHeight)) {
    auto vs = votesFromExtendedCommit(*blockStore_, st);
    if (!vs) throw Panic(fmt::format("failed to reconstruct last extended commit; {}", vs.error().Message()));
    rs_.LastCommit = *vs;
    return;
  }
  reconstructSeenCommit(st);
}

void State::reconstructSeenCommit(const engine::state::State& st) {
  auto vs = votesFromSeenCommit(*blockStore_, st);
  // Without +2/3 precommits for the last block, this node could not build a valid next one, so
  // there is no way to carry on.
  if (!vs) throw Panic(fmt::format("failed to reconstruct last commit; {}", vs.error().Message()));
  rs_.LastCommit = *vs;
}

// ---- setup -------------------------------------------------------------------

void State::SetLogger(engine::libs::log::LoggerRef logger) {
  BaseService::SetLogger(logger);
  timeoutTicker_->SetLogger(std::move(logger));
}

void State::SetEventBus(std::shared_ptr<et::EventBus> bus) {
  eventBus_ = bus;
  blockExec_->SetEventBus(std::move(bus));
}

// A failure to fetch the public key is logged and the new validator stays installed. The key is
// fetched under the same lock, so readers of the round state do not see one without the other.
void State::SetPrivValidator(std::shared_ptr<et::PrivValidator> pv) {
  std::unique_lock l(mtx_);
  privValidator_ = std::move(pv);
  if (Error err = updatePrivValidatorPubKey()) logger()->Error("failed to get private validator pubkey", {"err", err});
}

// Call this before the start. startForwarders keeps a pointer to the queue of the ticker installed
// at that time, and OnStart starts just that ticker.
void State::SetTimeoutTicker(std::shared_ptr<TimeoutTicker> ticker) {
  std::unique_lock l(mtx_);
  timeoutTicker_ = std::move(ticker);
}

void State::SetPeerFaultHook(PeerFaultHook hook) {
  std::unique_lock l(mtx_);
  peerFault_ = std::move(hook);
}

// ---- readers -----------------------------------------------------------------

engine::state::State State::GetState() const {
  std::shared_lock l(mtx_);
  return state_.Copy();
}

int64_t State::GetLastHeight() const {
  std::shared_lock l(mtx_);
  return rs_.Height - 1;
}

// Returns a copy, but its pointer fields, such as Votes and ProposalBlock, refer to the same
// objects the state is using.
RoundState State::GetRoundState() const {
  std::shared_lock l(mtx_);
  return rs_;
}

Result<std::string> State::GetRoundStateJSON() const {
  std::shared_lock l(mtx_);
  return engine::libs::json::Marshal(rs_);
}

Result<std::string> State::GetRoundStateSimpleJSON() const {
  std::shared_lock l(mtx_);
  return engine::libs::json::Marshal(rs_.RoundStateSimple());
}

// The validators are cloned one by one, so changes made by the caller do not reach the consensus
// state. The height returned is the last committed one, read under the same lock as the set.
std::pair<int64_t, std::vector<et::ValidatorPtr>> State::GetValidators() const {
  std::shared_lock l(mtx_);
  std::vector<et::ValidatorPtr> out;
  for (const auto& v : state_.Validators->Validators) out.push_back(std::make_shared<et::Validator>(*v));
  return {state_.LastBlockHeight, std::move(out)};
}

std::shared_ptr<et::Commit> State::LoadCommit(int64_t height) const {
  std::shared_lock l(mtx_);
  // The commit for a block is stored as part of the block after it. At the top height that block
  // does not exist yet, so the seen commit is the one available. With the store at 12, height 12
  // uses the seen commit and 11 the block commit.
  if (height == blockStore_->Height()) return blockStore_->LoadSeenCommit(height);
  return blockStore_->LoadBlockCommit(height);
}

// ---- the move to a new height ------------------------------------------------

size_t State::DrainPeerQueue() {
  size_t n;
  {
    std::lock_guard l(inbox_->mu);
    n = inbox_->peer.size();
    inbox_->peer.clear();
  }
  inbox_->room.notify_all();
  return n;
}

// Queues the candidate for the receive loop and blocks until the loop replies, so it must not be
// called from the loop's own thread, which would wait for itself. If the loop ends first, done_
// ends the wait and the caller gets a shutdown error.
Error State::IngestVerifiedBlock(std::shared_ptr<IngestCandidate> candidate) {
  auto log = logger()->With({"height", candidate->Height()});
  log->Info("ingesting verified block");
  auto req = std::make_shared<ingestVerifiedBlockRequest>();
  req->candidate = std::move(candidate);
  // Kept apart from req so that the reply channel is at hand after the request has been passed to
  // the queue.
  auto reply = req->reply;
  sendInternalMessage(msgInfo{req, ""});
  auto got = reply->Receive(nullptr, done_);
  Error err = got.ok() ? *got.value : fe::New("consensus shutdown");
  if (err) {
    log->Info("failed to ingest verified block", {"err", err});
  } else {
    log->Info("ingested verified block");
  }
  return err;
}

// Commits a block obtained outside the voting rounds. It runs under mtx_ from handleMsg. The early
// checks return errors and change nothing; once the block is being stored, a failure panics,
// because the height would be left half done.
Error State::ingestBlock(IngestCandidate& c) {
  if (!c.verified) return fe::WithCause("unverified ingest candidate: " + ErrValidation.Message(), ErrValidation);
  const int64_t h = c.Height();
  // With the last height at 10, a candidate for 10 or lower is already included, 11 is accepted
  // and 12 is a gap.
  if (h <= state_.LastBlockHeight) return ErrAlreadyIncluded;
  if (h != state_.LastBlockHeight + 1) {
    return fe::WithCause(fmt::format("got {}, want {}: {}", h, state_.LastBlockHeight + 1, ErrHeightGap.Message()),
                         ErrHeightGap);
  }
  // The executor gets a copy because state_ must keep the old height until updateToState has
  // compared it with the new one.
  auto next = state_.Copy();
  auto log = logger()->With({"height", h});
  // The round state is put into the commit step with the candidate's round and votes, so listeners
  // are told of a commit at this height just as if it had been voted here.
  updateRoundStep(c.commitRound, types::RoundStepCommit);
  rs_.CommitRound = c.commitRound;
  rs_.LastCommit = c.commitVoteSet;
  rs_.CommitTime = et::time::Now();
  newStep();
  if (c.extCommit) {
    blockStore_->SaveBlockWithExtendedCommit(*c.block, *c.blockParts, *c.extCommit);
  } else {
    blockStore_->SaveBlock(*c.block, *c.blockParts, *c.commit);
  }
  // The marker is written after the block is saved and before it is applied. At the next start
  // catchupReplay looks for this marker to replay from the height after it, so the height must not
  // be marked as ended while its block is still unsaved.
  if (Error err = wal_->WriteSync(EndHeightMessage{h})) {
    throw Panic(fmt::format("unable to write end height message to WAL for height {}: {}", h, err.Message()));
  }
  auto applied = blockExec_->ApplyVerifiedBlock(next, c.BlockID(), c.block);
  if (!applied) {
    throw Panic(fmt::format("failed to apply verified block (height: {}, hash: {}): {}", h,
                            c.block->Hash().String(), applied.error().Message()));
  }
  // Must come before updateToState, which moves rs_ to the next height and clears the values being
  // measured.
  RecordMetrics(*metrics_, rs_, h, *c.block, state_.InitialHeight, privValidator_.get(), privValidatorPubKey_,
                *blockStore_, *log);
  rs_.Votes = nullptr;  // keeps LastCommit as set above when moving on
  updateToState(*applied);
  if (Error err = updatePrivValidatorPubKey()) log->Error("Failed to get private validator pubkey", {"err", err});
  // Nothing else sets a timer for the new height here. Without this the state would stay in the
  // new-height step until some other event moved it.
  scheduleRound0(rs_);
  return {};
}

// Adopts a state reached by other means than voting. The last commit is rebuilt first because
// updateToState needs it for any height after the initial one.
void State::SwitchToState(const engine::state::State& st) {
  std::unique_lock l(mtx_);
  if (st.LastBlockHeight > 0) reconstructLastCommit(st);
  updateToState(st);
}

// Ends one height and prepares the next: it checks that st follows on from the current height,
// saves the deciding precommits as LastCommit, then resets everything belonging to the old height.
// Apart from the constructor, which has no other thread yet, callers hold mtx_.
void State::updateToState(const engine::state::State& st) {
  // After a commit, st must describe the very height just committed. While working on height 7,
  // state_ stands at 6 and rs_.Height at 7, so st must come with LastBlockHeight 7.
  if (rs_.CommitRound > -1 && rs_.Height > 0 && rs_.Height != st.LastBlockHeight) {
    throw Panic(fmt::format("updateToState() expected state height of {} but found {}", rs_.Height,
                            st.LastBlockHeight));
  }
  if (!state_.IsEmpty()) {
    const int64_t last = state_.LastBlockHeight;
    if (last > 0 && last + 1 != rs_.Height) {
      throw Panic(fmt::format("inconsistent cs.state.LastBlockHeight+1 {} vs cs.Height {}", last + 1, rs_.Height));
    }
    if (last > 0 && rs_.Height == state_.InitialHeight) {
      throw Panic(fmt::format("inconsistent cs.state.LastBlockHeight {}, expected 0 for initial height {}", last,
                              state_.InitialHeight));
    }
    // The state given is no newer than the one held, so nothing is reset. The step is still
    // announced, so listeners hear of the current position.
    if (last >= st.LastBlockHeight) {
      logger()->Debug("ignoring updateToState()", {"new_height", st.LastBlockHeight + 1, "old_height", last + 1});
      newStep();
      return;
    }
  }

  // The precommits that decided the last block.
  if (st.LastBlockHeight == 0) {
    rs_.LastCommit = nullptr;
  } else if (rs_.CommitRound > -1 && rs_.Votes) {
    // The precommits are taken from the old vote set, which is replaced further down together with
    // CommitRound. Moving those resets above this point would lose the commit. ingestBlock clears
    // Votes on purpose to skip this branch.
    auto precommits = rs_.Votes->Precommits(rs_.CommitRound);
    if (!precommits || !precommits->HasTwoThirdsMajority()) {
      throw Panic(fmt::format("wanted to form a commit, but precommits (H/R: {}/{}) didn't have 2/3+: {}",
                              st.LastBlockHeight, rs_.CommitRound, precommits ? precommits->String() : "nil"));
    }
    rs_.LastCommit = precommits;
  } else if (!rs_.LastCommit) {
    throw Panic(fmt::format("last commit cannot be empty after initial block (H:{})", st.LastBlockHeight + 1));
  }

  // A chain may begin above 1. With an initial height of 100 the first height is 100, not 1; after
  // block 100 it is 101.
  const int64_t height = st.LastBlockHeight == 0 ? st.InitialHeight : st.LastBlockHeight + 1;
  metrics_->Height->Set(static_cast<double>(height));
  rs_.Height = height;
  updateRoundStep(0, types::RoundStepNewHeight);
  // The start time is counted from the commit, so time already spent applying the block is part of
  // the pause. With no commit time, as on a fresh start, it is counted from now.
  rs_.StartTime = config_.Commit(rs_.CommitTime.IsZero() ? et::time::Now() : rs_.CommitTime);
  rs_.Validators = st.Validators;
  rs_.Proposal = nullptr;
  rs_.ProposalBlock = nullptr;
  rs_.ProposalBlockParts = nullptr;
  // Locks and valid blocks bind a validator within a single height. Here -1 means no round, since
  // 0 is a real one.
  rs_.LockedRound = -1;
  rs_.LockedBlock = nullptr;
  rs_.LockedBlockParts = nullptr;
  rs_.ValidRound = -1;
  rs_.ValidBlock = nullptr;
  rs_.ValidBlockParts = nullptr;
  rs_.Votes = std::make_shared<types::HeightVoteSet>(st.ChainID, height, st.Validators,
                                                     st.ConsensusParams.ACI.VoteExtensionsEnabled(height));
  rs_.CommitRound = -1;
  rs_.LastValidators = st.LastValidators;
  rs_.TriggeredTimeoutPrecommit = false;
  // Assigned late because the checks above compare st with the old state_. The step is announced
  // after this, so its event carries the new height.
  state_ = st;
  newStep();
  evsw_->FireEvent(EventNewConsensusParams, std::any(state_.ConsensusParams));
}

// The metrics are marked from the old round and step, so this must run before they are
// overwritten. During a replay nothing is marked, as the replayed steps would not show real
// durations.
void State::updateRoundStep(int32_t round, RoundStepType step) {
  if (!replayMode_) {
    if (round != rs_.Round || (round == 0 && step == types::RoundStepNewRound)) {
      metrics_->MarkRound(rs_.Round, rs_.StartTime);
    }
    if (rs_.Step != step) metrics_->MarkStep(rs_.Step);
  }
  rs_.Round = round;
  rs_.Step = step;
}

// The step is written to the log before listeners hear of it. A write error is just logged, unlike
// for the node's own votes, because replay reads this record for information and does not act on
// it. With no event bus set, the event switch is not fired either.
void State::newStep() {
  auto ev = rs_.RoundStateEvent();
  if (Error err = wal_->Write(ev)) logger()->Error("failed writing to WAL", {"err", err});
  ++nSteps_;
  if (eventBus_) {
    if (Error err = eventBus_->PublishEventNewRoundStep(ev)) {
      logger()->Error("failed publishing new round step", {"err", err});
    }
    evsw_->FireEvent(EventNewRoundStep, std::any(std::make_shared<RoundState>(rs_)));
  }
}

void State::scheduleTimeout(std::chrono::nanoseconds d, int64_t height, int32_t round, RoundStepType step) {
  timeoutTicker_->ScheduleTimeout(timeoutInfo{d.count(), height, round, step});
}

// The timer covers what is left until StartTime. If that is 800 ms away the tick comes after 800
// ms; a start time already past gives a negative duration.
void State::scheduleRound0(const RoundState& rs) {
  scheduleTimeout(internal::Sub(rs.StartTime, et::time::Now()), rs.Height, 0, types::RoundStepNewHeight);
}

// ---- lifecycle ---------------------------------------------------------------

Result<std::shared_ptr<WAL>> State::OpenWAL(const std::string& path) {
  auto w = NewWAL(path);
  if (!w) {
    logger()->Error("failed to open WAL", {"file", path, "err", w.error()});
    return fe::Fail(w.error());
  }
  std::shared_ptr<BaseWAL> wal(std::move(*w));
  wal->SetLogger(logger()->With({"wal", path}));
  if (Error err = wal->Start()) {
    logger()->Error("failed to start WAL", {"err", err});
    return fe::Fail(err);
  }
  return std::shared_ptr<WAL>(wal);
}

Error State::loadWalFile() {
  walPath_ = config_.WalFile();
  auto w = OpenWAL(walPath_);
  if (!w) {
    logger()->Error("failed to load state WAL", {"err", w.error()});
    return w.error();
  }
  // wal_ is replaced after the new log has opened, so a failure leaves the previous one in place.
  wal_ = *w;
  return {};
}

// The order matters: the log is opened, unfinished work is replayed, the double-sign check passes,
// and after that the threads start. The replay therefore changes the round state without competing
// with the receive loop.
Error State::OnStart() {
  // The no-op log from construction is the sign that no other was chosen. A log installed earlier
  // with SetWAL is kept and no file is opened.
  if (dynamic_cast<nilWAL*>(wal_.get()) != nullptr) {
    if (Error err = loadWalFile()) return err;
  }
  if (Error err = timeoutTicker_->Start()) return err;

  if (doWALCatchup_) {
    bool repairAttempted = false;
    for (;;) {
      Error err = catchupReplay(rs_.Height);
      if (!err) break;
      // An error such as a missing end marker does not stop the node; it starts from the state it
      // has. Damaged data takes the repair path below, and after one repair the same kind of error
      // fails the start.
      if (!IsDataCorruptionError(err)) {
        logger()->Error("error on catchup replay; proceeding to start state anyway", {"err", err});
        break;
      }
      if (repairAttempted) return err;
      logger()->Error("the WAL file is corrupted; attempting repair", {"err", err});
      // The log is stopped and waited for before its head file is rewritten, so nothing is still
      // writing to the file under repair.
      if (Error e = wal_->Stop()) return e;
      wal_->Wait();
      // The backup and the repaired head are made durable before the log
      // is opened again, so a crash during the repair leaves one of the two.
      if (Error e = RepairWALHead(engine::libs::os::DefaultFileSystem(), walPath_, logger())) {
        logger()->Error("the WAL repair failed", {"err", e});
        return e;
      }
      logger()->Info("successful WAL repair");
      if (Error e = loadWalFile()) return e;
      repairAttempted = true;
    }
  }

  if (Error err = evsw_->Start()) return err;
  if (Error err = checkDoubleSigningRisk(rs_.Height)) return err;
  startForwarders();
  receiveTask_ = std::thread([this] { receiveRoutine(); });
  // The receive thread is already running and may change rs_, so the round state is read through
  // the locking getter.
  scheduleRound0(GetRoundState());
  return {};
}

// The write-ahead log is not stopped here. The receive loop may still be handling a message that
// needs it, so it closes the log itself in shutdownLoop once it sees the quit signal.
void State::OnStop() {
  if (Error err = evsw_->Stop()) logger()->Error("failed trying to stop eventSwitch", {"error", err});
  if (Error err = timeoutTicker_->Stop()) logger()->Error("failed trying to stop timeoutTicket", {"error", err});
}

void State::Wait() {
  // The thread does not exist if the start failed or did not take place. Waiting on done_ would
  // then block for ever, as the loop is what notifies it.
  if (!receiveTask_.joinable()) {
    stopForwarders();
    return;
  }
  done_->Wait();
  // A call from the receive thread must not join itself, which would fail or deadlock.
  if (receiveTask_.joinable() && receiveTask_.get_id() != std::this_thread::get_id()) receiveTask_.join();
  stopForwarders();
}

Error State::ReplayFile(const std::string&, bool) {
  // Running is tested first, so a started state reports that rather than its open log. The
  // constructor installs a log, so a state that is not running normally meets the second refusal.
  if (IsRunning()) return ErrReplayRunning;
  if (wal_) return ErrReplayWALOpen;
  return {};
}

// ---- entry points ------------------------------------------------------------

Error State::enqueue(msgInfo&& mi) {
  // An empty peer id marks a message as the node's own. The put blocks while the queue is full, so
  // the receive thread must not come this way: it is the one that would make room. If the loop has
  // ended, the message is dropped and no error is reported.
  auto& q = mi.PeerID.empty() ? inbox_->internal : inbox_->peer;
  inbox_->put(q, std::move(mi));
  return {};
}

// The vote is just queued, so whether it was added is not known yet. The false says nothing about
// the vote, and errors appear later in the log from handleMsg.
std::pair<bool, Error> State::AddVote(et::VotePtr vote, std::string peer_id) {
  auto m = std::make_shared<VoteMessage>();
  m->Vote = std::move(vote);
  enqueue(msgInfo{m, std::move(peer_id)});
  return {false, Error()};
}

Error State::SetProposal(et::ProposalPtr proposal, std::string peer_id) {
  auto m = std::make_shared<ProposalMessage>();
  m->Proposal = std::move(proposal);
  return enqueue(msgInfo{m, std::move(peer_id)});
}

Error State::AddProposalBlockPart(int64_t height, int32_t round, std::shared_ptr<const et::Part> part,
                                  std::string peer_id) {
  auto m = std::make_shared<BlockPartMessage>();
  m->Height = height;
  m->Round = round;
  m->Part = std::move(part);
  return enqueue(msgInfo{m, std::move(peer_id)});
}

Error State::SetProposalAndBlock(et::ProposalPtr proposal, et::BlockPtr, std::shared_ptr<et::PartSet> parts,
                                 std::string peer_id) {
  // Height and round are read before the proposal is moved away; the parts below need them. The
  // proposal is queued ahead of its parts so that the part set is known when they arrive.
  const int64_t h = proposal->Height;
  const int32_t r = proposal->Round;
  SetProposal(std::move(proposal), peer_id);
  if (!parts) return {};
  for (uint32_t i = 0; i < parts->Total(); ++i) AddProposalBlockPart(h, r, parts->GetPart(i), peer_id);
  return {};
}

// For use by the receive thread, which must not block on a queue that it empties itself. When the
// queue is full, a separate thread does the waiting, so such a message may be overtaken by later
// ones.
void State::sendInternalMessage(msgInfo mi) {
  if (inbox_->tryPut(inbox_->internal, mi)) return;
  logger()->Debug("internal msg queue is full; using a go-routine");
  // The detached thread holds its own reference to the inbox, so the inbox outlives State if need
  // be. Closing the inbox ends its wait.
  std::thread([box = inbox_, mi = std::move(mi)]() mutable { box->put(box->internal, std::move(mi)); }).detach();
}

// Handles internal messages on the calling thread until none are left, including those queued by
// the messages being handled, and returns how many there were. The receive loop must not be
// running at the same time.
int State::processInternalQueue() {
  int n = 0;
  for (;;) {
    msgInfo mi;
    {
      // The lock covers just the removal. Handling a message can queue another one, which takes
      // the same mutex and would deadlock if it were still held.
      std::lock_guard l(inbox_->mu);
      if (inbox_->internal.empty()) return n;
      mi = std::move(inbox_->internal.front());
      inbox_->internal.pop_front();
    }
    writeInternalMsgToWAL(mi);
    handleMsg(mi);
    ++n;
  }
}

// ---- the receive loop --------------------------------------------------------

void State::startForwarders() {
  forwardersStop_ = std::make_shared<framework::core::Notification>();
  auto stop = forwardersStop_;
  // A raw pointer is enough because stopForwarders joins these threads before the inbox can be
  // destroyed.
  inbox* box = inbox_.get();
  auto* tocks = &timeoutTicker_->Chan();
  forwarders_.emplace_back([box, tocks, stop] {
    for (;;) {
      auto r = tocks->Receive(nullptr, stop);
      if (!r.ok()) return;
      {
        std::unique_lock l(box->mu);
        box->tock = *r.value;
        box->waker->Wake();
        // Waiting here is what keeps the ticker from being read ahead: a second tick stays in its
        // queue until the loop has taken the first.
        box->room.wait(l, [&] { return box->closed || !box->tock; });
        if (box->closed) return;
      }
    }
  });
  if (auto txs = txNotifier_ ? txNotifier_->TxsAvailable() : nullptr) {
    forwarders_.emplace_back([box, txs, stop] {
      for (;;) {
        auto r = txs->Receive(nullptr, stop);
        if (!r.ok()) return;
        std::unique_lock l(box->mu);
        box->txs = true;
        box->waker->Wake();
        box->room.wait(l, [&] { return box->closed || !box->txs; });
        if (box->closed) return;
      }
    });
  }
}

// A forwarder can be waiting in two places. The notification ends a wait for the next value, and
// closing the inbox ends a wait for an empty slot; both are needed before the join. Calling it
// again does no harm, as the list is then empty.
void State::stopForwarders() {
  if (forwardersStop_) forwardersStop_->Notify();
  {
    std::lock_guard l(inbox_->mu);
    inbox_->closed = true;
  }
  inbox_->room.notify_all();
  for (auto& t : forwarders_) {
    if (t.joinable()) t.join();
  }
  forwarders_.clear();
}

// Run by the receive loop as its last act, after a stop or a failure. The log is closed first so
// that its records are written out, then blocked senders are released. done_ comes last because
// Wait and IngestVerifiedBlock take it to mean that the loop has finished.
void State::shutdownLoop() {
  if (Error err = wal_->Stop()) logger()->Error("failed trying to stop WAL", {"error", err});
  wal_->Wait();
  {
    std::lock_guard l(inbox_->mu);
    inbox_->closed = true;
  }
  inbox_->room.notify_all();
  if (forwardersStop_) forwardersStop_->Notify();
  done_->Notify();
}

namespace {
enum Source { kTxs = 0, kPeer, kInternal, kTock, kQuit };
}  // namespace

// Takes one input at a time, writes it to the log and then handles it, so a replay meets the
// inputs in the order in which they were handled. A copy of the round state is made before each
// wait and is what a timeout is later judged against.
void State::receiveRoutine() {
  auto quit = Quit();
  // Without this a stop would go unnoticed while the loop sleeps with all queues empty.
  quit->AddWaker(inbox_->waker);
  for (;;) {
    // This task is the round state's only writer.
    RoundState rs = rs_;
    int source = -1;
    msgInfo mi;
    timeoutInfo ti;
    for (;;) {
      // Has one place per Source value; a new source needs a larger array.
      int ready[5];
      int n = 0;
      {
        std::lock_guard l(inbox_->mu);
        if (inbox_->txs) ready[n++] = kTxs;
        if (!inbox_->peer.empty()) ready[n++] = kPeer;
        if (!inbox_->internal.empty()) ready[n++] = kInternal;
        if (inbox_->tock) ready[n++] = kTock;
        if (quit->IsNotified()) ready[n++] = kQuit;
        if (n > 0) {
          // Picking at random among the ready sources keeps a steady stream of peer messages from
          // starving the others. With a peer message and a tick ready, each has one chance in two.
          // Quit takes part in the same draw, so some queued messages may still be handled after a
          // stop.
          source = n == 1 ? ready[0] : ready[std::uniform_int_distribution<int>(0, n - 1)(rng_)];
          switch (source) {
            case kTxs: inbox_->txs = false; break;
            case kPeer: mi = std::move(inbox_->peer.front()); inbox_->peer.pop_front(); break;
            case kInternal: mi = std::move(inbox_->internal.front()); inbox_->internal.pop_front(); break;
            case kTock: ti = *inbox_->tock; inbox_->tock.reset(); break;
            default: break;
          }
        }
      }
      if (n > 0) break;
      // There is no deadline, so each source has to wake the loop when it gains an entry.
      inbox_->waker->WaitUntil(std::optional<std::chrono::steady_clock::time_point>());
    }
    // An entry was taken, so a sender waiting for room or a forwarder waiting for its slot can go
    // on.
    if (source != kQuit) inbox_->room.notify_all();

    try {
      switch (source) {
        case kQuit:
          shutdownLoop();
          return;
        case kTock:
          if (Error err = wal_->Write(ti)) logger()->Error("failed writing to WAL", {"err", err});
          handleTimeout(ti, rs);
          break;
        case kInternal:
          logger()->Debug("Received message from cs.internalMsgQueue", {"peer_id", mi.PeerID});
          writeInternalMsgToWAL(mi);
          if (dynamic_cast<const VoteMessage*>(mi.Msg.get()) != nullptr) engine::libs::fail::Fail();
          handleMsg(mi);
          break;
        case kPeer:
          logger()->Debug("Received message from cs.peerMsgQueue", {"peer", mi.PeerID});
          // A failed write of a peer's message is logged and the message is still handled. The
          // node signed nothing in it, and peers can send it again; compare writeInternalMsgToWAL.
          if (Error err = wal_->Write(mi)) logger()->Error("failed writing to WAL", {"err", err});
          handleMsg(mi);
          break;
        case kTxs:
          handleTxsAvailable();
          break;
      }
    } catch (const Panic& p) {
      // After a panic the round state may be half changed, so the loop shuts down instead of
      // taking further input. The process itself stays up, and callers learn of it through done_.
      logger()->Error("CONSENSUS FAILURE!!!", {"err", p.text(), "stack", internal::StackText(p.stack())});
      shutdownLoop();
      return;
    } catch (const std::exception& e) {
      logger()->Error("CONSENSUS FAILURE!!!",
                      {"err", std::string(e.what()), "stack", internal::StackText(fe::CaptureStack(0))});
      shutdownLoop();
      return;
    }
  }
}

// Must run before the message is handled. The node's own proposals and votes are synced to disk,
// so that after a crash the replay finds what was signed. Block parts are written without a sync.
// A failed write panics, since going on could mean signing something different after a restart.
void State::writeInternalMsgToWAL(const msgInfo& mi) {
  const Message* m = mi.Msg.get();
  if (dynamic_cast<const ingestVerifiedBlockRequest*>(m) != nullptr) return;  // the block store keeps it
  Error err;
  if (dynamic_cast<const ProposalMessage*>(m) != nullptr || dynamic_cast<const VoteMessage*>(m) != nullptr) {
    err = wal_->WriteSync(mi);
  } else if (dynamic_cast<const BlockPartMessage*>(m) != nullptr) {
    err = wal_->Write(mi);
  } else {
    throw Panic(fmt::format("unexpected internal message type: {}", m ? TypeName(typeid(*m)) : "nil"));
  }
  if (err) {
    throw Panic(fmt::format("failed to write {} msg to consensus WAL; check your file system and restart the node: {}",
                            WALMessageString(WALMessage(mi)), err.Message()));
  }
}

// Applies one message under mtx_. The receive loop, processInternalQueue and the replay all come
// through here; writing the message to the log is left to the caller, so replayed messages are not
// logged a second time.
void State::handleMsg(const msgInfo& mi) {
  std::unique_lock l(mtx_);
  const Message* m = mi.Msg.get();
  logger()->Debug("State.handleMsg", {"peer_id", mi.PeerID, "msg", NewLazySprintf("{}", m ? m->String() : "nil")});
  bool added = false;
  Error err;
  if (const auto* pm = dynamic_cast<const ProposalMessage*>(m)) {
    err = setProposal(pm->Proposal);
  } else if (const auto* vm = dynamic_cast<const VoteMessage*>(m)) {
    std::tie(added, err) = tryAddVote(vm->Vote, mi.PeerID);
  } else if (const auto* bm = dynamic_cast<const BlockPartMessage*>(m)) {
    std::tie(added, err) = addProposalBlockPart(*bm, mi.PeerID);
    // Readers waiting for the lock get their turn.
    l.unlock();
    l.lock();
    // Tested after the lock is taken back, against the round state as it is now. Only a part that
    // was really added can complete the block, so a duplicate does not trigger this twice.
    if (added && rs_.ProposalBlockParts && rs_.ProposalBlockParts->IsComplete()) handleCompleteProposal(bm->Height);
    // Late parts are normal: a part of round 0 may arrive when the state is in round 1. Its error
    // is therefore dropped to a debug line instead of being reported as a failure.
    if (err && bm->Round != rs_.Round) {
      logger()->Debug("received block part from wrong round",
                      {"height", rs_.Height, "cs_round", rs_.Round, "block_round", bm->Round});
      err = Error();
    }
  } else if (const auto* req = dynamic_cast<const ingestVerifiedBlockRequest*>(m)) {
    (void)req->reply->TrySend(ingestBlock(*req->candidate));
    return;
  } else {
    logger()->Error("unknown msg type", {"type", m ? TypeName(typeid(*m)) : std::string("nil")});
    return;
  }
  // The lock is released because the queue may be full, and its reader may need the round state
  // before it can make room.
  if (added) {
    l.unlock();
    // A stop ends the wait for the reactor, which may have stopped reading.
    (void)statsMsgQueue_.Send(mi, nullptr, Quit());
    l.lock();
  }
  if (err) {
    logger()->Error("failed to process message", {"height", rs_.Height, "round", rs_.Round, "peer", mi.PeerID,
                                                  "msg_type", m ? TypeName(typeid(*m)) : std::string("nil"), "err",
                                                  err});
  }
}

void State::handleTimeout(const timeoutInfo& ti, const RoundState& rs) {
  logger()->Debug("received tock", {"timeout", NewLazySprintf("{}", ti.String()), "height", ti.Height, "round",
                                    ti.Round, "step", std::string(ti.Step.String())});
  // A tick counts if it is for this height and not behind the current round and step. In round 1
  // at prevote, a tick for round 0 or for round 1 propose is ignored, while round 1 prevote-wait
  // goes through. The test needs no lock, as it uses the caller's copy or runs on the thread that
  // writes rs_.
  if (ti.Height != rs.Height || ti.Round < rs.Round || (ti.Round == rs.Round && ti.Step < rs.Step)) {
    logger()->Debug("ignoring tock because we are ahead",
                    {"height", rs.Height, "round", rs.Round, "step", std::string(rs.Step.String())});
    return;
  }
  std::unique_lock l(mtx_);
  if (ti.Step == types::RoundStepNewHeight) {
    enterNewRound(ti.Height, 0);
  } else if (ti.Step == types::RoundStepNewRound) {
    enterPropose(ti.Height, ti.Round);
  } else if (ti.Step == types::RoundStepPropose) {
    publishRoundStateEvent(&et::EventBus::PublishEventTimeoutPropose, "failed publishing timeout propose");
    enterPrevote(ti.Height, ti.Round);
  } else if (ti.Step == types::RoundStepPrevoteWait) {
    publishRoundStateEvent(&et::EventBus::PublishEventTimeoutWait, "failed publishing timeout wait");
    enterPrecommit(ti.Height, ti.Round);
  } else if (ti.Step == types::RoundStepPrecommitWait) {
    publishRoundStateEvent(&et::EventBus::PublishEventTimeoutWait, "failed publishing timeout wait");
    EmitPrecommitTimeoutMetrics(*metrics_, rs_, ti.Round, *logger());
    enterPrecommit(ti.Height, ti.Round);
    // Precommits did not decide in time, so the next round begins: a tick for round 0 leads to
    // round 1. The precommit step is entered first in case this node has not passed it yet.
    enterNewRound(ti.Height, ti.Round + 1);
  } else {
    throw Panic(et::errors::ErrInvalidField::New("timeout_step", ""));
  }
}

// Acts in round 0 alone; later rounds move on by their own timeouts. Before the round has begun it
// sets a timer, and when the round is waiting for transactions it proposes at once.
void State::handleTxsAvailable() {
  std::unique_lock l(mtx_);
  if (rs_.Round != 0) return;
  if (rs_.Step == types::RoundStepNewHeight) {
    if (needProofBlock(rs_.Height)) return;
    // The rest of the pause after the commit is kept, plus a millisecond. With 500 ms left until
    // StartTime the tick comes after 501 ms, and handleTimeout then goes straight to the propose
    // step.
    auto d = internal::Sub(rs_.StartTime, et::time::Now()) + std::chrono::milliseconds(1);
    scheduleTimeout(d, rs_.Height, 0, types::RoundStepNewRound);
  } else if (rs_.Step == types::RoundStepNewRound) {
    enterPropose(rs_.Height, 0);
  }
}

// The event to publish is chosen by a pointer to the bus method. Without a bus nothing happens,
// and a failure is just logged, so publishing does not hold up consensus. Reads rs_, so it runs
// under mtx_.
void State::publishRoundStateEvent(Error (et::EventBus::*publish)(const et::EventDataRoundState&),
                                   std::string_view failure) {
  if (!eventBus_) return;
  if (Error err = ((*eventBus_).*publish)(rs_.RoundStateEvent())) logger()->Error(failure, {"err", err});
}

void State::fireValidBlock() {
  publishRoundStateEvent(&et::EventBus::PublishEventValidBlock, "failed publishing valid block");
  // Listeners get their own copy of the round state, so they can keep it after the lock is
  // released.
  evsw_->FireEvent(EventValidBlock, std::any(std::make_shared<RoundState>(rs_)));
}

// ---- replay ------------------------------------------------------------------

Error State::catchupReplay(int64_t cs_height) {
  replayMode_ = true;
  // Clears the flag on every way out, including a panic from a handler. If it stayed set,
  // updateRoundStep would stop marking metrics.
  struct Clear {
    bool& f;
    ~Clear() { f = false; }
  } clear{replayMode_};

  {
    auto r = wal_->SearchForEndHeight(cs_height, WALSearchOptions{true});
    if (!r) return r.error();
    if (r->reader) {
      if (Error err = r->reader->Close()) return err;
    }
    // An end marker for this height means that the log says it is finished while the state does
    // not. Replaying would then apply messages of a height already closed.
    if (r->found) return fe::Newf("wal should not contain #ENDHEIGHT {}", cs_height);
  }
  if (cs_height < state_.InitialHeight) {
    return fe::Newf("cannot replay height {}, below initial height {}", cs_height, state_.InitialHeight);
  }
  // The first height has no predecessor, so its records follow marker 0. With an initial height of
  // 1, height 1 looks for marker 0 and height 3 for marker 2; with 100, height 100 looks for 0 and
  // 101 for 100.
  const int64_t end_height = cs_height == state_.InitialHeight ? 0 : cs_height - 1;
  auto r = wal_->SearchForEndHeight(end_height, WALSearchOptions{true});
  std::unique_ptr<WALReader> reader;
  bool found = false;
  if (!r) {
    // End of file means the marker is not there, which is reported below as a missing marker.
    // Other errors are returned unchanged, so OnStart can recognise damaged data.
    if (!fe::Is(r.error(), engine::libs::autofile::ErrEOF)) return r.error();
    logger()->Error("Replay: wal.group.Search returned EOF", {"#ENDHEIGHT", end_height});
  } else {
    reader = std::move(r->reader);
    found = r->found;
  }
  if (!found) {
    if (reader) (void)reader->Close();
    return fe::Newf("cannot replay height {}. WAL does not contain #ENDHEIGHT for {}", cs_height, end_height);
  }
  // Declared after reader, so it closes the reader before the reader is destroyed, on each return
  // below.
  struct Closer {
    WALReader* r;
    ~Closer() { (void)r->Close(); }
  } closer{reader.get()};

  logger()->Info("Catchup by replaying consensus messages", {"height", cs_height});
  WALDecoder dec(reader.get());
  for (;;) {
    auto msg = dec.Decode();
    if (!msg) {
      // The end of the log is the normal finish. A damaged record is returned as such, and this is
      // what leads OnStart to try the repair.
      if (fe::Is(msg.error(), engine::libs::autofile::ErrEOF)) break;
      if (IsDataCorruptionError(msg.error())) {
        logger()->Error("data has been corrupted in last height of consensus WAL",
                        {"err", msg.error(), "height", cs_height});
      }
      return msg.error();
    }
    if (Error err = readReplayMessage(*msg)) return err;
  }
  logger()->Info("Replay: Done");
  return {};
}

// Markers and step records are not acted on, as the steps come about again from the messages and
// timeouts themselves. Those two go through the same handlers as live input; an unknown record
// type is an error.
Error State::readReplayMessage(const TimedWALMessage& tm) {
  if (std::holds_alternative<EndHeightMessage>(tm.Msg)) return {};
  if (const auto* ev = std::get_if<et::EventDataRoundState>(&tm.Msg)) {
    logger()->Info("Replay: New Step", {"height", ev->Height, "round", ev->Round, "step", ev->Step});
    return {};
  }
  if (const auto* mi = std::get_if<msgInfo>(&tm.Msg)) {
    const std::string peer = mi->PeerID.empty() ? "local" : mi->PeerID;
    if (const auto* pm = dynamic_cast<const ProposalMessage*>(mi->Msg.get())) {
      logger()->Info("Replay: Proposal", {"height", pm->Proposal->Height, "round", pm->Proposal->Round, "header",
                                          NewLazySprintf("{}", pm->Proposal->BlockID.PartSetHeader.String()), "pol",
                                          pm->Proposal->POLRound, "peer", peer});
    } else if (const auto* vm = dynamic_cast<const VoteMessage*>(mi->Msg.get())) {
      const auto& v = *vm->Vote;
      logger()->Info("Replay: Vote", {"height", v.Height, "round", v.Round, "type", v.Type, "blockID",
                                      NewLazySprintf("{}", v.BlockID.String()), "peer", peer, "extensionLen",
                                      v.Extension.size(), "extSigLen", v.ExtensionSignature.size()});
    } else if (const auto* bm = dynamic_cast<const BlockPartMessage*>(mi->Msg.get())) {
      logger()->Info("Replay: BlockPart", {"height", bm->Height, "round", bm->Round, "peer", peer});
    }
    handleMsg(*mi);
    return {};
  }
  if (const auto* ti = std::get_if<timeoutInfo>(&tm.Msg)) {
    logger()->Info("Replay: Timeout", {"height", ti->Height, "round", ti->Round, "step",
                                       std::string(ti->Step.String()), "dur", ti->Duration});
    // The current round state is passed, so a recorded tick that the replay has already moved past
    // is ignored by the same rule as a live one.
    handleTimeout(*ti, rs_);
    return {};
  }
  return fe::Newf("replay: Unknown TimedWALMessage type: {}", tm.Msg.index());
}

}  // namespace engine::consensus
