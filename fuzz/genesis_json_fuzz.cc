// Genesis files are read from disk and from other operators: any text is an
// error or a completed document whose validator hash and texts can be
// computed, and that is written and read back unchanged.
#include <cstdint>
#include <string>

#include "engine/libs/json/json.h"
#include "engine/types/genesis.h"
#include "fuzz/engine_keys.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RegisterEngineKeyJSONTypes();

  auto doc = engine::types::GenesisDocFromJSON(fuzz::AsView(data, size));
  if (!doc) {
    (void)doc.error().Message();
    return 0;
  }
  (void)doc->ValidatorHash();
  for (const auto& v : doc->Validators) (void)v.String();
  // A time the encoding cannot hold is refused on writing.
  auto text = engine::libs::json::MarshalIndent(*doc, "", "  ");
  if (!text) return 0;
  auto back = engine::types::GenesisDocFromJSON(*text);
  FUZZ_CHECK(back && *back == *doc);
  return 0;
}
