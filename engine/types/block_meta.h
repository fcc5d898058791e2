// What the block store keeps per height: the block's ID, its encoded size,
// a copy of its header and its number of transactions.
#ifndef ENGINE_TYPES_BLOCK_META_H_
#define ENGINE_TYPES_BLOCK_META_H_

#include <cstdint>

#include "engine/types/block.h"

namespace olvenar::types {
class BlockMeta;
}  // namespace olvenar::types

namespace engine::types {

struct BlockMeta {
  ::engine::types::BlockID BlockID;
  int64_t BlockSize = 0;
  ::engine::types::Header Header;
  int64_t NumTxs = 0;

  // The block ID's own check, then that it names the header.
  Error ValidateBasic() const;
  // Fails only for a header whose time cannot be encoded.
  Result<olvenar::types::BlockMeta> ToProto() const;

  static auto JSONFields() {
    namespace json = engine::libs::json;
    return std::tuple{json::Field("block_id", &BlockMeta::BlockID), json::Field("block_size", &BlockMeta::BlockSize),
                      json::Field("header", &BlockMeta::Header), json::Field("num_txs", &BlockMeta::NumTxs)};
  }
};

// The meta of `block`; `block_parts` may be absent (the zero part-set
// header).
BlockMeta NewBlockMeta(Block& block, const PartSet* block_parts);

// "blockmeta is empty" for an absent record; the block ID's or the header's
// conversion or check error. Stored metas are trusted: the header hash is
// not compared with the block ID.
Result<BlockMeta> BlockMetaFromTrustedProto(const olvenar::types::BlockMeta* pb);

}  // namespace engine::types

#endif  // ENGINE_TYPES_BLOCK_META_H_
