// Lodex binary decoding of outside bytes: a legacy transaction, a public key
// or evidence behind its interface, duplicate-vote evidence, and a legacy
// signature converted to signature data.
#include <cstddef>
#include <cstdint>

#include "framework/codec/legacy/evidence.h"
#include "framework/codec/legacy/legacy.h"
#include "framework/crypto/multisig/multisig.h"
#include "framework/x/auth/migrations/legacytx/stdtx.h"

namespace lt = framework::x::auth::migrations::legacytx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static framework::codec::LegacyLodex& cdc = [] () -> framework::codec::LegacyLodex& {
    auto& c = framework::codec::legacy::Cdc();
    lt::RegisterLegacyLodexCodec(c);
    return c;
  }();
  static auto multisig = [] {
    namespace keys = framework::crypto::keys;
    std::vector<keys::PubKeyPtr> m;
    for (int i = 1; i <= 3; ++i) m.push_back(keys::NewPubKey(keys::kSecp256k1, std::string(1, 2) + std::string(32, char(i))));
    return framework::crypto::multisig::NewLegacyLodexPubKey(2, m);
  }();
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  lt::StdTx tx;
  if (!cdc.Unmarshal(in, tx)) {
    (void)cdc.MarshalJSON(tx);
    (void)tx.GetSignaturesV2();
  }
  lt::StdTx tx2;
  (void)cdc.UnmarshalLengthPrefixed(in, tx2);
  (void)cdc.Lodex->UnmarshalBinaryBareInterface(in);
  // What decodes must encode again: decoding refuses what encoding would.
  framework::codec::legacy::LodexDuplicateVoteEvidence ev;
  if (!cdc.Unmarshal(in, ev)) {
    if (!cdc.Marshal(ev).has_value() || !cdc.MarshalJSON(ev).has_value()) __builtin_trap();
  }
  (void)lt::PubKeySigToSigData(cdc, multisig, in);
  return 0;
}
