// Keys from the outside, then verification of arbitrary bytes under them:
// the key part of the input is read both as a public key on the wire
// (olvenar.crypto.PublicKey) and as the engine JSON of a public and of a
// private key. Decoding never throws, a decoded key round-trips and has an
// address, and verification only ever answers (single and batch agree).
#include <mutex>
#include <string>

#include "engine/crypto/batch/batch.h"
#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/encoding/codec.h"
#include "engine/crypto/mldsa65/mldsa65.h"
#include "engine/crypto/secp256k1/secp256k1.h"
#include "engine/crypto/secp256k1eth/secp256k1eth.h"
#include "engine/libs/json/json.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "olvenar/crypto/keys.pb.h"

namespace crypto = engine::crypto;
namespace json = engine::libs::json;

namespace {

void RegisterKeys() {
  static std::once_flag once;
  std::call_once(once, [] {
    crypto::ed25519::RegisterJSONTypes();
    crypto::secp256k1::RegisterJSONTypes();
    crypto::secp256k1eth::RegisterJSONTypes();
    crypto::mldsa65::RegisterJSONTypes();
  });
}

// What every decoded public key must do, whatever the message and signature.
void CheckKey(const crypto::PubKey& k, std::string_view msg, std::string_view sig) {
  FUZZ_CHECK(k.Address().size() == crypto::kAddressSize);
  (void)k.String();

  const bool single = k.VerifySignature(msg, sig);
  if (crypto::batch::SupportsBatchVerifier(k)) {
    auto [bv, ok] = crypto::batch::CreateBatchVerifier(k);
    FUZZ_CHECK(ok);
    if (!bv->Add(k, msg, sig)) {
      auto [all, flags] = bv->Verify();
      FUZZ_CHECK(flags.size() == 1 && flags[0] == single && all == single);
    } else {
      FUZZ_CHECK(!single);
    }
  }
}

void FromProto(std::string_view wire, std::string_view msg, std::string_view sig) {
  olvenar::crypto::PublicKey pb;
  if (!pb.ParseFromString(std::string(wire))) return;
  auto key = crypto::encoding::PubKeyFromProto(pb);
  if (!key.has_value()) return;
  const crypto::PubKey& k = **key;

  auto back = crypto::encoding::PubKeyToProto(&k);
  FUZZ_CHECK(back.has_value());
  // The same member and bytes (unknown fields of the input are not kept).
  FUZZ_CHECK(back->sum_case() == pb.sum_case());
  auto again = crypto::encoding::PubKeyFromProto(*back);
  FUZZ_CHECK(again.has_value() && (*again)->Equals(k) && (*again)->Bytes() == k.Bytes());
  CheckKey(k, msg, sig);
}

void FromJSON(std::string_view text, std::string_view msg, std::string_view sig) {
  crypto::PubKeyPtr pub;
  if (!json::Unmarshal(text, &pub) && pub) {
    auto out = json::Marshal(pub);
    FUZZ_CHECK(out.has_value());
    crypto::PubKeyPtr again;
    FUZZ_CHECK(!json::Unmarshal(*out, &again) && again && again->Equals(*pub));
    auto out2 = json::Marshal(again);
    FUZZ_CHECK(out2.has_value() && *out2 == *out);
    CheckKey(*pub, msg, sig);
  }

  // A private key only round-trips: deriving its public key or signing is
  // for keys the node made or checked itself.
  crypto::PrivKeyPtr priv;
  if (!json::Unmarshal(text, &priv) && priv) {
    auto out = json::Marshal(priv);
    FUZZ_CHECK(out.has_value());
    crypto::PrivKeyPtr again;
    FUZZ_CHECK(!json::Unmarshal(*out, &again) && again && again->Equals(*priv));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RegisterKeys();
  // The key record, then '|', then the message; the signature is the last
  // 64 bytes of the message part when there are that many.
  auto [wire, rest] = fuzz::SplitAt(fuzz::AsView(data, size), '|');
  std::string_view msg = rest, sig;
  if (rest.size() >= 64) {
    msg = rest.substr(0, rest.size() - 64);
    sig = rest.substr(rest.size() - 64);
  }

  // The raw key bytes too: every 32 bytes must verify without failing.
  if (wire.size() >= 32) {
    crypto::ed25519::PubKey raw{std::string(wire.substr(0, 32))};
    (void)raw.VerifySignature(msg, sig);
    (void)raw.VerifySignature(msg, rest);
  }

  FromProto(wire, msg, sig);
  FromJSON(wire, msg, sig);
  return 0;
}
