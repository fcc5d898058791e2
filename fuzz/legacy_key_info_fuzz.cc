// Legacy key entries as an old keyring's files hold them: the Lodex
// decoding of the four kinds and their conversion into records refuse what
// they cannot read and never abort.
#include "framework/crypto/keyring/keyring.h"
#include "framework/crypto/keyring/legacy.h"
#include "fuzz/fuzz_check.h"

namespace kr = framework::crypto::keyring;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto info = kr::UnMarshalLegacyInfo(fuzz::AsView(data, size));
  if (!info) return 0;
  FUZZ_CHECK(*info != nullptr && (*info)->GetPubKey() != nullptr);
  auto r = kr::ConvertFromLegacyInfo(info->get());
  if (!r) return 0;
  FUZZ_CHECK(r->GetType() == (*info)->GetType());
  // A converted record is one the keystore can store and read back.
  auto bytes = kr::MarshalRecord(*r);
  if (bytes) FUZZ_CHECK(kr::UnmarshalRecord(*bytes).has_value());
  return 0;
}
