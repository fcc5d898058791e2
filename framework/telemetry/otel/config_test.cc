/*
 * Feeds YAML text to ParseConfiguration and ParseExtensions and compares the parsed structs, or
 * the exact error text, with what is expected. The two parsers are held to opposite contracts: the
 * configuration parser refuses a key it does not support and names its path, while the extensions
 * parser passes over an unknown key and yields an empty result for input it cannot use. ParseYaml
 * is called directly just for the nesting limit. No test here builds a provider or an exporter, so
 * the endpoints in the documents are never contacted.
 */
#include "framework/telemetry/otel/config.h"

#include <gtest/gtest.h>

#include "framework/telemetry/otel/fixture_test.h"
#include "framework/telemetry/otel/yaml.h"

namespace framework::telemetry::otel {
namespace {

// The document carries an extensions block with arbitrary content, which ParseConfiguration must
// accept without complaint because ParseExtensions reads that part.
TEST_F(OtelSetup, ConfigurationMembers) {
  auto c = ParseConfiguration(R"(file_format: "0.3"
resource:
  attributes:
    service.name: quorvane
    zone: "eu"
tracer_provider:
  processors:
    - batch:
        schedule_delay: 250
        export_timeout: 1000
        max_queue_size: 10
        max_export_batch_size: 2
        exporter:
          otlp:
            endpoint: http://collector:4318/v1/traces
            headers: {authorization: "Bearer t"}
            timeout: 700
    - simple:
        exporter:
          console: {}
meter_provider:
  readers:
    - periodic:
        exporter:
          console:
logger_provider:
extensions:
  anything: [goes]
)");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->fileFormat, "0.3");
  EXPECT_FALSE(c->disabled);
  // Attributes compare as an ordered list of pairs, so the order in the document counts. A quoted
  // and a plain scalar both end up as the same kind of string.
  EXPECT_EQ(c->resource, (Attributes{{"service.name", "quorvane"}, {"zone", "eu"}}));
  // ASSERT rather than EXPECT here and on the size: the lines below dereference the optional and
  // index the list, which must not happen when either check fails.
  ASSERT_TRUE(c->tracerProvider);
  ASSERT_EQ(c->tracerProvider->size(), 2u);
  const ProcessorConfig& b = (*c->tracerProvider)[0];
  EXPECT_TRUE(b.batch);
  EXPECT_EQ(b.scheduleDelay, Millis(250));
  EXPECT_EQ(b.exportTimeout, Millis(1000));
  EXPECT_EQ(b.maxQueueSize, 10u);
  EXPECT_EQ(b.maxExportBatchSize, 2u);
  EXPECT_EQ(b.exporter.kind, ExporterConfig::Kind::kOtlp);
  EXPECT_EQ(b.exporter.endpoint, "http://collector:4318/v1/traces");
  EXPECT_EQ(b.exporter.headers, (Attributes{{"authorization", "Bearer t"}}));
  EXPECT_EQ(b.exporter.timeout, Millis(700));
  EXPECT_FALSE((*c->tracerProvider)[1].batch);
  EXPECT_EQ((*c->tracerProvider)[1].exporter.kind, ExporterConfig::Kind::kConsole);
  ASSERT_TRUE(c->meterProvider);
  // The reader in the document sets no interval, so 60000 ms is the default being checked.
  EXPECT_EQ((*c->meterProvider)[0].interval, Millis(60000));
  ASSERT_TRUE(c->loggerProvider);  // present, with no processors
  EXPECT_TRUE(c->loggerProvider->empty());
}

// Each row pairs a document with the complete error message. List positions are part of the path,
// as in processors[0], so a change in how paths are built shows up here.
TEST_F(OtelSetup, ConfigurationRefusals) {
  struct Case {
    const char* yaml;
    const char* error;
  } cases[] = {
      {"attribute_limits: {}\n", "unsupported attribute_limits"},
      {"disabled: \"true\"\n", "invalid disabled"},
      {"resource:\n  schema_url: x\n", "unsupported resource.schema_url"},
      {"resource:\n  attributes:\n    - name: n\n      value: 1\n      type: int\n",
       "unsupported resource.attributes[0].type"},
      {"tracer_provider:\n  processors:\n    - simple:\n        exporter:\n          zipkin: {}\n",
       "unsupported tracer_provider.processors[0].simple.exporter.zipkin"},
      {"tracer_provider:\n  processors:\n    - simple:\n        exporter:\n          otlp:\n            endpoint: "
       "https://c:4318\n",
       "unsupported tracer_provider.processors[0].simple.exporter.otlp.endpoint scheme of https://c:4318"},
      {"tracer_provider:\n  processors:\n    - simple:\n        exporter:\n          otlp:\n            compression: "
       "gzip\n",
       "unsupported tracer_provider.processors[0].simple.exporter.otlp.compression"},
      {"logger_provider:\n  processors:\n    - batch:\n        max_queue_size: -1\n        exporter: {console: }\n",
       "invalid logger_provider.processors[0].batch.max_queue_size"},
      {"meter_provider:\n  views: []\n", "unsupported meter_provider.views"},
      {"a: &x 1\nb: *x\n", "yaml: aliases are not supported"},
      {"- 1\n", "invalid configuration: not a mapping"},
  };
  for (const Case& c : cases) {
    auto r = ParseConfiguration(c.yaml);
    // The YAML is streamed into each failure message to show which row broke.
    ASSERT_FALSE(r) << c.yaml;
    EXPECT_EQ(r.error().Message(), c.error) << c.yaml;
  }
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "[";
  // The brackets are never closed either, so the depth error has to be raised on the way down,
  // before the parser reaches the end of the text. The limit therefore lies below 100 levels.
  EXPECT_EQ(ParseYaml(deep).error().Message(), "yaml: document nested too deeply");
  // An empty document is a valid configuration, unlike the list in the last row above.
  EXPECT_TRUE(ParseConfiguration(""));
}

TEST_F(OtelSetup, ExtensionsAndTheirSettings) {
  auto e = ParseExtensions(R"(extensions:
  instruments:
    diskio:
      disable_virtual_device_filter: "true"
      interval: 5
    diskio:
      disable_virtual_device_filter: true
      ratio: 0.5
      nested: {a: 1}
    host:
  propagators: [b3, baggage]
  unknown: ignored
)");
  ASSERT_TRUE(e);
  ASSERT_EQ(e->instruments.size(), 2u);  // one mapping key: the instrument once
  const InstrumentSettings& d = e->instruments.at("diskio");
  // any_cast by value throws on a type mismatch, so these lines check the stored type as well as
  // the value.
  EXPECT_EQ(std::any_cast<bool>(d.at("disable_virtual_device_filter")), true);
  EXPECT_EQ(std::any_cast<double>(d.at("ratio")), 0.5);
  // The pointer form of any_cast gives null on a mismatch instead of throwing. A nested mapping is
  // kept as a raw YamlNode.
  EXPECT_NE(std::any_cast<YamlNode>(&d.at("nested")), nullptr);
  EXPECT_FALSE(d.contains("interval"));  // the later mapping replaced the earlier
  // An instrument named with no value is still listed, with empty settings.
  EXPECT_TRUE(e->instruments.at("host").empty());
  EXPECT_EQ(e->propagators, (std::vector<std::string>{"b3", "baggage"}));
  // Quotes decide the type: plain true became a bool above, and the quoted one stays a string.
  auto quoted = ParseExtensions("extensions:\n  instruments:\n    diskio: {disable_virtual_device_filter: \"true\"}\n");
  EXPECT_EQ(std::any_cast<std::string>(quoted->instruments.at("diskio").at("disable_virtual_device_filter")), "true");
  // Unreadable or absent: no extensions, and no error.
  for (const char* yaml : {"", "a: 1\n", "extensions:\n  instruments: [diskio]\n", "extensions: [\n"}) {
    EXPECT_FALSE(ParseExtensions(yaml)) << yaml;
  }
}

}  // namespace
}  // namespace framework::telemetry::otel
