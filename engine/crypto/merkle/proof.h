// Inclusion proofs of the engine's simple merkle tree (tree.h).
//
// A Proof shows that one item is the leaf at Index of a tree of Total items
// with a given root: Aunts are the sibling hashes on the path from the leaf
// to the root, the leaf's sibling first and the root's child last.
//
// Proofs decoded from outside input are untrusted: ValidateBasic checks the
// sizes, Verify checks the path; both report every malformed proof as an
// error and never throw.
#ifndef ENGINE_CRYPTO_MERKLE_PROOF_H_
#define ENGINE_CRYPTO_MERKLE_PROOF_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/crypto/merkle/hash.h"
#include "engine/libs/json/json.h"
#include "framework/core/bytes.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace olvenar::crypto {
class Proof;
}  // namespace olvenar::crypto

namespace engine::crypto::merkle {

using framework::core::OptView;
using framework::errors::Error;
using framework::errors::Result;

// Limits checked by ValidateBasic.
inline constexpr size_t kMaxAunts = 100;

struct Proof {
  int64_t Total = 0;          // number of items in the tree
  int64_t Index = 0;          // position of the proven item, from 0
  Bytes LeafHash;             // leaf hash of the item
  std::vector<Bytes> Aunts;   // sibling hashes, lowest first

  // Absent when `leaf` is proven under `root_hash`. Checks, in order: an
  // absent root ("invalid root hash: cannot be nil"), negative Total or
  // Index, the leaf's hash against LeafHash, the root computed from the
  // aunts ("compute root hash: <cause>", unwrapping to the cause), and that
  // root against `root_hash`.
  Error Verify(OptView root_hash, BytesView leaf) const;

  // The root the aunts lead to from LeafHash.
  Result<Bytes> computeRootHash() const;

  // Size limits: a 32-byte LeafHash, at most 100 aunts of 32 bytes each,
  // Total and Index not negative.
  Error ValidateBasic() const;

  // The protobuf record, field by field.
  olvenar::crypto::Proof ToProto() const;

  // "Proof{\n<indent>  Aunts: [<HEX> <HEX>]\n<indent>}"; String uses an
  // empty indent.
  std::string StringIndented(std::string_view indent) const;
  std::string String() const;

  // Engine JSON: {"total","index","leaf_hash","aunts"}, the hashes in
  // base64 and "aunts" left out when there are none.
  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("total", &Proof::Total), json::Field("index", &Proof::Index),
                      json::BytesField("leaf_hash", &Proof::LeafHash),
                      json::BytesField("aunts", &Proof::Aunts, json::kOmitEmpty)};
  }

  bool operator==(const Proof&) const = default;
};

// The protobuf record of a proof; absent for an absent proof.
std::optional<olvenar::crypto::Proof> ToProto(const Proof* p);

// The proof of a protobuf record together with the result of its
// ValidateBasic: the proof is returned also when that check fails, and the
// caller must look at the error. An absent record gives no proof and the
// error "nil proof".
std::pair<std::optional<Proof>, Error> ProofFromProto(const olvenar::crypto::Proof* pb);

// The root over `items` (equal to HashFromByteSlices) and one proof per item
// in item order. Never fails; an empty list gives the empty hash and no
// proofs.
std::pair<Bytes, std::vector<Proof>> ProofsFromByteSlices(std::span<const Bytes> items);
std::pair<Bytes, std::vector<Proof>> ProofsFromByteSlices(std::span<const BytesView> items);

// A node of the tree while proofs are built. Left is set on a right child
// and points to its left sibling; Right is set on a left child and points to
// its right sibling; the root has neither. Links do not own.
struct ProofNode {
  Bytes Hash;
  ProofNode* Parent = nullptr;
  ProofNode* Left = nullptr;
  ProofNode* Right = nullptr;

  // The sibling hashes from this node up to the root, lowest first.
  std::vector<Bytes> FlattenAunts() const;
};

// The root computed from a leaf hash and its aunts. Errors:
// "invalid index <i> and/or total <n>", "unexpected inner hashes",
// "expected at least one inner hash".
Result<Bytes> computeHashFromAunts(int64_t index, int64_t total, BytesView leaf_hash,
                                   std::span<const Bytes> inner_hashes);

}  // namespace engine::crypto::merkle

#endif  // ENGINE_CRYPTO_MERKLE_PROOF_H_
