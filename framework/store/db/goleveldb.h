// "goleveldb": the backend on a LevelDB engine (files in LevelDB format).
//
// The database named N lives in the directory N + ".db" inside dir. Engine
// options: a Bloom filter of 10 bits per key and, when "maxopenfiles" is a
// positive integer, that open-files limit; paranoid checks at open and
// checksum verification on every read; everything else is LevelDB's
// default. Plain writes do not sync; the Sync forms and WriteSync make the
// engine sync its log before returning.
//
// Thread safety: the DB may be used by several threads at once; the engine
// is internally synchronised. An open iterator reads a consistent view as of
// its creation (the engine's implicit snapshot).
//
// Close: every later call on the DB or on its batches fails with
// "leveldb: closed". Iterators still open keep the engine (and its files)
// alive until they are closed or destroyed, so closing is never unsafe.
//
// Engine errors are returned as errors carrying the engine's status text;
// only a missing key of Get becomes an absent value.
#ifndef FRAMEWORK_STORE_DB_GOLEVELDB_H_
#define FRAMEWORK_STORE_DB_GOLEVELDB_H_

#include <memory>
#include <string>

#include "framework/store/db/db.h"

namespace leveldb {
class DB;
class Env;
struct Options;
}  // namespace leveldb

namespace framework::store::db {

namespace goleveldb_internal {
struct Handle;
}

class GoLevelDB final : public db::DB {
 public:
  explicit GoLevelDB(std::shared_ptr<goleveldb_internal::Handle> h);
  // Closes the database if it is still open.
  ~GoLevelDB() override;

  errors::Error Close() override;
  errors::Error Delete(BytesView key) override;
  errors::Error DeleteSync(BytesView key) override;
  Result<OptBytes> Get(BytesView key) override;
  Result<bool> Has(BytesView key) override;
  Result<std::unique_ptr<db::Iterator>> Iterator(OptView start, OptView end) override;
  std::unique_ptr<Batch> NewBatch() override;
  std::unique_ptr<Batch> NewBatchWithSize(int size) override;
  // Prints the engine's "leveldb.stats", then every key and value in
  // ascending order as "[KEYHEX]:\t[VALUEHEX]".
  errors::Error Print() override;
  Result<std::unique_ptr<db::Iterator>> ReverseIterator(OptView start, OptView end) override;
  errors::Error Set(BytesView key, OptView value) override;
  errors::Error SetSync(BytesView key, OptView value) override;
  // The engine properties it answers among "leveldb.num-files-at-level{n}",
  // "leveldb.stats", "leveldb.sstables", "leveldb.blockpool",
  // "leveldb.cachedblock", "leveldb.openedtables", "leveldb.alivesnaps",
  // "leveldb.aliveiters".
  std::map<std::string, std::string> Stats() override;

  // The engine handle; null once closed. The reference keeps the engine
  // alive (and its files locked) until it is released, also after Close.
  std::shared_ptr<leveldb::DB> DB();
  // Compacts the key range [start, limit] (absent bounds open).
  errors::Error ForceCompact(OptView start, OptView limit);

 private:
  std::shared_ptr<goleveldb_internal::Handle> h_;
};

// Opens the database with the options above; opts may be null. A database
// is created only where nothing can be lost: an absent or empty directory,
// or one left by an interrupted creation; other files without CURRENT are
// refused, and so is an open that would delete tables a damaged MANIFEST
// forgot (open_dir.h; the MANIFEST is read first, leveldb_recovery.h).
// The engine runs paranoid checks at open and every read verifies
// checksums, so damage is reported as an error.
Result<std::unique_ptr<GoLevelDB>> NewGoLevelDB(const std::string& name, const std::string& dir, const Options* opts);
// The same on the given engine environment (tests inject faults through it;
// null is the default). The environment must outlive the database.
Result<std::unique_ptr<GoLevelDB>> NewGoLevelDB(const std::string& name, const std::string& dir, const Options* opts,
                                                leveldb::Env* env);

// Opens with the given engine options (create_if_missing follows the rule
// above and paranoid_checks is forced on).
// Objects the options point to (filter policy, cache, comparator, env) are
// the caller's and must outlive the database and its iterators.
Result<std::unique_ptr<GoLevelDB>> NewGoLevelDBWithOpts(const std::string& name, const std::string& dir,
                                                        const leveldb::Options& options);

}  // namespace framework::store::db

#endif  // FRAMEWORK_STORE_DB_GOLEVELDB_H_
