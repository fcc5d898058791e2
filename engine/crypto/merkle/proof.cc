/*
 * Builds one inclusion proof per item and, in the other direction, recomputes a root from a leaf
 * hash and its aunts. Proofs hashes the leaves, trailsFromLeaves links them into a temporary tree,
 * and FlattenAunts climbs from each leaf to collect its siblings. Proof::Verify goes the other way
 * through hashFromAunts, which starts at the root. The two agree because both take the split from
 * getSplitPoint and pass the left hash to Inner first; changing one side alone makes valid proofs
 * fail.
 */
#include "engine/crypto/merkle/proof.h"

#include <algorithm>
#include <deque>

#include <fmt/format.h>

#include "engine/crypto/merkle/parallel.h"

#include "olvenar/crypto/proof.pb.h"

namespace engine::crypto::merkle {
namespace errors = framework::errors;
using framework::core::HexUpper;

namespace {

// Nodes live in `arena`; the returned trails point into it (one per leaf).
// The leaf hashes are moved into their nodes.
std::vector<ProofNode*> trailsFromLeaves(Hasher& h, std::deque<ProofNode>& arena, std::span<Bytes> leaves,
                                         ProofNode** root) {
  switch (leaves.size()) {
    case 0:
      *root = &arena.emplace_back(ProofNode{emptyHash()});
      return {};
    case 1: {
      ProofNode* trail = &arena.emplace_back(ProofNode{std::move(leaves[0])});
      *root = trail;
      return {trail};
    }
    default: {
      const auto k = static_cast<size_t>(getSplitPoint(static_cast<int64_t>(leaves.size())));
      ProofNode* left_root = nullptr;
      ProofNode* right_root = nullptr;
      std::vector<ProofNode*> lefts = trailsFromLeaves(h, arena, leaves.first(k), &left_root);
      std::vector<ProofNode*> rights = trailsFromLeaves(h, arena, leaves.subspan(k), &right_root);
      ProofNode* node = &arena.emplace_back(ProofNode{h.Inner(left_root->Hash, right_root->Hash)});
      // Each half's root learns its parent and sibling here. The new node's own links stay null
      // until the level above sets them; the top node's stay null for good, which ends the climb
      // in FlattenAunts.
      left_root->Parent = node;
      left_root->Right = right_root;
      right_root->Parent = node;
      right_root->Left = left_root;
      *root = node;
      // Left trails go before right ones so that trail i belongs to leaf i; Proofs uses that
      // position as Index.
      lefts.insert(lefts.end(), rights.begin(), rights.end());
      return lefts;
    }
  }
}

template <typename T>
std::pair<Bytes, std::vector<Proof>> Proofs(std::span<const T> items) {
  Hasher h;
  // The leaves carry nearly all the bytes (a block's parts): hashed apart
  // from the tree, and on several threads when there are many.
  std::vector<Bytes> leaves(items.size());
  size_t bytes = 0;
  for (const auto& it : items) bytes += it.size();
  // The fixed cost per hash counts too: 4096 empty items already reach the threshold, as 4096 *
  // 256 is 1048576.
  if (items.size() > 1 && HashWork(items.size(), bytes) >= kParallelMinWork) {
    const size_t tasks = std::min(items.size(), ParallelWidth() * 4);
    // Both divisions round up. With 100 items and a width of 4, tasks is 16, per is 7 and 15
    // ranges are run, the last covering items 98 and 99.
    const size_t per = (items.size() + tasks - 1) / tasks;
    ParallelFor((items.size() + per - 1) / per, [&](size_t j) {
      // Each range has its own Hasher and its own slots of leaves, so no two threads use one
      // hasher or write one slot.
      Hasher th;
      for (size_t i = j * per; i < std::min(items.size(), (j + 1) * per); ++i) leaves[i] = th.Leaf(items[i]);
    });
  } else {
    for (size_t i = 0; i < items.size(); ++i) leaves[i] = h.Leaf(items[i]);
  }
  // A deque, because emplace_back keeps references to earlier elements valid; growth of a vector
  // would leave Parent, Left and Right dangling.
  std::deque<ProofNode> arena;
  ProofNode* root = nullptr;
  const std::vector<ProofNode*> trails = trailsFromLeaves(h, arena, std::span<Bytes>(leaves), &root);
  std::vector<Proof> proofs;
  proofs.reserve(trails.size());
  for (size_t i = 0; i < trails.size(); ++i) {
    proofs.push_back(Proof{static_cast<int64_t>(items.size()), static_cast<int64_t>(i), trails[i]->Hash,
                           trails[i]->FlattenAunts()});
  }
  return {root->Hash, std::move(proofs)};
}

// Recurses from the root down: the last aunt is the sibling at the current level, the rest belong
// below. For index 2 of 3 with a split of 2 and one aunt, the right half is index 0 of 1 with no
// aunts left; it yields the leaf hash, and the result is Inner(aunt, leaf hash).
Result<Bytes> hashFromAunts(Hasher& h, int64_t index, int64_t total, BytesView leaf_hash,
                            std::span<const Bytes> inner_hashes) {
  // Past this check total is at least 1, so getSplitPoint below only sees 2 or more.
  if (index >= total || index < 0) {
    return errors::Fail(errors::Newf("invalid index {} and/or total {}", index, total));
  }
  if (total == 1) {
    // The aunts must fit the depth exactly; extra ones are refused, not ignored.
    if (!inner_hashes.empty()) return errors::Fail(errors::New("unexpected inner hashes"));
    return Bytes(leaf_hash);
  }
  if (inner_hashes.empty()) return errors::Fail(errors::New("expected at least one inner hash"));
  // Each level halves the subtree, so the recursion is at most 63 deep
  // whatever the number of aunts.
  const int64_t k = getSplitPoint(total);
  const BytesView last = inner_hashes.back();
  const auto rest = inner_hashes.first(inner_hashes.size() - 1);
  if (index < k) {
    auto left = hashFromAunts(h, index, k, leaf_hash, rest);
    if (!left) return left;
    return h.Inner(*left, last);
  }
  auto right = hashFromAunts(h, index - k, total - k, leaf_hash, rest);
  if (!right) return right;
  return h.Inner(last, *right);
}

}  // namespace

std::vector<Bytes> ProofNode::FlattenAunts() const {
  std::vector<Bytes> aunts;
  // The root has no sibling link and adds nothing, so a one-leaf tree gives an empty list.
  for (const ProofNode* n = this; n != nullptr; n = n->Parent) {
    if (n->Left != nullptr) {
      aunts.push_back(n->Left->Hash);
    } else if (n->Right != nullptr) {
      aunts.push_back(n->Right->Hash);
    }
  }
  return aunts;
}

std::pair<Bytes, std::vector<Proof>> ProofsFromByteSlices(std::span<const Bytes> items) { return Proofs(items); }

std::pair<Bytes, std::vector<Proof>> ProofsFromByteSlices(std::span<const BytesView> items) { return Proofs(items); }

Result<Bytes> computeHashFromAunts(int64_t index, int64_t total, BytesView leaf_hash,
                                   std::span<const Bytes> inner_hashes) {
  Hasher h;
  return hashFromAunts(h, index, total, leaf_hash, inner_hashes);
}

Result<Bytes> Proof::computeRootHash() const { return computeHashFromAunts(Index, Total, LeafHash, Aunts); }

Error Proof::Verify(OptView root_hash, BytesView leaf) const {
  if (!root_hash) return errors::New("invalid root hash: cannot be nil");
  // A Total of 0 passes here and fails in hashFromAunts, as no valid index is below it.
  if (Total < 0) return errors::New("proof total must be positive");
  if (Index < 0) return errors::New("proof index cannot be negative");
  const Bytes leaf_hash = leafHash(leaf);
  // The root is computed from the LeafHash field, not from leaf; without this comparison a proof
  // would hold for any leaf.
  if (leaf_hash != LeafHash) {
    return errors::Newf("invalid leaf hash: wanted {} got {}", HexUpper(leaf_hash), HexUpper(LeafHash));
  }
  auto computed = computeRootHash();
  if (!computed) {
    return errors::WithCause(fmt::format("compute root hash: {}", computed.error().Message()), computed.error());
  }
  if (*computed != *root_hash) {
    return errors::Newf("invalid root hash: wanted {} got {}", HexUpper(*root_hash), HexUpper(*computed));
  }
  return Error();
}

Error Proof::ValidateBasic() const {
  if (Total < 0) return errors::New("negative Total");
  if (Index < 0) return errors::New("negative Index");
  if (LeafHash.size() != kHashSize) {
    return errors::Newf("expected LeafHash size to be {}, got {}", kHashSize, LeafHash.size());
  }
  // Checking the count first bounds the loop below to 100 passes.
  if (Aunts.size() > kMaxAunts) return errors::Newf("expected no more than {} aunts, got {}", kMaxAunts, Aunts.size());
  for (size_t i = 0; i < Aunts.size(); ++i) {
    if (Aunts[i].size() != kHashSize) {
      return errors::Newf("expected Aunts#{} size to be {}, got {}", i, kHashSize, Aunts[i].size());
    }
  }
  return Error();
}

olvenar::crypto::Proof Proof::ToProto() const {
  olvenar::crypto::Proof pb;
  pb.set_total(Total);
  pb.set_index(Index);
  pb.set_leaf_hash(LeafHash);
  for (const Bytes& a : Aunts) pb.add_aunts(a);
  return pb;
}

std::optional<olvenar::crypto::Proof> ToProto(const Proof* p) {
  if (p == nullptr) return std::nullopt;
  return p->ToProto();
}

std::pair<std::optional<Proof>, Error> ProofFromProto(const olvenar::crypto::Proof* pb) {
  if (pb == nullptr) return {std::nullopt, errors::New("nil proof")};
  // Positional, in the field order of Proof: Total and Index have the same type, so a swap would
  // compile.
  Proof p{pb->total(), pb->index(), pb->leaf_hash(), std::vector<Bytes>(pb->aunts().begin(), pb->aunts().end())};
  Error err = p.ValidateBasic();
  return {std::move(p), std::move(err)};
}

std::string Proof::StringIndented(std::string_view indent) const {
  std::string aunts;
  for (size_t i = 0; i < Aunts.size(); ++i) {
    if (i > 0) aunts += ' ';
    aunts += HexUpper(Aunts[i]);
  }
  return fmt::format("Proof{{\n{}  Aunts: [{}]\n{}}}", indent, aunts, indent);
}

std::string Proof::String() const { return StringIndented(""); }

}  // namespace engine::crypto::merkle
