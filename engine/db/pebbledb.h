// "pebbledb": the engine database on an LSM store. "pebbledb" is RocksDB
// here: its files are RocksDB's, and a directory written by another engine
// under this name is not read. The database named N lives in the directory
// N + ".db" inside dir, opened through the hardened helpers of
// disk_open.h: no new database over a directory that has files but no
// CURRENT, a damaged write-ahead-log record refused at open, corruption
// errors that name the damaged file, and a fatal store condition ending the
// process.
//
// Set, Delete and a batch's Write do not sync unless the database was
// opened with PlainWrites::kSync; SetSync, DeleteSync and WriteSync always
// do. Many threads may call a PebbleDB at once; an open iterator reads a
// consistent view as of its creation. Close always succeeds; later calls
// fail with "pebble: closed". Stats is always empty.
#ifndef ENGINE_DB_PEBBLEDB_H_
#define ENGINE_DB_PEBBLEDB_H_

#include <memory>
#include <string>

#include "engine/db/db.h"

namespace rocksdb {
class DB;
struct Options;
}  // namespace rocksdb

namespace engine::db {

namespace pebbledb_internal {
struct Handle;
}

class PebbleDB final : public DB {
 public:
  explicit PebbleDB(std::shared_ptr<pebbledb_internal::Handle> h);
  ~PebbleDB() override;

  Error Close() override;
  // Both bounds present: [start, end). An absent bound becomes the first
  // or the last key of the database.
  Error Compact(OptView start, OptView end) override;
  Error Delete(BytesView key) override;
  Error DeleteSync(BytesView key) override;
  Result<OptBytes> Get(BytesView key) override;
  Result<bool> Has(BytesView key) override;
  Result<std::unique_ptr<db::Iterator>> Iterator(OptView start, OptView end) override;
  std::unique_ptr<Batch> NewBatch() override;
  // The same batch, whose size is the store's data size (never below its
  // 12-byte header).
  std::unique_ptr<SizedBatch> NewSizedBatch();
  // Every entry in ascending order as "[KEYHEX]:\t[VALUEHEX]".
  Error Print() override;
  Result<std::unique_ptr<db::Iterator>> ReverseIterator(OptView start, OptView end) override;
  Error Set(BytesView key, OptView value) override;
  Error SetSync(BytesView key, OptView value) override;
  std::map<std::string, std::string> Stats() override;

  // The store handle; null once closed.
  std::shared_ptr<rocksdb::DB> DB();

 private:
  std::shared_ptr<pebbledb_internal::Handle> h_;
};

// Whether Set, Delete and a batch's Write sync as their Sync forms do.
enum class PlainWrites { kNoSync, kSync };

// NewPebbleDBWithOpts with the store's default options.
Result<std::unique_ptr<PebbleDB>> NewPebbleDB(const std::string& name, const std::string& dir);
// Opens or creates the database with `options` (what they point to must
// outlive the database).
Result<std::unique_ptr<PebbleDB>> NewPebbleDBWithOpts(const std::string& name, const std::string& dir,
                                                      const rocksdb::Options& options,
                                                      PlainWrites plain = PlainWrites::kNoSync);

}  // namespace engine::db

#endif  // ENGINE_DB_PEBBLEDB_H_
