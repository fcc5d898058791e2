/*
 * Turns a telemetry file into the process's tracer, meter and logger providers.
 * InitializeOpenTelemetry reads the file, parses the same text once for the configuration and once
 * for the extensions, starts the instruments, then has Construct build the providers and installs
 * them. The built set is kept in SDK(): its presence turns later set-ups into no-ops and gives
 * Shutdown something to stop. Each failure returns before SDK() is filled, so the next call starts
 * over.
 */
#include "framework/telemetry/otel/setup.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "framework/telemetry/instruments.h"
#include "framework/telemetry/logger.h"
#include "framework/telemetry/meter.h"
#include "framework/telemetry/otel/config.h"
#include "framework/telemetry/otel/sdk.h"
#include "framework/telemetry/tracer.h"

namespace framework::telemetry::otel {
namespace {

// openTelemetrySDK: absent until a set-up succeeds.
std::optional<Providers>& SDK() {
  // Held by a pointer that is not deleted, so no destructor of the providers runs from here at
  // process exit.
  static auto* p = new std::optional<Providers>();
  return *p;
}

// An environment value; an empty one counts as unset.
std::optional<std::string> Env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

errors::Error Wrap(std::string_view prefix, const errors::Error& err) {
  return errors::WithCause(fmt::format("{}: {}", prefix, err.Message()), err);
}

void InstallNoop() {
  SetTracerProvider(NoopTracerProvider());
  // An in-memory provider still makes meters, and a later set-up finds it again through the cast
  // in Construct.
  SetMeterProvider(NewInMemoryMeterProvider());
  SetLoggerProvider(NoopLoggerProvider());
}

errors::Result<std::string> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return errors::Fail(errors::Newf("open {}: {}", path, std::strerror(errno)));
  std::stringstream ss;
  ss << f.rdbuf();
  if (f.bad()) return errors::Fail(errors::Newf("read {}: {}", path, std::strerror(errno)));
  // An empty file sets the fail bit of ss, not of f, so it comes back as an empty string rather
  // than an error.
  return ss.str();
}

// Step 8: the providers, with what the environment asks.
errors::Result<Providers> Construct(Configuration cfg) {
  // This file's configuration replaces cfg whole, but its extensions are not read here:
  // instruments and propagators come from the path given to InitializeOpenTelemetry.
  if (auto path = Env("OTEL_CONFIG_FILE")) {
    auto data = ReadAll(*path);
    if (!data) return errors::Fail(data.error());
    auto parsed = ParseConfiguration(*data);
    if (!parsed) return errors::Fail(parsed.error());
    cfg = std::move(*parsed);
  }
  if (Env("OTEL_EXPERIMENTAL_CONFIG_FILE")) {
    return errors::Fail(
        errors::New("OTEL_EXPERIMENTAL_CONFIG_FILE is no longer supported, use OTEL_CONFIG_FILE instead"));
  }
  // Meters made before (by instruments started in step 7 or earlier) stay
  // with the process's provider, which the readers collect.
  auto store = std::dynamic_pointer_cast<InMemoryMeterProvider>(GetMeterProvider());
  return Build(cfg, std::move(store));
}

}  // namespace

std::shared_ptr<TextMapPropagator> NewPropagator(const std::vector<std::string>& names) {
  std::vector<std::shared_ptr<TextMapPropagator>> parts;
  for (const std::string& n : names) {
    if (n == "tracecontext") {
      parts.push_back(TraceContextPropagator());
    } else if (n == "baggage") {
      parts.push_back(BaggagePropagator());
    } else if (n == "b3") {
      parts.push_back(B3Propagator(true));
    } else if (n == "b3multi") {
      parts.push_back(B3Propagator(false));
    } else if (n == "jaeger") {
      parts.push_back(JaegerPropagator());
    }
  }
  // A list such as [foo] leaves parts empty and gets the default pair; a known name listed twice
  // is added twice.
  if (parts.empty()) parts = {TraceContextPropagator(), BaggagePropagator()};
  return CompositePropagator(std::move(parts));
}

errors::Error InitializeOpenTelemetry(const std::string& path, std::ostream& out) {
  // 1.
  if (SDK()) return {};
  // 2.
  std::error_code ec;
  const bool exists = std::filesystem::exists(path, ec);
  // A missing file does not set ec; it is set when the status cannot be told, as with a directory
  // that may not be searched.
  if (ec) return errors::Newf("stat {}: {}", path, ec.message());
  if (!exists) {
    InstallNoop();
    return {};
  }
  // 3.
  auto data = ReadAll(path);
  if (!data) return Wrap("failed to read telemetry config file", data.error());
  // 4.
  if (data->empty()) {
    InstallNoop();
    return {};
  }
  // 5.
  auto cfg = ParseConfiguration(*data);
  if (!cfg) return Wrap("failed to parse telemetry config file", cfg.error());
  // 6 and 7.
  if (auto ext = ParseExtensions(*data)) {
    // Returned without a prefix, so the caller sees the text as it is, such as "unknown
    // instrument: disk".
    if (errors::Error err = StartInstruments(ext->instruments, out)) return err;
    if (!ext->propagators.empty()) SetTextMapPropagator(NewPropagator(ext->propagators));
  }
  // 8.
  auto built = Construct(std::move(*cfg));
  if (!built) return Wrap("failed to initialize telemetry", built.error());
  // 9.
  SetTracerProvider(built->Tracer);
  SetMeterProvider(built->Meter);
  SetLoggerProvider(built->Logger);
  // Comes last, since the move empties built, whose providers the setters above still need.
  SDK() = std::move(*built);
  return {};
}

errors::Error InitializeFromEnvironment(std::ostream& out) {
  if (auto path = Env("OTEL_CONFIG_FILE")) return InitializeOpenTelemetry(*path, out);
  return {};
}

bool IsOtelLoggerEnabled() { return GetLoggerProvider()->GetLogger("")->Enabled(kSeverityFatal4, ""); }

errors::Error Shutdown(const core::RequestContext& ctx) {
  if (!SDK()) return {};
  // A context without a deadline passes the latest time the clock can hold. SDK() stays filled
  // afterwards, so a later set-up still does nothing.
  const WallTime deadline = ctx.Deadline().value_or(WallTime::max());
  if (errors::Error err = SDK()->Shutdown(deadline)) return Wrap("failed to shutdown telemetry", err);
  return {};
}

void ResetForTesting() { SDK().reset(); }

}  // namespace framework::telemetry::otel
