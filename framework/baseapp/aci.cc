// Chain initialisation, Info, block finalisation, commit, halting and block
// retention.
#include <fmt/format.h>
#include <google/protobuf/util/message_differencer.h>

#include <mutex>
#include <set>

#include "engine/types/validator_updates.h"
#include "framework/baseapp/baseapp.h"
#include "framework/baseapp/info.h"
#include "framework/baseapp/oe/optimistic_execution.h"
#include "framework/baseapp/telemetry.h"
#include "framework/baseapp/txnrunner/default_runner.h"
#include "framework/errors/aci.h"
#include "framework/errors/panic.h"
#include "framework/store/rootmulti/store.h"
#include "framework/store/snapshots/manager.h"
#include "framework/telemetry/metrics.h"
#include "framework/types/errors.h"
#include "framework/types/result_proto.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/params.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::baseapp {

namespace {

// Ends a span on every way out.
struct SpanEnd {
  std::shared_ptr<core::Span> span;
  ~SpanEnd() {
    // A null span is allowed and ends nothing.
    if (span) span->End();
  }
};

// Records the time since its making in one of the engine's histograms, on
// every way out.
class Timer {
 public:
  // The context comes as a function because it is asked for only at the end: internalFinalizeBlock
  // starts its total timer while block_ctx is still empty and fills it later. Whatever the
  // function captures by reference has to outlive the timer.
  Timer(HistogramSelector which, std::function<types::Context()> ctx)
      : which_(which), ctx_(std::move(ctx)), start_(telemetry::Clock::now()) {}
  ~Timer() {
    // With no instruments active the context is never built, so a timer then costs little more
    // than a clock reading.
    if (ActiveInstruments() != nullptr) measureSince(ctx_(), which_, start_);
  }

 private:
  HistogramSelector which_;
  std::function<types::Context()> ctx_;
  telemetry::Clock::time_point start_;
};

types::Time TimeOf(const google::protobuf::Timestamp& t) { return types::Time::Unix(t.seconds(), t.nanos()); }

// The events with a last attribute naming the hook that emitted them.
types::Events WithMode(types::Events events, std::string_view mode) {
  // The attribute starts out unindexed. beginBlock and endBlock hand the result to
  // MarkEventsToIndex, so this has to run first for "mode" to be considered with the other
  // attributes.
  for (types::Event& e : events) e.Attributes.push_back({"mode", std::string(mode), false});
  return events;
}

// No index keys are consulted here: the block hooks' events have already been through
// MarkEventsToIndex. Transactions' events take AddIndexedEvents instead.
void AddEvents(const types::Events& events, google::protobuf::RepeatedPtrField<olvenar::aci::Event>* out) {
  for (const types::Event& e : events) types::EventToProto(e, out->Add());
}

// The events as ACI events, each attribute indexed as MarkEventsToIndex
// marks it, in one pass.
void AddIndexedEvents(const types::Events& events, const std::set<std::string>& index_keys,
                      google::protobuf::RepeatedPtrField<olvenar::aci::Event>* out) {
  out->Reserve(out->size() + static_cast<int>(events.size()));
  // One buffer serves all the lookups, so that a key is not allocated afresh for each attribute.
  std::string type_key;
  for (const types::Event& e : events) {
    olvenar::aci::Event* pe = out->Add();
    pe->set_type(e.Type);
    pe->mutable_attributes()->Reserve(static_cast<int>(e.Attributes.size()));
    for (const types::EventAttribute& a : e.Attributes) {
      olvenar::aci::EventAttribute* pa = pe->add_attributes();
      pa->set_key(a.Key);
      pa->set_value(a.Value);
      // An empty key set means that every attribute is indexed. Otherwise the key is the event
      // type, a dot and the attribute key: with only "transfer.k" in the set, attribute "k" of a
      // "transfer" event is indexed and its attribute "v" is not.
      bool index = index_keys.empty();
      if (!index) {
        type_key.assign(e.Type).append(".").append(a.Key);
        index = index_keys.contains(type_key);
      }
      pa->set_index(index);
    }
  }
}

// y when x is 0, x when y is 0, otherwise the smaller.
int64_t MinNonZero(int64_t x, int64_t y) {
  // Zero stands for "no limit" here, so (0, 50) gives 50 and (700, 500) gives 500. A negative
  // number is an ordinary value and wins as the smaller: (-5, 50) gives -5, which
  // GetBlockRetentionHeight turns into 0 at its end.
  if (x == 0) return y;
  if (y == 0) return x;
  return x < y ? x : y;
}

}  // namespace

// ---- InitChain and Info -----------------------------------------------------------

errors::Result<olvenar::aci::ResponseInitChain> BaseApp::InitChain(const olvenar::aci::RequestInitChain& req) {
  auto [span_ctx, span] = EngineTracer().Start(core::Background(), "InitChain", {});
  SpanEnd end{span};
  // Checked before anything is changed, so a request for another chain leaves the application as
  // it was.
  if (req.chain_id() != chainID_) {
    return errors::Fail(
        errors::Newf("invalid chain-id on InitChain; expected: {}, got: {}", chainID_, req.chain_id()));
  }
  // The height stays unset in this header unless the chain starts above 1; AtInitialHeight writes
  // the requested one into its own copy at the end.
  olvenar::types::Header header;
  header.set_chain_id(req.chain_id());
  *header.mutable_time() = req.time();
  logger_->Info("InitChain", {{"initialHeight", std::to_string(req.initial_height())}, {"chainID", req.chain_id()}});

  // A requested height of 0 means 1. validateFinalizeBlockHeight reads this field to decide which
  // height the first block must have.
  initialHeight_ = req.initial_height() == 0 ? 1 : req.initial_height();
  // Only a chain that starts higher, at 100 say, has to tell the store. The lock is the one
  // workingHash and Commit take when they change the store.
  if (req.initial_height() > 1) {
    header.set_height(req.initial_height());
    std::unique_lock writing(workingStateMu_);
    if (errors::Error err = cms_->SetInitialVersion(req.initial_height())) return errors::Fail(err);
  }

  // The first block goes on with this finalize state, since internalFinalizeBlock makes one only
  // where there is none. That is how the genesis writes reach the store: workingHash writes them
  // out together with the first block's own.
  stateManager_->SetState(ExecMode::ExecModeFinalize, cms_, header, logger_, streamingManager_);
  stateManager_->SetState(ExecMode::ExecModeCheck, cms_, header, logger_, streamingManager_);
  std::shared_ptr<state::State> finalize = stateManager_->GetState(ExecMode::ExecModeFinalize);

  // Stored before the InitChainer runs, so that genesis can already read the parameters from the
  // finalize state.
  if (req.has_consensus_params()) {
    if (errors::Error err = StoreConsensusParams(finalize->Context(), req.consensus_params())) return errors::Fail(err);
  }

  // From here on every way out leaves both states at the requested height
  // (as given: 0 stays 0) and the genesis time.
  struct AtInitialHeight {
    // The request is held by reference and the header by value, so the destructor can set the
    // height without touching the header the states were made with.
    BaseApp* app;
    const olvenar::aci::RequestInitChain& req;
    olvenar::types::Header header;
    // Runs on failed returns as well, but only on those after the guard's construction: a wrong
    // chain id or a failure to store the parameters leaves the contexts alone.
    ~AtInitialHeight() {
      header.set_height(req.initial_height());
      types::HeaderInfo info;
      info.Height = req.initial_height();
      info.Time = TimeOf(req.time());
      info.ChainID = req.chain_id();
      for (ExecMode m : {ExecMode::ExecModeCheck, ExecMode::ExecModeFinalize}) {
        std::shared_ptr<state::State> s = app->stateManager_->GetState(m);
        if (s) s->SetContext(s->Context().WithBlockHeader(header).WithHeaderInfo(info));
      }
    }
  } at_initial_height{this, req, header};

  // Without an InitChainer the reply is wholly empty; not even the app hash is set.
  if (!aciHandlers_.InitChainer) return olvenar::aci::ResponseInitChain();

  // Genesis may use any amount of gas, whatever the parameters say.
  finalize->SetContext(finalize->Context().WithBlockGasMeter(store::types::NewInfiniteGasMeter()));
  auto res = aciHandlers_.InitChainer(finalize->Context(), req);
  if (!res) return errors::Fail(res.error());

  // Where the request names validators, genesis must arrive at the same set. Where it names none,
  // the comparison is skipped and the InitChainer's list is returned as it is.
  if (req.validators_size() > 0) {
    if (req.validators_size() != res->validators_size()) {
      return errors::Fail(errors::Newf("len(RequestInitChain.Validators) != len(GenesisValidators) ({} != {})",
                                       req.validators_size(), res->validators_size()));
    }
    // Sorted copies are compared, so a mere difference in order does not fail. The reply below
    // still carries the validators in the order the InitChainer gave them.
    std::vector<olvenar::aci::ValidatorUpdate> from_request(req.validators().begin(), req.validators().end());
    std::vector<olvenar::aci::ValidatorUpdate> from_genesis(res->validators().begin(), res->validators().end());
    engine::types::SortValidatorUpdates(from_request);
    engine::types::SortValidatorUpdates(from_genesis);
    for (size_t i = 0; i < from_request.size(); ++i) {
      if (!google::protobuf::util::MessageDifferencer::Equals(from_genesis[i], from_request[i])) {
        return errors::Fail(errors::Newf("genesisValidators[{}] != req.Validators[{}] ", i, i));
      }
    }
  }

  olvenar::aci::ResponseInitChain out;
  if (res->has_consensus_params()) *out.mutable_consensus_params() = res->consensus_params();
  *out.mutable_validators() = res->validators();
  // The state before genesis: the genesis writes are committed with block 1.
  out.set_app_hash(cms_->LastCommitID().Hash);
  return out;
}

olvenar::aci::ResponseInfo BaseApp::Info(const olvenar::aci::RequestInfo&) {
  std::shared_lock lock(mu_);
  // Height and hash are both taken from this one commit id, so the reply cannot pair the height of
  // one commit with the hash of another.
  const store::types::CommitID last = cms_->LastCommitID();
  olvenar::aci::ResponseInfo res;
  res.set_data(name_);
  res.set_version(version_);
  res.set_app_version(appVersion_);
  res.set_last_block_height(last.Version);
  res.set_last_block_app_hash(last.Hash);
  return res;
}

// ---- FinalizeBlock ----------------------------------------------------------------

errors::Result<olvenar::aci::ResponseFinalizeBlock> BaseApp::FinalizeBlock(const olvenar::aci::RequestFinalizeBlock& req) {
  Timer total(&Instruments::FinalizeBlockTime, [this] { return metricsCtx(); });

  errors::Result<olvenar::aci::ResponseFinalizeBlock> res;
  try {
    bool taken_over = false;
    // A background run may already have executed this block. Its result is taken over if it was
    // not aborted; otherwise the block is executed below.
    if (optimisticExec_ && optimisticExec_->Initialized()) {
      bool aborted;
      {
        Timer t(&Instruments::OEAbortIfNeededTime, [this] { return metricsCtx(); });
        // The hash and height of the block actually decided tell whether the background run worked
        // on the right one.
        aborted = optimisticExec_->AbortIfNeeded(req.hash(), req.height());
      }
      if (aborted) incrementCounter(metricsCtx(), &Instruments::OEAborted);
      oe::ExecResult oe_res;
      {
        Timer t(&Instruments::OETime, [this] { return metricsCtx(); });
        // Waited for even after an abort: the run has to be over before the finalize state it
        // works on is cleared below.
        oe_res = optimisticExec_->WaitResult();
      }
      if (!aborted) {
        // The background run's error is the block's.
        if (oe_res.Err) {
          res = errors::Fail(oe_res.Err);
        } else if (oe_res.Response) {
          res = std::move(*oe_res.Response);
          Timer t(&Instruments::WorkingHashTime, [this] { return metricsCtx(); });
          // Where the block ran, its writes are still in the processor's
          // caches: written and hashed there, they cost no cross-core misses.
          core::Bytes hash;
          // The result is read on the very next line, so the lambda has to have finished by the
          // time RunOnWorker returns.
          optimisticExec_->RunOnWorker([this, &hash] { hash = workingHash(); });
          res->set_app_hash(std::move(hash));
        }
        // A run that yielded neither an error nor a response does not count, and the block is then
        // executed below.
        taken_over = oe_res.Err || oe_res.Response;
      } else {
        // Its writes are discarded: the block runs anew on a fresh state.
        stateManager_->ClearState(ExecMode::ExecModeFinalize);
        // With the finalize state gone, internalFinalizeBlock finds none and makes a new one over
        // the store, free of what the aborted run wrote.
        optimisticExec_->Reset();
      }
    }
    if (!taken_over) {
      {
        Timer t(&Instruments::NonOEInternalFinalize, [this] { return metricsCtx(); });
        res = internalFinalizeBlock(core::Background(), req);
      }
      // Only a successful block is hashed. workingHash is also what moves the block's writes from
      // the finalize state into the store, so a failed block's writes never get there from here.
      if (res) {
        Timer t(&Instruments::WorkingHashTime, [this] { return metricsCtx(); });
        res->set_app_hash(workingHash());
      }
    }
  } catch (...) {
    // No transaction's failure (those are results): the block's own steps.
    return errors::Fail(AbortError(std::current_exception()));
  }
  // Listeners run last, when the response already has its app hash. Their failures are logged and
  // do not change the reply.
  if (res && !streamingManager_.ACIListeners.empty()) {
    Timer t(&Instruments::StreamingListenerTime, [this] { return metricsCtx(); });
    const types::Context ctx = metricsCtx();
    for (const auto& listener : streamingManager_.ACIListeners) {
      // Fresh copies for each listener, so that nothing one of them does to its arguments reaches
      // the next listener or the reply.
      const olvenar::aci::RequestFinalizeBlock req_copy = req;
      const olvenar::aci::ResponseFinalizeBlock res_copy = *res;
      if (errors::Error err = listener->ListenFinalizeBlock(ctx, req_copy, res_copy)) {
        logger_->Error("ListenFinalizeBlock listening hook failed",
                       {{"height", std::to_string(req.height())}, {"err", err.Message()}});
      }
    }
  }
  return res;
}

errors::Error BaseApp::checkHalt(int64_t height, const types::Time& block_time) const {
  bool halt = false;
  // Zero switches either limit off. The limit itself is already refused: with haltHeight_ 100,
  // block 99 runs and block 100 fails. The sign tests come before the casts because a negative
  // number cast to uint64_t would become huge and halt the chain.
  if (haltHeight_ > 0 && height >= 0 && static_cast<uint64_t>(height) >= haltHeight_) {
    halt = true;
  } else if (haltTime_ > 0 && block_time.UnixSeconds() >= 0 &&
             static_cast<uint64_t>(block_time.UnixSeconds()) >= haltTime_) {
    halt = true;
  }
  if (!halt) return {};
  return errors::Newf("halt per configuration height {} time {}", haltHeight_, haltTime_);
}

errors::Error BaseApp::validateFinalizeBlockHeight(const olvenar::aci::RequestFinalizeBlock& req) const {
  if (req.height() < 1) return errors::Newf("invalid height: {}", req.height());
  const int64_t last = cms_->LastCommitID().Version;
  // Heights have no gaps: after a commit at 100 only 101 is accepted. With nothing committed yet,
  // a chain whose initial height is 100 expects 100, and one that starts at 1 expects 1.
  int64_t expected = last + 1;
  if (last == 0 && initialHeight_ > 1) expected = initialHeight_;
  if (req.height() != expected) return errors::Newf("invalid height: {}; expected: {}", req.height(), expected);
  return {};
}

errors::Result<olvenar::aci::ResponseFinalizeBlock> BaseApp::internalFinalizeBlock(
    const core::RequestContextRef& cancel, const olvenar::aci::RequestFinalizeBlock& req) {
  types::Context block_ctx;  // recorded against once prepared
  // Declared after block_ctx and therefore destroyed before it, so the context is still alive when
  // the timer asks for it.
  Timer total(&Instruments::InternalFinalizeTime, [&block_ctx] { return block_ctx; });

  // Both checks come before any state is made or changed, so a refused block leaves nothing to
  // undo.
  if (errors::Error err = checkHalt(req.height(), TimeOf(req.time()))) return errors::Fail(err);
  if (errors::Error err = validateFinalizeBlockHeight(req)) return errors::Fail(err);

  // The hash of the last commit, that is of the state this block starts from. It goes into both
  // the header and the header info; the block's own hash exists only after workingHash.
  const core::Bytes last_hash = cms_->LastCommitID().Hash;
  olvenar::types::Header header;
  header.set_chain_id(chainID_);
  header.set_height(req.height());
  *header.mutable_time() = req.time();
  header.set_proposer_address(req.proposer_address());
  header.set_next_validators_hash(req.next_validators_hash());
  header.set_app_hash(last_hash);

  std::shared_ptr<state::State> finalize;
  {
    Timer t(&Instruments::GetFinalizeStateTime, [&block_ctx] { return block_ctx; });
    finalize = stateManager_->GetState(ExecMode::ExecModeFinalize);
    if (!finalize) {
      // Otherwise the one InitChain left before the first block, or the one
      // proposal processing set for this block, goes on.
      stateManager_->SetState(ExecMode::ExecModeFinalize, cms_, header, logger_, streamingManager_);
      finalize = stateManager_->GetState(ExecMode::ExecModeFinalize);
    }
  }

  types::HeaderInfo info;
  info.Height = req.height();
  info.Time = TimeOf(req.time());
  info.ChainID = chainID_;
  info.Hash = req.hash();
  info.AppHash = last_hash;
  types::Context ctx = finalize->Context();
  ctx = ctx.WithContext(cancel ? cancel : core::Background());
  auto [span_ctx, span] = ctx.StartSpan(EngineTracer(), "internalFinalizeBlock");
  SpanEnd end{span};
  // The parameters are read from the finalize state and not from the request, so a first block
  // sees those that InitChain stored.
  ctx = span_ctx.WithBlockHeader(header)
            .WithHeaderHash(req.hash())
            .WithHeaderInfo(std::move(info))
            .WithConsensusParams(GetConsensusParams(finalize->Context()))
            .WithVoteInfos(types::VoteInfos(req.decided_last_commit().votes().begin(),
                                            req.decided_last_commit().votes().end()))
            .WithExecMode(ExecMode::ExecModeFinalize)
            .WithZarvInfo(NewZarvInfo(req));
  // Stored before the hooks run, because preBlock, beginBlock and endBlock fetch their context
  // from the state manager and not from this function.
  finalize->SetContext(ctx);
  // A copy for the timers, the cancellation checks and the transaction runner. Later SetContext
  // calls on the finalize state do not reach it.
  block_ctx = ctx;

  types::GasMeterRef block_gas = getBlockGasMeter(finalize->Context());
  finalize->SetContext(finalize->Context().WithBlockGasMeter(block_gas));
  // The check state gets the very same meter object, along with the hash of the block now being
  // executed.
  if (std::shared_ptr<state::State> check = stateManager_->GetState(ExecMode::ExecModeCheck)) {
    check->SetContext(check->Context().WithBlockGasMeter(block_gas).WithHeaderHash(req.hash()));
  }

  // The lambda only gives the timer a scope, so that it stops as soon as the hook returns. The
  // later steps are wrapped for the same reason.
  errors::Result<types::Events> pre_events = [&] {
    Timer t(&Instruments::PreBlockTime, [&block_ctx] { return block_ctx; });
    return preBlock(req);
  }();
  if (!pre_events) return errors::Fail(pre_events.error());
  errors::Result<types::Events> begin_events = [&] {
    Timer t(&Instruments::BeginBlockTime, [&block_ctx] { return block_ctx; });
    return beginBlock();
  }();
  if (!begin_events) return errors::Fail(begin_events.error());
  // A cancelled block stops here, before its transactions are executed. The check is repeated
  // after endBlock, so that a block cancelled meanwhile does not return a response.
  if (errors::Error err = block_ctx.Err()) return errors::Fail(err);

  olvenar::aci::ResponseFinalizeBlock res;
  // The order of events in the response is fixed: pre-block, then begin-block, and the end-block
  // events after them further down.
  AddEvents(*pre_events, res.mutable_events());
  AddEvents(*begin_events, res.mutable_events());

  // Gas counted by the hooks is dropped; changed parameters apply.
  finalize->SetContext(finalize->Context()
                           .WithBlockGasMeter(getBlockGasMeter(finalize->Context()))
                           .WithTxCount(static_cast<int64_t>(req.txs_size())));

  // These are views into the request and not copies, so the request has to stay alive and
  // unchanged until the runner is done.
  std::vector<core::BytesView> txs(req.txs().begin(), req.txs().end());
  errors::Result<std::vector<olvenar::aci::ExecTxResult>> results = [&] {
    Timer t(&Instruments::ExecuteWithExecutorTime, [&block_ctx] { return block_ctx; });
    return executeTxsWithExecutor(block_ctx, finalize->MultiStore, txs);
  }();
  // An error here means that the runner itself failed, which fails the block. A transaction that
  // fails is an ordinary entry in the results.
  if (!results) return errors::Fail(results.error());

  uint64_t wanted = 0, used = 0;
  // Negative amounts are left out, as their cast would add a number near 2^64. They can occur:
  // deliverTx casts unsigned gas to int64_t, so anything above the largest int64_t comes out
  // negative.
  for (const olvenar::aci::ExecTxResult& r : *results) {
    if (r.gas_wanted() > 0) wanted += static_cast<uint64_t>(r.gas_wanted());
    if (r.gas_used() > 0) used += static_cast<uint64_t>(r.gas_used());
  }
  // The totals are put into the context before endBlock, so the EndBlocker can read them.
  finalize->SetContext(finalize->Context().WithBlockGasWanted(wanted).WithBlockGasUsed(used));

  errors::Result<EndBlockResult> end_block = [&] {
    Timer t(&Instruments::EndBlockTime, [&block_ctx] { return block_ctx; });
    return endBlock();
  }();
  if (!end_block) return errors::Fail(end_block.error());
  if (errors::Error err = block_ctx.Err()) return errors::Fail(err);

  AddEvents(end_block->Events, res.mutable_events());
  // The results are moved from, so this has to stay behind the gas sums above. Their order is that
  // of the runner's results.
  for (olvenar::aci::ExecTxResult& r : *results) *res.add_tx_results() = std::move(r);
  for (const olvenar::aci::ValidatorUpdate& v : end_block->ValidatorUpdates) *res.add_validator_updates() = v;
  *res.mutable_consensus_param_updates() = GetConsensusParams(finalize->Context());
  return res;
}

namespace {

// An abort in a block hook is the block's error, never the process's end:
// the consensus engine decides what a failed block means.
template <typename Fn>
auto CallHook(Fn&& fn) -> decltype(fn()) {
  try {
    // A value or an error the hook returns passes through unchanged; only an exception is turned
    // into an error result.
    return fn();
  } catch (...) {
    return errors::Fail(AbortError(std::current_exception()));
  }
}

}  // namespace

errors::Result<types::Events> BaseApp::preBlock(const olvenar::aci::RequestFinalizeBlock& req) {
  if (!aciHandlers_.PreBlocker) return types::Events();
  std::shared_ptr<state::State> finalize = stateManager_->GetState(ExecMode::ExecModeFinalize);
  // The PreBlocker's reply carries no events that are used here, so they are gathered through a
  // manager of this call's own. The other two hooks return theirs in their result.
  auto em = std::make_shared<types::EventManager>();
  types::Context ctx = finalize->Context().WithEventManager(em);
  auto [span_ctx, span] = ctx.StartSpan(EngineTracer(), "preBlock");
  SpanEnd end{span};
  auto rsp = CallHook([&] { return aciHandlers_.PreBlocker(span_ctx, req); });
  if (!rsp) return errors::Fail(rsp.error());
  // The finalize state's context is replaced only when parameters changed; otherwise it stays as
  // internalFinalizeBlock left it.
  if (rsp->IsConsensusParamsChanged()) {
    // Parameters first, so that the new meter has the new maximum.
    ctx = ctx.WithConsensusParams(GetConsensusParams(ctx));
    ctx = ctx.WithBlockGasMeter(getBlockGasMeter(ctx));
    finalize->SetContext(ctx);
  }
  return types::MarkEventsToIndex(em->events(), indexEvents_);
}

errors::Result<types::Events> BaseApp::beginBlock() {
  if (!aciHandlers_.BeginBlocker) return types::Events();
  // Fetched anew from the state, so parameters that preBlock has just changed are in force for the
  // BeginBlocker.
  types::Context ctx = stateManager_->GetState(ExecMode::ExecModeFinalize)->Context();
  auto [span_ctx, span] = ctx.StartSpan(EngineTracer(), "beginBlock");
  SpanEnd end{span};
  auto res = CallHook([&] { return aciHandlers_.BeginBlocker(span_ctx); });
  if (!res) return errors::Fail(res.error());
  return types::MarkEventsToIndex(WithMode(std::move(res->Events), "BeginBlock"), indexEvents_);
}

errors::Result<EndBlockResult> BaseApp::endBlock() {
  if (!aciHandlers_.EndBlocker) return EndBlockResult();
  types::Context ctx = stateManager_->GetState(ExecMode::ExecModeFinalize)->Context();
  auto [span_ctx, span] = ctx.StartSpan(EngineTracer(), "endBlock");
  SpanEnd end{span};
  auto res = CallHook([&] { return aciHandlers_.EndBlocker(span_ctx); });
  if (!res) return errors::Fail(res.error());
  EndBlockResult out;
  // Tells a hook that ran and returned nothing from a missing one, for which a default result is
  // returned above.
  out.HasEndBlocker = true;
  out.ValidatorUpdates = std::move(res->ValidatorUpdates);
  out.Events = types::MarkEventsToIndex(WithMode(std::move(res->Events), "EndBlock"), indexEvents_);
  return out;
}

errors::Result<std::vector<olvenar::aci::ExecTxResult>> BaseApp::executeTxsWithExecutor(
    const types::Context& ctx, types::MultiStoreRef ms, const std::vector<core::BytesView>& txs) {
  // Made on first use and then kept. A runner given to SetBlockSTMTxRunner beforehand is used
  // instead.
  if (!txRunner_) txRunner_ = std::make_shared<txnrunner::DefaultRunner>(txDecoder_);
  // The runner decides how and with which store each transaction is executed, and calls back into
  // deliverTx for the execution itself.
  return txRunner_->Run(ctx, std::move(ms), txs,
                        [this](core::BytesView bytes, std::shared_ptr<types::Tx> tx, types::MultiStoreRef store,
                               int64_t index, types::IncarnationCacheRef cache) {
                          return deliverTx(bytes, std::move(tx), std::move(store), index, std::move(cache));
                        });
}

olvenar::aci::ExecTxResult BaseApp::deliverTx(core::BytesView tx_bytes, std::shared_ptr<types::Tx> tx,
                                              types::MultiStoreRef ms, int64_t index, types::IncarnationCacheRef cache) {
  types::RunTxOutcome run = RunTx(ExecMode::ExecModeFinalize, tx_bytes, std::move(tx), index, std::move(cache), std::move(ms));
  olvenar::aci::ExecTxResult res;
  const char* outcome;
  // A failed transaction still reports its gas and the events in AnteEvents, but no others. The
  // helper is given an empty event list because AddIndexedEvents adds them with their index flags.
  if (run.Err) {
    res = errors::ResponseExecTxResultWithEvents(run.Err, run.GasInfo.GasWanted, run.GasInfo.GasUsed, {}, trace_);
    AddIndexedEvents(run.AnteEvents, indexEvents_, res.mutable_events());
    outcome = "failed";
  } else {
    res.set_data(run.Result->Data);
    res.set_log(run.Result->Log);
    res.set_gas_wanted(static_cast<int64_t>(run.GasInfo.GasWanted));
    res.set_gas_used(static_cast<int64_t>(run.GasInfo.GasUsed));
    AddIndexedEvents(run.Result->Events, indexEvents_, res.mutable_events());
    outcome = "successful";
  }
  telemetry::IncrCounter(1, {"tx", "count"});
  telemetry::IncrCounter(1, {"tx", outcome});
  telemetry::SetGauge(static_cast<float>(run.GasInfo.GasUsed), {"tx", "gas", "used"});
  telemetry::SetGauge(static_cast<float>(run.GasInfo.GasWanted), {"tx", "gas", "wanted"});
  return res;
}

void BaseApp::SetBlockSTMTxRunner(std::shared_ptr<types::TxRunner> runner) {
  // A parallel runner and the block gas meter exclude each other, and SetDisableBlockGasMeter
  // guards the opposite order. The meter therefore has to be disabled before a parallel runner is
  // set.
  if (isParallelTxRunner(runner.get()) && !disableBlockGasMeter_) {
    throw errors::Panic(std::string("Cannot configure parallel execution while block gas meter is enabled"));
  }
  txRunner_ = std::move(runner);
}

bool BaseApp::isParallelTxRunner(types::TxRunner* runner) {
  // Runners can wrap one another, so the whole chain is searched, not just the outermost. A null
  // runner counts as not parallel.
  for (types::TxRunner* r = runner; r != nullptr; r = r->Unwrap()) {
    if (dynamic_cast<txnrunner::STMRunner*>(r) != nullptr) return true;
  }
  return false;
}

void BaseApp::SetDisableBlockGasMeter(bool disable) {
  if (!disable && isParallelTxRunner(txRunner_.get())) {
    throw errors::Panic(std::string("Cannot enable block gas meter while parallel execution is configured"));
  }
  disableBlockGasMeter_ = disable;
}

// ---- working hash, Commit and retention --------------------------------------------

core::Bytes BaseApp::workingHash() {
  std::shared_ptr<state::State> finalize = stateManager_->GetState(ExecMode::ExecModeFinalize);
  core::Bytes hash;
  {
    // Writing and hashing share one lock, so no other holder of it sees the store between the two.
    // The write has to come first, or the hash would miss this block.
    std::unique_lock writing(workingStateMu_);
    finalize->MultiStore->Write();
    hash = cms_->WorkingHash();
  }
  logger_->Debug("hash of all writes", {{"workingHash", core::HexUpper(hash)}});
  return hash;
}

errors::Result<olvenar::aci::ResponseCommit> BaseApp::Commit() {
  std::shared_ptr<state::State> finalize = stateManager_->GetState(ExecMode::ExecModeFinalize);
  // FinalizeBlock leaves the state that is committed here, and the end of this method clears it,
  // so a second Commit without a new block fails.
  if (!finalize) return errors::Fail(errors::New("no finalized block to commit"));
  auto [ctx, span] = finalize->Context().StartSpan(EngineTracer(), "Commit");
  SpanEnd end{span};
  const olvenar::types::Header header = *ctx.BlockHeader();
  // Computed while the finalize state still exists, because the evidence age is read from its
  // parameters. Once the state is cleared, that limit would silently drop out.
  const int64_t retain = GetBlockRetentionHeight(header.height());
  if (aciHandlers_.Precommiter) aciHandlers_.Precommiter(ctx);

  olvenar::aci::ResponseCommit res;
  {
    std::unique_lock writing(workingStateMu_);
    // Only this kind of store takes a commit header, and it needs it before the commit. Any other
    // store is committed without one.
    if (auto* root = dynamic_cast<store::rootmulti::Store*>(cms_.get())) {
      root->SetCommitHeader(store::rootmulti::CommitHeader{
          header.height(), store::commitinfo::Timestamp{header.time().seconds(), header.time().nanos()}});
    }
    (void)cms_->Commit();
    res.set_retain_height(retain);
    if (!streamingManager_.ACIListeners.empty()) {
      const types::Context listen_ctx = finalize->Context();
      // The changes are collected only when someone listens, and after the commit. As in
      // FinalizeBlock, a listener's error is logged and does not undo anything.
      const std::vector<store::types::StoreKVPair> changes = cms_->PopStateCache();
      for (const auto& listener : streamingManager_.ACIListeners) {
        if (errors::Error err = listener->ListenCommit(listen_ctx, res, changes)) {
          listen_ctx.Logger()->Error("Commit listening hook failed",
                                     {{"height", std::to_string(listen_ctx.BlockHeight())}, {"err", err.Message()}});
        }
      }
    }
    // The check state starts afresh from the store just committed, under the same lock, so
    // transaction checks build on this block's result.
    stateManager_->SetState(ExecMode::ExecModeCheck, cms_, header, logger_, streamingManager_);
  }
  // Cleared only after the listeners are done with its context. The next block then makes its own
  // finalize state.
  stateManager_->ClearState(ExecMode::ExecModeFinalize);
  if (aciHandlers_.PrepareCheckStater) {
    aciHandlers_.PrepareCheckStater(stateManager_->GetState(ExecMode::ExecModeCheck)->Context());
  }
  // Comes after the commit, so the height it is given is already in the store.
  if (snapshotManager_) snapshotManager_->SnapshotIfApplicable(header.height());
  incrementCounter(ctx, &Instruments::BlockCount);
  return res;
}

int64_t BaseApp::GetBlockRetentionHeight(int64_t commit_height) {
  // A result of 0 means that no block may be dropped.
  if (minRetainBlocks_ == 0) return 0;
  // The window of recent blocks to keep; none below the first block.
  if (commit_height <= 0 || minRetainBlocks_ >= static_cast<uint64_t>(commit_height)) return 0;
  // Worked through for a commit at 1000 with minRetainBlocks_ 100: the window gives 900. An
  // evidence age of 300 blocks gives 700, a snapshot span of 500 gives 500, and the smallest, 500,
  // is returned. The cast cannot overflow, since the number was just found to be below the height.
  const int64_t window = commit_height - static_cast<int64_t>(minRetainBlocks_);

  int64_t retain = 0;
  if (std::shared_ptr<state::State> finalize = stateManager_->GetState(ExecMode::ExecModeFinalize)) {
    const olvenar::types::ConsensusParams params = GetConsensusParams(finalize->Context());
    if (params.has_evidence() && params.evidence().max_age_num_blocks() > 0) {
      // Evidence may be older than the chain is long: an age of 2000 at height 1000 gives -1000,
      // which stays the smallest and ends as 0, so all blocks are kept.
      retain = commit_height - params.evidence().max_age_num_blocks();
    }
  }
  if (snapshotManager_) {
    // At most the largest int64: a span past it keeps every block.
    const int64_t span = snapshotManager_->GetSnapshotBlockRetentionHeights();
    if (span > 0) retain = MinNonZero(retain, commit_height - span);
  }
  retain = MinNonZero(retain, window);
  return retain > 0 ? retain : 0;
}

}  // namespace framework::baseapp
