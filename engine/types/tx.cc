/*
 * Hashes, proves and measures transactions. Txs::Hash and Txs::Proof share one path: digests
 * hashes each transaction into its own slot of a single string, views cuts that string into
 * leaves, and the merkle code builds the root or the proofs from them. A leaf is thus a digest and
 * not the transaction itself, which is why TxProof::Validate hashes Data again. The size functions
 * count the wire bytes of a repeated field.
 */
#include "engine/types/tx.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "engine/crypto/crypto.h"
#include "engine/crypto/merkle/parallel.h"
#include "engine/crypto/merkle/tree.h"
#include "framework/core/base64.h"
#include "framework/errors/panic.h"
#include "olvenar/crypto/proof.pb.h"
#include "olvenar/types/tx.pb.h"

namespace engine::types {

using framework::core::Bytes;
using framework::core::BytesView;
using framework::errors::Error;

Bytes Tx::Hash() const { return engine::crypto::Sha256(b_); }

// The low-level digest straight into the key: no digest context to
// allocate and no lookup per transaction, on the mempool's every check.
TxKey Tx::Key() const {
  // SHA256_Final writes the whole digest into k, so the array has to be exactly that long.
  static_assert(TxKeySize == SHA256_DIGEST_LENGTH);
  TxKey k{};
  SHA256_CTX ctx;
  if (SHA256_Init(&ctx) != 1 || SHA256_Update(&ctx, b_.data(), b_.size()) != 1 || SHA256_Final(k.data(), &ctx) != 1) {
    throw framework::errors::Panic("sha256 failed");
  }
  return k;
}

std::string Tx::String() const { return "Tx{" + framework::core::HexUpper(b_) + "}"; }

std::string Tx::MarshalJSON() const {
  if (b_.empty()) return "null";
  std::string out = "\"";
  framework::core::AppendBase64(out, b_);
  out += '"';
  return out;
}

Error Tx::UnmarshalJSON(std::string_view raw) {
  auto tree = framework::core::ParseJSON(raw);
  if (!tree) return tree.error();
  if (tree->kind == framework::core::JSONValue::Kind::kNull) {
    // Cleared so that a reused Tx keeps none of its former bytes.
    b_.clear();
    return Error();
  }
  auto b = engine::libs::json::internal::DecodeBase64String(*tree);
  if (!b) return b.error();
  // Assigned only once decoding has succeeded; on an error the old bytes stay.
  b_ = std::move(*b);
  return Error();
}

namespace {

// The transactions' SHA-256 digests, back to back: one hashing context per
// run of transactions, and several threads for a large block (a block holds
// thousands of transactions, and a fresh context per digest costs as much as
// hashing a kilobyte).
std::string digests(const Txs& txs) {
  namespace merkle = engine::crypto::merkle;
  constexpr size_t kDigest = merkle::kHashSize;
  std::string out(txs.size() * kDigest, '\0');
  // No lock is needed between threads: a run writes only the slots from begin to end, and out has
  // its full size before the first one starts.
  auto run = [&](size_t begin, size_t end) {
    merkle::Hasher h;
    for (size_t i = begin; i < end; ++i) h.DigestTo(txs[i].Bytes(), out.data() + i * kDigest);
  };
  size_t bytes = 0;
  for (const auto& t : txs) bytes += t.size();
  // The size test also catches the empty list, for which tasks would be 0 and the division below
  // would fail.
  if (txs.size() < 2 || merkle::HashWork(txs.size(), bytes) < merkle::kParallelMinWork) {
    run(0, txs.size());
    return out;
  }
  const size_t tasks = std::min(txs.size(), merkle::ParallelWidth() * 4);
  // Rounded up, so the last run may be short: 10 transactions in 4 tasks give runs of 3, 3, 3 and
  // 1. The number of runs is then taken from per, as 9 in 4 tasks need only three.
  const size_t per = (txs.size() + tasks - 1) / tasks;
  merkle::ParallelFor((txs.size() + per - 1) / per,
                      [&](size_t j) { run(j * per, std::min(txs.size(), (j + 1) * per)); });
  return out;
}

// The views point into the argument, so the caller has to keep that string alive, as Hash and
// Proof do with d.
std::vector<BytesView> views(const std::string& digests) {
  std::vector<BytesView> out;
  out.reserve(digests.size() / engine::crypto::merkle::kHashSize);
  for (size_t i = 0; i < digests.size(); i += engine::crypto::merkle::kHashSize) {
    out.emplace_back(digests.data() + i, engine::crypto::merkle::kHashSize);
  }
  return out;
}

// One byte for each seven bits begun: 127 takes one, 128 takes two.
int64_t uvarintSize(uint64_t n) {
  int64_t s = 1;
  while (n >= 0x80) {
    n >>= 7;
    ++s;
  }
  return s;
}

}  // namespace

Bytes Txs::Hash() const {
  const std::string d = digests(*this);
  const std::vector<BytesView> items = views(d);
  return engine::crypto::merkle::HashFromByteSlices(std::span<const BytesView>(items));
}

int Txs::Index(const Tx& tx) const {
  for (size_t i = 0; i < size(); ++i)
    if ((*this)[i] == tx) return static_cast<int>(i);
  return -1;
}

int Txs::IndexByHash(BytesView hash) const {
  // A digest of another length cannot match, so nothing is hashed for it.
  if (hash.size() != 32) return -1;
  for (size_t i = 0; i < size(); ++i)
    if ((*this)[i].Hash() == hash) return static_cast<int>(i);
  return -1;
}

TxProof Txs::Proof(int i) const {
  if (i < 0 || static_cast<size_t>(i) >= size())
    throw framework::errors::Panic(fmt::format("tx index {} out of range [0, {})", i, size()));
  const std::string d = digests(*this);
  const std::vector<BytesView> items = views(d);
  auto [root, proofs] = engine::crypto::merkle::ProofsFromByteSlices(std::span<const BytesView>(items));
  return TxProof{engine::libs::bytes::HexBytes(std::move(root)), (*this)[static_cast<size_t>(i)],
                 std::move(proofs[static_cast<size_t>(i)])};
}

Error Txs::Validate(int64_t max_size_bytes) const {
  int64_t sum = 0;
  for (const auto& t : *this) {
    sum += ComputeProtoSizeForTxs({t});
    // A sum equal to the limit passes; the loop stops at the first transaction that goes beyond
    // it.
    if (sum > max_size_bytes) return framework::errors::Newf("transaction data size exceeds maximum {}", max_size_bytes);
  }
  return Error();
}

std::vector<Bytes> Txs::ToSliceOfBytes() const {
  std::vector<Bytes> out;
  out.reserve(size());
  for (const auto& t : *this) out.push_back(t.Bytes());
  return out;
}

Txs ToTxs(const std::vector<Bytes>& txs) {
  Txs out;
  out.reserve(txs.size());
  for (const auto& t : txs) out.emplace_back(t);
  return out;
}

int64_t ComputeProtoSizeForTxs(const std::vector<Tx>& txs) {
  int64_t n = 0;
  // One tag byte, the length as a varint, then the bytes: an empty transaction still costs 2.
  for (const auto& t : txs) n += 1 + uvarintSize(t.size()) + static_cast<int64_t>(t.size());
  return n;
}

Bytes TxProof::Leaf() const { return Data.Hash(); }

Error TxProof::Validate(BytesView data_hash) const {
  // The proof brings its own root, so that root is first compared with the caller's; the checks
  // below only tie the proof to RootHash.
  if (data_hash != RootHash.Bytes()) return framework::errors::New("proof matches different data hash");
  if (Proof.Index < 0) return framework::errors::New("proof index cannot be negative");
  if (Proof.Total <= 0) return framework::errors::New("proof total must be positive");
  // Leaf() is computed from Data, which is what binds the proof to this transaction.
  if (Proof.Verify(framework::core::OptView(RootHash.Bytes()), Leaf()))
    return framework::errors::New("proof is not internally consistent");
  return Error();
}

olvenar::types::TxProof TxProof::ToProto() const {
  olvenar::types::TxProof pb;
  pb.set_root_hash(RootHash.Bytes());
  pb.set_data(Data.Bytes());
  *pb.mutable_proof() = Proof.ToProto();
  return pb;
}

}  // namespace engine::types
