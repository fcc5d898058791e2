// Transaction checks for the consensus engine's pool, and the simulation
// entry points.
#include <fmt/format.h>

#include <mutex>

#include "framework/baseapp/baseapp.h"
#include "framework/baseapp/telemetry.h"
#include "framework/errors/aci.h"
#include "framework/types/errors.h"
#include "framework/types/result_proto.h"
#include "olvenar/aci/types.pb.h"

namespace framework::baseapp {

namespace {

// The vector is sized first so that each event is converted in place, in order. Index marks are
// not added here, so a refused transaction's ante events go out unmarked, unlike the result events
// of an accepted one.
std::vector<olvenar::aci::Event> ToProtoEvents(const types::Events& events) {
  std::vector<olvenar::aci::Event> out(events.size());
  for (size_t i = 0; i < events.size(); ++i) types::EventToProto(events[i], &out[i]);
  return out;
}

}  // namespace

// Does nothing unless both a preparer and a decoder are set. No outcome is reported, so callers
// must still run CheckTx.
void BaseApp::PrepareCheckTx(core::BytesView tx_bytes) const {
  if (!checkTxPreparer_ || !txDecoder_) return;
  // Only a head start: whatever fails here, the locked check meets again
  // and answers for.
  try {
    auto tx = txDecoder_(tx_bytes);
    if (tx && *tx) checkTxPreparer_(**tx);
  } catch (...) {
  }
}

// Separates two kinds of failure. A refused transaction is still a successful call, with its code
// in the response. An unknown type or a foreign exception fails the call itself.
errors::Result<olvenar::aci::ResponseCheckTx> BaseApp::CheckTx(const olvenar::aci::RequestCheckTx& req) {
  const int type = static_cast<int>(req.type());
  std::string type_name = olvenar::aci::CheckTxType_IsValid(type) ? olvenar::aci::CheckTxType_Name(req.type()) : "";
  // A value outside the enum has no name, so its number is used in both the span and the error:
  // type 2 gives "unknown RequestCheckTx type: 2".
  if (type_name.empty()) type_name = std::to_string(type);
  core::SpanOptions opts;
  opts.Attributes = {{"ExecMode", type_name}};
  auto [span_ctx, span] = EngineTracer().Start(core::Background(), "CheckTx", opts);
  // Ends the span on every way out, including the early return for an unknown type and the
  // rethrown panic.
  struct End {
    std::shared_ptr<core::Span> s;
    ~End() { s->End(); }
  } end{span};

  ExecMode mode;
  if (type == olvenar::aci::NEW) {
    mode = ExecMode::ExecModeCheck;
  } else if (type == olvenar::aci::RECHECK) {
    mode = ExecMode::ExecModeReCheck;
  } else {
    return errors::Fail(errors::Newf("unknown RequestCheckTx type: {}", type_name));
  }

  try {
    if (aciHandlers_.CheckTxHandler) {
      // The mode is bound here, so a custom handler can't turn a recheck into a new check. The
      // handler builds the whole response; the code below is skipped.
      types::RunTx run = [this, mode](core::BytesView tx_bytes, std::shared_ptr<types::Tx> tx) {
        return RunTx(mode, tx_bytes, std::move(tx), -1);
      };
      return aciHandlers_.CheckTxHandler(run, req);
    }
    types::RunTxOutcome run = RunTx(mode, req.tx(), nullptr, -1);
    if (run.Err) {
      // Ante events are sent only on failure. If the full pool refuses after the ante handler
      // passed, its events are still reported; trace_ selects the long form of the log.
      return errors::ResponseCheckTxWithEvents(run.Err, run.GasInfo.GasWanted, run.GasInfo.GasUsed,
                                               ToProtoEvents(run.AnteEvents), trace_);
    }
    olvenar::aci::ResponseCheckTx res;
    res.set_gas_wanted(static_cast<int64_t>(run.GasInfo.GasWanted));
    res.set_gas_used(static_cast<int64_t>(run.GasInfo.GasUsed));
    if (run.Result) {
      res.set_log(run.Result->Log);
      res.set_data(run.Result->Data);
      types::EventsToProto(types::MarkEventsToIndex(run.Result->Events, indexEvents_), res.mutable_events());
    }
    return res;
  } catch (const errors::Panic&) {
    throw;  // a misuse of the engine (no check state): not the transaction's
  } catch (const std::exception&) {
    // For example, std::bad_alloc from an ante handler becomes the call error "std::bad_alloc:
    // panic".
    return errors::Fail(AbortError(std::current_exception()));
  }
}

errors::Result<olvenar::aci::ResponseInsertTx> BaseApp::InsertTx(const olvenar::aci::RequestInsertTx& req) {
  // There is no built-in fallback: without a handler, the call fails.
  if (!aciHandlers_.InsertTxHandler) return errors::Fail(errors::New("InsertTx handler not set"));
  return aciHandlers_.InsertTxHandler(req);
}

errors::Result<olvenar::aci::ResponseReapTxs> BaseApp::ReapTxs(const olvenar::aci::RequestReapTxs& req) {
  if (!aciHandlers_.ReapTxsHandler) return errors::Fail(errors::New("ReapTxs handler not set"));
  return aciHandlers_.ReapTxsHandler(req);
}

types::RunTxOutcome BaseApp::Simulate(core::BytesView tx_bytes) {
  types::RunTxOutcome run = RunTx(ExecMode::ExecModeSimulate, tx_bytes, nullptr, -1);
  // Clears the separate list only; events inside the result, including the ante handler's, remain.
  run.AnteEvents.clear();
  return run;
}


// An encoder failure becomes an invalid request carrying the encoder's text, with no gas and a
// null result. The tx must not be null once an encoder is given, as it is dereferenced for
// encoding.
types::RunTxOutcome BaseApp::simRun(ExecMode mode, const types::TxEncoder& encoder, std::shared_ptr<types::Tx> tx) {
  if (!encoder) return types::RunTxOutcome{{}, nullptr, {}, types::ErrInvalidRequest.Wrap("no transaction encoder")};
  auto bz = encoder(*tx);
  if (!bz) return types::RunTxOutcome{{}, nullptr, {}, types::ErrInvalidRequest.Wrap(bz.error().Message())};
  // RunTx gets both the bytes and the decoded transaction. Moving tx is fine here because encoding
  // has finished with it.
  types::RunTxOutcome run = RunTx(mode, *bz, std::move(tx), -1);
  run.AnteEvents.clear();
  return run;
}

// Needs a block in progress, since the finalize state must exist; otherwise it panics.
void BaseApp::SimWriteState() {
  std::shared_ptr<state::State> s = stateManager_->GetState(ExecMode::ExecModeFinalize);
  if (!s) throw errors::Panic(fmt::format("state is nil for mode {}", static_cast<int>(ExecMode::ExecModeFinalize)));
  // Held exclusively so that no other holder of this mutex sees the branch half written to its
  // parent.
  std::unique_lock writing(workingStateMu_);
  s->MultiStore->Write();
}

}  // namespace framework::baseapp
