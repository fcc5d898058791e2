// ProofOp: one serialised step of a chained proof ("olvenar.crypto.ProofOp"),
// and CommitmentOp, the ICS-23 step it is made from.
#ifndef FRAMEWORK_STORE_COMMITINFO_PROOF_OP_H_
#define FRAMEWORK_STORE_COMMITINFO_PROOF_OP_H_

#include <string>

#include "framework/core/bytes.h"
#include "framework/store/ics23/proofs.h"

namespace framework::store::commitinfo {

using core::Bytes;
using core::BytesView;

struct ProofOp {
  std::string Type;  // e.g. "ics23:varnel"
  Bytes Key;
  Bytes Data;        // the encoded ICS-23 commitment proof
  bool operator==(const ProofOp&) const = default;
};

// The types of the commitment steps.
inline constexpr std::string_view kProofOpVarnelCommitment = "ics23:varnel";
inline constexpr std::string_view kProofOpSimpleMerkleCommitment = "ics23:simple";

// An ICS-23 proof step before serialisation: the proof about Key, to be
// verified under Spec (one of the static proof specs, never owned).
struct CommitmentOp {
  std::string Type;
  const ics23::ProofSpec* Spec = nullptr;
  Bytes Key;
  ics23::CommitmentProof Proof;

  // Type and Key copied, Data the protobuf encoding of Proof. Panics with
  // the encoding error's text when the proof cannot be encoded.
  ::framework::store::commitinfo::ProofOp ProofOp() const;
};

// "ics23:varnel" under VarnelSpec: a key and value inside one tree store.
CommitmentOp NewVarnelCommitmentOp(Bytes key, ics23::CommitmentProof proof);
// "ics23:simple" under OlvenarSpec: a store's hash inside the app hash.
CommitmentOp NewSimpleMerkleCommitmentOp(Bytes key, ics23::CommitmentProof proof);

}  // namespace framework::store::commitinfo

#endif  // FRAMEWORK_STORE_COMMITINFO_PROOF_OP_H_
