// Transactions as the engine sees them: opaque bytes with a SHA-256 hash,
// lists with their merkle root (the header's data hash) and inclusion
// proofs, and the size arithmetic of the block's data record.
#ifndef ENGINE_TYPES_TX_H_
#define ENGINE_TYPES_TX_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/crypto/merkle/proof.h"
#include "engine/libs/bytes/hex_bytes.h"
#include "engine/libs/json/json.h"
#include "framework/core/bytes.h"
#include "framework/errors/errors.h"

namespace olvenar::types {
class TxProof;
}

namespace engine::types {

inline constexpr size_t TxKeySize = 32;
using TxKey = std::array<unsigned char, TxKeySize>;

class Tx {
 public:
  Tx() = default;
  explicit Tx(framework::core::Bytes b) : b_(std::move(b)) {}
  const framework::core::Bytes& Bytes() const { return b_; }
  size_t size() const { return b_.size(); }
  // SHA-256 of the bytes.
  framework::core::Bytes Hash() const;
  TxKey Key() const;
  // "Tx{<upper-case hex>}".
  std::string String() const;
  bool operator==(const Tx&) const = default;

  // Engine JSON: a byte string in base64, null when empty; null and ""
  // read back as the empty transaction.
  std::string MarshalJSON() const;
  framework::errors::Error UnmarshalJSON(std::string_view raw);

 private:
  framework::core::Bytes b_;
};

struct TxProof {
  engine::libs::bytes::HexBytes RootHash;
  Tx Data;
  engine::crypto::merkle::Proof Proof;

  // SHA-256 of Data.
  framework::core::Bytes Leaf() const;
  // Checks the proof against the trusted data hash; the first failure.
  framework::errors::Error Validate(framework::core::BytesView data_hash) const;
  olvenar::types::TxProof ToProto() const;

  // The root in hex, the transaction in base64, the proof's aunts left out
  // when there are none.
  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("root_hash", &TxProof::RootHash), json::Field("data", &TxProof::Data),
                      json::Field("proof", &TxProof::Proof)};
  }
};

class Txs : public std::vector<Tx> {
 public:
  using std::vector<Tx>::vector;

  // The merkle root over the transactions' SHA-256 digests.
  framework::core::Bytes Hash() const;
  // First position of a transaction equal byte for byte, or -1.
  int Index(const Tx& tx) const;
  // First position whose SHA-256 equals `hash`, or -1.
  int IndexByHash(framework::core::BytesView hash) const;
  // Inclusion proof of transaction i; i out of range aborts.
  TxProof Proof(int i) const;
  int Len() const { return static_cast<int>(size()); }
  void Swap(int i, int j) { std::swap((*this)[static_cast<size_t>(i)], (*this)[static_cast<size_t>(j)]); }
  bool Less(int i, int j) const { return (*this)[static_cast<size_t>(i)].Bytes() < (*this)[static_cast<size_t>(j)].Bytes(); }
  // "transaction data size exceeds maximum %d" once the running encoded size
  // passes the limit.
  framework::errors::Error Validate(int64_t max_size_bytes) const;
  std::vector<framework::core::Bytes> ToSliceOfBytes() const;
};

Txs ToTxs(const std::vector<framework::core::Bytes>& txs);

// The encoded length of a data record holding `txs`.
int64_t ComputeProtoSizeForTxs(const std::vector<Tx>& txs);

}  // namespace engine::types

#endif  // ENGINE_TYPES_TX_H_
