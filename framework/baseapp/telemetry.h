// The engine's metric instruments (the set registered as "baseapp"), the
// two sets of the parallel executor ("blockstm", "blockstm_btree"; startable,
// never recorded in this program) and the engine's tracer.
//
// The active "baseapp" set is one process-wide reference, absent until its
// Start succeeds and published in one step; recorders read it lock-free.
#ifndef FRAMEWORK_BASEAPP_TELEMETRY_H_
#define FRAMEWORK_BASEAPP_TELEMETRY_H_

#include <memory>

#include "framework/core/tracing.h"
#include "framework/telemetry/instruments.h"
#include "framework/telemetry/meter.h"
#include "framework/telemetry/metrics.h"
#include "framework/types/context.h"

namespace framework::baseapp {

struct Instruments {
  std::shared_ptr<telemetry::Int64Counter> BlockCount;
  std::shared_ptr<telemetry::Int64Counter> TxCount;
  std::shared_ptr<telemetry::Int64Counter> OEAborted;
  std::shared_ptr<telemetry::Int64Histogram> OETime;
  std::shared_ptr<telemetry::Int64Histogram> NonOEInternalFinalize;
  std::shared_ptr<telemetry::Int64Histogram> WorkingHashTime;
  std::shared_ptr<telemetry::Int64Histogram> StreamingListenerTime;
  std::shared_ptr<telemetry::Int64Histogram> OEAbortIfNeededTime;
  std::shared_ptr<telemetry::Int64Histogram> FinalizeBlockTime;
  std::shared_ptr<telemetry::Int64Histogram> InternalFinalizeTime;
  std::shared_ptr<telemetry::Int64Histogram> ExecuteWithExecutorTime;
  std::shared_ptr<telemetry::Int64Histogram> GetFinalizeStateTime;
  std::shared_ptr<telemetry::Int64Histogram> PreBlockTime;
  std::shared_ptr<telemetry::Int64Histogram> BeginBlockTime;
  std::shared_ptr<telemetry::Int64Histogram> EndBlockTime;
};

// The "baseapp" instrument set: Start creates the fifteen instruments in
// order from the process-wide meter provider and, on success, makes them
// the active set; the first creation error is returned, the set staying
// inactive.
class instrument final : public telemetry::Instrument {
 public:
  std::string Name() const override { return "baseapp"; }
  errors::Error Start(const telemetry::InstrumentSettings& settings) override;
};

// The active set, or null.
const Instruments* ActiveInstruments();
// Makes no set active (tests).
void ResetActiveInstruments();

using HistogramSelector = std::shared_ptr<telemetry::Int64Histogram> Instruments::*;
using CounterSelector = std::shared_ptr<telemetry::Int64Counter> Instruments::*;
// Records the whole milliseconds since `start` (truncated) in the selected
// histogram of the active set; nothing without one.
void measureSince(const types::Context& ctx, HistogramSelector which, telemetry::Clock::time_point start);
// The same for an elapsed time.
void recordElapsed(const types::Context& ctx, HistogramSelector which, std::chrono::nanoseconds elapsed);
// Adds 1 to the selected counter of the active set.
void incrementCounter(const types::Context& ctx, CounterSelector which);

// The engine's tracer (spans "InitChain", "CheckTx", "runTx", ...).
core::Tracer& EngineTracer();

}  // namespace framework::baseapp

#endif  // FRAMEWORK_BASEAPP_TELEMETRY_H_
