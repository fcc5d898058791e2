// The JSON reader behind typed events, logs and the YAML writer: any text
// is an error or a tree whose JSON text reads back. The writer replaces
// invalid UTF-8, so the text is a fixed point from the second pass on.
#include <string>

#include "framework/codec/json_value.h"
#include "framework/codec/yaml.h"
#include "fuzz/fuzz_check.h"

namespace codec = framework::codec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The YAML form of JSON text (what the command line prints) must not
  // fail in any other way than with an error.
  (void)codec::JSONToYAML(fuzz::AsView(data, size));

  auto v = codec::ParseJSON(fuzz::AsView(data, size));
  if (!v.has_value()) {
    FUZZ_CHECK(static_cast<bool>(v.error()));
    return 0;
  }
  auto back = codec::ParseJSON(codec::WriteJSON(*v));
  FUZZ_CHECK(back.has_value());
  std::string twice = codec::WriteJSON(*back);
  auto again = codec::ParseJSON(twice);
  FUZZ_CHECK(again.has_value() && codec::WriteJSON(*again) == twice);
  return 0;
}
