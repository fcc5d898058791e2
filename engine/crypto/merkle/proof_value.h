// The value operator ("simple:v"): proves that a key holds a value in a
// merkle tree whose leaves are length-prefixed key / SHA-256(value) pairs.
#ifndef ENGINE_CRYPTO_MERKLE_PROOF_VALUE_H_
#define ENGINE_CRYPTO_MERKLE_PROOF_VALUE_H_

#include <string>

#include "engine/crypto/merkle/proof.h"
#include "engine/crypto/merkle/proof_op.h"

namespace engine::crypto::merkle {

inline constexpr std::string_view ProofOpValue = "simple:v";

class ValueOp final : public ProofOperator {
 public:
  ValueOp(Bytes key, std::optional<Proof> proof) : key_(std::move(key)), proof_(std::move(proof)) {}

  Bytes GetKey() const override { return key_; }
  // data is the encoded ValueOp record of the key and proof.
  ProofOp GetProofOp() const override;
  // One argument (the value) in; the tree root out. Errors:
  // "expected 1 arg, got <n>", "leaf hash mismatch: want <X> got <X>",
  // and the root computation's own.
  Result<std::vector<Bytes>> Run(const std::vector<Bytes>& args) const override;
  // "ValueOp{[k1 k2 ...]}" with the key's bytes in decimal.
  std::string String() const;

  const std::optional<Proof>& proof() const { return proof_; }

 private:
  Bytes key_;
  std::optional<Proof> proof_;
};

// Errors: "unexpected ProofOp.Type; got <t>, want simple:v",
// "decoding ProofOp.Data into ValueOp: <cause>", "nil proof" and the proof's
// ValidateBasic error. The operator's key is the record's key, not the one
// inside data.
Result<ProofOperatorPtr> ValueOpDecoder(const ProofOp& op);

// The leaf bytes of a key/value pair: uvarint(len key) key uvarint(32) SHA-256(value).
Bytes valueOpLeafBytes(framework::core::BytesView key, framework::core::BytesView value);

}  // namespace engine::crypto::merkle

#endif  // ENGINE_CRYPTO_MERKLE_PROOF_VALUE_H_
