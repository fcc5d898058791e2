// Merkle paths of the tree and their ICS-23 form.
//
// A PathToLeaf lists the inner nodes from the root down to a leaf's parent,
// each with the hash of the sibling that is off the path; hashing a leaf up
// the path reproduces the node hashes and so the root hash. The proof
// operations of ImmutableTree and MutableTree (declared there) turn such a
// path into an ICS-23 existence proof, and two neighbouring paths into a
// non-existence proof; verification is the ICS-23 verification under
// VarnelSpec.
//
// Thread safety: proofs of a saved version only read and may run
// concurrently; over a working tree the first proof caches the hashes of new
// nodes and must not overlap changes.
#ifndef VARNEL_PROOF_H_
#define VARNEL_PROOF_H_

#include <cstdint>
#include <string>
#include <vector>

#include "framework/store/ics23/proofs.h"
#include "varnel/node.h"

namespace varnel {

namespace ics23 = framework::store::ics23;

// One step of a path: an inner node and its sibling hash off the path.
// Exactly one of Left and Right is set.
struct ProofInnerNode {
  int8_t Height = 0;
  int64_t Size = 0;
  int64_t Version = 0;
  Bytes Left;
  Bytes Right;

  // The hash of this node given the hash of its child on the path. Fails
  // with "both left and right child hashes are set".
  Result<Bytes> Hash(BytesView childHash) const;
  std::string String() const { return stringIndented(""); }
  std::string stringIndented(std::string_view indent) const;
  bool operator==(const ProofInnerNode&) const = default;
};

// The steps from the root down to the leaf's parent.
struct PathToLeaf {
  std::vector<ProofInnerNode> steps;

  // The leaf's 0-based position among the keys; -1 for a step with both
  // sibling hashes.
  int64_t Index() const;
  std::string String() const { return stringIndented(""); }
  std::string stringIndented(std::string_view indent) const;
};

// The leaf operation of a leaf saved (or to be saved) at `version`.
ics23::LeafOp convertLeafOp(int64_t version);
// The inner operations of a path, from the leaf's parent up to the root.
std::vector<ics23::InnerOp> convertInnerOps(const PathToLeaf& path);

}  // namespace varnel

#endif  // VARNEL_PROOF_H_
