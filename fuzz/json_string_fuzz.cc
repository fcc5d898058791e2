// ReadJSONString: the reader of every JSON string value (Int, LegacyDec, ...).
#include "framework/core/json.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = framework::core::ReadJSONString(fuzz::AsView(data, size));
  if (!r.has_value()) {
    FUZZ_CHECK(static_cast<bool>(r.error()));
    return 0;
  }
  if (!r->has_value()) return 0;  // null
  // The writer's output must read back; after one pass (which replaces
  // invalid UTF-8) the text is a fixed point.
  std::string once = framework::core::QuoteJSONString(**r);
  auto back = framework::core::ReadJSONString(once);
  FUZZ_CHECK(back.has_value() && back->has_value());
  std::string twice = framework::core::QuoteJSONString(**back);
  auto again = framework::core::ReadJSONString(twice);
  FUZZ_CHECK(again.has_value() && again->has_value() && **again == **back);
  return 0;
}
