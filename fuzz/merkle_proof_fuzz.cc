// Simple merkle proofs from the wire (olvenar.crypto.Proof): conversion,
// size checks and verification must hold for any record.
#include <string>

#include "engine/crypto/merkle/hash.h"
#include "engine/crypto/merkle/proof.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "olvenar/crypto/proof.pb.h"

namespace merkle = engine::crypto::merkle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The leaf is the text before a first '|'; the proof record follows it.
  auto [leaf, wire] = fuzz::SplitAt(fuzz::AsView(data, size), '|');
  olvenar::crypto::Proof pb;
  if (!pb.ParseFromString(std::string(wire))) return 0;

  auto [proof, err] = merkle::ProofFromProto(&pb);
  FUZZ_CHECK(proof.has_value());
  FUZZ_CHECK(static_cast<bool>(err) == static_cast<bool>(proof->ValidateBasic()));

  (void)proof->String();
  const std::string fixed_root(32, '\x01');
  (void)proof->Verify(std::nullopt, leaf);
  (void)proof->Verify(fixed_root, leaf);
  // The root the proof itself claims, so that verification runs to its end.
  merkle::Proof honest = *proof;
  honest.LeafHash = merkle::leafHash(leaf);
  auto honest_root = honest.computeRootHash();
  if (honest_root.has_value() && honest.Total >= 0 && honest.Index >= 0) {
    FUZZ_CHECK(!honest.Verify(*honest_root, leaf));
  }

  // The record round-trips through the proof type.
  const olvenar::crypto::Proof written = proof->ToProto();
  auto again = merkle::ProofFromProto(&written).first;
  FUZZ_CHECK(again.has_value() && *again == *proof);
  return 0;
}
