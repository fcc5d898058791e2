// The tracing interface: a tracer starts named spans under a request context.
//
// No tracer is wired in yet; callers that want spans pass one in. A span
// is ended by whoever started it.
#ifndef FRAMEWORK_CORE_TRACING_H_
#define FRAMEWORK_CORE_TRACING_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/logger.h"
#include "framework/core/request_context.h"

namespace framework::core {

// Options of a new span: attributes recorded on it from the start.
struct SpanOptions {
  std::vector<LogField> Attributes;
};

class Span {
 public:
  virtual ~Span() = default;
  virtual void End() = 0;
};

class Tracer {
 public:
  virtual ~Tracer() = default;
  // Starts a span under `parent`: the context that carries the span, and it.
  virtual std::pair<RequestContextRef, std::shared_ptr<Span>> Start(const RequestContextRef& parent,
                                                                    std::string_view name,
                                                                    const SpanOptions& options) = 0;
};

}  // namespace framework::core

#endif  // FRAMEWORK_CORE_TRACING_H_
