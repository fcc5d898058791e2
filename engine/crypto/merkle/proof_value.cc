/*
 * Encodes, decodes and runs the operator that ties a key and value to a merkle root. Run rebuilds
 * the leaf bytes from its key and the given value, requires their hash to equal the proof's leaf
 * hash, and then lets the proof compute the root. GetProofOp and ValueOpDecoder are the two
 * directions of the record form, and the decoder refuses a missing or invalid proof before an
 * operator exists.
 */
#include "engine/crypto/merkle/proof_value.h"

#include <openssl/sha.h>

#include "framework/errors/panic.h"
#include "olvenar/crypto/proof.pb.h"

namespace engine::crypto::merkle {

namespace errors = framework::errors;
using framework::core::BytesView;

namespace {

// Appends v in groups of seven bits, lowest first, with the top bit set on every byte but the
// last. 300 becomes AC 02, and 0 is the single byte 00.
void putUvarint(Bytes* out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

}  // namespace

Bytes valueOpLeafBytes(BytesView key, BytesView value) {
  unsigned char vhash[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(value.data()), value.size(), vhash);
  Bytes kv;
  // A 64-bit uvarint takes at most 10 bytes and the length 32 takes one, so the appends below stay
  // within this reservation.
  kv.reserve(key.size() + 2 + 10 + sizeof vhash);
  // The length prefix keeps the boundary between key and value hash unambiguous.
  putUvarint(&kv, key.size());
  kv.append(key);
  putUvarint(&kv, sizeof vhash);
  kv.append(reinterpret_cast<const char*>(vhash), sizeof vhash);
  return kv;
}

ProofOp ValueOp::GetProofOp() const {
  olvenar::crypto::ValueOp pb;
  pb.set_key(key_);
  // Without a proof the field stays unset, which the decoder sees through has_proof and reports as
  // "nil proof".
  if (proof_) *pb.mutable_proof() = proof_->ToProto();
  Bytes data;
  if (!pb.SerializeToString(&data)) throw errors::Panic("encoding ValueOp failed");
  return ProofOp{std::string(ProofOpValue), key_, std::move(data)};
}

Result<std::vector<Bytes>> ValueOp::Run(const std::vector<Bytes>& args) const {
  if (args.size() != 1) return errors::Fail(errors::Newf("expected 1 arg, got {}", args.size()));
  Bytes kvhash = leafHash(valueOpLeafBytes(key_, args[0]));
  // A decoded operator always holds a proof; a hand-built one may not.
  if (!proof_) return errors::Fail(errors::New("nil proof"));
  // Without this comparison the proof would yield its root whatever value was passed in.
  if (kvhash != proof_->LeafHash) {
    return errors::Fail(errors::Newf("leaf hash mismatch: want {} got {}", framework::core::HexUpper(proof_->LeafHash),
                                     framework::core::HexUpper(kvhash)));
  }
  auto root = proof_->computeRootHash();
  if (!root) return errors::Fail(root.error());
  return std::vector<Bytes>{std::move(*root)};
}

std::string ValueOp::String() const {
  std::string s = "ValueOp{[";
  for (size_t i = 0; i < key_.size(); ++i) {
    if (i > 0) s += ' ';
    // The unsigned cast prints byte FF as 255 where a signed char would give -1.
    s += std::to_string(static_cast<unsigned char>(key_[i]));
  }
  return s + "]}";
}

Result<ProofOperatorPtr> ValueOpDecoder(const ProofOp& op) {
  if (op.type != ProofOpValue) {
    return errors::Fail(errors::Newf("unexpected ProofOp.Type; got {}, want {}", op.type, ProofOpValue));
  }
  olvenar::crypto::ValueOp pb;
  if (!pb.ParseFromString(op.data)) {
    Error cause = errors::New("malformed protobuf");
    return errors::Fail(errors::WithCause("decoding ProofOp.Data into ValueOp: " + cause.Message(), cause));
  }
  auto [proof, err] = ProofFromProto(pb.has_proof() ? &pb.proof() : nullptr);
  if (err) return errors::Fail(err);
  return ProofOperatorPtr(std::make_shared<ValueOp>(op.key, std::move(proof)));
}

}  // namespace engine::crypto::merkle
