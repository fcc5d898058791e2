// The pruning manager: at each commit of the root multistore it answers up
// to which height old versions may be deleted, holding back the versions
// that state-sync snapshots are being taken at or still need.
//
// Snapshot bookkeeping: a snapshot height is announced when the snapshot
// starts (in flight) and handled when it ends, successfully or not. Handled
// heights advance the list of completed snapshot heights, whose front is the
// newest height from which every later multiple of the snapshot interval is
// accounted for; its largest entry is persisted (synced) under the key
// "s/prunesnapshotheights" as one 8-byte big-endian signed height, so that a
// restart does not delete a version a snapshot interval still counts on.
//
// Thread safety: AnnounceSnapshotHeight, HandleSnapshotHeight,
// GetPruningHeight and LoadSnapshotHeights may run concurrently; the lists
// are guarded by a reader/writer lock. SetOptions and SetSnapshotInterval
// take no lock and must be called while the node is configured, before it
// runs.
#ifndef FRAMEWORK_STORE_PRUNING_MANAGER_H_
#define FRAMEWORK_STORE_PRUNING_MANAGER_H_

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/logger.h"
#include "framework/errors/errors.h"
#include "framework/store/db/db.h"
#include "framework/store/pruning/options.h"

namespace framework::store::pruning {

// The database key of the persisted snapshot height.
inline constexpr std::string_view pruneSnapshotHeightsKey = "s/prunesnapshotheights";

// A negative height in the persisted record: "failed to get pruned heights: <h>".
class NegativeHeightsError final : public errors::ErrorValue {
 public:
  explicit NegativeHeightsError(int64_t height) : Height(height) {}
  std::string Message() const override;

  const int64_t Height;
};

// The NegativeHeightsError inside `err` or its causes, or null.
const NegativeHeightsError* AsNegativeHeightsError(const errors::Error& err);

class Manager {
 public:
  // Options of the "nothing" strategy, no snapshot interval, the completed
  // list [0]. `db` is the multistore's database, where the record is
  // written; a null logger logs nothing.
  Manager(std::shared_ptr<db::DB> db, std::shared_ptr<core::Logger> logger);

  void SetOptions(const PruningOptions& opts) { opts_ = opts; }
  PruningOptions GetOptions() const { return opts_; }
  // 0 means no snapshots.
  void SetSnapshotInterval(uint64_t snapshot_interval) { snapshotInterval_ = snapshot_interval; }

  // Marks a snapshot at `height` as in flight. Ignored under the "nothing"
  // strategy or for heights below 1.
  void AnnounceSnapshotHeight(int64_t height);

  // A snapshot at `height` has ended: it leaves the in-flight list, joins the
  // completed list, the list is trimmed and its largest entry persisted.
  // Ignored under the "nothing" strategy or for heights below 1. A failed
  // database write throws errors::Panic with the database's error and leaves
  // the lists unchanged.
  void HandleSnapshotHeight(int64_t height);

  // The height up to which (inclusive) versions may be deleted at the commit
  // of `height`; 0 for none. Never negative.
  int64_t GetPruningHeight(int64_t height) const;

  // Crash recovery at load: reads the record from `db` (nothing under the
  // "nothing" strategy). A read failure gives "failed to get post-snapshot
  // pruned heights: <cause>" (unwrapping to the cause), a negative height a
  // NegativeHeightsError, a record whose length is not a multiple of 8 a
  // corrupt-record error. A non-empty record makes its largest height the
  // completed list until the first snapshot of this run is handled.
  errors::Error LoadSnapshotHeights(db::DB& db);

  // Copies of the lists, for inspection.
  std::vector<int64_t> PruneSnapshotHeights() const;
  std::vector<int64_t> InflightSnapshotHeights() const;

 private:
  std::shared_ptr<db::DB> db_;
  std::shared_ptr<core::Logger> logger_;
  PruningOptions opts_;
  uint64_t snapshotInterval_ = 0;
  mutable std::shared_mutex pruneSnapshotHeightsMx_;
  std::vector<int64_t> pruneSnapshotHeights_;     // ascending
  std::vector<int64_t> inflightSnapshotHeights_;  // announcement order
  bool initFromStore_ = false;
};

// A new Manager on the heap (it holds a lock and does not move).
std::unique_ptr<Manager> NewManager(std::shared_ptr<db::DB> db, std::shared_ptr<core::Logger> logger);

}  // namespace framework::store::pruning

#endif  // FRAMEWORK_STORE_PRUNING_MANAGER_H_
