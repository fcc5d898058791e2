/*
 * Checks merkle proofs that a key has a given value, or that a key is absent, under a given root.
 * VerifyMembership and VerifyNonMembership expand a compressed proof, pick the entry for the key
 * and pass it to VerifyExistence or VerifyNonExistence. An existence check first holds the proof
 * against the spec, then compares key and value, then recomputes the root. Absence is shown by
 * existence proofs of the neighbors plus a test that no leaf lies between them. The position
 * helpers work from byte lengths alone and rely on a spec that passed ValidateSpec.
 */
#include "framework/store/ics23/verify.h"

#include <cstdint>

#include "framework/core/bytes.h"
#include "framework/store/ics23/ops.h"
#include "framework/store/ics23/proof_spec.h"

namespace framework::store::ics23 {
namespace {

using errors::Fail;

// substr clamps to the length of s, so a shorter s gives false. An empty prefix matches
// everything, which is why CheckInner tests for one first.
bool StartsWith(BytesView s, BytesView prefix) { return s.substr(0, prefix.size()) == prefix; }

// Contexts stack up as the error moves outward: a bad hash in a step of the left neighbor reads
// "left proof: inner: unexpected HashOp: 0".
Error Wrapped(std::string_view context, const Error& cause) {
  return errors::WithCause(std::string(context) + ": " + cause.Message(), cause);
}

// ---- child positions ----

// Where branch `branch` is written in the node preimage; -1 when the child
// order does not name it (only for specs that failed ValidateSpec).
int64_t Position(const InnerSpec& spec, int32_t branch) {
  // Branch number and written position differ when the order is not the identity: with ChildOrder
  // {1, 0}, branch 0 sits at position 1.
  for (size_t i = 0; i < spec.ChildOrder.size(); ++i) {
    if (spec.ChildOrder[i] == branch) return static_cast<int64_t>(i);
  }
  return -1;
}

// Inclusive bounds for the prefix length and the exact suffix length. The fields are 64-bit so
// that products of 32-bit spec values fit.
struct Padding {
  int64_t min_prefix;
  int64_t max_prefix;
  int64_t suffix;
};

// The prefix and suffix lengths of a step whose proven child is `branch`:
// the children written before it sit at the end of the prefix, those after
// it make up the suffix.
Padding PaddingOf(const InnerSpec& spec, int32_t branch) {
  // With Varnel's 33-byte children, branch 0 gives a prefix of 4 to 12 bytes and a suffix of 33;
  // branch 1 gives 37 to 45 and no suffix.
  int64_t pos = Position(spec, branch);
  int64_t before = pos * spec.ChildSize;
  int64_t after = (static_cast<int64_t>(spec.ChildOrder.size()) - 1 - pos) * spec.ChildSize;
  return Padding{before + spec.MinPrefixLength, before + spec.MaxPrefixLength, after};
}

// Compares lengths only; the bytes themselves are not looked at.
bool HasPadding(const InnerOp& op, const Padding& p) {
  auto prefix = static_cast<int64_t>(op.Prefix.size());
  return prefix >= p.min_prefix && prefix <= p.max_prefix && static_cast<int64_t>(op.Suffix.size()) == p.suffix;
}

// The branch of the proven child of a step, from its padding.
std::optional<int32_t> BranchOf(const InnerSpec& spec, const InnerOp& op) {
  // At most one branch can match, because with a positive child size every position needs a
  // different suffix length.
  for (int32_t b = 0; b < static_cast<int32_t>(spec.ChildOrder.size()); ++b) {
    if (HasPadding(op, PaddingOf(spec, b))) return b;
  }
  return std::nullopt;
}

// The sibling hash of branch `sibling` inside step `op` whose proven child is
// `branch`.
BytesView SiblingBytes(const InnerSpec& spec, const InnerOp& op, int32_t branch, int32_t sibling) {
  // The step must already fit the padding of `branch`, and `sibling` must be a different branch.
  // Otherwise the offsets below could wrap around or point past the end.
  int64_t pos = Position(spec, branch);
  int64_t spos = Position(spec, sibling);
  auto cs = static_cast<size_t>(spec.ChildSize);
  if (spos < pos) {
    // Steps back from the end of the prefix over the children written there, then forward to the
    // sibling. A 37-byte prefix with pos 1, spos 0 and size 33 gives start 4.
    size_t start = op.Prefix.size() - static_cast<size_t>(pos) * cs + static_cast<size_t>(spos) * cs;
    return BytesView(op.Prefix).substr(start, cs);
  }
  size_t start = static_cast<size_t>(spos - pos - 1) * cs;
  return BytesView(op.Suffix).substr(start, cs);
}

// True when every branch on one side of the proven child is the empty
// child; never true for a spec without an empty-child marker.
bool SideIsEmpty(const InnerSpec& spec, const InnerOp& op, bool left_side) {
  // The marker is compared with slices of ChildSize bytes, so a marker of another length could
  // never match.
  if (spec.EmptyChild.empty() || spec.EmptyChild.size() != static_cast<size_t>(spec.ChildSize)) return false;
  auto branch = BranchOf(spec, op);
  if (!branch) return false;
  auto n = static_cast<int32_t>(spec.ChildOrder.size());
  // Sides go by branch number, not by written position; SiblingBytes does the mapping to
  // positions.
  int32_t from = left_side ? 0 : *branch + 1;
  int32_t to = left_side ? *branch : n;
  // Nothing lies on that side, so there is nothing to call empty. IsLeftMost and IsRightMost
  // accept this case earlier, through HasPadding.
  if (from >= to) return false;
  for (int32_t b = from; b < to; ++b) {
    if (SiblingBytes(spec, op, *branch, b) != BytesView(spec.EmptyChild)) return false;
  }
  return true;
}

// ---- the tree's own prefix fields ----

// A zig-zag signed varint at the front of `in`, which is advanced past it.
std::optional<int64_t> ReadSignedVarint(BytesView& in) {
  uint64_t v = 0;
  for (size_t i = 0; i < in.size() && i < 10; ++i) {
    auto b = static_cast<uint8_t>(in[i]);
    // Nine bytes carry 63 bits, so a tenth may add only the last one; a larger value would
    // overflow 64 bits.
    if (i == 9 && b > 1) return std::nullopt;
    v |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) {
      // The view moves only on success, so the next read starts right after this number. After a
      // failure it is unchanged.
      in.remove_prefix(i + 1);
      // Undoes zig-zag coding, where the lowest bit holds the sign: 2 becomes 1, 1 becomes -1 and
      // 3 becomes -2.
      return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
    }
  }
  return std::nullopt;
}

// A leaf prefix is 0x00-led height 0, size 1, version; an inner prefix at
// layer `layer` (1 for the leaf's parent) carries height >= layer, a size
// above the height, a version, then 0x20 or 0x20 || left hash || 0x20.
Error ValidateVarnelPrefix(BytesView prefix, BytesView suffix, int layer) {
  BytesView in = prefix;
  // Each read runs only if the one before it succeeded, so testing version alone covers all three.
  auto height = ReadSignedVarint(in);
  auto size = height ? ReadSignedVarint(in) : std::nullopt;
  auto version = size ? ReadSignedVarint(in) : std::nullopt;
  if (!version) return errors::New("varnel op prefix has malformed varints");
  if (*version < 0) return errors::New("varnel op has a negative version");
  if (layer == 0) {
    // Nothing may follow the three numbers. The bytes 00 02 0E read as height 0, size 1, version 7
    // and pass.
    if (*height != 0 || *size != 1 || !in.empty()) return errors::New("varnel leaf op has a wrong prefix");
    return Error();
  }
  if (*height < layer || *size <= *height) return errors::New("varnel inner op has a wrong height or size");
  // The last 0x20 is the length byte of the proven child, whose hash comes next in the preimage.
  // For a left child the sibling, with its own 0x20, is the whole suffix; for a right child it
  // stands before that last 0x20, giving 33 + 1 = 34 bytes.
  bool left_child = in.size() == 1 && in[0] == 0x20 && suffix.size() == 33 && suffix[0] == 0x20;
  bool right_child = in.size() == 34 && in[0] == 0x20 && in[33] == 0x20 && suffix.empty();
  if (!left_child && !right_child) return errors::New("varnel inner op has a wrong child layout");
  return Error();
}

// ---- checks of one operation ----

Error CheckLeaf(const LeafOp& op, const ProofSpec& spec, bool varnel) {
  // The operations must equal the spec's exactly, but the prefix need only begin with the spec's,
  // since a leaf may carry more data there, such as a version.
  const LeafOp& ls = spec.LeafSpec;
  if (op.Hash != ls.Hash) return errors::Newf("unexpected HashOp: {}", static_cast<int32_t>(op.Hash));
  if (op.PrehashKey != ls.PrehashKey) {
    return errors::Newf("unexpected PrehashKey: {}", static_cast<int32_t>(op.PrehashKey));
  }
  if (op.PrehashValue != ls.PrehashValue) {
    return errors::Newf("unexpected PrehashValue: {}", static_cast<int32_t>(op.PrehashValue));
  }
  if (op.Length != ls.Length) return errors::Newf("unexpected lengthOp: {}", static_cast<int32_t>(op.Length));
  if (!StartsWith(op.Prefix, ls.Prefix)) {
    return errors::Newf("leaf Prefix doesn't start with {}", core::HexUpper(ls.Prefix));
  }
  if (varnel) return ValidateVarnelPrefix(op.Prefix, BytesView(), 0);
  return Error();
}

Error CheckInner(const InnerOp& op, const ProofSpec& spec, int layer, bool varnel) {
  const InnerSpec& is = spec.InnerSpec;
  if (op.Hash != is.Hash) return errors::Newf("unexpected HashOp: {}", static_cast<int32_t>(op.Hash));
  // An inner prefix that could be read as a leaf prefix would let a node
  // pass for a leaf.
  if (!spec.LeafSpec.Prefix.empty() && StartsWith(op.Prefix, spec.LeafSpec.Prefix)) {
    return errors::Newf("inner Prefix starts with {}", core::HexUpper(spec.LeafSpec.Prefix));
  }
  auto prefix = static_cast<int64_t>(op.Prefix.size());
  if (prefix < is.MinPrefixLength) return errors::Newf("innerOp prefix too short ({})", prefix);
  // The longest prefix belongs to the child written last, with all its siblings before it: for
  // Varnel 12 + 33 = 45 bytes.
  int64_t max_left_child_bytes = (static_cast<int64_t>(is.ChildOrder.size()) - 1) * is.ChildSize;
  if (prefix > is.MaxPrefixLength + max_left_child_bytes) return errors::Newf("innerOp prefix too long ({})", prefix);
  // The division relies on ValidateSpec having refused a child size of zero.
  if (op.Suffix.size() % static_cast<size_t>(is.ChildSize) != 0) return errors::New("InnerOp suffix malformed");
  // The length bounds above leave a gap that this closes: a 20-byte Varnel prefix lies within 4 to
  // 45 but fits neither child.
  if (!BranchOf(is, op)) return errors::New("innerOp does not fit any child position");
  if (varnel) return ValidateVarnelPrefix(op.Prefix, op.Suffix, layer);
  return Error();
}

// The key as the spec orders keys.
Result<Bytes> KeyForComparison(const ProofSpec& spec, BytesView key) {
  // When the flag is set, keys are ordered by their hash under the leaf's key operation, so
  // neighbors are neighbors in hash order.
  if (!spec.PrehashKeyBeforeComparison) return Bytes(key);
  return DoHash(spec.LeafSpec.PrehashKey, key);
}

// -1, 0 or 1 as a orders before, equal to or after b under the spec; an
// error for a key that cannot be prepared.
Result<int> CompareKeys(const ProofSpec& spec, BytesView a, BytesView b) {
  auto ka = KeyForComparison(spec, a);
  if (!ka) return Fail(ka.error());
  auto kb = KeyForComparison(spec, b);
  if (!kb) return Fail(kb.error());
  // Bytes compare as unsigned values and a key sorts before its own extensions. The sign alone is
  // kept because compare promises no particular magnitude.
  int c = ka->compare(*kb);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

Result<ExistenceProof> Expand(const CompressedExistenceProof& in, const std::vector<InnerOp>& lookup) {
  ExistenceProof out;
  out.Key = in.Key;
  out.Value = in.Value;
  out.Leaf = in.Leaf;
  out.Path.reserve(in.Path.size());
  // The index comes from the proof and may be negative or too large, so both ends are tested
  // before the lookup. The same step may be used many times, and each use gets its own copy.
  for (int32_t i : in.Path) {
    if (i < 0 || static_cast<size_t>(i) >= lookup.size()) {
      return Fail(errors::New("compressed proof path index out of range"));
    }
    out.Path.push_back(lookup[static_cast<size_t>(i)]);
  }
  return out;
}

Result<std::optional<ExistenceProof>> ExpandOpt(const std::optional<CompressedExistenceProof>& in,
                                                const std::vector<InnerOp>& lookup) {
  // A missing neighbor is not an error here; it must stay missing, because VerifyNonExistence
  // reads it as an edge of the tree.
  if (!in) return std::optional<ExistenceProof>();
  auto e = Expand(*in, lookup);
  if (!e) return Fail(e.error());
  return std::optional<ExistenceProof>(std::move(*e));
}

}  // namespace

// Hashes from the leaf up, feeding each result into the next step, without looking at any spec. An
// empty path makes the leaf hash the root.
Result<Bytes> CalculateRoot(const ExistenceProof& proof) {
  if (!proof.Leaf) return Fail(errors::New("existence proof needs defined LeafOp"));
  auto res = ApplyLeaf(*proof.Leaf, proof.Key, proof.Value);
  if (!res) return Fail(Wrapped("leaf", res.error()));
  for (const auto& step : proof.Path) {
    // The view of the old hash is used up before the assignment replaces it, so one variable can
    // serve as input and output.
    res = ApplyInner(step, *res);
    if (!res) return Fail(Wrapped("inner", res.error()));
  }
  return res;
}

Error CheckAgainstSpec(const ExistenceProof& proof, const ProofSpec& spec) {
  // This has to come first, since the checks below divide by the child size and look up child
  // positions.
  if (Error err = ValidateSpec(spec)) return err;
  if (!proof.Leaf) return errors::New("existence proof needs defined LeafOp");
  // Compared by value, so a copy with equal fields also gets the Varnel prefix checks, while a
  // spec that differs in any field does not.
  bool varnel = spec == VarnelSpec();
  if (Error err = CheckLeaf(*proof.Leaf, spec, varnel)) return Wrapped("leaf", err);
  auto depth = static_cast<int64_t>(proof.Path.size());
  if (spec.MinDepth > 0 && depth < spec.MinDepth) return errors::Newf("innerOps depth too short: {}", depth);
  if (spec.MaxDepth > 0 && depth > spec.MaxDepth) return errors::Newf("innerOps depth too long: {}", depth);
  // The leaf counts as layer 0 and the path starts at its parent. The Varnel check needs the
  // number because a node's height cannot be below its layer.
  int layer = 1;
  for (const auto& step : proof.Path) {
    if (Error err = CheckInner(step, spec, layer, varnel)) return Wrapped("inner", err);
    ++layer;
  }
  return Error();
}

Error VerifyExistence(const ExistenceProof& proof, const ProofSpec& spec, BytesView root, BytesView key,
                      BytesView value) {
  if (Error err = CheckAgainstSpec(proof, spec)) return err;
  // A proof for another key or value can still lead to the right root, so the caller's data must
  // match what the proof hashes.
  if (key != BytesView(proof.Key)) return errors::New("provided key doesn't match proof");
  if (value != BytesView(proof.Value)) return errors::New("provided value doesn't match proof");
  auto calc = CalculateRoot(proof);
  if (!calc) return Wrapped("error calculating root", calc.error());
  if (BytesView(*calc) != root) return errors::New("calculated root doesn't match provided root");
  return Error();
}

Error VerifyNonExistence(const NonExistenceProof& proof, const ProofSpec& spec, BytesView root, BytesView key) {
  if (Error err = ValidateSpec(spec)) return err;
  if (!proof.Left && !proof.Right) return errors::New("both left and right proofs missing");
  if (proof.Left) {
    // The neighbor's own key and value are passed in, so those comparisons hold trivially and the
    // spec and root checks decide.
    if (Error err = VerifyExistence(*proof.Left, spec, root, proof.Left->Key, proof.Left->Value)) {
      return Wrapped("left proof", err);
    }
    auto c = CompareKeys(spec, key, proof.Left->Key);
    if (!c) return c.error();
    // Equality fails too: if the neighbor is the key itself, the key is present in the tree.
    if (*c <= 0) return errors::New("key is not right of left proof");
  }
  if (proof.Right) {
    if (Error err = VerifyExistence(*proof.Right, spec, root, proof.Right->Key, proof.Right->Value)) {
      return Wrapped("right proof", err);
    }
    auto c = CompareKeys(spec, key, proof.Right->Key);
    if (!c) return c.error();
    if (*c >= 0) return errors::New("key is not left of right proof");
  }
  // Both sides missing was refused above, so Right is set here. With nothing on the left, the
  // right neighbor must be the first leaf, or an earlier leaf could be the key.
  if (!proof.Left) {
    if (!IsLeftMost(spec.InnerSpec, proof.Right->Path)) {
      return errors::New("left proof missing, right proof must be left-most");
    }
  } else if (!proof.Right) {
    if (!IsRightMost(spec.InnerSpec, proof.Left->Path)) {
      return errors::New("right proof missing, left proof must be right-most");
    }
  } else if (!IsLeftNeighbor(spec.InnerSpec, proof.Left->Path, proof.Right->Path)) {
    return errors::New("left and right proofs are not neighbors");
  }
  return Error();
}

Result<CommitmentProof> Decompress(const CommitmentProof& proof) {
  const auto* comp = std::get_if<CompressedBatchProof>(&proof.Proof);
  // Other kinds of proof, including an empty one, are returned as they are.
  if (!comp) return proof;
  BatchProof batch;
  for (const auto& entry : comp->Entries) {
    BatchEntry out;
    if (const auto* ex = std::get_if<CompressedExistenceProof>(&entry.Proof)) {
      auto e = Expand(*ex, comp->LookupInners);
      if (!e) return Fail(e.error());
      out.Proof = std::move(*e);
    } else if (const auto* ne = std::get_if<CompressedNonExistenceProof>(&entry.Proof)) {
      NonExistenceProof n;
      n.Key = ne->Key;
      auto left = ExpandOpt(ne->Left, comp->LookupInners);
      if (!left) return Fail(left.error());
      auto right = ExpandOpt(ne->Right, comp->LookupInners);
      if (!right) return Fail(right.error());
      n.Left = std::move(*left);
      n.Right = std::move(*right);
      out.Proof = std::move(n);
    }
    // Entries that hold nothing are kept as well. A single bad index, by contrast, fails the whole
    // batch, even if it belongs to an entry for another key.
    batch.Entries.push_back(std::move(out));
  }
  return CommitmentProof{std::move(batch)};
}

Error VerifyMembership(const ProofSpec& spec, BytesView root, const CommitmentProof& proof, BytesView key,
                       BytesView value) {
  auto expanded = Decompress(proof);
  if (!expanded) return expanded.error();
  // Points into `expanded`, which must therefore live until the final check is done.
  const ExistenceProof* found = nullptr;
  if (const auto* ex = std::get_if<ExistenceProof>(&expanded->Proof)) {
    if (BytesView(ex->Key) == key) found = ex;
  } else if (const auto* batch = std::get_if<BatchProof>(&expanded->Proof)) {
    for (const auto& entry : batch->Entries) {
      const auto* e = std::get_if<ExistenceProof>(&entry.Proof);
      // The first entry with this key decides; later ones are not tried if it fails.
      if (e && BytesView(e->Key) == key) {
        found = e;
        break;
      }
    }
  }
  if (!found) return errors::New("commitment proof holds no existence proof for the key");
  return VerifyExistence(*found, spec, root, key, value);
}

Error VerifyNonMembership(const ProofSpec& spec, BytesView root, const CommitmentProof& proof, BytesView key) {
  auto expanded = Decompress(proof);
  if (!expanded) return expanded.error();
  // A candidate must enclose the key; the full check follows.
  auto encloses = [&](const NonExistenceProof& np) {
    if (np.Left) {
      auto c = CompareKeys(spec, np.Left->Key, key);
      // The bounds are strict, and a key that cannot be compared counts as not enclosed. For key
      // "d", an entry with neighbors "a" and "c" is passed over. An entry without neighbors is
      // accepted here and refused by VerifyNonExistence.
      if (!c || *c >= 0) return false;
    }
    if (np.Right) {
      auto c = CompareKeys(spec, key, np.Right->Key);
      if (!c || *c >= 0) return false;
    }
    return true;
  };
  const NonExistenceProof* found = nullptr;
  if (const auto* ne = std::get_if<NonExistenceProof>(&expanded->Proof)) {
    if (encloses(*ne)) found = ne;
  } else if (const auto* batch = std::get_if<BatchProof>(&expanded->Proof)) {
    for (const auto& entry : batch->Entries) {
      const auto* n = std::get_if<NonExistenceProof>(&entry.Proof);
      if (n && encloses(*n)) {
        found = n;
        break;
      }
    }
  }
  if (!found) return errors::New("commitment proof holds no non-existence proof for the key");
  return VerifyNonExistence(*found, spec, root, key);
}

// Each step must have branch 0 as its proven child, or only empty children to its left. An empty
// path, a tree of one leaf, is left-most.
bool IsLeftMost(const InnerSpec& spec, std::span<const InnerOp> path) {
  if (spec.ChildOrder.empty() || spec.ChildSize <= 0) return false;
  Padding p = PaddingOf(spec, 0);
  for (const auto& step : path) {
    if (!HasPadding(step, p) && !SideIsEmpty(spec, step, /*left_side=*/true)) return false;
  }
  return true;
}

bool IsRightMost(const InnerSpec& spec, std::span<const InnerOp> path) {
  if (spec.ChildOrder.empty() || spec.ChildSize <= 0) return false;
  // The last branch number stands for the right edge here, wherever ChildOrder writes it.
  Padding p = PaddingOf(spec, static_cast<int32_t>(spec.ChildOrder.size()) - 1);
  for (const auto& step : path) {
    if (!HasPadding(step, p) && !SideIsEmpty(spec, step, /*left_side=*/false)) return false;
  }
  return true;
}

// Takes leaves a, b, c, d under two inner nodes: the paths of b and c first differ at the root,
// where they take branches 0 and 1. Below it b is a right child and c a left child, so they are
// neighbors.
bool IsLeftNeighbor(const InnerSpec& spec, std::span<const InnerOp> left, std::span<const InnerOp> right) {
  if (spec.ChildOrder.empty() || spec.ChildSize <= 0) return false;
  // Drop the shared steps near the root; the first differing pair is the
  // node where the two paths split.
  while (!left.empty() && !right.empty() && left.back().Prefix == right.back().Prefix &&
         left.back().Suffix == right.back().Suffix) {
    // Shortens the views only; the proofs keep their paths.
    left = left.first(left.size() - 1);
    right = right.first(right.size() - 1);
  }
  // One path ran out before a difference was found, so there is no node where the two part.
  if (left.empty() || right.empty()) return false;
  auto lb = BranchOf(spec, left.back());
  auto rb = BranchOf(spec, right.back());
  // The branches must be adjacent in number; a gap would leave room for a whole subtree between
  // them.
  if (!lb || !rb || *rb != *lb + 1) return false;
  // The split step itself is left out; below it, the left path must keep to the right edge and the
  // right path to the left edge.
  return IsRightMost(spec, left.first(left.size() - 1)) && IsLeftMost(spec, right.first(right.size() - 1));
}

}  // namespace framework::store::ics23
