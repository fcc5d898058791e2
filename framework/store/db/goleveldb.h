// "goleveldb": the backend on a LevelDB engine (files in LevelDB format),
// implemented once by the engine database (engine/db/goleveldb.h) and seen
// here through OverEngine.
//
// The database named N lives in the directory N + ".db" inside dir. Engine
// options this interface passes: a Bloom filter of 10 bits per key and,
// when "maxopenfiles" is a positive integer, that open-files limit; the
// backend adds paranoid checks at open and checksum verification on every
// read; everything else is LevelDB's default. Plain writes do not sync; the
// Sync forms and WriteSync make the engine sync its log before returning.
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

#include "engine/db/goleveldb.h"
#include "framework/store/db/db.h"
#include "framework/store/db/over_engine.h"

namespace leveldb {
class Env;
struct Options;
}  // namespace leveldb

namespace framework::store::db {

// The engine database's goleveldb (engine/db/goleveldb.h) under this
// interface.
class GoLevelDB final : public OverEngine<engine::db::GoLevelDB> {
 public:
  using OverEngine::OverEngine;

  // Compacts the key range [start, limit] (absent bounds open).
  errors::Error ForceCompact(OptView start, OptView limit) { return backend().Compact(start, limit); }
};

// Opens the database with the options above; opts may be null. A database
// is created only where nothing can be lost: an absent or empty directory,
// or one left by an interrupted creation; other files without CURRENT are
// refused, and so is an open that would delete tables a damaged MANIFEST
// forgot (open_dir.h; the MANIFEST is read first, leveldb_recovery.h).
// The engine runs paranoid checks at open and every read verifies
// checksums, so damage is reported as an error.
// With kReadOnlyOption set, an existing database is opened for reading: the
// open leaves its files byte for byte as they were (the last log's records
// are replayed into memory) and writes through it fail with "database
// opened for reading only"; where that cannot be (no database yet, more
// records to replay than the memory table holds), it is opened as usual.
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
