// The block store: every committed block the node still holds, in the
// engine database chosen by the node ("blockstore"). Per height it keeps
// the block cut into its parts, a block meta, the commit that finalised
// the block, the commit this node saw for it, the extended commit when
// vote extensions are on, and an index from block hash to height; a small
// record keeps `base` (the lowest stored height) and `height` (the
// highest). Heights are contiguous.
//
// Keys (ASCII; heights and part indexes in decimal, hashes in lower-case
// hex): "blockStore", "H:<h>", "P:<h>:<i>", "C:<h>", "SC:<h>", "EC:<h>",
// "BH:<hash>".
//
// Durability: every save, every pruning flush and DeleteLatestBlock ends in
// one synced batch that also carries the base/height record; base and
// height change in memory only after that write succeeded, so a failure
// before it changes nothing that readers see. Parts of a block of more
// than 10 parts are written outside the batch, before it: a reader that
// finds a meta finds all of its parts, and parts left by a failed save are
// unreachable (no meta names them) until the next save of that height
// replaces them.
//
// Failures: reads throw framework::errors::Panic on broken data (a record
// that does not decode, a database error); a missing record is not an
// error (the loader returns null). The save operations panic on every
// failure, so a block that cannot be stored stops the caller.
//
// Thread safety: any task may call any operation. Saves are expected from
// one task at a time (consensus or block sync): their checks read base and
// height before the write lock is taken. The commit caches (100 entries
// each) are locked, and the loaders hand out copies.
#ifndef ENGINE_STORE_STORE_H_
#define ENGINE_STORE_STORE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "engine/db/db.h"
#include "engine/evidence/block_store.h"
#include "engine/state/services.h"
#include "engine/state/state.h"
#include "framework/core/lru_cache.h"

namespace olvenar::types {
class Block;
}

namespace engine::store {

using framework::core::Bytes;
using framework::core::BytesView;
using framework::core::OptBytes;
using framework::errors::Error;
using framework::errors::Result;

// The stored base and height.
struct BlockStoreState {
  int64_t Base = 0;
  int64_t Height = 0;
};

// Reads "blockStore": {0, 0} when absent; a record with a height but base
// 0 reads as base 1. An undecodable record panics "Could not unmarshal
// bytes: <HEX>".
BlockStoreState LoadBlockStoreState(db::DB& db);

// An LRU cache of fixed capacity behind a lock.
template <typename V>
class LockedCache {
 public:
  explicit LockedCache(size_t capacity) : cache_(capacity) {}
  std::optional<V> Get(int64_t key) {
    std::lock_guard l(mu_);
    return cache_.Get(key);
  }
  void Add(int64_t key, V value) {
    std::lock_guard l(mu_);
    cache_.Add(key, std::move(value));
  }
  void Remove(int64_t key) {
    std::lock_guard l(mu_);
    cache_.Remove(key);
  }

 private:
  std::mutex mu_;
  framework::core::LruCache<int64_t, V> cache_;
};

// The engine state package's BlockStore, and the evidence pool's narrower one.
class BlockStore final : public state::BlockStore, public evidence::BlockStore {
 public:
  // Reads the base/height record of `db`.
  explicit BlockStore(std::shared_ptr<db::DB> db);

  bool IsEmpty();
  int64_t Base() override;
  int64_t Height() override;
  // 0 when empty, else height - base + 1.
  int64_t Size() override;
  Error Close() override;

  std::shared_ptr<types::BlockMeta> LoadBaseMeta() override;
  std::shared_ptr<types::BlockMeta> LoadBlockMeta(int64_t height) override;
  std::shared_ptr<types::BlockMeta> LoadBlockMetaByHash(BytesView hash) override;
  std::shared_ptr<types::Part> LoadBlockPart(int64_t height, uint32_t index) override;
  // The parts of the height joined and decoded; null when the meta or any
  // part is missing.
  std::shared_ptr<olvenar::types::Block> LoadBlockProto(int64_t height);
  types::BlockPtr LoadBlock(int64_t height) override;
  types::BlockPtr LoadBlockByHash(BytesView hash) override;
  std::shared_ptr<types::Commit> LoadBlockCommit(int64_t height) override;
  std::shared_ptr<types::Commit> LoadSeenCommit(int64_t height) override;
  std::shared_ptr<types::ExtendedCommit> LoadBlockExtendedCommit(int64_t height) override;

  // Saves a block at height + 1 (or at any height into an empty store)
  // with its complete part set and the seen commit of its height; the
  // block's last commit becomes "C:<height - 1>" (a block without one
  // writes none).
  void SaveBlock(types::Block& block, types::PartSet& parts, const types::Commit& seen_commit) override;
  // The same with the extended commit, whose every signature must carry
  // its extension; the seen commit is derived from it.
  void SaveBlockWithExtendedCommit(types::Block& block, types::PartSet& parts,
                                   const types::ExtendedCommit& seen_commit) override;
  // Sets "SC:<h>" directly with a synced write (no batch, cache
  // untouched); for state sync and the bootstrap, which store the state
  // only after it.
  Error SaveSeenCommit(int64_t height, const types::Commit& commit);

  // Removes the blocks below `retain_height`, keeping the header, commit
  // and extended commit of every height from the first one whose evidence
  // has not expired under `state`. Flushes (one synced batch with the new
  // base) every 1000 pruned heights and at the end; heights already gone
  // are skipped. Returns the number pruned and that evidence height.
  Result<std::pair<uint64_t, int64_t>> PruneBlocks(int64_t retain_height, const state::State& state) override;
  // Removes the block at `height` and lowers the height by one; the
  // extended commit of that height and the base are left. An empty store
  // is refused.
  Error DeleteLatestBlock() override;

 private:
  Error saveBlockToBatch(types::Block& block, types::PartSet& parts, const types::Commit& seen, db::Batch& batch);
  void saveBlock(types::Block& block, db::Batch& batch, const char* message);
  Error saveStateAndWriteDB(db::Batch& batch, const char* message, int64_t base, int64_t height);
  Error flush(db::Batch& batch, int64_t base);
  OptBytes get(BytesView key);
  int64_t parseHashIndex(BytesView hash, bool* found);

  std::shared_ptr<db::DB> db_;
  std::shared_mutex mtx_;  // guards base_ and height_
  int64_t base_ = 0;
  int64_t height_ = 0;
  LockedCache<std::shared_ptr<const types::Commit>> seenCommitCache_{100};
  LockedCache<std::shared_ptr<const types::Commit>> blockCommitCache_{100};
  LockedCache<std::shared_ptr<const types::ExtendedCommit>> blockExtendedCommitCache_{100};
};

std::unique_ptr<BlockStore> NewBlockStore(std::shared_ptr<db::DB> db);

// The record keys.
Bytes calcBlockMetaKey(int64_t height);                  // "H:<h>"
Bytes calcBlockPartKey(int64_t height, uint32_t index);  // "P:<h>:<i>"
Bytes calcBlockCommitKey(int64_t height);                // "C:<h>"
Bytes calcSeenCommitKey(int64_t height);                 // "SC:<h>"
Bytes calcExtCommitKey(int64_t height);                  // "EC:<h>"
Bytes calcBlockHashKey(BytesView hash);                  // "BH:<hex>"
inline constexpr std::string_view blockStoreKey = "blockStore";

}  // namespace engine::store

#endif  // ENGINE_STORE_STORE_H_
