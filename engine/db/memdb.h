// "memdb": the engine database kept in memory, an ordered map of byte
// strings (bytewise order) under one reader/writer lock. Nothing reaches
// disk, so the sync forms are the plain ones; Close and Compact do nothing
// and the data stays readable. Get, Has, Print and Stats hold the lock
// shared; Set, Delete and batch writes exclusively, so a reader never sees
// part of a batch.
//
// Iterator and ReverseIterator take the read lock when created and hold it
// until they run off their end or are closed (or destroyed), walking the
// map in place: no copy is made and no producer thread runs. While one is
// open, writers wait, and it never sees a write. A thread holding an open
// locking iterator must not write to the same MemDB: the write would wait
// for that iterator, which only that thread can finish or close. The lock
// may be released on another thread than the one that took it.
//
// IteratorNoMtx and ReverseIteratorNoMtx take no lock, for callers that
// keep other threads' writes away themselves. They see a live view: writes
// made between steps (also from the iterating thread) are seen when they
// lie ahead, and a deletion of the current key is survived by seeking past
// it again. Their Key and Value are the entry as it was when stepped onto.
#ifndef ENGINE_DB_MEMDB_H_
#define ENGINE_DB_MEMDB_H_

#include <memory>

#include "engine/db/db.h"

namespace engine::db {

namespace memdb_internal {
struct State;
}

class MemDB final : public DB {
 public:
  MemDB();
  ~MemDB() override;

  Error Close() override;
  Error Compact(OptView start, OptView end) override;
  Error Delete(BytesView key) override;
  Error DeleteSync(BytesView key) override;
  Result<OptBytes> Get(BytesView key) override;
  Result<bool> Has(BytesView key) override;
  Result<std::unique_ptr<db::Iterator>> Iterator(OptView start, OptView end) override;
  std::unique_ptr<Batch> NewBatch() override;
  // The same batch, whose size is the sum of the lengths of the keys and
  // values recorded.
  std::unique_ptr<SizedBatch> NewSizedBatch();
  // Every entry in ascending order as "[KEYHEX]:\t[VALUEHEX]".
  Error Print() override;
  Result<std::unique_ptr<db::Iterator>> ReverseIterator(OptView start, OptView end) override;
  Error Set(BytesView key, OptView value) override;
  Error SetSync(BytesView key, OptView value) override;
  // "database.type" -> "memDB", "database.size" -> the entry count.
  std::map<std::string, std::string> Stats() override;

  Result<std::unique_ptr<db::Iterator>> IteratorNoMtx(OptView start, OptView end);
  Result<std::unique_ptr<db::Iterator>> ReverseIteratorNoMtx(OptView start, OptView end);

 private:
  std::shared_ptr<memdb_internal::State> state_;
};

std::unique_ptr<MemDB> NewMemDB();

}  // namespace engine::db

#endif  // ENGINE_DB_MEMDB_H_
