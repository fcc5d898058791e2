/*
 * Cuts block data into numbered parts with Merkle proofs, gathers such parts on the receiving side
 * and reads the bytes back in order. A sender builds a complete set from data; a receiver starts
 * an empty one from a PartSetHeader and fills it through AddPart, which checks each new part
 * against the header's hash. Once the set is complete, GetReader gives a sequential reader over
 * it. The slots and the bit array are guarded by a mutex, while the part and byte counters are
 * atomics.
 */
#include "engine/types/part_set.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "engine/crypto/merkle/tree.h"
#include "engine/libs/protoio/io.h"
#include "framework/errors/panic.h"
#include "olvenar/crypto/proof.pb.h"
#include "olvenar/types/types.pb.h"

namespace engine::types {

namespace fe = framework::errors;

const Error ErrPartTooBig = fe::New("error part size too big");
const Error ErrPartInvalidSize = fe::New("error inner part with invalid size");
const Error ErrPartSetUnexpectedIndex = fe::New("error part set unexpected index");
const Error ErrPartSetInvalidProof = fe::New("error part set invalid proof");

// Wraps the reason in a typed error, so the text reads for example "invalid part: part index 3 !=
// proof index 2".
Error ErrInvalidPart::New(Error reason) { return Error(std::make_shared<ErrInvalidPart>(std::move(reason))); }

std::string ErrInvalidPart::Message() const { return "invalid part: " + Reason.Message(); }

// The string is moved to the heap before the view is taken, since a view of the parameter would
// dangle after return. The view is also set before owned is moved from, because the pointer is
// null afterwards.
PartBytes::PartBytes(std::string b) {
  auto owned = std::make_shared<const std::string>(std::move(b));
  view_ = *owned;
  owner_ = std::move(owned);
}

std::string PartBytes::String() const { return HexBytes(std::string(view_)).String(); }

std::string PartBytes::MarshalJSON() const { return HexBytes(std::string(view_)).MarshalJSON(); }

// Decodes into a temporary first, so failed input leaves the old value in place. Success installs
// a new buffer and does not write into the old one, which other parts may share.
Error PartBytes::UnmarshalJSON(std::string_view input) {
  HexBytes h;
  if (Error err = h.UnmarshalJSON(input)) return err;
  *this = PartBytes(h.Bytes());
  return {};
}

// An empty hash is valid; otherwise the length must match kHashSize exactly.
Error ValidateHash(std::string_view h) {
  if (!h.empty() && h.size() != crypto::merkle::kHashSize) {
    return fe::Newf("expected size to be {} bytes, got {} bytes", crypto::merkle::kHashSize, h.size());
  }
  return {};
}

// Checks that a part is consistent in itself; comparing its bytes with a set's root hash is left
// to AddPart. With a Proof.Total of 3, parts 0 and 1 must be exactly BlockPartSizeBytes long,
// while part 2 may be shorter.
Error Part::ValidateBasic() const {
  if (Bytes.size() > BlockPartSizeBytes) return ErrPartTooBig;
  // Every part but the last is exactly one part size long.
  if (static_cast<int64_t>(Index) < Proof.Total - 1 && Bytes.size() != BlockPartSizeBytes) return ErrPartInvalidSize;
  // The proof speaks for the position Proof.Index, whereas Index selects the slot in a PartSet, so
  // the two must agree.
  if (static_cast<int64_t>(Index) != Proof.Index) {
    return ErrInvalidPart::New(fe::Newf("part index {} != proof index {}", Index, Proof.Index));
  }
  if (Error err = Proof.ValidateBasic()) {
    return ErrInvalidPart::New(fe::WithCause("wrong Proof: " + err.Message(), err));
  }
  return {};
}

std::string Part::StringIndented(std::string_view indent) const {
  return fmt::format("Part{{#{}\n{}  Bytes: {}...\n{}  Proof: {}\n{}}}", Index, indent,
                     HexBytes(engine::libs::bytes::Fingerprint(Bytes.view())).String(), indent,
                     Proof.StringIndented(std::string(indent) + "  "), indent);
}

Result<olvenar::types::Part> PartToProto(const Part* p) {
  if (p == nullptr) return fe::Fail(fe::New("nil part"));
  olvenar::types::Part pb;
  pb.set_index(p->Index);
  pb.set_bytes(std::string(p->Bytes.view()));
  *pb.mutable_proof() = p->Proof.ToProto();
  return pb;
}

// Without a record or a readable proof no part is returned. A part that fails ValidateBasic is
// returned together with its error, so callers must test the error and not just whether a part is
// present.
std::pair<std::optional<Part>, Error> PartFromProto(const olvenar::types::Part* pb) {
  if (pb == nullptr) return {std::nullopt, fe::New("nil part")};
  // An absent proof reads as the empty record, which then fails its checks.
  auto [proof, perr] = crypto::merkle::ProofFromProto(&pb->proof());
  if (!proof) return {std::nullopt, perr};
  Part part{pb->index(), PartBytes(pb->bytes()), std::move(*proof)};
  // Must run before the return statement, which moves part away.
  Error err = part.ValidateBasic();
  return {std::move(part), err};
}

std::string PartSetHeader::String() const {
  return fmt::format("{}:{}", Total, HexBytes(engine::libs::bytes::Fingerprint(Hash.Bytes())).String());
}

// Covers the hash length only; Total is limited in NewPartSetFromHeader.
Error PartSetHeader::ValidateBasic() const {
  if (Error err = ValidateHash(Hash.Bytes())) return fe::WithCause("wrong Hash: " + err.Message(), err);
  return {};
}

olvenar::types::PartSetHeader PartSetHeader::ToProto() const {
  olvenar::types::PartSetHeader pb;
  pb.set_total(Total);
  pb.set_hash(Hash.Bytes());
  return pb;
}

std::pair<std::optional<PartSetHeader>, Error> PartSetHeaderFromProto(const olvenar::types::PartSetHeader* pb) {
  if (pb == nullptr) return {std::nullopt, fe::New("nil PartSetHeader")};
  PartSetHeader h{pb->total(), HexBytes(pb->hash())};
  Error err = h.ValidateBasic();
  return {std::move(h), err};
}

// Allocates a null slot and a bit for every expected part, so memory use grows with total before
// any part has arrived.
PartSet::PartSet(uint32_t total, std::string hash)
    : total_(total),
      hash_(std::move(hash)),
      parts_(total),
      parts_bit_array_(engine::libs::bits::NewBitArray(total)) {}

std::shared_ptr<PartSet> PartSet::NewPartSetFromData(std::string data, uint32_t part_size) {
  return NewPartSetFromData(std::make_shared<const std::string>(std::move(data)), part_size);
}

// The parts are views into the one data buffer and share its ownership, so the block is not copied
// per part.
std::shared_ptr<PartSet> PartSet::NewPartSetFromData(std::shared_ptr<const std::string> data, uint32_t part_size) {
  if (part_size == 0) throw fe::Panic("part size cannot be 0");
  // Keeps the 32-bit sums below from wrapping: len + part_size stays under 2^32, and so does begin
  // + part_size.
  if (data->size() >= (uint64_t{1} << 32) - part_size) throw fe::Panic("data too large for a part set");
  const auto len = static_cast<uint32_t>(data->size());
  // Rounds up: 10 bytes in parts of 4 give (10 + 3) / 4 = 3 parts. Empty data gives 0 parts.
  const uint32_t total = (len + part_size - 1) / part_size;
  std::vector<std::string_view> chunks(total);
  const std::string_view all(*data);
  for (uint32_t i = 0; i < total; ++i) {
    const uint32_t begin = i * part_size;
    // Shortens the last chunk: for 10 bytes and parts of 4, chunk 2 begins at 8 and gets min(10,
    // 12) - 8 = 2 bytes.
    chunks[i] = all.substr(begin, std::min(len, begin + part_size) - begin);
  }
  auto [root, proofs] = crypto::merkle::ProofsFromByteSlices(std::span<const std::string_view>(chunks));
  auto ps = std::make_shared<PartSet>(total, std::move(root));
  for (uint32_t i = 0; i < total; ++i) {
    // No lock is needed yet, since the new set has not been handed to anyone.
    ps->parts_[i] = std::make_shared<const Part>(Part{i, PartBytes(data, chunks[i]), std::move(proofs[i])});
    ps->parts_bit_array_->SetIndex(i, true);
  }
  ps->count_.store(total, std::memory_order_release);
  ps->byte_size_.store(static_cast<int64_t>(len), std::memory_order_release);
  return ps;
}

Result<std::shared_ptr<PartSet>> PartSet::NewPartSetFromHeader(const PartSetHeader& header) {
  // The limit is applied before the constructor allocates its slots, so an oversized total costs
  // no memory.
  if (header.Total > MaxBlockPartsCount) {
    return fe::Fail(fe::Newf("part set header total {} is above the maximum of {} parts", header.Total,
                             MaxBlockPartsCount));
  }
  return std::make_shared<PartSet>(header.Total, header.Hash.Bytes());
}

PartSetHeader PartSet::Header() const { return PartSetHeader{total_, HexBytes(hash_)}; }

// Needs no lock: total_ and hash_ are set on construction and not changed by the methods here.
bool PartSet::HasHeader(const PartSetHeader& h) const { return total_ == h.Total && hash_ == h.Hash.Bytes(); }

// The pair has three outcomes: true for a newly stored part, false without an error for a slot
// already filled, and false with an error for a refused part.
std::pair<bool, Error> PartSet::AddPart(std::shared_ptr<const Part> part) {
  if (!part) return {false, fe::New("nil part")};
  std::lock_guard l(mu_);
  // Has to come before the slot lookup, which would otherwise read past the end of parts_.
  if (part->Index >= total_) return {false, ErrPartSetUnexpectedIndex};
  if (parts_[part->Index]) return {false, {}};
  if (part->Proof.Total != static_cast<int64_t>(total_)) return {false, ErrPartSetInvalidProof};
  // Verify returns an Error, so a true condition means failure. Its detail is replaced by the
  // fixed ErrPartSetInvalidProof.
  if (part->Proof.Verify(std::string_view(hash_), part->Bytes.view())) return {false, ErrPartSetInvalidProof};
  parts_[part->Index] = part;
  parts_bit_array_->SetIndex(part->Index, true);
  byte_size_.fetch_add(static_cast<int64_t>(part->Bytes.size()), std::memory_order_acq_rel);
  // Raised last, so that the count does not announce a part before its slot, bit and size are in
  // place.
  count_.fetch_add(1, std::memory_order_acq_rel);
  return {true, {}};
}

// Null stands both for an index out of range and for a part that has not arrived yet.
std::shared_ptr<const Part> PartSet::GetPart(int64_t index) const {
  std::lock_guard l(mu_);
  if (index < 0 || index >= static_cast<int64_t>(total_)) return nullptr;
  return parts_[static_cast<size_t>(index)];
}

// Hands out a copy, so the caller's bits do not change while AddPart goes on.
BitArrayPtr PartSet::BitArray() const {
  std::lock_guard l(mu_);
  return engine::libs::bits::Copy(parts_bit_array_.get());
}

std::unique_ptr<PartSetReader> PartSet::GetReader() const {
  if (!IsComplete()) throw fe::Panic("Cannot GetReader() on incomplete PartSet");
  // A set with a total of 0 has nothing missing, so it needs a refusal of its own.
  if (total_ == 0) throw fe::Panic("Cannot GetReader() on a PartSet without parts");
  std::lock_guard l(mu_);
  // The reader gets its own list of shared parts and afterwards works without this set or its
  // mutex.
  return std::make_unique<PartSetReader>(parts_);
}

std::string PartSet::StringShort() const {
  std::lock_guard l(mu_);
  return fmt::format("({} of {})", Count(), total_);
}

std::string PartSet::MarshalJSON() const {
  std::lock_guard l(mu_);
  return fmt::format(R"({{"count/total":"{}/{}","parts_bit_array":{}}})", Count(), total_,
                     engine::libs::bits::MarshalJSON(parts_bit_array_.get()));
}

// These free functions accept a null set and substitute a zero header, the empty Merkle hash or a
// fixed text.
PartSetHeader HeaderOf(const PartSet* ps) { return ps ? ps->Header() : PartSetHeader{}; }
bool HasHeader(const PartSet* ps, const PartSetHeader& h) { return ps ? ps->HasHeader(h) : false; }
std::string Hash(const PartSet* ps) { return ps ? ps->Hash() : crypto::merkle::emptyHash(); }
std::string StringShort(const PartSet* ps) { return ps ? ps->StringShort() : "nil-PartSet"; }
std::string MarshalJSON(const PartSet* ps) { return ps ? ps->MarshalJSON() : "{}"; }

PartSetReader::PartSetReader(std::vector<std::shared_ptr<const Part>> parts) : parts_(std::move(parts)) {}

// Looks beyond the current part because later ones may be empty; only a part with bytes in it
// counts as data left.
bool PartSetReader::NoBytesLeft() const {
  if (i_ >= parts_.size()) return true;
  if (pos_ < parts_[i_]->Bytes.size()) return false;
  for (size_t j = i_ + 1; j < parts_.size(); ++j) {
    if (!parts_[j]->Bytes.empty()) return false;
  }
  return true;
}

// Fills buf across part borders and returns fewer than len bytes only together with ErrEOF. With
// parts of 4, 4 and 2 bytes, a first read of 6 takes 4 + 2 without an error; a second takes 2 + 2
// and returns 4 with ErrEOF. A read that ends exactly on the last byte reports no error, and the
// next one gives ErrEOF.
PartSetReader::ReadResult PartSetReader::Read(char* buf, size_t len) {
  // A 0-byte read is not the end while bytes remain in later parts.
  if (len == 0) return {0, NoBytesLeft() ? engine::libs::protoio::ErrEOF : Error()};
  size_t n = 0;
  while (n < len) {
    if (i_ >= parts_.size()) return {n, engine::libs::protoio::ErrEOF};
    const std::string_view cur = parts_[i_]->Bytes.view();
    if (pos_ >= cur.size()) {
      // i_ stays on the last part, so further reads keep returning 0 bytes and ErrEOF.
      if (i_ + 1 >= parts_.size()) return {n, engine::libs::protoio::ErrEOF};
      ++i_;
      pos_ = 0;
      continue;
    }
    // At least 1 here, since both the buffer and the current part have room left, so the loop
    // advances.
    const size_t k = std::min(len - n, cur.size() - pos_);
    std::memcpy(buf + n, cur.data() + pos_, k);
    pos_ += k;
    n += k;
  }
  return {n, {}};
}

}  // namespace engine::types
