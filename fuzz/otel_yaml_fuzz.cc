// otel.yaml as anyone may write it: any bytes through the declarative
// configuration's reader and the `extensions` decoding. Nothing is built or
// started; a configuration that reads has sane bounds.
#include <string>

#include "framework/telemetry/otel/config.h"
#include "framework/telemetry/otel/setup.h"
#include "fuzz/fuzz_check.h"

namespace otel = framework::telemetry::otel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzz::AsView(data, size);
  if (auto cfg = otel::ParseConfiguration(text)) {
    for (const auto* list : {&cfg->tracerProvider, &cfg->loggerProvider}) {
      if (!*list) continue;
      for (const otel::ProcessorConfig& p : **list) {
        FUZZ_CHECK(p.maxQueueSize >= 1 && p.maxExportBatchSize >= 1);
        if (p.exporter.kind == otel::ExporterConfig::Kind::kOtlp) FUZZ_CHECK(p.exporter.endpoint.starts_with("http://"));
      }
    }
    if (cfg->meterProvider) {
      for (const otel::ReaderConfig& r : *cfg->meterProvider) FUZZ_CHECK(r.interval.count() >= 1);
    }
  }
  if (auto ext = otel::ParseExtensions(text)) {
    // The propagator is only built, never installed.
    const auto fields = otel::NewPropagator(ext->propagators)->Fields();
    FUZZ_CHECK(!fields.empty());
  }
  return 0;
}
