// Our providers of the declarative set-up: a tracer provider whose spans
// carry ids and go to span processors, a meter provider whose periodic
// readers collect the process's meters, and a logger provider whose records
// go to log processors; each processor or reader hands its batches to one
// exporter (console or OTLP over HTTP with JSON, see exporters.h).
//
// Processors: simple ones export each item when it ends, on the caller's
// thread; batch ones queue (bounded; a full queue drops) and export from
// their own thread every schedule delay or when a batch is full. Periodic
// readers collect and export from their own thread every interval.
//
// Shutdown exports what is queued (and a last collection), then stops, but
// returns by its deadline whatever an exporter does: a worker still busy
// then is left to finish on its own (it owns what it uses) and the shutdown
// reports "context deadline exceeded".
#ifndef FRAMEWORK_TELEMETRY_OTEL_SDK_H_
#define FRAMEWORK_TELEMETRY_OTEL_SDK_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/errors/result.h"
#include "framework/telemetry/logger.h"
#include "framework/telemetry/meter.h"
#include "framework/telemetry/otel/config.h"
#include "framework/telemetry/tracer.h"

namespace framework::telemetry::otel {

using WallTime = std::chrono::system_clock::time_point;

struct SpanData {
  std::array<uint8_t, 16> TraceID{};
  std::array<uint8_t, 8> SpanID{};
  std::array<uint8_t, 8> ParentSpanID{};  // zero for a root span
  std::string Scope;
  std::string Name;
  WallTime Start, End;
  Attributes Attrs;
};

struct LogData {
  std::string Scope;
  LogRecord Record;
};

// One exporter serves one signal; the others fail if called.
class Exporter {
 public:
  virtual ~Exporter() = default;
  virtual errors::Error ExportSpans(const Attributes& resource, const std::vector<SpanData>& spans,
                                    WallTime deadline) = 0;
  virtual errors::Error ExportMetrics(const Attributes& resource, const std::vector<ScopeMetrics>& metrics,
                                      WallTime deadline) = 0;
  virtual errors::Error ExportLogs(const Attributes& resource, const std::vector<LogData>& logs,
                                   WallTime deadline) = 0;
};

enum class Signal { kTraces, kMetrics, kLogs };
// The exporter a configuration names, for one signal.
std::shared_ptr<Exporter> NewExporter(const ExporterConfig& cfg, Signal signal);

// OTLP JSON documents (also what the console exporter prints).
std::string EncodeSpans(const Attributes& resource, const std::vector<SpanData>& spans);
std::string EncodeMetrics(const Attributes& resource, const std::vector<ScopeMetrics>& metrics, WallTime start,
                          WallTime now);
std::string EncodeLogs(const Attributes& resource, const std::vector<LogData>& logs);

// Something that can be shut down by a deadline.
class Stoppable {
 public:
  virtual ~Stoppable() = default;
  virtual errors::Error Shutdown(WallTime deadline) = 0;
};

// The built providers and their shutdown.
struct Providers {
  std::shared_ptr<TracerProvider> Tracer;
  std::shared_ptr<MeterProvider> Meter;
  std::shared_ptr<LoggerProvider> Logger;
  std::vector<std::shared_ptr<Stoppable>> Parts;  // processors and readers
  errors::Error Shutdown(WallTime deadline);
};

// Providers from a parsed configuration. The meter provider collects
// `store` (the meters made so far and later). A disabled configuration
// yields providers that record nothing.
errors::Result<Providers> Build(const Configuration& cfg, std::shared_ptr<InMemoryMeterProvider> store);

}  // namespace framework::telemetry::otel

#endif  // FRAMEWORK_TELEMETRY_OTEL_SDK_H_
