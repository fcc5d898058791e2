// Hardened opening of the two disk engines, shared by the engine's backends
// and the framework's database adapter. Every byte on disk is distrusted:
//   - a database is created only where nothing can be lost: an absent or
//     empty directory, or one left by a first open cut before CURRENT;
//     other files without CURRENT are refused, and so is an open that would
//     delete tables a damaged MANIFEST forgot (open_dir.h, with the
//     MANIFEST read first for LevelDB, leveldb_recovery.h);
//   - LevelDB opens with paranoid checks and every read verifies block
//     checksums; RocksDB refuses a damaged write-ahead-log record at open
//     (an incomplete last record, a write cut by a crash, is passed over);
//   - a corruption names the damaged file (the engines' own errors do not).
// The engines' headers are seen only by the backends' .cc files.
#ifndef ENGINE_DB_DISK_OPEN_H_
#define ENGINE_DB_DISK_OPEN_H_

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace leveldb {
class DB;
class Env;
class FilterPolicy;
class Status;
struct Options;
struct ReadOptions;
}  // namespace leveldb

namespace rocksdb {
class DB;
class Logger;
class Status;
struct Options;
}  // namespace rocksdb

namespace engine::db::disk {

using framework::errors::Error;
using framework::errors::Result;

// The directory of the database `name` in `dir`: dir/name.db.
std::string DatabasePath(const std::string& name, const std::string& dir);

// ---- LevelDB ----

// Read options of every read: block checksums verified, so a damaged file
// gives an error, never a wrong value or a missing key.
leveldb::ReadOptions LevelReads();

// Finds, on the first corruption an open database reports, which table
// files are damaged (the engine's checksum errors do not say), reading each
// once. Safe for concurrent use.
class LevelDamage {
 public:
  LevelDamage(std::string path, leveldb::Env* env) : path_(std::move(path)), env_(env) {}
  // The status as an error; a corruption names the damaged table files, or
  // the database when no table is found damaged (the damage is elsewhere).
  Error StatusError(const leveldb::Status& s);
  const std::string& path() const { return path_; }

 private:
  const std::string& DamagedTables();

  const std::string path_;
  leveldb::Env* const env_;
  std::mutex mu_;
  std::optional<std::string> damaged_;
};

struct LevelOpened {
  // Deleting the engine releases what Open took over (filter, logger).
  std::shared_ptr<leveldb::DB> engine;
  std::shared_ptr<LevelDamage> damage;
};

// Opens dir/name.db with `options` under the rules above (create_if_missing
// and paranoid_checks are set here). A null env is the default one; the
// engine takes over `owned_filter` (may be null). Objects the options point
// to otherwise stay the caller's and must outlive the engine.
Result<LevelOpened> OpenLevelDB(const std::string& name, const std::string& dir, leveldb::Options options,
                                const leveldb::FilterPolicy* owned_filter);

// Opens dir/name.db as OpenLevelDB does, for reading: the open writes
// nothing (no new MANIFEST, CURRENT or log, no info log, no removal) and
// the engine's MANIFEST and last log are kept, the log's records replayed
// into memory, so the directory's files stay byte for byte as they were.
// Writes through the engine then fail ("database opened for reading
// only"), and so does background compaction, which reads go on without.
// Where that cannot be done, the usual open is made instead: no database
// yet, records to replay too many for the memory table or spread over more
// than one log (a run cut during a flush), or a MANIFEST due to be
// rewritten. Nothing is lost either way.
Result<LevelOpened> OpenLevelDBForReading(const std::string& name, const std::string& dir, leveldb::Options options,
                                          const leveldb::FilterPolicy* owned_filter);

// ---- RocksDB ----

// The engine logger: drops every message but a fatal one, which it writes
// to standard error before ending the process (status 1), since the engine
// cannot go on safely.
std::shared_ptr<rocksdb::Logger> NewRocksLogger();

// Opens dir/name.db with `options` under the rules above: the logger above
// unless one is set, the write-ahead-log recovery mode, create_if_missing.
// Deleting the engine closes it.
Result<std::shared_ptr<rocksdb::DB>> OpenRocksDB(const std::string& name, const std::string& dir,
                                                 rocksdb::Options options);

}  // namespace engine::db::disk

#endif  // ENGINE_DB_DISK_OPEN_H_
