// The snapshot store: snapshots on disk, one metadata record per snapshot
// in a key-value database and one file per chunk under
// dir/<height>/<format>/<chunk index>.
//
// A snapshot exists once its metadata record is written (last); chunk files
// without a record (a failed save, a restore in progress) are invisible to
// Get, List and GetLatest but can be served by LoadChunk.
//
// Thread safety: all calls may run concurrently. Two saves of one height
// exclude each other, and a height being saved cannot be deleted (both
// ErrConflict). Load starts one task per call; its receiver must take and
// close every chunk reader (or DrainChunks) - the store's destructor joins
// these tasks.
//
// Records read from the database are decoded defensively: a damaged record
// or key gives an error naming the snapshot, never a crash.
#ifndef FRAMEWORK_STORE_SNAPSHOTS_STORE_H_
#define FRAMEWORK_STORE_SNAPSHOTS_STORE_H_

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/store/db/db.h"
#include "framework/store/snapshots/chunk.h"
#include "framework/store/snapshots/task_group.h"
#include "framework/store/snapshots/types/snapshot.h"

namespace framework::store::snapshots {

// Chunk files are readable by their owner and group only: snapshots hold the
// whole application state.
inline constexpr mode_t kChunkFileMode = 0640;
inline constexpr mode_t kRestoredChunkFileMode = 0600;
inline constexpr mode_t kSnapshotDirMode = 0755;

class Store {
 public:
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Stores every chunk that arrives on `chunks` until it is closed, then the
  // metadata record. The channel is drained on every way out, so its
  // producer is never left waiting. A failure after some chunks leaves
  // their files and no record.
  Result<types::Snapshot> Save(uint64_t height, uint32_t format, const ChunkChanPtr& chunks);
  // nullopt when there is no such snapshot.
  Result<std::optional<types::Snapshot>> Get(uint64_t height, uint32_t format);
  Result<std::optional<types::Snapshot>> GetLatest();
  // Newest first (for one height, highest format first).
  Result<std::vector<types::Snapshot>> List();

  struct Loaded {
    std::optional<types::Snapshot> snapshot;  // nullopt: no such snapshot, no channel
    ChunkChanPtr chunks;                      // the chunks in order
  };
  // A chunk file that cannot be opened reaches the receiver as a reader that
  // fails with the file error, and ends the channel.
  Result<Loaded> Load(uint64_t height, uint32_t format);
  // Null (no error) when the chunk file does not exist.
  Result<std::unique_ptr<ReadCloser>> LoadChunk(uint64_t height, uint32_t format, uint32_t chunk);
  // A missing file is an error.
  Result<std::unique_ptr<ReadCloser>> loadChunkFile(uint64_t height, uint32_t format, uint32_t chunk);

  Error Delete(uint64_t height, uint32_t format);
  // Keeps the snapshots of the `retain` most recent heights (every format of
  // a kept height); returns how many snapshots were deleted. Stops at the
  // first failing deletion.
  Result<uint64_t> Prune(uint32_t retain);

  // Writes one chunk received during a restore (mode 0600).
  Error saveChunkContent(BytesView chunk, uint32_t index, const types::Snapshot& snapshot);
  // Writes one metadata record (synced).
  Error saveSnapshot(const types::Snapshot& snapshot);

  std::string pathHeight(uint64_t height) const;
  std::string pathSnapshot(uint64_t height, uint32_t format) const;
  std::string PathChunk(uint64_t height, uint32_t format, uint32_t chunk) const;

  // Closes the metadata database.
  Error CloseDB() { return db_->Close(); }

 private:
  friend Result<std::unique_ptr<Store>> NewStore(std::shared_ptr<db::DB> db, std::string dir);
  Store(std::shared_ptr<db::DB> db, std::string dir) : db_(std::move(db)), dir_(std::move(dir)) {}

  std::shared_ptr<db::DB> db_;
  std::string dir_;
  std::mutex mtx_;
  std::map<uint64_t, bool> saving_;
  // Channels of running loads, abandoned on destruction so that no loading
  // task waits for a receiver that is gone.
  std::mutex loadsMtx_;
  std::vector<std::weak_ptr<ChunkChan>> loads_;
  TaskGroup loaders_;  // last: joined first on destruction
};

// Fails with "snapshot directory not given: internal logic error" for an
// empty directory name and "failed to create snapshot directory \"<dir>\": ..."
// when the directory cannot be created.
Result<std::unique_ptr<Store>> NewStore(std::shared_ptr<db::DB> db, std::string dir);

// The metadata key: 0x01, height (8 bytes big-endian), format (4 bytes
// big-endian); keys sort by height, then format.
Bytes encodeKey(uint64_t height, uint32_t format);
Result<std::pair<uint64_t, uint32_t>> decodeKey(BytesView key);

}  // namespace framework::store::snapshots

#endif  // FRAMEWORK_STORE_SNAPSHOTS_STORE_H_
