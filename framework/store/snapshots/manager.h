// The snapshot manager: takes state snapshots at regular heights in the
// background, keeps a bounded number of them, serves their chunks, restores
// state from a peer's snapshot chunk by chunk and from a stored snapshot,
// and keeps the heights being snapshotted from pruning.
//
// Exclusive operations: at most one of "snapshot", "prune" and "restore"
// runs at a time; another one fails with
// "a <op> operation is in progress: conflict". List and LoadChunk run at any
// time.
//
// Restores install state only from verified bytes: every chunk's SHA-256 is
// checked against the snapshot's metadata before the snapshotter reads it
// (for a peer restore as it arrives; for a local restore all chunks are
// checked before the restore starts), and the whole stream's hash before
// the last chunk is handed on. A restore is reported complete only after
// the snapshotter and every extension returned without error and the
// stream ended with nothing after it; only then is the snapshot recorded
// (so that it can be served on) and the multistore told to record the
// restored version. Any failure, including an exception in a restore task,
// fails that restore and has the multistore undo its import. A restore does
// not hold queries off the multistore: the node must not query it while a
// restore runs.
//
// Thread safety: every call may come from any thread. Background tasks (the
// periodic snapshots, the tasks of a peer restore) are joined by Wait and by
// the destructor, which first ends a peer restore still in progress.
#ifndef FRAMEWORK_STORE_SNAPSHOTS_MANAGER_H_
#define FRAMEWORK_STORE_SNAPSHOTS_MANAGER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/logger.h"
#include "framework/store/snapshots/chunk.h"
#include "framework/store/snapshots/sha256.h"
#include "framework/store/snapshots/store.h"
#include "framework/store/snapshots/task_group.h"
#include "framework/store/snapshots/types/snapshotter.h"

namespace framework::store::snapshots {

class StreamWriter;

using ExtensionMap = std::map<std::string, std::shared_ptr<types::ExtensionSnapshotter>>;

class Manager {
 public:
  // `store` may be null (no snapshot store configured): Create and the other
  // operations then fail with "no snapshot store configured: internal logic
  // error" and SnapshotIfApplicable does nothing. `multistore` is not owned
  // and must outlive the manager; when it is also a SnapshotAnnouncer it is
  // told the heights being snapshotted. A null logger logs nothing.
  Manager(std::shared_ptr<Store> store, types::SnapshotOptions opts, types::Snapshotter* multistore,
          ExtensionMap extensions, std::shared_ptr<core::Logger> logger);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Adds extensions by SnapshotName, in order; fails with
  // "duplicated snapshotter name: <name>" or
  // "snapshotter doesn't support its own snapshot format: <name> <format>".
  // Those registered before a failure stay. Call before the node runs.
  Error RegisterExtensions(const std::vector<std::shared_ptr<types::ExtensionSnapshotter>>& extensions);

  uint64_t GetInterval() const { return opts_.Interval; }
  uint32_t GetKeepRecent() const { return opts_.KeepRecent; }
  // Interval x keep-recent: how many recent blocks the kept snapshots span;
  // the largest int64 when the product is larger (more than any chain has).
  int64_t GetSnapshotBlockRetentionHeights() const;

  // Takes a snapshot of `height` now, in the calling thread (the stream is
  // produced by a task of its own). Fails with an ErrConflict when a
  // snapshot at this height or above exists.
  Result<types::Snapshot> Create(uint64_t height);
  // After a commit: starts a background snapshot when the height is a
  // multiple of the interval (never with interval 0).
  void SnapshotIfApplicable(int64_t height);
  // Waits for the background snapshots started so far.
  void Wait();

  Result<std::vector<types::Snapshot>> List();
  // One chunk wholly in memory; nullopt when the chunk file does not exist.
  Result<core::OptBytes> LoadChunk(uint64_t height, uint32_t format, uint32_t chunk);
  // The snapshot store's Prune as an exclusive operation.
  Result<uint64_t> Prune(uint32_t retain);

  // Starts restoring from a peer's snapshot. Errors wrap ErrInvalidMetadata
  // (chunk count, hash count, height), ErrUnknownFormat or ErrLogic.
  Error Restore(const types::Snapshot& snapshot);
  // Feeds the next chunk; true once the restore completed. A chunk whose
  // hash differs fails with ErrChunkHashMismatch and may be sent again; any
  // other failure ends the restore.
  Result<bool> RestoreChunk(BytesView chunk);
  // Restores from a stored snapshot in the calling thread.
  Error RestoreLocalSnapshot(uint64_t height, uint32_t format);

  // Closes the snapshot store's metadata database.
  Error Close();

  // The chunk size of the snapshots created; kSnapshotChunkSize unless set.
  // Set it only before the first snapshot.
  void SetChunkSize(uint64_t size) { chunkSize_ = size; }

 private:
  struct restoreDone {
    bool complete = false;
    Error err;
  };

  Error begin(const std::string& op);
  Error beginLocked(const std::string& op);
  void end();
  void endLocked();
  void createSnapshot(uint64_t height, const ChunkChanPtr& ch);
  ChunkChanPtr loadChunkStream(uint64_t height, uint32_t format, std::shared_ptr<Chan<uint32_t>> indexes);
  // Reads and checks the whole stream into the multistore (and extensions),
  // leaving the import pending; on failure the import is abandoned.
  Error doRestoreSnapshot(const types::Snapshot& snapshot, const ChunkChanPtr& chunks);
  Error readRestoreStream(const types::Snapshot& snapshot, const ChunkChanPtr& chunks);
  Error completeRestore(uint64_t height);
  void abandonRestore();
  void writeSnapshot(uint64_t height, StreamWriter& w);
  std::vector<std::string> sortedExtensionNames() const;
  void snapshot(int64_t height);

  ExtensionMap extensions_;
  std::shared_ptr<Store> store_;
  types::SnapshotOptions opts_;
  types::Snapshotter* multistore_;
  types::SnapshotAnnouncer* snapAnnouncer_;  // null: the no-op announcer
  std::shared_ptr<core::Logger> logger_;
  uint64_t chunkSize_ = kSnapshotChunkSize;

  std::mutex mtx_;
  std::string operation_;
  std::shared_ptr<Chan<uint32_t>> chRestore_;
  std::shared_ptr<Chan<restoreDone>> chRestoreDone_;
  std::optional<types::Snapshot> restoreSnapshot_;
  uint32_t restoreChunkIndex_ = 0;
  Sha256 restoreHasher_;  // over the chunks accepted so far

  TaskGroup tasks_;  // last: joined before the fields above go away
};

std::unique_ptr<Manager> NewManager(std::shared_ptr<Store> store, types::SnapshotOptions opts,
                                    types::Snapshotter* multistore, ExtensionMap extensions,
                                    std::shared_ptr<core::Logger> logger);

// Whether `format` is among the extension's SupportedFormats.
bool IsFormatSupported(const types::ExtensionSnapshotter& extension, uint32_t format);

}  // namespace framework::store::snapshots

#endif  // FRAMEWORK_STORE_SNAPSHOTS_MANAGER_H_
