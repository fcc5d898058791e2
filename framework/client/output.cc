/*
 * Writes results to the stream of a Context, or to standard output when none is set. Messages and
 * legacy objects are first marshalled to JSON, and printOutput then picks the final form.
 * PrintString and PrintBytes skip that choice and write their text unchanged. Every path ends in
 * PrintBytes, which is where write failures are noticed.
 */
#include <iostream>
#include <string>

#include "framework/client/context.h"
#include "framework/codec/legacy_lodex.h"
#include "framework/codec/yaml.h"

namespace framework::client {

errors::Error Context::PrintProto(const google::protobuf::Message& msg) const {
  auto json = Codec.MarshalJSON(&msg);
  if (!json) return json.error();
  return printOutput(*json);
}

errors::Error Context::PrintObjectLegacy(const codec::lodex::Object& v) const {
  if (!LegacyLodex) return errors::New("no legacy codec is set");
  auto json = LegacyLodex->MarshalJSON(v);
  if (!json) return json.error();
  return printOutput(*json);
}

errors::Error Context::PrintRaw(std::string_view json) const { return printOutput(json); }

errors::Error Context::PrintString(std::string_view text) const { return PrintBytes(text); }

errors::Error Context::PrintBytes(std::string_view bytes) const {
  std::ostream& out = Output != nullptr ? *Output : std::cout;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing before the check brings a failure of buffered data to light here, while it can still
  // be returned.
  out.flush();
  if (!out) return errors::New("failed to write the output");
  return {};
}

errors::Error Context::printOutput(std::string_view json) const {
  // Only the exact "text" asks for YAML; "JSON", "json" and "" all print
  // JSON, which ends with a line break YAML brings along itself.
  if (OutputFormat == "text") {
    auto yaml = codec::JSONToYAML(json);
    if (!yaml) return yaml.error();
    return PrintBytes(*yaml);
  }
  if (auto err = PrintBytes(json)) return err;
  return PrintBytes("\n");
}

}  // namespace framework::client
