// The memory store: a byte KV store on an in-memory database that commits
// nothing. Its contents survive Commit for the life of the process; it is
// never hashed or snapshotted. Reads, writes and iteration are those of the
// DB adapter store; locking is the in-memory database's.
#ifndef FRAMEWORK_STORE_MEM_STORE_H_
#define FRAMEWORK_STORE_MEM_STORE_H_

#include <memory>

#include "framework/store/db/db.h"
#include "framework/store/dbadapter/store.h"
#include "framework/store/pruning/options.h"
#include "framework/store/types/commit_id.h"

namespace framework::store::mem {

namespace types = framework::store::types;

class Store final : public dbadapter::Store {
 public:
  using dbadapter::Store::Store;

  types::StoreType GetStoreType() const override { return types::StoreType::StoreTypeMemory; }

  // Contents unchanged; the empty commit id (version 0, no hash).
  types::CommitID Commit() { return types::CommitID{}; }
  types::CommitID LastCommitID() const { return types::CommitID{}; }
  types::Bytes WorkingHash() const { return types::Bytes(); }
  // Keep-recent 0, interval 0, strategy custom; SetPruning changes nothing.
  pruning::PruningOptions GetPruning() const {
    return pruning::PruningOptions{0, 0, pruning::PruningStrategy::PruningCustom};
  }
  void SetPruning(const pruning::PruningOptions&) {}
};

// A memory store over a new in-memory database.
std::shared_ptr<Store> NewStore();
std::shared_ptr<Store> NewStoreWithDB(std::shared_ptr<db::DB> database);

}  // namespace framework::store::mem

#endif  // FRAMEWORK_STORE_MEM_STORE_H_
