// What the engine state package needs of the block store and of the
// evidence pool, as interfaces: the block executor, the handshake and
// rollback reach both only through these.
#ifndef ENGINE_STATE_SERVICES_H_
#define ENGINE_STATE_SERVICES_H_

#include <cstdint>
#include <memory>
#include <utility>

#include "engine/state/state.h"
#include "engine/types/block.h"
#include "engine/types/block_meta.h"
#include "engine/types/commit.h"
#include "engine/types/evidence.h"
#include "engine/types/part_set.h"

namespace engine::state {

using framework::core::BytesView;

class BlockStore {
 public:
  virtual ~BlockStore() = default;

  virtual int64_t Base() = 0;
  virtual Error Close() = 0;
  virtual Error DeleteLatestBlock() = 0;
  virtual int64_t Height() = 0;
  virtual std::shared_ptr<types::BlockMeta> LoadBaseMeta() = 0;
  virtual types::BlockPtr LoadBlock(int64_t height) = 0;
  virtual types::BlockPtr LoadBlockByHash(BytesView hash) = 0;
  virtual std::shared_ptr<types::Commit> LoadBlockCommit(int64_t height) = 0;
  virtual std::shared_ptr<types::ExtendedCommit> LoadBlockExtendedCommit(int64_t height) = 0;
  virtual std::shared_ptr<types::BlockMeta> LoadBlockMeta(int64_t height) = 0;
  virtual std::shared_ptr<types::BlockMeta> LoadBlockMetaByHash(BytesView hash) = 0;
  virtual std::shared_ptr<types::Part> LoadBlockPart(int64_t height, uint32_t index) = 0;
  virtual std::shared_ptr<types::Commit> LoadSeenCommit(int64_t height) = 0;
  // (blocks pruned, the height from which evidence-proving data is kept).
  virtual Result<std::pair<uint64_t, int64_t>> PruneBlocks(int64_t retain_height, const State& state) = 0;
  virtual void SaveBlock(types::Block& block, types::PartSet& parts, const types::Commit& seen_commit) = 0;
  virtual void SaveBlockWithExtendedCommit(types::Block& block, types::PartSet& parts,
                                           const types::ExtendedCommit& seen_commit) = 0;
  virtual int64_t Size() = 0;
};

class EvidencePool {
 public:
  virtual ~EvidencePool() = default;

  virtual Error AddEvidence(types::EvidencePtr ev) = 0;
  virtual Error CheckEvidence(const types::EvidenceList& evidence) = 0;
  // Pending evidence up to `max_bytes` (-1: no limit) and its byte size.
  virtual std::pair<types::EvidenceList, int64_t> PendingEvidence(int64_t max_bytes) = 0;
  // After a commit: the block's evidence leaves the pending list and
  // expired evidence is pruned.
  virtual void Update(const State& state, const types::EvidenceList& evidence) = 0;
};

}  // namespace engine::state

#endif  // ENGINE_STATE_SERVICES_H_
