// What the evidence pool needs of the block store: the latest height, the
// commits and the block metas (with their headers) by height. The block
// store implements it.
#ifndef ENGINE_EVIDENCE_BLOCK_STORE_H_
#define ENGINE_EVIDENCE_BLOCK_STORE_H_

#include <cstdint>
#include <memory>

#include "engine/types/block_meta.h"
#include "engine/types/commit.h"

namespace engine::evidence {

class BlockStore {
 public:
  virtual ~BlockStore() = default;

  virtual int64_t Height() = 0;
  // Null when the store holds none for the height.
  virtual std::shared_ptr<types::Commit> LoadBlockCommit(int64_t height) = 0;
  virtual std::shared_ptr<types::BlockMeta> LoadBlockMeta(int64_t height) = 0;
};

}  // namespace engine::evidence

#endif  // ENGINE_EVIDENCE_BLOCK_STORE_H_
