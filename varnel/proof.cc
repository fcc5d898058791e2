/*
 * Builds ICS-23 existence and non-existence proofs from the tree and checks such proofs against
 * its root hash. Node::PathToLeaf walks from the root to a leaf and records a step for each inner
 * node; convertInnerOps then reverses the steps and splits each node's hash input around the
 * child's hash. ImmutableTree does this work itself, while MutableTree generates proofs through a
 * temporary view that carries the working version. Node hashes must be filled in before a path is
 * recorded, because its steps copy the sibling hashes as they stand.
 */
#include "varnel/proof.h"

#include <fmt/format.h>

#include "framework/core/bytes.h"
#include "framework/store/ics23/proof_spec.h"
#include "framework/store/ics23/verify.h"
#include "varnel/immutable_tree.h"
#include "varnel/mutable_tree.h"

namespace varnel {

namespace errors = framework::errors;
using framework::core::HexUpper;

namespace {

// The function-local static is built on first use, so the error does not depend on the
// initialisation order of other files.
const Error& errKeyDoesNotExist() {
  static const Error e = errors::New("key does not exist");
  return e;
}

// A reused buffer per thread keeps hashing free of allocations.
std::string& hashBuffer() {
  thread_local std::string buf;
  // One string serves every call on the thread, so its contents must be used up before
  // hashBuffer() is called again.
  buf.clear();
  return buf;
}

}  // namespace

// ---- ProofInnerNode / PathToLeaf -------------------------------------------

Result<Bytes> ProofInnerNode::Hash(BytesView childHash) const {
  if (!Left.empty() && !Right.empty()) return errors::Fail(errors::New("both left and right child hashes are set"));
  std::string& buf = hashBuffer();
  EncodeVarint(&buf, Height);
  EncodeVarint(&buf, Size);
  EncodeVarint(&buf, Version);
  // An empty Left means the path goes through the left child, so childHash takes the left place.
  // The field order must match the prefix and suffix of convertInnerOps, or a path and its proof
  // would give different roots.
  if (Left.empty()) {
    EncodeBytes(&buf, childHash);
    EncodeBytes(&buf, Right);
  } else {
    EncodeBytes(&buf, Left);
    EncodeBytes(&buf, childHash);
  }
  return Sha256(buf);
}

std::string ProofInnerNode::stringIndented(std::string_view indent) const {
  return fmt::format(
      "ProofInnerNode{{\n{0}  Height:  {1}\n{0}  Size:    {2}\n{0}  Version: {3}\n{0}  Left:    {4}\n{0}  Right:   "
      "{5}\n{0}}}",
      indent, static_cast<int>(Height), Size, Version, HexUpper(Left), HexUpper(Right));
}

int64_t PathToLeaf::Index() const {
  int64_t idx = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    const ProofInnerNode& n = steps[i];
    if (n.Left.empty()) continue;
    if (!n.Right.empty()) return -1;
    // Where the path turns right, the whole left subtree lies before the leaf. Its size is this
    // node's size less that of the child on the path, which is the next step or a leaf of size 1.
    // With keys a, b, c and a root of size 3, the path to b turns right into a node of size 2 (3 -
    // 2 = 1) and then left, giving index 1.
    idx += n.Size - (i + 1 < steps.size() ? steps[i + 1].Size : 1);
  }
  return idx;
}

std::string PathToLeaf::stringIndented(std::string_view indent) const {
  if (steps.empty()) return "empty-PathToLeaf";
  std::string deeper = std::string(indent) + "  ";
  std::string sep = "\n" + deeper;
  std::string body;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) body += sep;
    // Steps 0 to 19 are printed in full; a path of 25 steps then ends with "... (25 total)".
    if (i == 20) {
      body += fmt::format("... ({} total)", steps.size());
      break;
    }
    body += fmt::format("{}:{}", i, steps[i].stringIndented(deeper));
  }
  return fmt::format("PathToLeaf{{\n{0}  {1}\n{0}}}", indent, body);
}

// Appends to path without clearing it, so the caller passes an empty one. If k is absent, path and
// leaf still describe the leaf where the search ended. If this node is itself the leaf, *leaf is
// set to null, since there is no shared pointer to it here.
Error Node::PathToLeaf(const ImmutableTree& t, BytesView k, int64_t version, varnel::PathToLeaf* path,
                       NodePtr* leaf) const {
  NodeDB& ndb = *t.ndb();
  const Node* n = this;
  NodePtr hold;
  for (;;) {
    if (n->isLeaf()) {
      *leaf = hold;
      if (n->key == k) return Error();
      return errKeyDoesNotExist();
    }
    // A node without a nodeKey has not been saved yet and takes the version passed in; for saved
    // nodes that argument has no effect.
    ProofInnerNode step{n->subtreeHeight, n->size, n->nodeKey ? n->nodeKey->version : version, {}, {}};
    // Both children are loaded although only one is followed, because the step needs the hash of
    // the other.
    auto l = n->getLeftNode(ndb);
    if (!l) return l.error();
    auto r = n->getRightNode(ndb);
    if (!r) return r.error();
    NodePtr next;
    // A key equal to the inner node's key goes right: that key is the smallest one of the right
    // subtree.
    if (k < BytesView(n->key)) {
      step.Right = (*r)->hash;
      next = std::move(*l);
    } else {
      step.Left = (*l)->hash;
      next = std::move(*r);
    }
    path->steps.push_back(std::move(step));
    // hold keeps the child alive while the raw pointer n walks it; the parent is let go only here,
    // after its fields have been copied into the step.
    hold = std::move(next);
    n = hold.get();
  }
}

// ---- ICS-23 operations ----------------------------------------------------------

ics23::LeafOp convertLeafOp(int64_t version) {
  // The prefix is the start of the leaf's hash input, written as signed varints that double a
  // non-negative number. Version 64 becomes 128, so the prefix is 00 02 80 01.
  Bytes prefix;
  EncodeVarint(&prefix, 0);  // height
  EncodeVarint(&prefix, 1);  // size
  EncodeVarint(&prefix, version);
  return ics23::LeafOp{ics23::HashOp::SHA256, ics23::HashOp::NO_HASH, ics23::HashOp::SHA256,
                       ics23::LengthOp::VAR_PROTO, std::move(prefix)};
}

std::vector<ics23::InnerOp> convertInnerOps(const PathToLeaf& path) {
  std::vector<ics23::InnerOp> ops;
  ops.reserve(path.steps.size());
  // Steps run from the root down, while ICS-23 applies its operations from the leaf up.
  for (auto it = path.steps.rbegin(); it != path.steps.rend(); ++it) {
    ics23::InnerOp op{ics23::HashOp::SHA256, {}, {}};
    EncodeVarint(&op.Prefix, it->Height);
    EncodeVarint(&op.Prefix, it->Size);
    EncodeVarint(&op.Prefix, it->Version);
    // The verifier hashes prefix + child + suffix, so the child's length byte must end the prefix.
    // A left sibling goes wholly into the prefix and leaves the suffix empty; a right sibling
    // becomes the suffix with its own length in front.
    if (!it->Left.empty()) {
      EncodeBytes(&op.Prefix, it->Left);
      EncodeUvarint(&op.Prefix, 32);  // the proven child's hash follows
    } else {
      EncodeUvarint(&op.Prefix, 32);
      EncodeBytes(&op.Suffix, it->Right);
    }
    ops.push_back(std::move(op));
  }
  return ops;
}

namespace {

const Error& errNilRoot() {
  static const Error e = errors::New("cannot generate the proof with nil root");
  return e;
}

// The existence proof of key in t; unsaved nodes count as version + 1.
Result<ics23::ExistenceProof> createExistenceProof(const ImmutableTree& t, BytesView key) {
  if (!t.root()) return errors::Fail(errNilRoot());
  int64_t v = t.Version() + 1;
  t.Hash();  // fills in the hashes of unsaved nodes
  PathToLeaf path;
  NodePtr leaf;
  Error err = t.root()->PathToLeaf(t, key, v, &path, &leaf);
  if (err) return errors::Fail(err);
  // A null leaf means that the root is the only node, so the root is the leaf to prove.
  const Node& lf = leaf ? *leaf : *t.root();
  ics23::ExistenceProof p;
  p.Key = lf.key;
  p.Value = lf.value ? *lf.value : Bytes();
  p.Leaf = convertLeafOp(lf.nodeKey ? lf.nodeKey->version : v);
  p.Path = convertInnerOps(path);
  return p;
}

}  // namespace

// ---- ImmutableTree ------------------------------------------------------------

Result<ics23::CommitmentProof> ImmutableTree::GetMembershipProof(BytesView key) const {
  auto p = createExistenceProof(*this, key);
  if (!p) return errors::Fail(p.error());
  return ics23::CommitmentProof{std::move(*p)};
}

Result<ics23::CommitmentProof> ImmutableTree::GetNonMembershipProof(BytesView key) const {
  auto got = GetWithIndex(key);
  if (!got) return errors::Fail(got.error());
  if (got->second) return errors::Fail(errors::New("cannot create NonExistanceProof when Key in State"));
  // The index of an absent key is the position it would take. With keys a, c, e, g, looking up d
  // gives 2, so the neighbours are c at 1 and e at 2.
  int64_t idx = got->first;
  ics23::NonExistenceProof nonexist;
  nonexist.Key = Bytes(key);
  if (idx >= 1) {
    auto left = GetByIndex(idx - 1);
    if (!left) return errors::Fail(left.error());
    if (left->first) {
      auto p = createExistenceProof(*this, *left->first);
      if (!p) return errors::Fail(p.error());
      nonexist.Left = std::move(*p);
    }
  }
  // Past the last key there is no entry at idx, and Right stays unset.
  auto right = GetByIndex(idx);
  if (!right) return errors::Fail(right.error());
  if (right->first) {
    auto p = createExistenceProof(*this, *right->first);
    if (!p) return errors::Fail(p.error());
    nonexist.Right = std::move(*p);
  }
  return ics23::CommitmentProof{std::move(nonexist)};
}

Result<ics23::CommitmentProof> ImmutableTree::GetProof(BytesView key) const {
  // Without this check an empty tree would give a non-existence proof with neither neighbour.
  if (!root_) return errors::Fail(errNilRoot());
  auto has = Has(key);
  if (!has) return errors::Fail(has.error());
  return *has ? GetMembershipProof(key) : GetNonMembershipProof(key);
}

Result<bool> ImmutableTree::VerifyMembership(const ics23::CommitmentProof& proof, BytesView key) const {
  auto val = Get(key);
  if (!val) return errors::Fail(val.error());
  if (!*val) return false;  // an absent key has no value to prove
  // ICS-23 verification returns an error that is set on failure, hence the negation. A proof that
  // does not verify gives false; only a failed lookup gives an error.
  return !ics23::VerifyMembership(ics23::VarnelSpec(), Hash(), proof, key, **val);
}

Result<bool> ImmutableTree::VerifyNonMembership(const ics23::CommitmentProof& proof, BytesView key) const {
  return !ics23::VerifyNonMembership(ics23::VarnelSpec(), Hash(), proof, key);
}

Result<bool> ImmutableTree::VerifyProof(const ics23::CommitmentProof& proof, BytesView key) const {
  // The kind of proof picks the check, whether or not the key is in the tree.
  if (std::holds_alternative<ics23::ExistenceProof>(proof.Proof)) return VerifyMembership(proof, key);
  return VerifyNonMembership(proof, key);
}

// ---- MutableTree: the working tree ---------------------------------------------

namespace {
// A view of the working tree whose unsaved nodes take the working version
// (which differs from version + 1 before the first save with an initial
// version).
ImmutableTree workingView(const ImmutableTree& tree, int64_t workingVersion) {
  // createExistenceProof adds 1 to the view's version, so 1 is taken off here. With an initial
  // version of 9 the view has version 8 and unsaved leaves are proven at 9.
  return ImmutableTree(tree.root(), tree.ndb(), workingVersion - 1, /*skipFastStorageUpgrade=*/true);
}
}  // namespace

Result<ics23::CommitmentProof> MutableTree::GetMembershipProof(BytesView key) {
  return workingView(tree_, WorkingVersion()).GetMembershipProof(key);
}

Result<ics23::CommitmentProof> MutableTree::GetNonMembershipProof(BytesView key) {
  return workingView(tree_, WorkingVersion()).GetNonMembershipProof(key);
}

Result<ics23::CommitmentProof> MutableTree::GetProof(BytesView key) {
  return workingView(tree_, WorkingVersion()).GetProof(key);
}

Result<bool> MutableTree::VerifyMembership(const ics23::CommitmentProof& proof, BytesView key) {
  auto val = Get(key);
  if (!val) return errors::Fail(val.error());
  if (!*val) return false;
  // Both the value and the root hash include unsaved changes, so a proof made before a later Set
  // stops verifying.
  return !ics23::VerifyMembership(ics23::VarnelSpec(), WorkingHash(), proof, key, **val);
}

Result<bool> MutableTree::VerifyNonMembership(const ics23::CommitmentProof& proof, BytesView key) {
  return !ics23::VerifyNonMembership(ics23::VarnelSpec(), WorkingHash(), proof, key);
}

Result<bool> MutableTree::VerifyProof(const ics23::CommitmentProof& proof, BytesView key) {
  if (std::holds_alternative<ics23::ExistenceProof>(proof.Proof)) return VerifyMembership(proof, key);
  return VerifyNonMembership(proof, key);
}

Result<ics23::CommitmentProof> MutableTree::GetVersionedProof(BytesView key, int64_t version) {
  // Checked first so that a missing version gives ErrVersionDoesNotExist. The proof covers the
  // saved version, without unsaved changes.
  if (!VersionExists(version)) return errors::Fail(ErrVersionDoesNotExist);
  auto t = GetImmutable(version);
  if (!t) return errors::Fail(t.error());
  return t->GetProof(key);
}

}  // namespace varnel
