// config.toml as an operator, a script or a broken disk may leave it: any
// bytes through toml++, the engine's decoder and validation. A file that
// decodes renders and reads back to the same configuration.
#include <string>

#include "engine/config/config.h"
#include "engine/config/decode.h"
#include "fuzz/fuzz_check.h"

namespace ec = engine::config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzz::AsView(data, size);
  ec::Config c = ec::DefaultConfig();
  if (ec::DecodeConfigTOML(text, c)) return 0;
  (void)c.ValidateBasic();
  (void)c.CheckDeprecated();

  const std::string rendered = ec::RenderConfigFile(c);
  ec::Config back = ec::DefaultConfig();
  const auto err = ec::DecodeConfigTOML(rendered, back);
  if (err) std::fprintf(stderr, "%s\n%s\n", err.Message().c_str(), rendered.c_str());
  FUZZ_CHECK(!err);
  FUZZ_CHECK(back == c);
  return 0;
}
