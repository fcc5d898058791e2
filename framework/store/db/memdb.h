// "memdb": the in-memory backend, implemented once by the engine database
// (engine/db/memdb.h, which says what its lock holds back and when) and
// seen here through OverEngine: an ordered map of owned byte strings behind
// one reader/writer lock. Nothing reaches disk, so the sync forms equal the
// plain ones; Close does nothing and the data stays usable.
//
// Iterator and ReverseIterator hold the read lock until they are exhausted
// or closed, so an iterator never sees a write made while it is open. Never
// write to a MemDB from a thread that holds one of them open: the write
// waits for that iterator forever. IteratorNoMtx and ReverseIteratorNoMtx
// take no lock, for callers that serialise writers themselves; they see a
// live view, and survive the deletion of the key they stand on.
#ifndef FRAMEWORK_STORE_DB_MEMDB_H_
#define FRAMEWORK_STORE_DB_MEMDB_H_

#include <memory>

#include "engine/db/memdb.h"
#include "framework/store/db/db.h"
#include "framework/store/db/over_engine.h"

namespace framework::store::db {

class MemDB final : public OverEngine<engine::db::MemDB> {
 public:
  // A new, empty database.
  MemDB() : OverEngine(engine::db::NewMemDB()) {}

  // Iterators that take no lock (see above).
  Result<std::unique_ptr<db::Iterator>> IteratorNoMtx(OptView start, OptView end) {
    return over_engine_internal::Over(backend().IteratorNoMtx(start, end));
  }
  Result<std::unique_ptr<db::Iterator>> ReverseIteratorNoMtx(OptView start, OptView end) {
    return over_engine_internal::Over(backend().ReverseIteratorNoMtx(start, end));
  }
};

// A new, empty MemDB.
inline std::unique_ptr<MemDB> NewMemDB() { return std::make_unique<MemDB>(); }

}  // namespace framework::store::db

#endif  // FRAMEWORK_STORE_DB_MEMDB_H_
