/*
 * Builds, hands out and drops the engine's working states. SetState branches the given multistore,
 * wraps the branch in a Context and puts a new State into the mode's slot; GetState shares that
 * pointer and ClearState empties the slot. Whoever still holds the pointer keeps an old state
 * alive after it was replaced or cleared. The finalize state also carries the block's span, opened
 * in SetState and ended in ClearState.
 */
#include "framework/baseapp/state/state.h"

#include <fmt/format.h>

#include <mutex>

#include "framework/errors/panic.h"
#include "framework/telemetry/tracer.h"
#include "olvenar/types/types.pb.h"

namespace framework::baseapp::state {

core::Tracer& Tracer() {
  static const std::shared_ptr<core::Tracer> kTracer = telemetry::Tracer("halvoro-sdk/baseapp");
  return *kTracer;
}

types::Context State::Context() const {
  std::shared_lock lock(mtx_);
  return ctx_;
}

void State::SetContext(types::Context ctx) {
  std::unique_lock lock(mtx_);
  ctx_ = std::move(ctx);
}

std::shared_ptr<State> Manager::GetState(ExecMode mode) const {
  std::shared_lock lock(stateMut_);
  switch (mode) {
    case ExecMode::ExecModePrepareProposal:
      return prepareProposalState_;
    case ExecMode::ExecModeProcessProposal:
      return processProposalState_;
    case ExecMode::ExecModeFinalize:
      return finalizeBlockState_;
    default:
      return checkState_;
  }
}

// Stricter than GetState: ReCheck or Simulate gives null here, though GetState answers them with
// the check state, so such modes can read that state but not replace or drop it. Takes no lock
// itself; the returned address may be read or written only under stateMut_.
std::shared_ptr<State>* Manager::slot(ExecMode mode) {
  switch (mode) {
    case ExecMode::ExecModeCheck:
      return &checkState_;
    case ExecMode::ExecModePrepareProposal:
      return &prepareProposalState_;
    case ExecMode::ExecModeProcessProposal:
      return &processProposalState_;
    case ExecMode::ExecModeFinalize:
      return &finalizeBlockState_;
    default:
      return nullptr;
  }
}

void Manager::SetState(ExecMode mode, const std::shared_ptr<store::types::MultiStore>& ms,
                       const olvenar::types::Header& header, std::shared_ptr<core::Logger> logger,
                       store::types::StreamingManager streaming) {
  // Refused before anything is branched. This also leaves Finalize as the only mode that can reach
  // the default case below.
  if (slot(mode) == nullptr) {
    throw errors::Panic(fmt::format("invalid runTxMode for setState: {}", static_cast<int>(mode)));
  }
  std::shared_ptr<store::types::CacheMultiStore> branch = ms->CacheMultiStore();
  types::HeaderInfo info;
  info.Height = header.height();
  info.Time = types::Time::Unix(header.time().seconds(), header.time().nanos());
  info.ChainID = header.chain_id();
  info.AppHash = header.app_hash();
  types::Context ctx = types::NewContext(branch, header, false, std::move(logger))
                           .WithStreamingManager(std::move(streaming))
                           .WithHeaderInfo(std::move(info));
  // The Context stays empty until the switch, as its final form depends on the mode. State and
  // Context share one branch, so writes through the Context land in the state's MultiStore.
  auto st = std::make_shared<State>(branch, types::Context());

  std::unique_lock lock(stateMut_);
  switch (mode) {
    case ExecMode::ExecModeCheck:
      st->SetContext(ctx.WithIsCheckTx(true).WithMinGasPrices(gasConfig_.MinGasPrices));
      checkState_ = std::move(st);
      break;
    case ExecMode::ExecModePrepareProposal:
      st->SetContext(std::move(ctx));
      prepareProposalState_ = std::move(st);
      break;
    case ExecMode::ExecModeProcessProposal:
      st->SetContext(std::move(ctx));
      processProposalState_ = std::move(st);
      break;
    default: {  // Finalize: spans of the block's transactions become children of "Block".
      core::SpanOptions opts;
      opts.Attributes = {{"height", std::to_string(header.height())},
                         {"time_unix_nano", std::to_string(header.time().seconds() * 1000000000 +
                                                           header.time().nanos())}};
      auto [span_ctx, span] = ctx.StartSpan(Tracer(), "Block", opts);
      // Set without mtx_, since no other thread can see the new state before it is in its slot.
      st->span_ = std::move(span);
      st->SetContext(std::move(span_ctx));
      finalizeBlockState_ = std::move(st);
      break;
    }
  }
}

void Manager::ClearState(ExecMode mode) {
  std::unique_lock lock(stateMut_);
  std::shared_ptr<State>* s = slot(mode);
  if (s == nullptr) throw errors::Panic(fmt::format("invalid runTxMode for clearState: {}", static_cast<int>(mode)));
  // The slot may be empty, so clearing twice is harmless.
  if (mode == ExecMode::ExecModeFinalize && *s && (*s)->span_) (*s)->span_->End();
  s->reset();
}

}  // namespace framework::baseapp::state
