// "memdb": the in-memory backend.
//
// An ordered map of owned byte strings (std::map, bytewise order) behind one
// reader/writer lock. Nothing reaches disk, so the sync forms equal the
// plain ones; Close does nothing and the data stays usable.
//
// Iterators: Iterator and ReverseIterator take the read lock when created
// and hold it until they are exhausted or closed, so a writer on another
// thread waits until then and an iterator never sees a write made while it
// is open. This is the same observable behaviour as a producer task that
// walks a B-tree under the read lock; we walk the map in place instead,
// which costs no thread and no queue. Never write to a MemDB from a thread
// that holds one of its locking iterators open: the write waits for that
// iterator forever.
//
// IteratorNoMtx/ReverseIteratorNoMtx take no lock, for callers that
// serialise writers themselves. They see a live view: writes made between
// steps (also from the iterating thread) are seen when they lie ahead, and
// a deletion of the current key is survived by seeking past it again. Key
// and Value of such an iterator are the item as it was when stepped onto.
//
// The lock is not tied to a thread: an iterator may be closed on a thread
// other than the one that created it.
#ifndef FRAMEWORK_STORE_DB_MEMDB_H_
#define FRAMEWORK_STORE_DB_MEMDB_H_

#include <memory>

#include "framework/store/db/db.h"

namespace engine::db::memdb_internal {
struct State;
}

namespace framework::store::db {

namespace memdb_internal = engine::db::memdb_internal;

class MemDB final : public DB {
 public:
  MemDB();
  ~MemDB() override;

  errors::Error Close() override;
  errors::Error Delete(BytesView key) override;
  errors::Error DeleteSync(BytesView key) override;
  Result<OptBytes> Get(BytesView key) override;
  Result<bool> Has(BytesView key) override;
  Result<std::unique_ptr<db::Iterator>> Iterator(OptView start, OptView end) override;
  std::unique_ptr<Batch> NewBatch() override;
  std::unique_ptr<Batch> NewBatchWithSize(int size) override;
  errors::Error Print() override;
  Result<std::unique_ptr<db::Iterator>> ReverseIterator(OptView start, OptView end) override;
  errors::Error Set(BytesView key, OptView value) override;
  errors::Error SetSync(BytesView key, OptView value) override;
  // "database.type" -> "memDB", "database.size" -> number of items.
  std::map<std::string, std::string> Stats() override;

  // Iterators that take no lock (see above).
  Result<std::unique_ptr<db::Iterator>> IteratorNoMtx(OptView start, OptView end);
  Result<std::unique_ptr<db::Iterator>> ReverseIteratorNoMtx(OptView start, OptView end);

 private:
  std::shared_ptr<memdb_internal::State> state_;
};

// A new, empty MemDB.
std::unique_ptr<MemDB> NewMemDB();

}  // namespace framework::store::db

#endif  // FRAMEWORK_STORE_DB_MEMDB_H_
