// "pebbledb": the LSM backend, implemented once by the engine database
// (engine/db/pebbledb.h) and seen here through OverEngine. Its engine is
// RocksDB and its files are RocksDB's (not Pebble's): a directory made by
// another engine under this name is not read.
//
// The database named N lives in the directory N + ".db" inside dir. Engine
// options: a logger that drops informational messages and ends the process
// (status 1, after writing the message to standard error) on a fatal engine
// condition, at most 3 concurrent compactions, a write-ahead log whose
// damaged records are an error at open (an incomplete last record is
// passed over) and, when "maxopenfiles" is a positive integer, that
// open-files limit; everything else is RocksDB's default.
//
// Durability: Set, Delete and batch Write do not sync unless the build sets
// ForceSync (CMake option QUORVANE_PEBBLEDB_FORCE_SYNC) to exactly "1", then
// they sync too. SetSync, DeleteSync and WriteSync always sync the engine's
// write-ahead log before returning.
//
// Thread safety: the DB may be used by several threads at once. An open
// iterator reads a consistent view as of its creation.
//
// Close always reports success; later calls on the DB and its batches fail
// with "pebble: closed". Open iterators keep the engine alive until they go.
// Stats is always empty.
#ifndef FRAMEWORK_STORE_DB_PEBBLEDB_H_
#define FRAMEWORK_STORE_DB_PEBBLEDB_H_

#include <memory>
#include <string>
#include <string_view>

#include "engine/db/pebbledb.h"
#include "framework/store/db/db.h"
#include "framework/store/db/over_engine.h"

namespace rocksdb {
class Env;
class Logger;
}  // namespace rocksdb

namespace framework::store::db {

// The engine database's pebbledb under this interface; DB() is the engine
// handle.
using PebbleDB = OverEngine<engine::db::PebbleDB>;

// Opens the database; opts may be null. A database is created only where
// nothing can be lost: an absent or empty directory, or one left by an
// interrupted creation; other files without CURRENT are refused, and so is
// an open that would delete tables a damaged MANIFEST forgot (open_dir.h;
// an existing database is first opened read-only to read its MANIFEST's
// state, which costs a share of an open's time).
Result<std::unique_ptr<db::DB>> NewPebbleDB(const std::string& name, const std::string& dir, const Options* opts);
// The same on the given engine environment (tests inject faults through it;
// null is the default). The environment must outlive the database.
Result<std::unique_ptr<db::DB>> NewPebbleDB(const std::string& name, const std::string& dir, const Options* opts,
                                            rocksdb::Env* env);

namespace pebbledb_internal {
// The engine logger the backend installs: it drops every message but a
// fatal one, which it writes to standard error before ending the process.
std::shared_ptr<rocksdb::Logger> NewEngineLogger();
}  // namespace pebbledb_internal

// Whether a ForceSync build text turns forced syncing on: exactly "1".
bool ParseForceSync(std::string_view text);
// The setting this program was built with.
bool IsForceSync();

}  // namespace framework::store::db

#endif  // FRAMEWORK_STORE_DB_PEBBLEDB_H_
