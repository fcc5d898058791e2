// otel.yaml: the part of the OpenTelemetry declarative configuration that
// we build, and the program's own `extensions` member.
//
// Supported members: file_format, disabled, resource.attributes (a list of
// name/value entries, or a mapping), tracer_provider.processors and
// logger_provider.processors (each `simple` or `batch`, with an exporter),
// meter_provider.readers (each `periodic`, with an exporter), exporters
// `console` and `otlp` (protocol http/json only: endpoint, headers,
// timeout), and extensions. Any other member fails "unsupported <path>";
// a value of the wrong shape fails "invalid <path>".
#ifndef FRAMEWORK_TELEMETRY_OTEL_CONFIG_H_
#define FRAMEWORK_TELEMETRY_OTEL_CONFIG_H_

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/errors/result.h"
#include "framework/telemetry/instruments.h"
#include "framework/telemetry/meter.h"

namespace framework::telemetry::otel {

using Millis = std::chrono::milliseconds;

struct ExporterConfig {
  enum class Kind { kConsole, kOtlp } kind = Kind::kConsole;
  std::string endpoint;  // otlp: an http:// URL
  // Sent with every export; never logged or printed (they hold credentials).
  Attributes headers;
  Millis timeout{10000};
};

struct ProcessorConfig {
  bool batch = false;
  ExporterConfig exporter;
  Millis scheduleDelay{5000};  // batch only, and the next three
  Millis exportTimeout{30000};
  size_t maxQueueSize = 2048;
  size_t maxExportBatchSize = 512;
};

struct ReaderConfig {
  Millis interval{60000};
  Millis timeout{30000};
  ExporterConfig exporter;
};

struct Configuration {
  std::string fileFormat;
  bool disabled = false;
  Attributes resource;
  std::optional<std::vector<ProcessorConfig>> tracerProvider;
  std::optional<std::vector<ReaderConfig>> meterProvider;
  std::optional<std::vector<ProcessorConfig>> loggerProvider;
};

errors::Result<Configuration> ParseConfiguration(std::string_view yaml);

struct ExtensionOptions {
  std::map<std::string, InstrumentSettings> instruments;
  std::vector<std::string> propagators;
};

// The `extensions` member; absent when the member is missing or cannot be
// read (not an error: the set-up goes on without it). Settings values:
// unquoted true/false are bools, unquoted integers int64_t, other numbers
// double, other scalars strings, nested nodes YamlNode.
std::optional<ExtensionOptions> ParseExtensions(std::string_view yaml);

}  // namespace framework::telemetry::otel

#endif  // FRAMEWORK_TELEMETRY_OTEL_CONFIG_H_
