/*
 * Turns a parsed Configuration into tracer, meter and logger providers and encodes their data as
 * OTLP JSON. An ended span or emitted log record goes to every processor of its provider, which
 * exports it at once or queues it for a worker thread; metrics are instead pulled from the
 * in-memory store by a reader thread. Processors and readers are also listed in Providers::Parts,
 * through which Providers::Shutdown stops them. The threads are detached and share a mutex-guarded
 * state with their owner, so it is Shutdown, not destruction, that flushes and ends them.
 */
#include "framework/telemetry/otel/sdk.h"

#include <fmt/format.h>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "framework/core/json.h"
#include "framework/telemetry/propagation.h"

namespace framework::telemetry::otel {
namespace {

// ---- OTLP JSON ----

uint64_t Nanos(WallTime t) {
  // The clock's own tick differs between platforms, hence the explicit cast to nanoseconds.
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

// Two lowercase digits a byte, with leading zeros kept: the bytes 0a ff give "0aff", and a 16-byte
// trace id gives 32 characters.
template <size_t N>
std::string Hex(const std::array<uint8_t, N>& b) {
  std::string out;
  for (uint8_t c : b) out += fmt::format("{:02x}", c);
  return out;
}

void Str(std::string& out, std::string_view s) { core::AppendJSONString(out, s, false); }

// JSON has no literal for NaN or the infinities, so they are written as the quoted names that
// protobuf's JSON mapping uses.
void Num(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "\"NaN\"";
  } else if (std::isinf(v)) {
    out += v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  } else {
    out += fmt::format("{}", v);
  }
}

// Appends a bare member with no comma around it; the caller places the separators. Every value is
// written as a stringValue, and an empty list still gives an empty array.
void Attrs(std::string& out, const Attributes& attrs) {
  out += "\"attributes\":[";
  for (size_t i = 0; i < attrs.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"key\":";
    Str(out, attrs[i].first);
    out += ",\"value\":{\"stringValue\":";
    Str(out, attrs[i].second);
    out += "}}";
  }
  out += ']';
}

void Resource(std::string& out, const Attributes& resource) {
  out += "\"resource\":{";
  Attrs(out, resource);
  out += '}';
}

// The version is left out when empty, which is how spans and logs, having none, call it.
void Scope(std::string& out, std::string_view name, std::string_view version) {
  out += "\"scope\":{\"name\":";
  Str(out, name);
  if (!version.empty()) {
    out += ",\"version\":";
    Str(out, version);
  }
  out += '}';
}

// Items grouped by their scope, in the order scopes first appear.
template <typename T, typename ScopeOf>
std::vector<std::pair<std::string, std::vector<const T*>>> ByScope(const std::vector<T>& items, ScopeOf scope_of) {
  // The groups hold pointers into items, so items must outlive the result and must not be resized
  // meanwhile. Scopes a, b, a give a with the first and third item, then b with the second.
  std::vector<std::pair<std::string, std::vector<const T*>>> groups;
  for (const T& item : items) {
    const std::string& s = scope_of(item);
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == s; });
    // insert may reallocate the vector, so the iterator is taken from its return value.
    if (it == groups.end()) it = groups.insert(groups.end(), {s, {}});
    it->second.push_back(&item);
  }
  return groups;
}

// ---- Ids ----

template <size_t N>
std::array<uint8_t, N> RandomID() {
  // One generator a thread, seeded on first use, so ids are drawn without a lock.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::array<uint8_t, N> id{};
  // An all-zero id stands for no id, and EncodeSpans reads it as no parent, so such a draw is
  // repeated. The zeroed start value makes the first pass run.
  while (std::all_of(id.begin(), id.end(), [](uint8_t b) { return b == 0; })) {
    // Each draw fills up to eight bytes: one draw for a span id, two for a trace id.
    for (size_t i = 0; i < N; i += 8) {
      uint64_t r = gen();
      for (size_t j = 0; j < 8 && i + j < N; ++j) id[i + j] = static_cast<uint8_t>(r >> (8 * j));
    }
  }
  return id;
}

// ---- Processors ----

template <typename T>
class ItemProcessor : public Stoppable {
 public:
  // Takes the item by value, so each of several processors has a copy of its own to move from.
  virtual void OnEnd(T item) = 0;
};

// Build binds the exporter, its method for the signal and the resource into this function, which
// keeps the processors free of any knowledge of the signal.
template <typename T>
using ExportFn = std::function<errors::Error(const std::vector<T>&, WallTime)>;

WallTime Earlier(WallTime a, WallTime b) { return a < b ? a : b; }

// Exports each item in the thread that ended it, with the lock held throughout. Exports therefore
// run one at a time, and Shutdown returns after one in progress has finished. The export must not
// end another item on the same processor, since the mutex is not recursive.
template <typename T>
class SimpleProcessor final : public ItemProcessor<T> {
 public:
  SimpleProcessor(ExportFn<T> fn, Millis timeout) : fn_(std::move(fn)), timeout_(timeout) {}
  void OnEnd(T item) override {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    // A failed export loses the item; there is nobody to tell.
    (void)fn_({std::move(item)}, std::chrono::system_clock::now() + timeout_);
  }
  errors::Error Shutdown(WallTime) override {
    std::lock_guard lock(mu_);
    stopped_ = true;
    return {};
  }

 private:
  ExportFn<T> fn_;
  Millis timeout_;
  std::mutex mu_;
  bool stopped_ = false;
};

// What a worker thread and its owner share; the worker holds it too, so a
// worker left behind by a shutdown's deadline stays valid.
struct WorkerState {
  std::mutex mu;
  std::condition_variable cv;
  // Set by the owner in Stop and read by the worker; done goes the other way. Both are guarded by
  // mu.
  bool stop = false;
  bool done = false;
  // The maximum until Stop is called, so that Earlier picks the export's own time-out during
  // normal running.
  WallTime stopDeadline = WallTime::max();
  errors::Error stopErr;  // the first failed export while stopping

  // Asks the worker to finish and waits until it has, or until the deadline. After a time-out the
  // worker carries on by itself. A later call finds done set and returns the same result at once.
  errors::Error Stop(WallTime deadline) {
    std::unique_lock lock(mu);
    stop = true;
    stopDeadline = deadline;
    cv.notify_all();
    if (!cv.wait_until(lock, deadline, [&] { return done; })) {
      return errors::New("context deadline exceeded");
    }
    return stopErr;
  }
  // Under mu: what a worker's export while stopping left.
  void Note(const errors::Error& err) {
    // Failures before the stop are not kept, as nobody is waiting for them.
    if (stop && err && !stopErr) stopErr = err;
  }
};

// cfg and fn are written before the worker starts and only read afterwards, so they need no lock;
// queue is guarded by mu.
template <typename T>
struct BatchState : WorkerState {
  ProcessorConfig cfg;
  ExportFn<T> fn;
  std::deque<T> queue;
};

// Queues items for a worker thread that exports them in batches, so ending a span or emitting a
// record does not wait for the network.
template <typename T>
class BatchProcessor final : public ItemProcessor<T> {
 public:
  BatchProcessor(ExportFn<T> fn, const ProcessorConfig& cfg) : s_(std::make_shared<BatchState<T>>()) {
    s_->cfg = cfg;
    s_->fn = std::move(fn);
    // The thread must start after cfg and fn are set. Its lambda holds its own reference to the
    // state, which keeps the state alive if this object goes first.
    std::thread([s = s_] { Run(*s); }).detach();
  }
  void OnEnd(T item) override {
    std::lock_guard lock(s_->mu);
    // With maxQueueSize 10, an item arriving while ten wait is lost, as is anything that arrives
    // after the stop.
    if (s_->stop || s_->queue.size() >= s_->cfg.maxQueueSize) return;  // full: dropped
    s_->queue.push_back(std::move(item));
    // Wakes the worker before its delay is over once a full batch is waiting.
    if (s_->queue.size() >= s_->cfg.maxExportBatchSize) s_->cv.notify_all();
  }
  errors::Error Shutdown(WallTime deadline) override { return s_->Stop(deadline); }

 private:
  // Holds the lock except during an export, and returns only after a stop, once the queue is
  // empty.
  static void Run(BatchState<T>& s) {
    std::unique_lock lock(s.mu);
    while (true) {
      // The predicate is tested before waiting, so a batch that is already full is taken without
      // delay. Running out of time with an empty queue simply starts another round.
      s.cv.wait_for(lock, s.cfg.scheduleDelay, [&] { return s.stop || s.queue.size() >= s.cfg.maxExportBatchSize; });
      while (!s.queue.empty()) {
        std::vector<T> batch;
        // With five items and a batch size of 2, the first round sends two; three remain, so the
        // next wait returns at once and sends two more; the last waits for the delay. While
        // stopping, all go out as 2, 2 and 1 without a pause.
        while (!s.queue.empty() && batch.size() < s.cfg.maxExportBatchSize) {
          batch.push_back(std::move(s.queue.front()));
          s.queue.pop_front();
        }
        // Computed afresh for each batch and under the lock, so a stop limits the batches that
        // follow. An export already running keeps the deadline it was given.
        const WallTime deadline = Earlier(std::chrono::system_clock::now() + s.cfg.exportTimeout, s.stopDeadline);
        // Released so that OnEnd and Stop are not held up by a slow export. The batch is local and
        // needs no lock.
        lock.unlock();
        errors::Error err = s.fn(batch, deadline);
        lock.lock();
        s.Note(err);
        if (!s.stop) break;  // the rest at the next delay, unless stopping
      }
      if (s.stop) {
        // Set after the queue is drained and the last error noted, because Stop returns as soon as
        // it sees it.
        s.done = true;
        s.cv.notify_all();
        return;
      }
    }
  }
  std::shared_ptr<BatchState<T>> s_;
};

// A simple processor limits each export by the exporter's timeout; a batch processor uses its own
// exportTimeout for that.
template <typename T>
std::shared_ptr<ItemProcessor<T>> NewProcessor(const ProcessorConfig& cfg, ExportFn<T> fn) {
  if (cfg.batch) return std::make_shared<BatchProcessor<T>>(std::move(fn), cfg);
  return std::make_shared<SimpleProcessor<T>>(std::move(fn), cfg.exporter.timeout);
}

struct ReaderState : WorkerState {
  ReaderConfig cfg;
  std::shared_ptr<InMemoryMeterProvider> store;
  std::shared_ptr<Exporter> exporter;
  Attributes resource;
};

// Exports the whole store once an interval from its own thread. Metrics have no queue: the reader
// collects what the store holds at that moment.
class PeriodicReader final : public Stoppable {
 public:
  PeriodicReader(const ReaderConfig& cfg, std::shared_ptr<InMemoryMeterProvider> store,
                 std::shared_ptr<Exporter> exporter, Attributes resource)
      : s_(std::make_shared<ReaderState>()) {
    s_->cfg = cfg;
    s_->store = std::move(store);
    s_->exporter = std::move(exporter);
    s_->resource = std::move(resource);
    std::thread([s = s_] { Run(*s); }).detach();
  }
  errors::Error Shutdown(WallTime deadline) override { return s_->Stop(deadline); }

 private:
  static void Run(ReaderState& s) {
    std::unique_lock lock(s.mu);
    while (true) {
      // Ends after the interval or on a stop. Both lead to the export below, so a stop sends one
      // last collection for the unfinished interval.
      s.cv.wait_for(lock, s.cfg.interval, [&] { return s.stop; });
      const WallTime deadline = Earlier(std::chrono::system_clock::now() + s.cfg.timeout, s.stopDeadline);
      // Collecting and exporting run without the lock, so Stop can set its flag and deadline
      // meanwhile.
      lock.unlock();
      errors::Error err = s.exporter->ExportMetrics(s.resource, s.store->Collect(), deadline);
      lock.lock();
      s.Note(err);
      if (s.stop) {
        s.done = true;
        s.cv.notify_all();
        return;
      }
    }
  }
  std::shared_ptr<ReaderState> s_;
};

// ---- Providers ----

struct TracerShared {
  std::vector<std::shared_ptr<ItemProcessor<SpanData>>> processors;
};

// Is also a SpanContextSource, which is how SdkTracer::Start recognises a parent it can continue.
class SdkSpan final : public core::Span, public SpanContextSource {
 public:
  SdkSpan(std::shared_ptr<TracerShared> shared, SpanData data) : shared_(std::move(shared)), data_(std::move(data)) {}
  void End() override {
    {
      std::lock_guard lock(mu_);
      // A second End is ignored: the first end time stands and each processor gets the span once.
      if (ended_) return;
      ended_ = true;
      data_.End = std::chrono::system_clock::now();
    }
    // Runs outside the lock, since a simple processor exports right here. data_ no longer changes
    // once ended_ is set, and each call copies it.
    for (const auto& p : shared_->processors) p->OnEnd(data_);
  }
  // Needs no lock: the ids are set at construction and End touches only the end time.
  SpanContext GetSpanContext() const override { return SpanContext{data_.TraceID, data_.SpanID, true}; }

 private:
  std::shared_ptr<TracerShared> shared_;
  std::mutex mu_;
  bool ended_ = false;
  SpanData data_;
};

class SdkTracer final : public core::Tracer {
 public:
  SdkTracer(std::shared_ptr<TracerShared> shared, std::string scope)
      : shared_(std::move(shared)), scope_(std::move(scope)) {}
  std::pair<core::RequestContextRef, std::shared_ptr<core::Span>> Start(const core::RequestContextRef& parent,
                                                                        std::string_view name,
                                                                        const core::SpanOptions& options) override {
    // A null parent is allowed and stands for the background context.
    core::RequestContextRef base = parent ? parent : core::Background();
    SpanData d;
    d.Scope = scope_;
    d.Name = std::string(name);
    d.Start = std::chrono::system_clock::now();
    for (const auto& f : options.Attributes) d.Attrs.emplace_back(f.key, f.value);
    // p keeps the parent span alive while src, a bare pointer into it, is used.
    auto p = SpanFromContext(*base);
    // A child takes the parent's trace id and records the parent's span id. With no span in the
    // context, or one that is not a SpanContextSource, the cast gives null and a new trace begins.
    if (const auto* src = dynamic_cast<const SpanContextSource*>(p.get())) {
      const SpanContext pc = src->GetSpanContext();
      d.TraceID = pc.TraceID;
      d.ParentSpanID = pc.SpanID;
    } else {
      d.TraceID = RandomID<16>();
    }
    d.SpanID = RandomID<8>();
    auto span = std::make_shared<SdkSpan>(shared_, std::move(d));
    return {ContextWithSpan(base, span), span};
  }

 private:
  std::shared_ptr<TracerShared> shared_;
  std::string scope_;
};

class SdkTracerProvider final : public TracerProvider {
 public:
  explicit SdkTracerProvider(std::shared_ptr<TracerShared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<core::Tracer> GetTracer(std::string_view name) override {
    return std::make_shared<SdkTracer>(shared_, std::string(name));
  }

 private:
  std::shared_ptr<TracerShared> shared_;
};

// The logging counterpart of TracerShared, filled once by Build in the same way.
struct LoggerShared {
  std::vector<std::shared_ptr<ItemProcessor<LogData>>> processors;
};

class SdkLogger final : public Logger {
 public:
  SdkLogger(std::shared_ptr<LoggerShared> shared, std::string scope)
      : shared_(std::move(shared)), scope_(std::move(scope)) {}
  // Severity and name play no part. A logger provider configured without processors reports false,
  // so a caller can skip building the record.
  bool Enabled(int, std::string_view) const override { return !shared_->processors.empty(); }
  void Emit(LogRecord record) override {
    // A default time means the caller set none. It is filled in once, before the loop, so all
    // processors see the same time.
    if (record.Time == WallTime{}) record.Time = std::chrono::system_clock::now();
    for (const auto& p : shared_->processors) p->OnEnd(LogData{scope_, record});
  }

 private:
  std::shared_ptr<LoggerShared> shared_;
  std::string scope_;
};

class SdkLoggerProvider final : public LoggerProvider {
 public:
  explicit SdkLoggerProvider(std::shared_ptr<LoggerShared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Logger> GetLogger(std::string_view name) override {
    return std::make_shared<SdkLogger>(shared_, std::string(name));
  }

 private:
  std::shared_ptr<LoggerShared> shared_;
};

}  // namespace

// Writes one resource holding the spans grouped by scope. An empty list still gives a complete
// document with no scopes.
std::string EncodeSpans(const Attributes& resource, const std::vector<SpanData>& spans) {
  std::string out = "{\"resourceSpans\":[{";
  Resource(out, resource);
  out += ",\"scopeSpans\":[";
  bool first_scope = true;
  for (const auto& [scope, items] : ByScope(spans, [](const SpanData& s) -> const std::string& { return s.Scope; })) {
    if (!first_scope) out += ',';
    first_scope = false;
    out += '{';
    Scope(out, scope, "");
    out += ",\"spans\":[";
    for (size_t i = 0; i < items.size(); ++i) {
      const SpanData& s = *items[i];
      if (i > 0) out += ',';
      // An all-zero parent id marks a root span, and its parentSpanId is written as an empty
      // string rather than sixteen zeros.
      const bool root = std::all_of(s.ParentSpanID.begin(), s.ParentSpanID.end(), [](uint8_t b) { return b == 0; });
      out += fmt::format(
          "{{\"traceId\":\"{}\",\"spanId\":\"{}\",\"parentSpanId\":\"{}\",\"name\":", Hex(s.TraceID), Hex(s.SpanID),
          root ? "" : Hex(s.ParentSpanID));
      Str(out, s.Name);
      // Times are quoted because protobuf's JSON mapping writes 64-bit integers as strings; many
      // JSON readers lose precision above 2^53.
      out += fmt::format(",\"kind\":1,\"startTimeUnixNano\":\"{}\",\"endTimeUnixNano\":\"{}\",", Nanos(s.Start),
                         Nanos(s.End));
      Attrs(out, s.Attrs);
      out += '}';
    }
    out += "]}";
  }
  out += "]}]}";
  return out;
}

std::string EncodeMetrics(const Attributes& resource, const std::vector<ScopeMetrics>& metrics, WallTime start,
                          WallTime now) {
  std::string out = "{\"resourceMetrics\":[{";
  Resource(out, resource);
  out += ",\"scopeMetrics\":[";
  bool first_scope = true;
  // All points of one export share the same start and end time, so the text is built once.
  const std::string times = fmt::format("\"startTimeUnixNano\":\"{}\",\"timeUnixNano\":\"{}\"", Nanos(start), Nanos(now));
  for (const ScopeMetrics& sm : metrics) {
    if (!first_scope) out += ',';
    first_scope = false;
    out += '{';
    Scope(out, sm.Scope, sm.Version);
    out += ",\"metrics\":[";
    bool first_metric = true;
    for (const MetricData& m : sm.Metrics) {
      // The skip comes before the comma is written; the other way round, a metric without points
      // would leave a stray comma.
      if (m.Points.empty()) continue;
      if (!first_metric) out += ',';
      first_metric = false;
      out += "{\"name\":";
      Str(out, m.Info.Name);
      out += ",\"description\":";
      Str(out, m.Info.Description);
      out += ",\"unit\":";
      Str(out, m.Info.Unit);
      // Names the OTLP member that holds the points. Any kind that is neither counter nor gauge is
      // written as a histogram, while the point layout below tests for kHistogram itself.
      const char* member = m.Kind == InstrumentKind::kCounter ? "sum" : m.Kind == InstrumentKind::kGauge ? "gauge" : "histogram";
      out += fmt::format(",\"{}\":{{\"dataPoints\":[", member);
      for (size_t i = 0; i < m.Points.size(); ++i) {
        const DataPoint& p = m.Points[i];
        if (i > 0) out += ',';
        out += '{';
        Attrs(out, p.Attrs);
        out += ',';
        out += times;
        if (m.Kind == InstrumentKind::kHistogram) {
          // Counts are 64-bit integers and therefore quoted; the sum, bounds, minimum and maximum
          // are doubles and go through Num.
          out += fmt::format(",\"count\":\"{}\",\"sum\":", p.Count);
          Num(out, p.Sum);
          out += ",\"bucketCounts\":[";
          for (size_t b = 0; b < p.BucketCounts.size(); ++b) out += fmt::format("{}\"{}\"", b ? "," : "", p.BucketCounts[b]);
          out += "],\"explicitBounds\":[";
          for (size_t b = 0; b < p.Bounds.size(); ++b) {
            if (b > 0) out += ',';
            Num(out, p.Bounds[b]);
          }
          out += "],\"min\":";
          Num(out, p.Min);
          out += ",\"max\":";
          Num(out, p.Max);
        } else if (m.IsInt) {
          // The value is held as a double even for integer instruments, so it is cast back and
          // then quoted like the other 64-bit integers.
          out += fmt::format(",\"asInt\":\"{}\"", static_cast<int64_t>(p.Value));
        } else {
          out += ",\"asDouble\":";
          Num(out, p.Value);
        }
        out += '}';
      }
      out += ']';
      // These fields follow the closed dataPoints array, inside the sum or histogram object. A
      // gauge gets neither.
      if (m.Kind == InstrumentKind::kCounter) out += ",\"aggregationTemporality\":2,\"isMonotonic\":true";
      if (m.Kind == InstrumentKind::kHistogram) out += ",\"aggregationTemporality\":2";
      out += "}}";
    }
    out += "]}";
  }
  out += "]}]}";
  return out;
}

// Has the same shape as EncodeSpans. The record's one time serves as both the event time and the
// observed time.
std::string EncodeLogs(const Attributes& resource, const std::vector<LogData>& logs) {
  std::string out = "{\"resourceLogs\":[{";
  Resource(out, resource);
  out += ",\"scopeLogs\":[";
  bool first_scope = true;
  for (const auto& [scope, items] : ByScope(logs, [](const LogData& l) -> const std::string& { return l.Scope; })) {
    if (!first_scope) out += ',';
    first_scope = false;
    out += '{';
    Scope(out, scope, "");
    out += ",\"logRecords\":[";
    for (size_t i = 0; i < items.size(); ++i) {
      const LogRecord& r = items[i]->Record;
      if (i > 0) out += ',';
      out += fmt::format("{{\"timeUnixNano\":\"{}\",\"observedTimeUnixNano\":\"{}\",\"severityNumber\":{},\"severityText\":",
                         Nanos(r.Time), Nanos(r.Time), r.Severity);
      Str(out, r.SeverityText);
      out += ",\"body\":{\"stringValue\":";
      Str(out, r.Body);
      out += "},";
      Attrs(out, r.Attrs);
      out += '}';
    }
    out += "]}";
  }
  out += "]}]}";
  return out;
}

// Stops the parts in the order Build added them, all against the same absolute deadline, so a slow
// part leaves less time for the next. A failure does not end the loop; the first error is
// returned.
errors::Error Providers::Shutdown(WallTime deadline) {
  errors::Error first;
  for (const auto& p : Parts) {
    if (errors::Error err = p->Shutdown(deadline); err && !first) first = err;
  }
  return first;
}

errors::Result<Providers> Build(const Configuration& cfg, std::shared_ptr<InMemoryMeterProvider> store) {
  Providers out;
  out.Tracer = NoopTracerProvider();
  out.Meter = NewInMemoryMeterProvider();
  out.Logger = NoopLoggerProvider();
  if (cfg.disabled) return out;
  const Attributes& resource = cfg.resource;
  if (cfg.tracerProvider) {
    auto shared = std::make_shared<TracerShared>();
    for (const ProcessorConfig& pc : *cfg.tracerProvider) {
      auto exporter = NewExporter(pc.exporter, Signal::kTraces);
      // Captures the exporter and the resource by value, because a batch worker calls this long
      // after Build has returned.
      auto p = NewProcessor<SpanData>(pc, [exporter, resource](const std::vector<SpanData>& b, WallTime d) {
        return exporter->ExportSpans(resource, b, d);
      });
      // The same processor goes into both lists: one delivers items to it, the other lets Shutdown
      // stop it.
      shared->processors.push_back(p);
      out.Parts.push_back(p);
    }
    out.Tracer = std::make_shared<SdkTracerProvider>(shared);
  }
  if (cfg.meterProvider) {
    // The caller may pass its own store or null. All readers export from this one store, which
    // also becomes the meter provider, even when no reader is configured.
    if (!store) store = NewInMemoryMeterProvider();
    for (const ReaderConfig& rc : *cfg.meterProvider) {
      out.Parts.push_back(
          std::make_shared<PeriodicReader>(rc, store, NewExporter(rc.exporter, Signal::kMetrics), resource));
    }
    out.Meter = store;
  }
  if (cfg.loggerProvider) {
    auto shared = std::make_shared<LoggerShared>();
    for (const ProcessorConfig& pc : *cfg.loggerProvider) {
      auto exporter = NewExporter(pc.exporter, Signal::kLogs);
      auto p = NewProcessor<LogData>(pc, [exporter, resource](const std::vector<LogData>& b, WallTime d) {
        return exporter->ExportLogs(resource, b, d);
      });
      shared->processors.push_back(p);
      out.Parts.push_back(p);
    }
    // Made even with an empty processor list, in which case its loggers report themselves as not
    // enabled.
    out.Logger = std::make_shared<SdkLoggerProvider>(shared);
  }
  return out;
}

}  // namespace framework::telemetry::otel
