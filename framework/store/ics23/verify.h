// ICS-23 verification: does a commitment proof show that a key holds a
// value (membership) or no value (non-membership) under a root?
//
// Proofs are untrusted input. Every check returns an absent Error when the
// proof holds and an error naming the first failed check otherwise; no
// malformed proof (missing leaf, empty or oversized operations, unknown hash
// operations, bad indexes) throws.
#ifndef FRAMEWORK_STORE_ICS23_VERIFY_H_
#define FRAMEWORK_STORE_ICS23_VERIFY_H_

#include <optional>
#include <span>

#include "framework/store/ics23/proofs.h"

namespace framework::store::ics23 {

// The root the proof leads to: the leaf operation over key and value, then
// every inner operation of the path in order. No check against a
// proof spec. Errors: "existence proof needs defined LeafOp" and those of
// the operations.
Result<Bytes> CalculateRoot(const ExistenceProof& proof);

// Checks the proof's shape against the proof spec: the leaf operation
// matches the leaf spec (hash, prehashes, length, prefix starts with the
// spec's prefix); the path length respects the depth bounds; every inner
// operation uses the inner hash, does not start with the leaf prefix, keeps
// its prefix between the minimum and the maximum plus the bytes of the
// children written before it, has a suffix of whole children and fits one
// child position. Under VarnelSpec the prefixes must also carry the tree's
// height, size and version fields.
Error CheckAgainstSpec(const ExistenceProof& proof, const ProofSpec& spec);

// The proof is well-formed under `spec`, proves `key` and `value` and leads
// to `root`.
Error VerifyExistence(const ExistenceProof& proof, const ProofSpec& spec, BytesView root, BytesView key,
                      BytesView value);

// The neighbours both verify under `root`, lie on either side of `key`, and
// are adjacent leaves: the left one the right-most leaf of its side, the
// right one the left-most of its side; with one neighbour missing, the
// other must be the tree's left-most (right-most) leaf.
Error VerifyNonExistence(const NonExistenceProof& proof, const ProofSpec& spec, BytesView root, BytesView key);

// Membership of key and value: the proof (plain, batch or compressed) must
// hold an existence proof for `key` that verifies.
Error VerifyMembership(const ProofSpec& spec, BytesView root, const CommitmentProof& proof, BytesView key,
                       BytesView value);

// Non-membership of key: the proof must hold a non-existence proof whose
// neighbours enclose `key` and that verifies.
Error VerifyNonMembership(const ProofSpec& spec, BytesView root, const CommitmentProof& proof, BytesView key);

// A compressed batch expanded into a plain batch; other proofs unchanged.
// Errors: "compressed proof path index out of range".
Result<CommitmentProof> Decompress(const CommitmentProof& proof);

// Path shapes, from the leaf's parent upwards, under a valid inner spec.
// Left-most: at every step the proven child is the first branch (or every
// branch before it is the empty child).
bool IsLeftMost(const InnerSpec& spec, std::span<const InnerOp> path);
bool IsRightMost(const InnerSpec& spec, std::span<const InnerOp> path);
// The leaves of `left` and `right` are adjacent: the paths share their
// upper steps, diverge at one node into neighbouring branches, and below it
// `left` is right-most and `right` left-most.
bool IsLeftNeighbor(const InnerSpec& spec, std::span<const InnerOp> left, std::span<const InnerOp> right);

}  // namespace framework::store::ics23

#endif  // FRAMEWORK_STORE_ICS23_VERIFY_H_
