/*
 * Rewrites a simple merkle proof, which holds a leaf's index, the leaf count and the sibling
 * hashes, as an ICS-23 proof that spells out each hashing step. buildPath replays the tree's
 * splits to learn on which side each node lies, and convertInnerOps joins those sides to the
 * siblings.
 */
#include "framework/store/commitinfo/proofs.h"

#include <bit>

namespace framework::store::commitinfo {

int64_t getSplitPoint(int64_t total) {
  if (total < 2) return 0;
  auto u = static_cast<uint64_t>(total);
  auto k = std::bit_floor(u);
  if (k == u) k >>= 1;
  return static_cast<int64_t>(k);
}

std::vector<bool> buildPath(int64_t idx, int64_t total) {
  // Built leaf upwards without recursion: the split closest to the root is
  // decided first, so its entry goes last.
  std::vector<bool> path;
  while (total >= 2) {
    int64_t n = getSplitPoint(total);
    if (idx < n) {
      path.push_back(true);
      total = n;
    } else {
      path.push_back(false);
      // Leaves of the right subtree are counted from its own start: leaf 3 of 4 becomes leaf 1 of
      // 2.
      idx -= n;
      total -= n;
    }
  }
  return std::vector<bool>(path.rbegin(), path.rend());
}

ics23::LeafOp convertLeafOp() {
  // The value is hashed first and the key is not, matching the pairs simpleMap::Set stores.
  return ics23::LeafOp{ics23::HashOp::SHA256, ics23::HashOp::NO_HASH, ics23::HashOp::SHA256,
                       ics23::LengthOp::VAR_PROTO, core::Bytes(1, '\x00')};
}

Result<std::vector<ics23::InnerOp>> convertInnerOps(const engine::crypto::merkle::Proof& proof) {
  std::vector<bool> path = buildPath(proof.Index, proof.Total);
  // Must come before the loop, which reads one sibling per path entry.
  if (path.size() != proof.Aunts.size()) {
    return errors::Fail(errors::Newf("calculated a path different length ({}) than provided by SimpleProof ({})",
                                     path.size(), proof.Aunts.size()));
  }
  std::vector<ics23::InnerOp> ops;
  ops.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i]) {
      ops.push_back(ics23::InnerOp{ics23::HashOp::SHA256, core::Bytes(1, '\x01'), proof.Aunts[i]});
    } else {
      // A left sibling is hashed ahead of the node, so it belongs to the prefix and the suffix
      // stays empty.
      ops.push_back(ics23::InnerOp{ics23::HashOp::SHA256, core::Bytes(1, '\x01') + proof.Aunts[i], {}});
    }
  }
  return ops;
}

Result<ics23::ExistenceProof> ConvertExistenceProof(const engine::crypto::merkle::Proof& proof, BytesView key,
                                                    BytesView value) {
  auto path = convertInnerOps(proof);
  if (!path) return errors::Fail(path.error());
  return ics23::ExistenceProof{core::Bytes(key), core::Bytes(value), convertLeafOp(), std::move(*path)};
}

}  // namespace framework::store::commitinfo
