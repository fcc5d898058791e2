// Parts and part sets: a block's bytes cut into parts of at most 64 KiB,
// each with a merkle proof against the part-set hash, so that a receiver can
// check every part on its own before the whole block has arrived.
//
// Parts share ownership of the bytes they were cut from (PartBytes): a part
// keeps its block's buffer alive, and no view outlives it.
//
// A PartSet has its own lock around the parts it holds; Count, ByteSize and
// IsComplete are readable while another task adds parts. A PartSetReader
// belongs to one task.
#ifndef ENGINE_TYPES_PART_SET_H_
#define ENGINE_TYPES_PART_SET_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/crypto/merkle/proof.h"
#include "engine/libs/bits/bit_array.h"
#include "engine/libs/bytes/hex_bytes.h"
#include "engine/libs/json/json.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace olvenar::types {
class Part;
class PartSetHeader;
}  // namespace olvenar::types

namespace engine::types {

using engine::libs::bits::BitArrayPtr;
using engine::libs::bytes::HexBytes;
using framework::errors::Error;
using framework::errors::Result;

inline constexpr uint32_t BlockPartSizeBytes = 65536;
inline constexpr int64_t MaxBlockSizeBytes = 104857600;
inline constexpr int64_t MaxBlockPartsCount = 1601;

extern const Error ErrPartTooBig;              // "error part size too big"
extern const Error ErrPartInvalidSize;         // "error inner part with invalid size"
extern const Error ErrPartSetUnexpectedIndex;  // "error part set unexpected index"
extern const Error ErrPartSetInvalidProof;     // "error part set invalid proof"

// "invalid part: <reason>"; unwraps to Reason.
class ErrInvalidPart final : public framework::errors::ErrorValue {
 public:
  explicit ErrInvalidPart(Error reason) : Reason(std::move(reason)) {}
  static Error New(Error reason);
  std::string Message() const override;
  bool HasCause() const override { return true; }
  Error Cause() const override { return Reason; }
  Error Reason;
};

// Bytes of one part: a view into a buffer it shares ownership of.
class PartBytes {
 public:
  PartBytes() = default;
  // Owns a copy of `b`.
  explicit PartBytes(std::string b);
  PartBytes(std::shared_ptr<const std::string> owner, std::string_view view)
      : owner_(std::move(owner)), view_(view) {}

  std::string_view view() const { return view_; }
  size_t size() const { return view_.size(); }
  bool empty() const { return view_.empty(); }
  // Upper-case hexadecimal, like HexBytes.
  std::string String() const;
  // Engine JSON as HexBytes writes it: the hex text in double quotes. On
  // decoding the part owns a copy; on error the value is unchanged.
  std::string MarshalJSON() const;
  Error UnmarshalJSON(std::string_view input);

 private:
  std::shared_ptr<const std::string> owner_;
  std::string_view view_;
};

// An empty hash or one of exactly 32 bytes passes; otherwise
// "expected size to be 32 bytes, got <n> bytes".
Error ValidateHash(std::string_view h);

struct Part {
  uint32_t Index = 0;
  PartBytes Bytes;
  crypto::merkle::Proof Proof;

  // Size rules, then the proof's index and its own checks.
  Error ValidateBasic() const;
  std::string StringIndented(std::string_view indent) const;
  std::string String() const { return StringIndented(""); }

  static auto JSONFields() {
    return std::tuple{engine::libs::json::Field("index", &Part::Index), engine::libs::json::Field("bytes", &Part::Bytes),
                      engine::libs::json::Field("proof", &Part::Proof)};
  }
};

// The protobuf form of a part ("nil part" for an absent one).
Result<olvenar::types::Part> PartToProto(const Part* p);
// "nil part" for an absent record; a proof that does not convert gives its
// error and no part; otherwise the part with the result of its
// ValidateBasic.
std::pair<std::optional<Part>, Error> PartFromProto(const olvenar::types::Part* pb);

struct PartSetHeader {
  uint32_t Total = 0;
  HexBytes Hash;

  // "<total>:<fingerprint of the hash>"
  std::string String() const;
  bool IsZero() const { return Total == 0 && Hash.empty(); }
  bool Equals(const PartSetHeader& o) const { return Total == o.Total && Hash == o.Hash; }
  // "wrong Hash: <cause>" when the hash is neither empty nor 32 bytes.
  Error ValidateBasic() const;
  olvenar::types::PartSetHeader ToProto() const;

  static auto JSONFields() {
    return std::tuple{engine::libs::json::Field("total", &PartSetHeader::Total),
                      engine::libs::json::Field("hash", &PartSetHeader::Hash)};
  }
  bool operator==(const PartSetHeader&) const = default;
};

// "nil PartSetHeader" for an absent record; otherwise the header with the
// result of its ValidateBasic.
std::pair<std::optional<PartSetHeader>, Error> PartSetHeaderFromProto(const olvenar::types::PartSetHeader* pb);

class PartSetReader;

class PartSet {
 public:
  // Cuts `data` into parts of `part_size` bytes (the last one shorter) with
  // their proofs; the parts share `data`. part_size must not be 0 and the
  // data must be shorter than 2^32 - part_size bytes.
  static std::shared_ptr<PartSet> NewPartSetFromData(std::shared_ptr<const std::string> data, uint32_t part_size);
  static std::shared_ptr<PartSet> NewPartSetFromData(std::string data, uint32_t part_size);
  // An empty set that expects the parts of `header`. The header comes from
  // peers, and a slot is made for every part it announces: a total above
  // MaxBlockPartsCount is refused before anything is allocated.
  static Result<std::shared_ptr<PartSet>> NewPartSetFromHeader(const PartSetHeader& header);

  PartSet(uint32_t total, std::string hash);
  PartSet(const PartSet&) = delete;
  PartSet& operator=(const PartSet&) = delete;

  PartSetHeader Header() const;
  bool HasHeader(const PartSetHeader& h) const;
  const std::string& Hash() const { return hash_; }
  bool HashesTo(std::string_view h) const { return hash_ == h; }
  uint32_t Count() const { return count_.load(std::memory_order_acquire); }
  int64_t ByteSize() const { return byte_size_.load(std::memory_order_acquire); }
  uint32_t Total() const { return total_; }
  bool IsComplete() const { return Count() == total_; }

  // (true, none) when the part was stored. A part already held is ignored:
  // (false, none). ErrPartSetUnexpectedIndex for an index at or above the
  // total; ErrPartSetInvalidProof when the proof is for another total or
  // does not verify the bytes under the set's hash. A refused part changes
  // nothing. The part's ValidateBasic is the caller's to run.
  std::pair<bool, Error> AddPart(std::shared_ptr<const Part> part);
  // The part at `index` or null; index in [0, Total()).
  std::shared_ptr<const Part> GetPart(int64_t index) const;
  // A copy of the bit array of held parts; absent for a 0-part set.
  BitArrayPtr BitArray() const;
  // Aborts unless the set is complete and has at least one part.
  std::unique_ptr<PartSetReader> GetReader() const;
  // "(<count> of <total>)"
  std::string StringShort() const;
  // {"count/total":"<count>/<total>","parts_bit_array":<bit array JSON>}
  std::string MarshalJSON() const;

 private:
  const uint32_t total_;
  const std::string hash_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<const Part>> parts_;
  BitArrayPtr parts_bit_array_;
  std::atomic<uint32_t> count_{0};
  std::atomic<int64_t> byte_size_{0};
};

// Null-tolerant forms for an absent set.
PartSetHeader HeaderOf(const PartSet* ps);  // the zero header
bool HasHeader(const PartSet* ps, const PartSetHeader& h);  // false
std::string Hash(const PartSet* ps);               // the empty-list root
std::string StringShort(const PartSet* ps);        // "nil-PartSet"
std::string MarshalJSON(const PartSet* ps);        // "{}"

// The parts' bytes concatenated in index order, then end of stream
// (engine::libs::protoio::ErrEOF).
class PartSetReader {
 public:
  explicit PartSetReader(std::vector<std::shared_ptr<const Part>> parts);

  struct ReadResult {
    size_t n = 0;
    Error err;
  };
  // Fills as much of buf as the remaining bytes allow; end of stream comes
  // with the call that runs out of bytes, or alone once none remain. A
  // request of 0 bytes reports end of stream only when no byte remains.
  ReadResult Read(char* buf, size_t len);

 private:
  bool NoBytesLeft() const;

  size_t i_ = 0;
  std::vector<std::shared_ptr<const Part>> parts_;
  size_t pos_ = 0;  // read position in parts_[i_]
};

}  // namespace engine::types

#endif  // ENGINE_TYPES_PART_SET_H_
