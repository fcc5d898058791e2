// Text-map propagators: write the span of a context into request headers
// (W3C Trace Context, W3C Baggage, B3 single and multiple headers, Jaeger),
// one process-wide composite of them. Only spans that know their ids (those
// of our declarative providers) are written; a context without one writes
// nothing. Reading headers back is not built.
#ifndef FRAMEWORK_TELEMETRY_PROPAGATION_H_
#define FRAMEWORK_TELEMETRY_PROPAGATION_H_

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/request_context.h"

namespace framework::telemetry {

struct SpanContext {
  std::array<uint8_t, 16> TraceID{};
  std::array<uint8_t, 8> SpanID{};
  bool Sampled = true;
};

// Implemented by spans that carry ids.
class SpanContextSource {
 public:
  virtual ~SpanContextSource() = default;
  virtual SpanContext GetSpanContext() const = 0;
};

using Carrier = std::map<std::string, std::string>;

class TextMapPropagator {
 public:
  virtual ~TextMapPropagator() = default;
  // The header names it writes, in order.
  virtual std::vector<std::string> Fields() const = 0;
  virtual void Inject(const core::RequestContext& ctx, Carrier& carrier) const = 0;
};

std::shared_ptr<TextMapPropagator> TraceContextPropagator();
std::shared_ptr<TextMapPropagator> BaggagePropagator();
std::shared_ptr<TextMapPropagator> B3Propagator(bool single_header);
std::shared_ptr<TextMapPropagator> JaegerPropagator();
// Each of `parts`, in order.
std::shared_ptr<TextMapPropagator> CompositePropagator(std::vector<std::shared_ptr<TextMapPropagator>> parts);

// The process-wide propagator (by default a composite of nothing).
std::shared_ptr<TextMapPropagator> GetTextMapPropagator();
void SetTextMapPropagator(std::shared_ptr<TextMapPropagator> propagator);

}  // namespace framework::telemetry

#endif  // FRAMEWORK_TELEMETRY_PROPAGATION_H_
