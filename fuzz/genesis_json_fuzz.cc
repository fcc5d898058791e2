// Genesis files are read from disk and from other operators: any text is an
// error or a completed document whose validator hash and texts can be
// computed, and that is written and read back unchanged from the second
// pass on (the first pass turns text that is not UTF-8 into replacement
// characters).
#include <cstdint>
#include <string>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/mldsa65/mldsa65.h"
#include "engine/crypto/secp256k1/secp256k1.h"
#include "engine/crypto/secp256k1eth/secp256k1eth.h"
#include "engine/libs/json/json.h"
#include "engine/types/genesis.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    engine::crypto::ed25519::RegisterJSONTypes();
    engine::crypto::secp256k1::RegisterJSONTypes();
    engine::crypto::secp256k1eth::RegisterJSONTypes();
    engine::crypto::mldsa65::RegisterJSONTypes();
    return true;
  }();
  (void)registered;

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
  if (!back) {
    // Only a text that is not UTF-8 changes when written: its replacement
    // characters can take a chain ID past its limit.
    bool non_ascii = false;
    for (size_t i = 0; i < size; ++i) non_ascii = non_ascii || data[i] >= 0x80;
    FUZZ_CHECK(non_ascii);
    return 0;
  }
  auto again = engine::libs::json::MarshalIndent(*back, "", "  ");
  FUZZ_CHECK(again);
  auto back2 = engine::types::GenesisDocFromJSON(*again);
  FUZZ_CHECK(back2 && *back2 == *back);
  return 0;
}
