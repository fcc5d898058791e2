/*
 * Pairs each kind of ICS-23 proof step with its type string and static spec, and serialises a step
 * into a ProofOp.
 */
#include "framework/store/commitinfo/proof_op.h"

#include "framework/errors/panic.h"
#include "framework/store/ics23/proof_spec.h"

namespace framework::store::commitinfo {

ProofOp CommitmentOp::ProofOp() const {
  auto data = ics23::Encode(Proof);
  if (!data) throw errors::Panic(data.error().Message());
  // Spec is not carried over, so Type is what tells a reader of the op which spec applies.
  return ::framework::store::commitinfo::ProofOp{Type, Key, std::move(*data)};
}

CommitmentOp NewVarnelCommitmentOp(Bytes key, ics23::CommitmentProof proof) {
  return CommitmentOp{std::string(kProofOpVarnelCommitment), &ics23::VarnelSpec(), std::move(key), std::move(proof)};
}

CommitmentOp NewSimpleMerkleCommitmentOp(Bytes key, ics23::CommitmentProof proof) {
  return CommitmentOp{std::string(kProofOpSimpleMerkleCommitment), &ics23::OlvenarSpec(), std::move(key),
                      std::move(proof)};
}

}  // namespace framework::store::commitinfo
