// Key records as the keyring reads them back from its store, and the
// file store's JWE entry texts.
#include <string>

#include "framework/crypto/keyring/jwe.h"
#include "framework/crypto/keyring/keyring.h"
#include "fuzz/fuzz_check.h"

namespace kr = framework::crypto::keyring;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = fuzz::AsView(data, size);
  auto r = kr::UnmarshalRecord(in);
  if (r.has_value()) {
    // A record read back writes and reads again as the same record.
    FUZZ_CHECK(r->PubKey != nullptr);
    auto again = kr::MarshalRecord(*r);
    if (again.has_value()) {
      auto back = kr::UnmarshalRecord(*again);
      FUZZ_CHECK(back.has_value());
      FUZZ_CHECK(back->Name == r->Name && back->Type == r->Type);
      FUZZ_CHECK(back->PubKey->Bytes() == r->PubKey->Bytes());
      FUZZ_CHECK(*kr::MarshalRecord(*back) == *again);
    }
  } else {
    FUZZ_CHECK(static_cast<bool>(r.error()));
  }
  // Damaged or hostile entry texts are refused, never crash.
  if (size < 4096) (void)kr::JWEDecrypt(in, "jxqp");
  return 0;
}
