/*
 * Converts between key objects and the protobuf one-of message, choosing the member by the key's
 * concrete type in one direction and the key class by the set member in the other. Going out, the
 * bytes are copied without a length check; coming in, a length check comes before a key is
 * returned. A new key type therefore needs a branch in both functions.
 */
#include "engine/crypto/encoding/codec.h"

#include <memory>

#include <fmt/format.h>

#include "engine/crypto/bls12381/bls12381.h"
#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/mldsa65/mldsa65.h"
#include "engine/crypto/secp256k1/secp256k1.h"
#include "engine/crypto/secp256k1eth/secp256k1eth.h"
#include "olvenar/crypto/keys.pb.h"

namespace engine::crypto::encoding {

using framework::errors::Error;
using framework::errors::Fail;
using framework::errors::Result;
using olvenar::crypto::PublicKey;

namespace {

// Wraps a concrete error type in the shared Error value. The concrete type is kept, so a caller
// can recover it with dynamic_cast and read its fields.
template <typename E, typename... A>
Error Make(A&&... a) {
  return Error(std::make_shared<const E>(std::forward<A>(a)...));
}

// The one-of member's text: its record name and the bytes in hex.
std::string MemberText(const char* record, const std::string& b) {
  // Doubled braces print as literal ones: the record "PublicKey_Bls12381" with the bytes "abc"
  // gives PublicKey_Bls12381{616263}.
  return fmt::format("{}{{{}}}", record, framework::core::HexUpper(b));
}

}  // namespace

std::string ErrInvalidKeyLen::Message() const {
  return fmt::format("encoding: invalid key length for {}, got {}, want {}", key_, got_, want_);
}

// Null is refused before the casts, because the last branch calls String() on the key.
Result<PublicKey> PubKeyToProto(const PubKey* key) {
  PublicKey pk;
  if (key == nullptr) return Fail(framework::errors::New("toproto: key type <nil> is not supported"));
  if (const auto* k = dynamic_cast<const ed25519::PubKey*>(key)) {
    pk.set_ed25519(k->Raw());
  } else if (const auto* s = dynamic_cast<const secp256k1::PubKey*>(key)) {
    pk.set_secp256k1(s->Bytes());
  } else if (const auto* m = dynamic_cast<const mldsa65::PubKey*>(key)) {
    pk.set_mldsa65(m->Bytes());
  } else if (const auto* e = dynamic_cast<const secp256k1eth::PubKey*>(key)) {
    pk.set_secp256k1eth(e->Bytes());
  } else if (dynamic_cast<const bls12381::PubKey*>(key) != nullptr) {
    // BLS12-381 gets its own branch so that callers receive the typed ErrUnsupportedKey; a type
    // unknown to this chain gets a plain text error instead.
    return Fail(Make<ErrUnsupportedKey>(key->Type()));
  } else {
    return Fail(framework::errors::Newf("toproto: key type {} is not supported", key->String()));
  }
  return pk;
}

Result<PubKeyPtr> PubKeyFromProto(const PublicKey& pk) {
  switch (pk.sum_case()) {
    case PublicKey::kEd25519: {
      const std::string& b = pk.ed25519();
      if (b.size() != ed25519::PubKeySize)
        return Fail(framework::errors::Newf("invalid size for PubKeyEd25519. Got {}, expected {}", b.size(),
                                            ed25519::PubKeySize));
      return PubKeyPtr(std::make_shared<const ed25519::PubKey>(b));
    }
    case PublicKey::kMldsa65: {
      const std::string& b = pk.mldsa65();
      constexpr int64_t kWant = 1952;
      // Checked here, before the key package sees the bytes, so a wrong length is reported as
      // ErrInvalidKeyLen with the got and wanted sizes. The secp256k1eth case below does the same.
      if (static_cast<int64_t>(b.size()) != kWant)
        return Fail(Make<ErrInvalidKeyLen>(MemberText("PublicKey_Mldsa65", b), static_cast<int64_t>(b.size()), kWant));
      auto key = mldsa65::NewPubKeyFromBytes(b);
      if (!key) return Fail(key.error());
      return PubKeyPtr(*key);
    }
    case PublicKey::kSecp256K1: {
      // The length check and its text are the key package's; no curve check.
      auto key = secp256k1::PubKeyFromBytes(pk.secp256k1());
      if (!key) return Fail(key.error());
      return PubKeyPtr(*key);
    }
    case PublicKey::kSecp256K1Eth: {
      const std::string& b = pk.secp256k1eth();
      constexpr int64_t kWant = 33;
      if (static_cast<int64_t>(b.size()) != kWant)
        return Fail(
            Make<ErrInvalidKeyLen>(MemberText("PublicKey_Secp256K1Eth", b), static_cast<int64_t>(b.size()), kWant));
      // Checks that the bytes are a compressed point.
      auto key = secp256k1eth::NewPubKeyFromBytes(b);
      if (!key) return Fail(key.error());
      return PubKeyPtr(*key);
    }
    case PublicKey::kBls12381:
      return Fail(Make<ErrUnsupportedKey>(MemberText("PublicKey_Bls12381", pk.bls12381())));
    case PublicKey::SUM_NOT_SET:
      // Leaves the switch for the shared refusal at the end, so a message with no member set is an
      // error and not a null key.
      break;
  }
  return Fail(framework::errors::New("fromproto: key type {<nil>} is not supported"));
}

}  // namespace engine::crypto::encoding
