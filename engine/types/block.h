// The engine's block: a header, the transactions, the evidence and the
// commit of the previous block. A block's hash is its header's hash, with
// the header's last-commit, data and evidence hashes filled from the block's
// own contents when they are empty.
//
// A Block is shared across threads by reference. Its lock is held for the
// whole of ValidateBasic, Hash and MakePartSet; it is not recursive, so none
// of the three calls another. ToProto, Size and the string forms read the
// block without it (the string forms lock only through Hash). The caches of
// Data, EvidenceData and the last commit are filled by whichever caller
// computes them first; they are never cleared, so changing a block after
// its hash was taken gives the old hash back.
#ifndef ENGINE_TYPES_BLOCK_H_
#define ENGINE_TYPES_BLOCK_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "engine/types/commit.h"
#include "engine/types/evidence.h"
#include "engine/types/header.h"
#include "engine/types/part_set.h"
#include "engine/types/tx.h"

namespace olvenar::types {
class Block;
class Data;
class EvidenceList;
}  // namespace olvenar::types

namespace engine::types {

// The transactions of a block.
struct Data {
  ::engine::types::Txs Txs;

  // The merkle root over the transactions' SHA-256 digests; cached.
  HexBytes Hash() const;
  // At most 20 transactions listed, then their total; the cached hash,
  // which is not computed here.
  std::string StringIndented(std::string_view indent) const;
  olvenar::types::Data ToProto() const;

  // {"txs":[<base64>, ...]}, null for no transactions.
  std::string MarshalJSON() const;
  Error UnmarshalJSON(std::string_view input);

 private:
  mutable HexBytes hash_;
};

Data DataFromProto(const olvenar::types::Data& pb);

// The evidence of a block.
struct EvidenceData {
  EvidenceList Evidence;

  // The evidence list's hash; cached.
  HexBytes Hash() const;
  // The encoded size of the list; cached. Aborts for an evidence kind
  // without a protobuf form.
  int64_t ByteSize() const;
  // At most 20 items listed, then their total; the cached hash, which is
  // not computed here.
  std::string StringIndented(std::string_view indent) const;
  // The first item's conversion error.
  Result<olvenar::types::EvidenceList> ToProto() const;
  // Replaces the list; the first item's error leaves it unchanged.
  Error FromProto(const olvenar::types::EvidenceList* pb);

  // {"evidence":[...]}: each item under its registered name
  // (RegisterEvidenceJSONTypes), null for none.
  Result<std::string> MarshalJSON() const;
  Error UnmarshalJSON(std::string_view input);

 private:
  mutable HexBytes hash_;
  mutable int64_t byte_size_ = 0;
};

class Block;
using BlockPtr = std::shared_ptr<Block>;
BlockPtr MakeBlock(int64_t height, Txs txs, std::shared_ptr<Commit> last_commit, EvidenceList evidence);

class Block {
 public:
  ::engine::types::Header Header;
  ::engine::types::Data Data;
  EvidenceData Evidence;
  std::shared_ptr<Commit> LastCommit;

  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  // For building and decoding only: never on a block other tasks can reach.
  Block(Block&& o) noexcept;
  Block& operator=(Block&& o) noexcept;

  // Internal consistency: the header, the last commit and the three derived
  // hashes. Nothing is compared with the chain state.
  Error ValidateBasic() const;
  // The header hash, with the derived header fields filled first where
  // empty; cached once non-empty. Empty without a last commit.
  HexBytes Hash();
  // False for an empty hash.
  bool HashesTo(std::string_view hash);
  // The block's protobuf bytes (those of ToProto) cut into parts of
  // `part_size` bytes (callers pass BlockPartSizeBytes); 0 is refused.
  Result<std::shared_ptr<PartSet>> MakePartSet(uint32_t part_size);
  // The length of the protobuf encoding; 0 when the block cannot be
  // converted.
  int64_t Size() const;
  std::string String() { return StringIndented(""); }
  std::string StringIndented(std::string_view indent);
  // "Block#<HASH>"
  std::string StringShort();
  // The header's, the evidence's or the last commit's conversion error.
  Result<olvenar::types::Block> ToProto() const;

  // Decoding clears the cached hash first.
  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("header", &Block::Header), json::Field("data", &Block::Data),
                      json::Field("evidence", &Block::Evidence), json::Field("last_commit", &Block::LastCommit)};
  }
  // Forgets the cached header hash (for a block whose fields were replaced).
  void ClearCaches();

 private:
  friend BlockPtr MakeBlock(int64_t height, Txs txs, std::shared_ptr<Commit> last_commit, EvidenceList evidence);
  void fillHeader();

  mutable std::mutex mtx_;
  HexBytes verified_hash_;
};

// A block at `height` with protocol version {11, 0}, the transactions,
// evidence and last commit, and the derived header hashes filled in; block
// execution completes the header with Header::Populate.
BlockPtr MakeBlock(int64_t height, Txs txs, std::shared_ptr<Commit> last_commit, EvidenceList evidence);

// Null-tolerant forms.
Error ValidateBasic(const Block* b);                        // "nil block"
HexBytes Hash(Block* b);                                    // empty
bool HashesTo(Block* b, std::string_view hash);             // false
Result<std::shared_ptr<PartSet>> MakePartSet(Block* b, uint32_t part_size);  // "nil block"
int64_t Size(const Block* b);                               // 0
std::string StringIndented(Block* b, std::string_view indent);  // "nil-Block"
std::string StringShort(Block* b);                          // "nil-Block"
Result<olvenar::types::Block> BlockToProto(const Block* b);  // "nil Block"

// "nil block" for an absent record; a header, evidence or last commit that
// does not convert (or fails its own check) gives that error and no block;
// otherwise the block with the result of its ValidateBasic.
std::pair<BlockPtr, Error> BlockFromProto(const olvenar::types::Block* pb);
// The same, taking the transactions out of `pb` instead of copying them.
std::pair<BlockPtr, Error> BlockFromProto(olvenar::types::Block&& pb);

}  // namespace engine::types

#endif  // ENGINE_TYPES_BLOCK_H_
