// The transaction road: RunTx, the message loop and its events, the
// stateless message check, the proposal verifier and genesis transactions.
#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <mutex>
#include <iterator>
#include <shared_mutex>

#include "framework/baseapp/baseapp.h"
#include "framework/baseapp/telemetry.h"
#include "framework/errors/panic.h"
#include "framework/types/errors.h"
#include "framework/types/helpers.h"
#include "framework/types/msg.h"
#include "framework/x/auth/tx/builder.h"
#include "halvoro/base/aci/v1beta1/aci.pb.h"
#include "olvenar/aci/types.pb.h"

namespace framework::baseapp {

namespace pb = ::google::protobuf;

namespace {

// A message with full name a.b.C gives "/a.b.C".
std::string TypeURLOf(const pb::Message& m) { return "/" + m.GetDescriptor()->full_name(); }
// How a message's type reads in texts: a pointer to its full name.
std::string TypeNameOf(const pb::Message& m) { return "*" + m.GetDescriptor()->full_name(); }

// Ends a span on every way out.
struct SpanEnd {
  std::shared_ptr<core::Span> span;
  ~SpanEnd() {
    if (span) span->End();
  }
};

}  // namespace

// Stops at the first failing message. A message type without a registered check passes, but an
// empty list is refused.
errors::Error BaseApp::validateBasicTxMsgs(const std::vector<MsgPtr>& msgs) {
  if (msgs.empty()) return types::ErrInvalidRequest.Wrap("must contain at least one message");
  for (const MsgPtr& m : msgs) {
    if (const types::ValidateBasicFunc* vb = types::HasValidateBasic(*m)) {
      if (errors::Error err = (*vb)(*m)) return err;
    }
  }
  return {};
}

// Takes the handler's events by value and returns them, in order, behind one new "message" event.
// Signers are read from `msg_v2`, the action and module names from `msg`. A failure to get the
// signers or to encode the address fails the call.
errors::Result<types::Events> BaseApp::createEvents(const codec::ProtoCodec& cdc, types::Events events,
                                                    const pb::Message& msg, const pb::Message& msg_v2) const {
  const std::string type_url = TypeURLOf(msg);
  types::Event ev{"message", {{"action", type_url, false}}};
  auto signers = cdc.GetMsgV2Signers(msg_v2);
  if (!signers) return errors::Fail(signers.error());
  // Only the first signer becomes the sender; without one the attribute is left out and the event
  // is still made.
  if (!signers->empty() && !signers->front().empty()) {
    auto sender = cdc.InterfaceRegistry()->SigningContext().GetAddressCodec().BytesToString(signers->front());
    if (!sender) return errors::Fail(sender.error());
    ev.Attributes.push_back({"sender", std::move(*sender), false});
  }
  // A "module" attribute on any of the handler's events wins; the name derived from the type URL
  // is only a fallback, and an empty one is not added.
  bool has_module = false;
  for (const types::Event& e : events) {
    for (const types::EventAttribute& a : e.Attributes) {
      if (a.Key == "module") {
        has_module = true;
        break;
      }
    }
    if (has_module) break;
  }
  if (!has_module) {
    std::string module = types::GetModuleNameFromTypeURL(type_url);
    if (!module.empty()) ev.Attributes.push_back({"module", std::move(module), false});
  }
  types::Events out;
  out.reserve(events.size() + 1);
  out.push_back(std::move(ev));
  std::move(events.begin(), events.end(), std::back_inserter(out));
  return out;
}

// Runs the messages in order against the store in `ctx` and never writes a branch itself:
// committing or dropping the effects is the caller's job. Outside finalize and simulate no handler
// runs, and the result carries an empty TxMsgData and no events.
errors::Result<types::Result> BaseApp::runMsgs(const types::Context& ctx, const std::vector<MsgPtr>& msgs,
                                               const std::vector<MsgPtr>& msgs_v2, ExecMode mode) {
  auto [run_ctx, span] = ctx.StartSpan(EngineTracer(), "runMsgs");
  SpanEnd end{span};
  types::Events events;
  std::vector<types::Any> responses;
  if (mode == ExecMode::ExecModeFinalize || mode == ExecMode::ExecModeSimulate) {
    for (size_t i = 0; i < msgs.size(); ++i) {
      const pb::Message& msg = *msgs[i];
      const types::Context msg_ctx = run_ctx.WithMsgIndex(static_cast<int64_t>(i));
      const MsgServiceHandler* handler = msgServiceRouter_->Handler(msg);
      if (handler == nullptr) {
        return errors::Fail(types::ErrUnknownRequest.Wrapf("no message handler found for {}", TypeNameOf(msg)));
      }
      core::SpanOptions opts;
      opts.Attributes = {{"msg_type", TypeURLOf(msg)}, {"msg_index", std::to_string(i)}};
      // Declared outside the inner block so that the handler's span ends with the handler, before
      // the events are built.
      errors::Result<types::Result> res;
      {
        auto [handler_ctx, handler_span] = msg_ctx.StartSpan(EngineTracer(), "msgHandler", opts);
        SpanEnd end_handler{handler_span};
        res = (*handler)(handler_ctx, msg);
      }
      // The first failure ends the loop and drops the events and responses gathered so far, so no
      // partial result leaves this method.
      if (!res) return errors::Fail(errors::Wrapf(res.error(), "failed to execute message; message index: {}", i));
      auto msg_events = createEvents(cdc_, std::move(res->Events), msg, i < msgs_v2.size() ? *msgs_v2[i] : msg);
      if (!msg_events) {
        return errors::Fail(errors::Wrapf(msg_events.error(), "failed to create message events; message index: {}", i));
      }
      // The index goes on each event, the new "message" event included. With two messages, those
      // of the first carry "0" and those of the second "1".
      const std::string index = std::to_string(i);
      for (types::Event& e : *msg_events) {
        e.Attributes.push_back({"msg_index", index, false});
        events.push_back(std::move(e));
      }
      if (!res->MsgResponses.empty()) {
        types::Any& first = res->MsgResponses.front();
        // A response with neither a type URL nor a cached value counts as nil and fails the
        // transaction. A handler that returns no responses at all is accepted, so there may be
        // fewer responses than messages.
        if (first.TypeUrl.empty() && !first.GetCachedValue()) {
          return errors::Fail(
              types::ErrLogic.Wrapf("got nil Msg response at index {} for msg {}", i, TypeURLOf(msg)));
        }
        responses.push_back(std::move(first));
      }
    }
  }
  // The responses are copied into the encoded data here, before they are moved into the result
  // below.
  halvoro::base::aci::v1beta1::TxMsgData data;
  for (const types::Any& r : responses) {
    auto* a = data.add_msg_responses();
    a->set_type_url(r.TypeUrl);
    a->set_value(r.Value);
  }
  types::Result result;
  if (!data.SerializeToString(&result.Data)) {
    return errors::Fail(errors::Wrap(errors::New("cannot encode TxMsgData"), "failed to marshal tx data"));
  }
  result.Events = std::move(events);
  result.MsgResponses = std::move(responses);
  return result;
}

// Runs one transaction in the given mode. State changes go through two branches in turn: the ante
// handler's, written as soon as it passes, and the messages', written only in finalize after
// everything succeeded. An empty Err in the outcome means success. A null `tx` is decoded from
// `tx_bytes`; `cache` and `ms` are optional.
types::RunTxOutcome BaseApp::RunTx(ExecMode mode, core::BytesView tx_bytes, std::shared_ptr<types::Tx> tx,
                                   int64_t tx_index, types::IncarnationCacheRef cache, types::MultiStoreRef ms) {
  const bool finalize = mode == ExecMode::ExecModeFinalize;
  // Outside block execution the run reads the root's working state through
  // its state's branch: keep the commit thread's writes out meanwhile. The
  // lock is let go around every call into the mempool.
  std::shared_lock<core::WriterFirstMutex> reading(workingStateMu_, std::defer_lock);
  if (!finalize) reading.lock();

  types::Context ctx = getContextForTx(mode, tx_bytes, tx_index);
  auto [span_ctx, run_span] = ctx.StartSpan(EngineTracer(), "runTx");
  SpanEnd end_run{run_span};
  ctx = std::move(span_ctx);
  // Kept so that the context the ante handler returns can be put back under this run's span.
  const core::RequestContextRef run_base = ctx.BaseContext();
  if (cache) ctx = ctx.WithIncarnationCache(std::move(cache));
  if (ms) ctx = ctx.WithMultiStore(std::move(ms));
  // Read after the override by `ms`, so the store restored after the ante handler is the one this
  // run was given.
  const types::MultiStoreRef base = ctx.MultiStore();

  types::RunTxOutcome out;
  // Contexts made for tests and tools may carry no block gas meter: no limit.
  const types::GasMeterRef block_gas = finalize ? ctx.BlockGasMeter() : nullptr;
  // Leaves before anything is decoded or charged, so GasInfo keeps its default values.
  if (block_gas && block_gas->IsOutOfGas()) {
    out.Err = types::ErrOutOfGas.Wrap("no block gas left to run tx");
    return out;
  }

  // Stays 0 until the ante handler has returned; a run that ends earlier, or has no ante handler,
  // reports 0 gas wanted.
  uint64_t gas_wanted = 0;
  bool block_gas_consumed = false;
  // What the transaction used, charged to the block once. `ctx` is the
  // current context: after the ante handler, the one it left.
  auto consume_block_gas = [&] {
    if (block_gas_consumed) return;
    // Set before the charge because the charge may throw a Panic; the later call must not charge a
    // second time.
    block_gas_consumed = true;
    if (block_gas && ctx.GasMeter()) block_gas->ConsumeGas(ctx.GasMeter()->GasConsumedToLimit(), "block gas meter");
  };

  // Each failure sets out.Err and returns; a Panic passes through to the try below. In both cases
  // a branch not yet written is simply dropped with its scope.
  auto road = [&]() {
    if (!tx) {
      if (!txDecoder_) {
        out.Err = types::ErrTxDecode.Wrap("no transaction decoder set");
        return;
      }
      auto decoded = txDecoder_(tx_bytes);
      if (!decoded) {
        out.Err = types::ErrTxDecode.Wrap(decoded.error().Message());
        return;
      }
      tx = std::move(*decoded);
    }

    auto msgs = tx->GetMsgs();
    if (!msgs) {
      out.Err = msgs.error();
      return;
    }
    // Recheck is the one mode that skips the stateless check; the handler lookup below runs in all
    // modes.
    if (mode != ExecMode::ExecModeReCheck) {
      if (errors::Error err = validateBasicTxMsgs(*msgs)) {
        out.Err = err;
        return;
      }
    }
    // Looked up before the ante handler, so a transaction with an unroutable message leaves no
    // ante writes behind.
    for (const MsgPtr& m : *msgs) {
      if (msgServiceRouter_->Handler(*m) == nullptr) {
        out.Err = types::ErrUnknownRequest.Wrapf("no message handler found for {}", TypeNameOf(*m));
        return;
      }
    }

    types::Events ante_events;
    if (anteHandler_) {
      // The ante handler works on a branch with its own event manager, so a failure leaves the
      // base store untouched and the events read afterwards are not mixed with earlier ones.
      auto [ante_ctx, ante_branch] = cacheTxContext(ctx);
      ante_ctx = ante_ctx.WithEventManager(std::make_shared<types::EventManager>());
      auto [ante_span_ctx, ante_span] = ante_ctx.StartSpan(EngineTracer(), "anteHandler");
      types::HandlerResult ante = anteHandler_(ante_span_ctx, *tx, mode == ExecMode::ExecModeSimulate);
      ante_span->End();
      if (!ante.Ctx.IsZero()) {
        // Back under "runTx", on the base store: the branch is written below
        // only when the chain passed, and the gas meter the chain installed
        // is the one the run reports, also when it failed.
        ctx = ante.Ctx.WithContext(run_base).WithMultiStore(base);
      }
      ante_events = ctx.EventManager() ? ctx.EventManager()->events() : types::Events();
      // Read before the error check, so a transaction the ante handler refuses still reports the
      // limit it asked for.
      gas_wanted = ctx.GasMeter() ? ctx.GasMeter()->Limit() : 0;
      if (ante.Err) {
        out.Err = ante.Err;
        if (mode == ExecMode::ExecModeReCheck) {
          // Not taken again, since the road ends here. If the removal fails too, both errors are
          // reported.
          reading.unlock();
          errors::Error removed = types::mempool::RemoveWithReason(ctx, *mempool_, *tx, "run_tx.recheck", ante.Err);
          if (removed) out.Err = errors::Join({ante.Err, removed});
        }
        return;
      }
      // From here the ante effects stay, even if a message fails later; the messages' branch is
      // made from the store that already holds them.
      ante_branch->Write();
      out.AnteEvents = types::ToACIEvents(ante_events);
    }

    if (mode == ExecMode::ExecModeCheck) {
      reading.unlock();
      errors::Error err = mempool_->Insert(ctx, tx, types::mempool::InsertOption{gas_wanted});
      if (err) {
        out.Err = err;
        return;
      }
      // Needed again because the code below reads the working state. A refused insert has already
      // returned without it.
      reading.lock();
    } else if (finalize) {
      // Removal comes before the messages run, so a transaction that then fails is gone from the
      // mempool as well. Not finding it is no error: a block may hold transactions this node's
      // mempool never had.
      errors::Error err = types::mempool::RemoveWithReason(ctx, *mempool_, *tx, "run_tx.finalize", {});
      if (err && !errors::Is(err, types::mempool::ErrTxNotFound)) {
        out.Err = errors::WithCause(fmt::format("failed to remove tx from mempool: {}", err.Message()), err);
        return;
      }
    }

    auto [msg_ctx, msg_branch] = cacheTxContext(ctx);
    std::shared_ptr<types::Result> result;
    errors::Error err;
    // A failure here does not return at once: it goes into `err` like a failed message, so the
    // post handler still runs.
    auto msgs_v2 = tx->GetMsgsV2();
    if (!msgs_v2) {
      err = msgs_v2.error();
    } else {
      auto ran = runMsgs(msg_ctx, *msgs, *msgs_v2, mode);
      if (ran) {
        result = std::make_shared<types::Result>(std::move(*ran));
      } else {
        err = ran.error();
      }
    }

    if (postHandler_) {
      types::Context post_ctx = msg_ctx.WithEventManager(std::make_shared<types::EventManager>());
      // Runs after failed messages too and learns of the failure from the last argument. Its
      // context shares the messages' store, so its writes are kept or dropped together with
      // theirs.
      types::HandlerResult post = postHandler_(post_ctx, *tx, mode == ExecMode::ExecModeSimulate, !err);
      if (post.Err) {
        // A post handler error ends the run without a result. If a message had failed as well,
        // that error stays the wrapped one and the post handler's is added only as text.
        out.Err = err ? errors::Wrapf(err, "postHandler: {}", post.Err.Message()) : post.Err;
        return;
      }
      const types::Context& after = post.Ctx.IsZero() ? post_ctx : post.Ctx;
      // After failed messages there is no result yet; an empty one is made to hold the post
      // handler's events, and it leaves together with the error.
      if (!result) result = std::make_shared<types::Result>();
      if (after.EventManager()) {
        const types::Events& more = after.EventManager()->events();
        result->Events.insert(result->Events.end(), more.begin(), more.end());
      }
    }

    if (err) {
      out.Err = err;
      out.Result = std::move(result);
      return;
    }

    if (finalize) {
      // Must come before the write: a Panic from the block meter skips it, so a transaction that
      // overruns the block leaves no message effects.
      consume_block_gas();
      msg_branch->Write();
      incrementCounter(ctx, &Instruments::TxCount);
    }
    // Ante events go first: two of them and three from the messages and post handler give five, in
    // that order. In check and proposal modes they are reported only in AnteEvents.
    if (!out.AnteEvents.empty() && (finalize || mode == ExecMode::ExecModeSimulate)) {
      types::Events all = out.AnteEvents;
      all.insert(all.end(), result->Events.begin(), result->Events.end());
      result->Events = std::move(all);
    }
    out.Result = std::move(result);
  };

  // Only our own aborts are the transaction's: anything else (memory
  // exhausted) could differ between nodes, so it leaves the road and fails
  // the call.
  std::exception_ptr caught;
  try {
    road();
  } catch (const errors::Panic&) {
    caught = std::current_exception();
  }
  // Charges the runs that left the road early, by error or Panic; after a successful run the flag
  // makes this a no-op. A Panic raised here replaces one caught before, and so decides the
  // reported error.
  if (finalize) {
    try {
      consume_block_gas();
    } catch (const errors::Panic&) {
      caught = std::current_exception();
    }
  }
  if (caught) {
    // The out-of-gas node is made per run because it holds this run's limit and meter. It stands
    // first, ahead of the shared chain that would otherwise claim the signal.
    auto chain = newRecoveryMiddleware(newOutOfGasRecoveryHandler(gas_wanted, ctx.GasMeter()), runTxRecoveryMiddleware_);
    out.Err = processRecovery(caught, chain.get());
    // A result may already have been stored; after an abort only the error and the gas are
    // reported.
    out.Result.reset();
    if (ctx.Logger()) ctx.Logger()->Error("panic recovered in runTx", {{"err", out.Err.Message()}});
  }
  // Filled in last, so that failed and recovered runs report their gas too, read from the meter of
  // the current context.
  out.GasInfo = types::GasInfo{gas_wanted, ctx.GasMeter() ? ctx.GasMeter()->GasConsumed() : 0};
  return out;
}

// Goes through deliverTx like a block's transaction, with -1 as index because it has no place in a
// block. A nonzero code becomes an error that keeps only the log text.
errors::Error BaseApp::ExecuteGenesisTx(core::BytesView tx) {
  olvenar::aci::ExecTxResult res = deliverTx(tx, nullptr, nullptr, -1, nullptr);
  if (res.code() != 0) return errors::New(res.log());
  return {};
}

// ---- ProposalTxVerifier --------------------------------------------------------

errors::Result<core::Bytes> BaseApp::PrepareProposalVerifyTx(std::shared_ptr<types::Tx> tx) {
  // Encoded first, as RunTx needs the bytes; the decoded `tx` is passed along to spare a second
  // decoding. The same bytes are returned once the run passes.
  auto bz = TxEncode(*tx);
  if (!bz) return errors::Fail(bz.error());
  types::RunTxOutcome run = RunTx(ExecMode::ExecModePrepareProposal, *bz, std::move(tx), -1);
  if (run.Err) return errors::Fail(run.Err);
  return std::move(*bz);
}

errors::Result<VerifiedTx> BaseApp::ProcessProposalVerifyTx(core::BytesView tx_bytes) {
  auto tx = TxDecode(tx_bytes);
  if (!tx) return errors::Fail(tx.error());
  // The transaction is shared with the run, not moved, because it is handed back below along with
  // the gas limit the run found.
  types::RunTxOutcome run = RunTx(ExecMode::ExecModeProcessProposal, tx_bytes, *tx, -1);
  if (run.Err) return errors::Fail(run.Err);
  return VerifiedTx{std::move(*tx), run.GasInfo.GasWanted};
}

errors::Result<std::shared_ptr<types::Tx>> BaseApp::TxDecode(core::BytesView tx_bytes) {
  if (!txDecoder_) return errors::Fail(types::ErrTxDecode.Wrap("no transaction decoder set"));
  return txDecoder_(tx_bytes);
}

errors::Result<core::Bytes> BaseApp::TxEncode(const types::Tx& tx) {
  if (!txEncoder_) return errors::Fail(errors::New("no transaction encoder set"));
  return txEncoder_(tx);
}

}  // namespace framework::baseapp
