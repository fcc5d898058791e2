// Our own tracing layer over the core tracing interface: named tracers from
// one process-wide provider, a no-op provider (the default) and an in-memory
// provider that records every span (what tests read).
//
// A tracer from Tracer(name) asks the provider installed at the moment of
// each Start, so components may take their tracer once, before a provider is
// installed. Spans started under a context carrying a span become its
// children. Safe from any thread.
#ifndef FRAMEWORK_TELEMETRY_TRACER_H_
#define FRAMEWORK_TELEMETRY_TRACER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/tracing.h"

namespace framework::telemetry {

class TracerProvider {
 public:
  virtual ~TracerProvider() = default;
  virtual std::shared_ptr<core::Tracer> GetTracer(std::string_view name) = 0;
};

// The span carried by a context (one started by a tracer of this layer), or
// null.
std::shared_ptr<core::Span> SpanFromContext(const core::RequestContext& ctx);

// `parent` carrying `span`: what a tracer's Start returns, for providers
// of other modules.
core::RequestContextRef ContextWithSpan(const core::RequestContextRef& parent, std::shared_ptr<core::Span> span);

// A tracer that follows the process-wide provider.
std::shared_ptr<core::Tracer> Tracer(std::string name);
void SetTracerProvider(std::shared_ptr<TracerProvider> provider);
std::shared_ptr<TracerProvider> NoopTracerProvider();

// Records every span, in start order. Must outlive its spans and tracers.
class InMemoryTracerProvider final : public TracerProvider {
 public:
  struct SpanRecord {
    uint64_t ID = 0;
    uint64_t Parent = 0;  // 0: a root span
    std::string Tracer;
    std::string Name;
    std::vector<core::LogField> Attributes;
    bool Ended = false;
  };
  std::shared_ptr<core::Tracer> GetTracer(std::string_view name) override;
  std::vector<SpanRecord> Spans() const;

 private:
  friend class RecordingSpan;
  friend class RecordingTracer;
  mutable std::mutex mu_;
  std::vector<SpanRecord> spans_;
};

}  // namespace framework::telemetry

#endif  // FRAMEWORK_TELEMETRY_TRACER_H_
