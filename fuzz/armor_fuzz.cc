// Armored key texts as a user hands them to "keys import": the armor
// reader, the private-key decryption (with cheap key-derivation work) and
// the public-key reader refuse what they cannot read and never abort.
#include <string>

#include "framework/crypto/armor/armor.h"
#include "fuzz/fuzz_check.h"

namespace armor = framework::crypto::armor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto block = armor::DecodeArmor(text);
  if (block) {
    // What was read writes out and reads back the same.
    auto again = armor::DecodeArmor(armor::EncodeArmor(block->type, block->headers, block->body));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->body == block->body);
  } else {
    FUZZ_CHECK(static_cast<bool>(block.error()));
  }
  const armor::KDFParams cheap{1, 8, 1, 4};
  auto priv = armor::UnarmorDecryptPrivKeyWith(text, "fuzz", cheap);
  if (priv) FUZZ_CHECK(priv->first != nullptr && !priv->second.empty());
  auto pub = armor::UnarmorPubKeyBytes(text);
  if (pub) FUZZ_CHECK(!pub->second.empty());
  return 0;
}
