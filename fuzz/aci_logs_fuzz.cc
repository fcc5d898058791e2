// Transaction logs as nodes and RPC answers carry them (a JSON list of
// message logs with their events): ParseACIMessageLogs.
#include <string>

#include "framework/types/result.h"
#include "fuzz/fuzz_check.h"

namespace types = framework::types;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto logs = types::ParseACIMessageLogs(fuzz::AsView(data, size));
  if (!logs.has_value()) {
    FUZZ_CHECK(static_cast<bool>(logs.error()));
    return 0;
  }
  // The text the logs are written as reads back. The writer replaces
  // invalid UTF-8, so the text is a fixed point from the second pass on.
  std::string once = types::String(*logs);
  if (once.empty()) return 0;
  auto back = types::ParseACIMessageLogs(once);
  FUZZ_CHECK(back.has_value());
  std::string twice = types::String(*back);
  auto again = types::ParseACIMessageLogs(twice);
  FUZZ_CHECK(again.has_value() && types::String(*again) == twice);
  return 0;
}
