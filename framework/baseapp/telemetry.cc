/*
 * Creates the engine's metric instruments, publishes them as one process-wide set and records into
 * that set. Three instrument sets are registered while the program's globals are initialized;
 * nothing is recorded until the "baseapp" set has been started. Its Start fills a private set
 * first and then swaps in the `active` pointer, so a recorder sees either no set or a complete
 * one. Recorders load that pointer without a lock, which is why a published set is kept in
 * `Retired()` and not freed when another replaces it.
 */
#include "framework/baseapp/telemetry.h"

#include <atomic>
#include <mutex>

#include "framework/telemetry/tracer.h"

namespace framework::baseapp {
namespace {

namespace tm = ::framework::telemetry;

// Published once and never freed while recorders may read it: a replaced
// set is kept alive in `retired`.
std::atomic<const Instruments*> active{nullptr};
// Guards the list of published sets. Recorders don't take it, since they go through `active`
// alone.
std::mutex retired_mu;
// The vector is allocated on first use and never deleted, so sets reached through `active` stay
// valid even while other globals are being destroyed at exit.
std::vector<std::unique_ptr<const Instruments>>& Retired() {
  static auto* r = new std::vector<std::unique_ptr<const Instruments>>();
  return *r;
}

// Instruments of the parallel executor: registered and startable, recorded
// by nothing in this program.
class namedSet final : public tm::Instrument {
 public:
  // One row of a set's table; `kind` picks the meter call that Start makes for it.
  struct Spec {
    enum Kind { kHistogram, kCounter, kFloatCounter } kind;
    const char* name;
    const char* description;
  };
  namedSet(std::string name, std::vector<Spec> specs) : name_(std::move(name)), specs_(std::move(specs)) {}
  std::string Name() const override { return name_; }
  // Creates the instruments in table order and stops at the first error, which leaves the rest
  // uncreated. The handles go out of scope at once, as nothing here records through them.
  errors::Error Start(const tm::InstrumentSettings&) override {
    // The set's name becomes part of the meter's name, e.g. "halvoro-sdk/blockstm".
    auto meter = tm::GetMeterProvider()->GetMeter("halvoro-sdk/" + name_);
    for (const Spec& s : specs_) {
      errors::Error err;
      switch (s.kind) {
        case Spec::kHistogram:
          // Histograms are created with the unit "ms"; the counters are given no unit.
          if (auto h = meter->NewInt64Histogram(s.name, s.description, "ms"); !h) err = h.error();
          break;
        case Spec::kCounter:
          if (auto c = meter->NewInt64Counter(s.name, s.description); !c) err = c.error();
          break;
        case Spec::kFloatCounter:
          if (auto c = meter->NewFloat64Counter(s.name, s.description); !c) err = c.error();
          break;
      }
      if (err) return err;
    }
    return {};
  }

 private:
  std::string name_;
  std::vector<Spec> specs_;
};

using S = namedSet::Spec;

// The kind must fit the value: "execution.ratio" is a fraction and so needs the float counter,
// while the plain counts use the integer one.
std::vector<S> BlockSTMSpecs() {
  return {
      {S::kHistogram, "mvdata.read", "Time spent reading multi-version data"},
      {S::kHistogram, "mvdata.consolidate", "Time spent consolidating multi-version data"},
      {S::kHistogram, "mvview.read.writeset", "Time spent reading a view's write set"},
      {S::kHistogram, "mvview.read_mvdata", "Time spent reading multi-version data through a view"},
      {S::kHistogram, "mvview.read.storage", "Time spent reading storage through a view"},
      {S::kHistogram, "mvview.write", "Time spent writing through a view"},
      {S::kHistogram, "mvview.delete", "Time spent deleting through a view"},
      {S::kHistogram, "mvview.iterator.keys.read", "Time spent reading iterator keys through a view"},
      {S::kCounter, "mvview.iterator.keys.read.count", "Number of iterator keys read through views"},
      {S::kHistogram, "mvview.estimate.wait", "Time spent waiting on estimates"},
      {S::kCounter, "executed.txs", "Number of transaction executions"},
      {S::kCounter, "validated.txs", "Number of transaction validations"},
      {S::kCounter, "decrease.count", "Number of times the validation index decreased"},
      {S::kFloatCounter, "execution.ratio", "Executions per transaction"},
      {S::kHistogram, "try.execute.time", "Time spent in one execution attempt"},
      {S::kCounter, "tx.read.count", "Number of reads per transaction"},
      {S::kCounter, "tx.write.count", "Number of writes per transaction"},
      {S::kCounter, "tx.new.location.write", "Number of writes to new locations"},
  };
}

std::vector<S> BTreeSpecs() {
  return {
      {S::kHistogram, "get", "Time spent in tree gets"},
      {S::kHistogram, "set", "Time spent in tree sets"},
      {S::kHistogram, "delete", "Time spent in tree deletes"},
      {S::kHistogram, "reverse_seek", "Time spent in reverse seeks"},
      {S::kHistogram, "scan", "Time spent in tree scans"},
      {S::kHistogram, "get_or_default", "Time spent in gets with a default"},
  };
}

// At program start, before any command runs.
const bool registered = [] {
  // Names must be unique across the program, because registering a second "baseapp" panics.
  tm::Register(std::make_shared<instrument>());
  tm::Register(std::make_shared<namedSet>("blockstm", BlockSTMSpecs()));
  tm::Register(std::make_shared<namedSet>("blockstm_btree", BTreeSpecs()));
  return true;
}();

}  // namespace

// Any early return drops the half-built set and leaves `active` as it was, so a set from an
// earlier successful Start stays in use. Reading `registered` here marks that constant as used;
// its initializer is needed just for its side effect.
errors::Error instrument::Start(const tm::InstrumentSettings&) {
  (void)registered;
  auto meter = tm::GetMeterProvider()->GetMeter("halvoro-sdk/baseapp");
  auto set = std::make_unique<Instruments>();
  // Pairs a member of Instruments with its metric name, so that one loop can create and assign all
  // the counters. A counter added to Instruments also needs a row here, or its pointer stays null
  // and incrementCounter would dereference it.
  struct C {
    CounterSelector field;
    const char* name;
    const char* description;
  };
  // The same pairing for histograms; a field without a row would be dereferenced as null by
  // recordElapsed.
  struct H {
    HistogramSelector field;
    const char* name;
    const char* description;
  };
  const C counters[] = {
      {&Instruments::BlockCount, "block.count", "Total number of committed blocks"},
      {&Instruments::TxCount, "tx.count", "Total number of successfully finalized transactions"},
      {&Instruments::OEAborted, "oe.aborted", "Total number of optimistic execution aborts"},
  };
  const H histograms[] = {
      {&Instruments::OETime, "oe.time", "Time spent waiting for optimistic execution to finish"},
      {&Instruments::NonOEInternalFinalize, "finalize.non_oe_internal.time",
       "Time spent executing internalFinalizeBlock outside optimistic execution"},
      {&Instruments::WorkingHashTime, "working_hash.time", "Time spent computing the working app hash"},
      {&Instruments::StreamingListenerTime, "streaming_listener.time",
       "Time spent invoking streaming finalize block listeners"},
      {&Instruments::OEAbortIfNeededTime, "oe.abort_if_needed.time", "Time spent in optimistic execution abort checks"},
      {&Instruments::FinalizeBlockTime, "finalize.block.time", "Time spent in the FinalizeBlock ACI method"},
      {&Instruments::InternalFinalizeTime, "internal_finalize.time", "Time spent in internalFinalizeBlock"},
      {&Instruments::ExecuteWithExecutorTime, "execute_with_executor.time",
       "Time spent executing transactions with the configured executor"},
      {&Instruments::GetFinalizeStateTime, "get_finalize_state.time",
       "Time spent getting or initializing finalize block state"},
      {&Instruments::PreBlockTime, "pre_block.time", "Time spent executing preBlock"},
      {&Instruments::BeginBlockTime, "begin_block.time", "Time spent executing beginBlock"},
      {&Instruments::EndBlockTime, "end_block.time", "Time spent executing endBlock"},
  };
  // Counters are created before histograms, so a meter that refuses histograms has already made
  // the three counters.
  for (const C& c : counters) {
    auto made = meter->NewInt64Counter(c.name, c.description);
    if (!made) return made.error();
    (*set).*(c.field) = std::move(*made);
  }
  for (const H& h : histograms) {
    auto made = meter->NewInt64Histogram(h.name, h.description, "ms");
    if (!made) return made.error();
    (*set).*(h.field) = std::move(*made);
  }
  // Held over both the append and the read of `back()`, so that two concurrent Starts each publish
  // their own set. Growth of the vector moves the unique_ptrs but not the sets they own, so
  // pointers handed out earlier stay good.
  std::lock_guard lock(retired_mu);
  Retired().push_back(std::move(set));
  // The release store pairs with the acquire load in ActiveInstruments: a thread that sees the new
  // pointer also sees the filled-in fields.
  active.store(Retired().back().get(), std::memory_order_release);
  return {};
}

const Instruments* ActiveInstruments() { return active.load(std::memory_order_acquire); }

// Clears the pointer but frees nothing, so a recorder that has already loaded the set can finish
// with it.
void ResetActiveInstruments() { active.store(nullptr, std::memory_order_release); }

void recordElapsed(const types::Context&, HistogramSelector which, std::chrono::nanoseconds elapsed) {
  // The pointer is loaded once into a local, so a reset between the null check and the use cannot
  // turn it null.
  const Instruments* set = ActiveInstruments();
  if (set == nullptr) return;
  ((*set).*which)->Record(elapsed.count() / 1000000);
}

void measureSince(const types::Context& ctx, HistogramSelector which, telemetry::Clock::time_point start) {
  // Checked first to spare the clock reading when no set is active. recordElapsed checks again, as
  // the set may be reset in between.
  if (ActiveInstruments() == nullptr) return;
  recordElapsed(ctx, which, std::chrono::duration_cast<std::chrono::nanoseconds>(telemetry::Clock::now() - start));
}

void incrementCounter(const types::Context&, CounterSelector which) {
  const Instruments* set = ActiveInstruments();
  if (set == nullptr) return;
  ((*set).*which)->Add(1);
}

// The tracer is looked up on the first call and its shared_ptr kept in a static, which keeps the
// returned reference valid after the call.
core::Tracer& EngineTracer() {
  static const std::shared_ptr<core::Tracer> kTracer = tm::Tracer("halvoro-sdk/baseapp");
  return *kTracer;
}

}  // namespace framework::baseapp
