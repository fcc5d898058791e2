// The multistore's side of a snapshot stream: tree-backed stores exported
// as items and items imported back into tree-backed stores. The root
// multistore implements Snapshotter with these, adding what only it knows:
// the height checks against its latest version, which of its stores are
// tree-backed, and, after a restore, the commit info of the height and the
// reload of the latest version.
//
// Calls run in the calling thread (the exporter and importer use tasks of
// their own, joined before these return).
#ifndef FRAMEWORK_STORE_SNAPSHOTS_MULTISTORE_SNAPSHOT_H_
#define FRAMEWORK_STORE_SNAPSHOTS_MULTISTORE_SNAPSHOT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/logger.h"
#include "framework/store/snapshots/types/snapshotter.h"

namespace framework::store::varnel {
class Store;
}  // namespace framework::store::varnel

namespace framework::store::snapshots {

using core::Bytes;
using errors::Error;
using errors::Result;

struct TreeStoreRef {
  std::string name;
  std::shared_ptr<varnel::Store> store;
};

// Writes, for each store in the given order (ascending name), its store item
// and one node item per node of its tree at `height`, in export order.
// Exporter failures are logged and returned as they are.
Error SnapshotTreeStores(uint64_t height, const std::vector<TreeStoreRef>& stores, types::ItemWriter& writer,
                         core::Logger& logger);

// The loaded tree-backed store of a name, or null.
using TreeStoreLookup = std::function<std::shared_ptr<varnel::Store>(std::string_view name)>;

// Imports store and node items until the first item of another kind (which
// is returned) or the end of the stream (an empty item). Errors:
// "invalid protobuf message: ...", "cannot import into non-VARNEL store
// \"<name>\"", "received VARNEL node item before store item", "node height
// <h> cannot exceed 127", "import failed: ...", "VARNEL node import failed:
// ...", "VARNEL commit failed: ...". A failure leaves the stores committed
// so far imported and the failing one uncommitted; the caller must not
// record the height as loaded then.
Result<types::SnapshotItem> RestoreTreeStores(uint64_t height, types::ItemReader& reader,
                                              const TreeStoreLookup& lookup, core::Logger& logger);

}  // namespace framework::store::snapshots

#endif  // FRAMEWORK_STORE_SNAPSHOTS_MULTISTORE_SNAPSHOT_H_
