// Genesis files are read from disk and from other operators: any text is an
// error or a completed document whose validator hash and texts can be
// computed, and that is written and read back unchanged.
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
  FUZZ_CHECK(back && *back == *doc);
  return 0;
}
