// ICS-23 commitment proof records and their protobuf encoding ("ics23.*").
//
// The records mirror the published messages field by field; enum values
// read from the wire may be any number, so code that switches on them must
// treat unknown values as unsupported. Decode never throws: bytes that are
// not a commitment proof give an error.
#ifndef FRAMEWORK_STORE_ICS23_PROOFS_H_
#define FRAMEWORK_STORE_ICS23_PROOFS_H_

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "framework/core/bytes.h"
#include "framework/errors/result.h"

namespace framework::store::ics23 {

using core::Bytes;
using core::BytesView;
using errors::Error;
using errors::Result;

enum class HashOp : int32_t {
  NO_HASH = 0,
  SHA256 = 1,
  SHA512 = 2,
  KECCAK256 = 3,
  RIPEMD160 = 4,
  BITCOIN = 5,
  SHA512_256 = 6,
  BLAKE2B_512 = 7,
  BLAKE2S_256 = 8,
  BLAKE3 = 9,
};

enum class LengthOp : int32_t {
  NO_PREFIX = 0,
  VAR_PROTO = 1,
  VAR_RLP = 2,
  FIXED32_BIG = 3,
  FIXED32_LITTLE = 4,
  FIXED64_BIG = 5,
  FIXED64_LITTLE = 6,
  REQUIRE_32_BYTES = 7,
  REQUIRE_64_BYTES = 8,
};

// leaf hash = Hash(Prefix || Length(PrehashKey(key)) || Length(PrehashValue(value)))
struct LeafOp {
  HashOp Hash = HashOp::NO_HASH;
  HashOp PrehashKey = HashOp::NO_HASH;
  HashOp PrehashValue = HashOp::NO_HASH;
  LengthOp Length = LengthOp::NO_PREFIX;
  Bytes Prefix;
  bool operator==(const LeafOp&) const = default;
};

// node hash = Hash(Prefix || child || Suffix)
struct InnerOp {
  HashOp Hash = HashOp::NO_HASH;
  Bytes Prefix;
  Bytes Suffix;
  bool operator==(const InnerOp&) const = default;
};

// Path runs from the leaf's parent up to the root.
struct ExistenceProof {
  Bytes Key;
  Bytes Value;
  std::optional<LeafOp> Leaf;
  std::vector<InnerOp> Path;
  bool operator==(const ExistenceProof&) const = default;
};

// Left is the greatest key below Key, Right the smallest above; either is
// missing at an edge of the tree.
struct NonExistenceProof {
  Bytes Key;
  std::optional<ExistenceProof> Left;
  std::optional<ExistenceProof> Right;
  bool operator==(const NonExistenceProof&) const = default;
};

// One entry of a batch; monostate for an entry that holds nothing.
struct BatchEntry {
  std::variant<std::monostate, ExistenceProof, NonExistenceProof> Proof;
  bool operator==(const BatchEntry&) const = default;
};

struct BatchProof {
  std::vector<BatchEntry> Entries;
  bool operator==(const BatchProof&) const = default;
};

// An existence proof whose path is given as indexes into LookupInners.
struct CompressedExistenceProof {
  Bytes Key;
  Bytes Value;
  std::optional<LeafOp> Leaf;
  std::vector<int32_t> Path;
  bool operator==(const CompressedExistenceProof&) const = default;
};

struct CompressedNonExistenceProof {
  Bytes Key;
  std::optional<CompressedExistenceProof> Left;
  std::optional<CompressedExistenceProof> Right;
  bool operator==(const CompressedNonExistenceProof&) const = default;
};

struct CompressedBatchEntry {
  std::variant<std::monostate, CompressedExistenceProof, CompressedNonExistenceProof> Proof;
  bool operator==(const CompressedBatchEntry&) const = default;
};

struct CompressedBatchProof {
  std::vector<CompressedBatchEntry> Entries;
  std::vector<InnerOp> LookupInners;
  bool operator==(const CompressedBatchProof&) const = default;
};

// monostate: a proof that holds nothing (an empty message).
struct CommitmentProof {
  std::variant<std::monostate, ExistenceProof, NonExistenceProof, BatchProof, CompressedBatchProof> Proof;
  bool operator==(const CommitmentProof&) const = default;
};

struct InnerSpec {
  // The position of each child in the node's preimage: ChildOrder[i] is the
  // branch written i-th. Must be a permutation of 0..n-1.
  std::vector<int32_t> ChildOrder;
  int32_t ChildSize = 0;
  int32_t MinPrefixLength = 0;
  int32_t MaxPrefixLength = 0;
  Bytes EmptyChild;  // empty: no empty-child marker
  HashOp Hash = HashOp::NO_HASH;
  bool operator==(const InnerSpec&) const = default;
};

struct ProofSpec {
  LeafOp LeafSpec;
  ::framework::store::ics23::InnerSpec InnerSpec;
  int32_t MaxDepth = 0;  // 0: no limit
  int32_t MinDepth = 0;  // 0: no limit
  bool PrehashKeyBeforeComparison = false;
  bool operator==(const ProofSpec&) const = default;
};

// The protobuf encoding of a commitment proof ("ics23.CommitmentProof").
// Fails only when the record is too large to encode.
Result<Bytes> Encode(const CommitmentProof& proof);

// Decodes "ics23.CommitmentProof" bytes. Errors: "failed to decode
// commitment proof" for bytes that are not such a message.
Result<CommitmentProof> DecodeCommitmentProof(BytesView data);

}  // namespace framework::store::ics23

#endif  // FRAMEWORK_STORE_ICS23_PROOFS_H_
