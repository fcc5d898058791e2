// The ICS-23 proof specs (ProofSpec) of this system's two merkle trees.
#ifndef FRAMEWORK_STORE_ICS23_PROOF_SPEC_H_
#define FRAMEWORK_STORE_ICS23_PROOF_SPEC_H_

#include "framework/store/ics23/proofs.h"

namespace framework::store::ics23 {

// The versioned AVL tree. Leaf: SHA-256 over 0x00-led prefix (height 0,
// size 1, version as zig-zag varints), key, SHA-256 of the value, each
// length-prefixed (VAR_PROTO). Inner: SHA-256, children left then right,
// 33 bytes each (0x20 and the 32-byte hash), 4 to 12 prefix bytes before the
// children (height, size and version varints, 0x20). No depth limit.
const ProofSpec& VarnelSpec();

// The engine's simple merkle tree over the store hashes. Leaf: SHA-256 over
// 0x00, the key and SHA-256 of the value, each length-prefixed (VAR_PROTO).
// Inner: SHA-256, children left then right, 32 bytes each, exactly one
// prefix byte (0x01). No depth limit.
const ProofSpec& OlvenarSpec();

// Absent when the proof spec can be used for verification: a non-empty
// child order that is a permutation of 0..n-1, a positive child size,
// prefix bounds with 0 <= min <= max, depth bounds not negative. Errors
// read "invalid proof spec: <reason>".
Error ValidateSpec(const ProofSpec& spec);

}  // namespace framework::store::ics23

#endif  // FRAMEWORK_STORE_ICS23_PROOF_SPEC_H_
