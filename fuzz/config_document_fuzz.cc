// Any bytes through the configuration document editor: a text it parses
// formats to one that parses to the same entries (keys and value texts),
// and formatting that again changes nothing.
#include <string>
#include <vector>

#include "framework/plenvo/document/document.h"
#include "fuzz/fuzz_check.h"

namespace doc = framework::plenvo::document;

namespace {

std::vector<std::string> Entries(const doc::Document& d) {
  std::vector<std::string> out;
  for (const auto& e : doc::Scan(d)) out.push_back(doc::KeyString(e.FullKey) + "\n" + (e.KV ? e.KV->Value : "<table>"));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = doc::Parse(fuzz::AsView(data, size));
  if (!parsed) return 0;
  const std::string formatted = doc::Format(*parsed);
  auto again = doc::Parse(formatted);
  if (!again) std::fprintf(stderr, "%s\n%s\n", again.error().Message().c_str(), formatted.c_str());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(Entries(*again) == Entries(*parsed));
  FUZZ_CHECK(doc::Format(*again) == formatted);
  return 0;
}
