/*
 * Builds the per-height summary of a block, checks it and converts it to and from protobuf.
 * Reading back checks the identifier and the header each on its own; only ValidateBasic compares
 * the two hashes.
 */
#include "engine/types/block_meta.h"

#include "olvenar/types/block.pb.h"
#include "olvenar/types/types.pb.h"

namespace engine::types {

namespace fe = framework::errors;

BlockMeta NewBlockMeta(Block& block, const PartSet* block_parts) {
  BlockMeta m;
  // Hash must run before the header is copied below: it fills derived hash fields that are still
  // empty, and a copy taken earlier would lack them.
  m.BlockID = ::engine::types::BlockID{block.Hash(), HeaderOf(block_parts)};
  m.BlockSize = block.Size();
  m.Header = block.Header;
  m.NumTxs = static_cast<int64_t>(block.Data.Txs.size());
  return m;
}

Error BlockMeta::ValidateBasic() const {
  if (Error err = BlockID.ValidateBasic()) return err;
  // Recomputed from the stored header, so a header changed after the identifier was taken is
  // noticed here.
  if (const HexBytes h = Header.Hash(); BlockID.Hash != h) {
    return fe::Newf("expected BlockID#Hash and Header#Hash to be the same, got {} != {}", BlockID.Hash.String(),
                    h.String());
  }
  return {};
}

Result<olvenar::types::BlockMeta> BlockMeta::ToProto() const {
  olvenar::types::BlockMeta pb;
  *pb.mutable_block_id() = BlockID.ToProto();
  pb.set_block_size(BlockSize);
  auto h = Header.ToProto();
  if (!h) return fe::Fail(h.error());
  *pb.mutable_header() = std::move(*h);
  pb.set_num_txs(NumTxs);
  return pb;
}

Result<BlockMeta> BlockMetaFromTrustedProto(const olvenar::types::BlockMeta* pb) {
  if (pb == nullptr) return fe::Fail(fe::New("blockmeta is empty"));
  auto [bid, berr] = BlockIDFromProto(&pb->block_id());
  if (berr) return fe::Fail(berr);
  auto [h, herr] = HeaderFromProto(&pb->header());
  if (herr) return fe::Fail(herr);
  BlockMeta m;
  // Both optionals hold values here, since a failed conversion has already returned.
  m.BlockID = std::move(*bid);
  m.BlockSize = pb->block_size();
  m.Header = std::move(*h);
  m.NumTxs = pb->num_txs();
  return m;
}

}  // namespace engine::types
