/*
 * Turns this interface's options into LevelDB options and hands the opening to the engine
 * database, then wraps the opened engine in the adapter class. The public functions all end in the
 * local Open, which picks the normal or the reading open and passes errors on unchanged.
 */
#include "framework/store/db/goleveldb.h"

#include <leveldb/filter_policy.h>
#include <leveldb/options.h>

namespace framework::store::db {

namespace {

// owned_filter is the filter policy handed over along with the database; null means that the
// caller keeps whatever policy the options point to.
Result<std::unique_ptr<GoLevelDB>> Open(const std::string& name, const std::string& dir,
                                        const leveldb::Options& options, const leveldb::FilterPolicy* owned_filter,
                                        bool readOnly = false) {
  auto opened = readOnly ? engine::db::OpenGoLevelDBForReading(name, dir, options, owned_filter)
                         : engine::db::OpenGoLevelDB(name, dir, options, owned_filter);
  if (!opened) return errors::Fail(opened.error());
  return std::make_unique<GoLevelDB>(std::move(*opened));
}

}  // namespace

Result<std::unique_ptr<GoLevelDB>> NewGoLevelDB(const std::string& name, const std::string& dir, const Options* opts) {
  return NewGoLevelDB(name, dir, opts, nullptr);
}

Result<std::unique_ptr<GoLevelDB>> NewGoLevelDB(const std::string& name, const std::string& dir, const Options* opts,
                                                leveldb::Env* env) {
  leveldb::Options o;
  if (env) o.env = env;
  const leveldb::FilterPolicy* filter = leveldb::NewBloomFilterPolicy(10);
  o.filter_policy = filter;
  // Zero or a negative number leaves LevelDB's own default in place.
  if (int n = MaxOpenFilesOption(opts); n > 0) o.max_open_files = n;
  // The filter is passed twice: in the options for use, and separately for ownership.
  return Open(name, dir, o, filter, ReadOnlyOption(opts));
}

Result<std::unique_ptr<GoLevelDB>> NewGoLevelDBWithOpts(const std::string& name, const std::string& dir,
                                                        const leveldb::Options& options) {
  return Open(name, dir, options, nullptr);
}

}  // namespace framework::store::db
