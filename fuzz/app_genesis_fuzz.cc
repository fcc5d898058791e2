// Application genesis files come from other operators: any text is an
// error or a document (in either form) that validation completes or
// refuses, and whose written form reads back to the same written form.
#include <cstdint>
#include <string>

#include "core/genesis/json_format.h"
#include "framework/codec/json_value.h"
#include "framework/x/genutil/types/genesis.h"
#include "fuzz/engine_keys.h"
#include "fuzz/fuzz_check.h"

namespace gt = framework::x::genutil::types;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RegisterEngineKeyJSONTypes();

  // The written state is checked by the scanner alone: it must accept
  // nothing that the JSON reader refuses.
  {
    gt::JSONScanner scan(fuzz::AsView(data, size));
    if (!scan.SkipValue() && scan.PeekSignificant() == -1) {
      FUZZ_CHECK(framework::codec::ParseJSON(fuzz::AsView(data, size)));
    }
  }
  // A text whose layout the indented skip confirms has its lines moved into
  // the written form instead of being re-indented: the same bytes.
  {
    gt::JSONScanner scan(fuzz::AsView(data, size));
    bool laid_out = false;
    if (!scan.SkipIndentedValue(2, laid_out) && scan.PeekSignificant() == -1 && laid_out) {
      std::string moved;
      ::core::genesis::AppendLaidOutValidJSON(moved, fuzz::AsView(data, size), "  ");
      std::string reindented;
      ::core::genesis::AppendIndentedValidJSON(reindented, fuzz::AsView(data, size), "  ", "  ");
      FUZZ_CHECK(moved == reindented);
    }
  }

  auto doc = gt::AppGenesisFromJSON(fuzz::AsView(data, size));
  if (!doc) {
    (void)doc.error().Message();
    return 0;
  }
  (void)doc->ToGenesisDoc();
  if (auto err = doc->ValidateAndComplete()) {
    (void)err.Message();
    return 0;
  }
  // Saved to memory: a state that is not JSON or a time out of range is
  // refused on writing.
  auto text = doc->MarshalIndent();
  if (!text) return 0;
  auto back = gt::AppGenesisFromJSON(*text);
  FUZZ_CHECK(back);
  auto again = back->MarshalIndent();
  FUZZ_CHECK(again && *again == *text);
  return 0;
}
