// PrefixDB: a view of another engine database in which every key k is
// stored as prefix + k, and whose iterators show only the keys under the
// prefix, with the prefix removed. Several logical stores share one
// database this way (the block event indexer keeps its records in the
// transaction index under "block_events"). View keys are non-empty, so the
// source key equal to the prefix alone is never part of the view.
//
// One lock serialises Get, Has, Set, SetSync, Delete, DeleteSync, NewBatch,
// Close and the creation of iterators through one view (reads too); the
// iterators and batches themselves carry no lock. Safety across several
// views of one source, and against direct users of the source, is the
// source's. Close closes the source, for every other user too.
//
// A key outside the prefix coming from the source ends an iteration:
// Valid answers false and Error names the key.
#ifndef ENGINE_DB_PREFIX_DB_H_
#define ENGINE_DB_PREFIX_DB_H_

#include <memory>
#include <mutex>

#include "engine/db/db.h"

namespace engine::db {

class PrefixDB final : public DB {
 public:
  PrefixDB(std::shared_ptr<DB> db, Bytes prefix);

  // Closes the source database.
  Error Close() override;
  // The source's Compact with the same bounds, not prefixed.
  Error Compact(OptView start, OptView end) override;
  Error Delete(BytesView key) override;
  Error DeleteSync(BytesView key) override;
  Result<OptBytes> Get(BytesView key) override;
  Result<bool> Has(BytesView key) override;
  Result<std::unique_ptr<db::Iterator>> Iterator(OptView start, OptView end) override;
  std::unique_ptr<Batch> NewBatch() override;
  // "prefix: <PREFIX HEX>", then every view entry as "[KEYHEX]:\t[VALUEHEX]".
  Error Print() override;
  Result<std::unique_ptr<db::Iterator>> ReverseIterator(OptView start, OptView end) override;
  Error Set(BytesView key, OptView value) override;
  Error SetSync(BytesView key, OptView value) override;
  // "prefixdb.prefix.string", "prefixdb.prefix.hex", and every source
  // entry under "prefixdb.source." + its name.
  std::map<std::string, std::string> Stats() override;

 private:
  Bytes prefixed(BytesView key) const;
  Result<std::unique_ptr<db::Iterator>> newIterator(OptView start, OptView end, bool reverse);

  std::mutex mtx_;
  const Bytes prefix_;
  const std::shared_ptr<DB> db_;
};

// A view of `db` under `prefix`. A view opened without an end bound needs
// a non-empty prefix.
std::unique_ptr<PrefixDB> NewPrefixDB(std::shared_ptr<DB> db, Bytes prefix);

// An ascending iterator over the keys of `db` that begin with `prefix`,
// returned whole; an empty prefix covers the whole database.
Result<std::unique_ptr<Iterator>> IteratePrefix(DB& db, BytesView prefix);

// The smallest byte string above every key that begins with `prefix`
// (61 FF gives 62 00), or absent when there is none (FF FF). An empty
// prefix is a programming error: it panics "cpIncr expects non-zero bz
// length".
OptBytes cpIncr(BytesView prefix);

}  // namespace engine::db

#endif  // ENGINE_DB_PREFIX_DB_H_
