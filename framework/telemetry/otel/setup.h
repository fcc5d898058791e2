// The OpenTelemetry set-up from otel.yaml: providers built from the file,
// the instruments it names started, propagators installed; and the
// shutdown. Runs on the start-up thread (program start, then the start
// command), before any server; not for concurrent use.
#ifndef FRAMEWORK_TELEMETRY_OTEL_SETUP_H_
#define FRAMEWORK_TELEMETRY_OTEL_SETUP_H_

#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framework/core/request_context.h"
#include "framework/errors/result.h"
#include "framework/telemetry/propagation.h"

namespace framework::telemetry::otel {

// The set-up in its nine steps. A missing or empty file installs providers
// that record nothing and leaves the set-up to be tried again by a later
// call; once a set-up succeeded, later calls do nothing. Instruments start
// before the providers are installed (the meter provider collects them all
// the same); "Initializing %s instrumentation\n" goes to `out` before each.
// Instruments started before a failing one keep running. OTEL_CONFIG_FILE,
// when set and not empty, names a file whose configuration replaces the
// given one; OTEL_EXPERIMENTAL_CONFIG_FILE, when set and not empty, fails.
errors::Error InitializeOpenTelemetry(const std::string& path, std::ostream& out = std::cout);

// At program start: the set-up from the file OTEL_CONFIG_FILE names, when
// it is set and not empty; nothing otherwise.
errors::Error InitializeFromEnvironment(std::ostream& out = std::cout);

// Whether the installed logger provider processes records (asked for a
// logger with an empty name, at the highest severity).
bool IsOtelLoggerEnabled();

// Shuts the built providers down by the context's deadline ("failed to
// shutdown telemetry: %w"); success when nothing was built. The providers
// stay installed.
errors::Error Shutdown(const core::RequestContext& ctx);

// The composite of the named propagators in list order ("tracecontext",
// "baggage", "b3", "b3multi", "jaeger"; others skipped), or of trace
// context and baggage when none is recognised.
std::shared_ptr<TextMapPropagator> NewPropagator(const std::vector<std::string>& names);

// Forgets a built set-up (it stays installed), so that a test can set up
// again.
void ResetForTesting();

}  // namespace framework::telemetry::otel

#endif  // FRAMEWORK_TELEMETRY_OTEL_SETUP_H_
