/*
 * Opens the RocksDB-backed database. The three-argument open forwards to the one taking an
 * environment, which fills in the engine options, lets the build's ForceSync text decide whether
 * plain writes sync, and wraps the opened backend in the adapter.
 */
#include "framework/store/db/pebbledb.h"

#include <rocksdb/options.h>

#include "engine/db/disk_open.h"

#ifndef QUORVANE_PEBBLEDB_FORCE_SYNC
#define QUORVANE_PEBBLEDB_FORCE_SYNC "0"
#endif

namespace framework::store::db {

bool ParseForceSync(std::string_view text) { return text == "1"; }

bool IsForceSync() {
  // Parsed once, on the first call; C++ makes that initialisation thread-safe, and the answer
  // stays fixed for the process.
  static const bool v = ParseForceSync(QUORVANE_PEBBLEDB_FORCE_SYNC);
  return v;
}

namespace pebbledb_internal {
std::shared_ptr<rocksdb::Logger> NewEngineLogger() { return engine::db::disk::NewRocksLogger(); }
}  // namespace pebbledb_internal

Result<std::unique_ptr<db::DB>> NewPebbleDB(const std::string& name, const std::string& dir, const Options* opts) {
  return NewPebbleDB(name, dir, opts, nullptr);
}

Result<std::unique_ptr<db::DB>> NewPebbleDB(const std::string& name, const std::string& dir, const Options* opts,
                                            rocksdb::Env* env) {
  rocksdb::Options o;
  if (env) o.env = env;
  o.max_background_compactions = 3;
  // Zero or a negative number leaves RocksDB's own limit in place.
  if (int n = MaxOpenFilesOption(opts); n > 0) o.max_open_files = n;
  auto opened = engine::db::NewPebbleDBWithOpts(
      name, dir, o, IsForceSync() ? engine::db::PlainWrites::kSync : engine::db::PlainWrites::kNoSync);
  if (!opened) return errors::Fail(opened.error());
  return std::unique_ptr<db::DB>(std::make_unique<PebbleDB>(std::move(*opened)));
}

}  // namespace framework::store::db
