// "goleveldb": the engine database on a LevelDB store (files in the LevelDB
// format). The database named N lives in the directory N + ".db" inside
// dir, opened through the hardened helpers of disk_open.h: paranoid checks
// at open, checksums verified on every read, no new database over a
// directory that has files but no CURRENT, and corruption errors that name
// the damaged file.
//
// Plain writes do not sync; SetSync, DeleteSync and WriteSync make the
// store sync its log before returning. The store is internally
// synchronised: many threads may call a GoLevelDB at once, and an open
// iterator reads a consistent view as of its creation.
//
// After Close, calls on the database and its batches fail with
// "leveldb: closed"; iterators still open keep the store alive until they
// are closed or destroyed.
#ifndef ENGINE_DB_GOLEVELDB_H_
#define ENGINE_DB_GOLEVELDB_H_

#include <memory>
#include <string>

#include "engine/db/db.h"

namespace leveldb {
class DB;
class FilterPolicy;
struct Options;
}  // namespace leveldb

namespace engine::db {

namespace goleveldb_internal {
struct Handle;
}

class GoLevelDB final : public DB {
 public:
  explicit GoLevelDB(std::shared_ptr<goleveldb_internal::Handle> h);
  ~GoLevelDB() override;

  Error Close() override;
  Error Compact(OptView start, OptView end) override;
  Error Delete(BytesView key) override;
  Error DeleteSync(BytesView key) override;
  Result<OptBytes> Get(BytesView key) override;
  Result<bool> Has(BytesView key) override;
  Result<std::unique_ptr<db::Iterator>> Iterator(OptView start, OptView end) override;
  std::unique_ptr<Batch> NewBatch() override;
  // The same batch, whose size is that of the store's encoded records. The
  // record buffers of written and closed batches are reused.
  std::unique_ptr<SizedBatch> NewSizedBatch();
  // The store property "leveldb.stats" and a line feed, then every entry in
  // ascending order as "[KEYHEX]:\t[VALUEHEX]".
  Error Print() override;
  Result<std::unique_ptr<db::Iterator>> ReverseIterator(OptView start, OptView end) override;
  Error Set(BytesView key, OptView value) override;
  Error SetSync(BytesView key, OptView value) override;
  // Those of "leveldb.num-files-at-level{n}", "leveldb.stats",
  // "leveldb.sstables", "leveldb.blockpool", "leveldb.cachedblock",
  // "leveldb.openedtables", "leveldb.alivesnaps" and "leveldb.aliveiters"
  // that the store answers.
  std::map<std::string, std::string> Stats() override;

  // The store handle; null once closed.
  std::shared_ptr<leveldb::DB> DB();

 private:
  std::shared_ptr<goleveldb_internal::Handle> h_;
};

// NewGoLevelDBWithOpts with the store's defaults.
Result<std::unique_ptr<GoLevelDB>> NewGoLevelDB(const std::string& name, const std::string& dir);
// Opens or creates the database with the given store options (null: the
// defaults); the open error is returned as the store gives it, with the
// damaged file named. What the options point to (env, cache, filter) must
// outlive the database and its iterators.
Result<std::unique_ptr<GoLevelDB>> NewGoLevelDBWithOpts(const std::string& name, const std::string& dir,
                                                        const leveldb::Options* options);
// The same, the database taking over `owned_filter` (may be null), which
// the options' filter policy may point to: it is deleted with the store.
Result<std::unique_ptr<GoLevelDB>> OpenGoLevelDB(const std::string& name, const std::string& dir,
                                                 const leveldb::Options& options,
                                                 const leveldb::FilterPolicy* owned_filter);
// The same for reading only: the open leaves every file of the database as
// it was and writes through the store fail, or, where the store cannot be
// read without writing, the usual open (disk_open.h, OpenLevelDBForReading).
Result<std::unique_ptr<GoLevelDB>> OpenGoLevelDBForReading(const std::string& name, const std::string& dir,
                                                           const leveldb::Options& options,
                                                           const leveldb::FilterPolicy* owned_filter);

}  // namespace engine::db

#endif  // ENGINE_DB_GOLEVELDB_H_
