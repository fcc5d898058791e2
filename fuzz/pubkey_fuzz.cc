// Public keys from the wire (olvenar.crypto.PublicKey), then verification of
// arbitrary bytes under them: conversion never throws, a converted key
// round-trips, and verification only ever answers (single and batch agree).
#include <string>

#include "engine/crypto/batch/batch.h"
#include "engine/crypto/encoding/codec.h"
#include "engine/crypto/ed25519/ed25519.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "olvenar/crypto/keys.pb.h"

namespace crypto = engine::crypto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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

  olvenar::crypto::PublicKey pb;
  if (!pb.ParseFromString(std::string(wire))) return 0;
  auto key = crypto::encoding::PubKeyFromProto(pb);
  if (!key.has_value()) return 0;
  const crypto::PubKey& k = **key;

  auto back = crypto::encoding::PubKeyToProto(&k);
  FUZZ_CHECK(back.has_value());
  // The same member and bytes (unknown fields of the input are not kept).
  FUZZ_CHECK(back->sum_case() == pb.sum_case());
  auto again = crypto::encoding::PubKeyFromProto(*back);
  FUZZ_CHECK(again.has_value() && (*again)->Equals(k) && (*again)->Bytes() == k.Bytes());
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
  return 0;
}
