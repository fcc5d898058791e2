// The interfaces between the snapshot manager and what it snapshots: the
// root multistore (Snapshotter, SnapshotAnnouncer) and extension
// snapshotters that append items of their own.
//
// Thread safety: the manager calls a Snapshotter from one task at a time for
// snapshot and restore, but a periodic snapshot runs on a background task;
// implementations must tolerate Snapshot running beside the node's commits
// (it reads an old, immutable version).
#ifndef FRAMEWORK_STORE_SNAPSHOTS_TYPES_SNAPSHOTTER_H_
#define FRAMEWORK_STORE_SNAPSHOTS_TYPES_SNAPSHOTTER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/store/snapshots/types/snapshot.h"

namespace framework::store::snapshots::types {

// Writes items, length-framed, into a snapshot stream.
class ItemWriter {
 public:
  virtual ~ItemWriter() = default;
  virtual Error WriteMsg(const SnapshotItem& item) = 0;
};

// Reads the next item of a snapshot stream into `item` (replacing it);
// ErrEOF at the normal end of the stream, another error when the stream is
// damaged.
class ItemReader {
 public:
  virtual ~ItemReader() = default;
  virtual Error ReadMsg(SnapshotItem& item) = 0;
};

// Writes one extension payload item.
using ExtensionPayloadWriter = std::function<Error(BytesView payload)>;
// The next payload of this extension; ErrEOF at the end of its payloads (or
// of the stream).
using ExtensionPayloadReader = std::function<Result<Bytes>()>;

// Implemented by the root multistore.
class Snapshotter {
 public:
  virtual ~Snapshotter() = default;

  // The snapshot of `height` has ended (successfully or not); the height may
  // be pruned when due.
  virtual void PruneSnapshotHeight(int64_t height) = 0;
  // Imports the store items at the front of the stream and returns the first
  // item of another kind (empty at the end of the stream). The format has
  // been checked by the caller. Nothing is recorded yet: the caller reads and
  // checks the rest of the stream, then calls CompleteRestore, or
  // AbandonRestore on any failure. On error the target is left as it was.
  virtual Result<SnapshotItem> Restore(uint64_t height, uint32_t format, ItemReader& reader) = 0;
  // Records the height imported by the last Restore as the latest version
  // and loads it.
  virtual Error CompleteRestore(uint64_t height) = 0;
  // Undoes what the last Restore imported, leaving the target as before it;
  // nothing to do when there is no import pending.
  virtual void AbandonRestore() = 0;
  virtual void SetSnapshotInterval(uint64_t interval) = 0;
  // Writes the store items of `height`.
  virtual Error Snapshot(uint64_t height, ItemWriter& writer) = 0;
};

// Implemented by the root multistore when it keeps snapshot heights from
// pruning; the manager uses a no-op otherwise.
class SnapshotAnnouncer {
 public:
  virtual ~SnapshotAnnouncer() = default;
  virtual void AnnounceSnapshotHeight(int64_t height) = 0;
};

// A component whose state is carried in the snapshot beside the multistore.
class ExtensionSnapshotter {
 public:
  virtual ~ExtensionSnapshotter() = default;

  // Expected to read its payloads until ErrEOF; the manager refuses a
  // restore in which it stops early or reads nothing.
  virtual Error RestoreExtension(uint64_t height, uint32_t format, const ExtensionPayloadReader& read) = 0;
  virtual Error SnapshotExtension(uint64_t height, const ExtensionPayloadWriter& write) = 0;
  // The format it writes; must be among SupportedFormats.
  virtual uint32_t SnapshotFormat() const = 0;
  // Unique among the registered extensions.
  virtual std::string SnapshotName() const = 0;
  // The formats it can restore.
  virtual std::vector<uint32_t> SupportedFormats() const = 0;
};

}  // namespace framework::store::snapshots::types

#endif  // FRAMEWORK_STORE_SNAPSHOTS_TYPES_SNAPSHOTTER_H_
