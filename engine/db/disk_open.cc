#include "engine/db/disk_open.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/filter_policy.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/table.h>
#include <rocksdb/db.h>
#include <rocksdb/env.h>
#include <rocksdb/options.h>

#include "engine/db/leveldb_recovery.h"
#include "engine/db/open_dir.h"

namespace engine::db::disk {

namespace fe = framework::errors;

std::string DatabasePath(const std::string& name, const std::string& dir) {
  return (std::filesystem::path(dir) / (name + ".db")).string();
}

namespace {

// The directory of a database about to be opened: created when missing,
// after PrepareDatabaseDir has decided how to open it.
Error MakeDirectory(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fe::Newf("mkdir {}: {}", path, ec.message());
  return {};
}

}  // namespace

// ---- LevelDB ----

leveldb::ReadOptions LevelReads() {
  leveldb::ReadOptions ro;
  ro.verify_checksums = true;
  return ro;
}

namespace {

bool IsTableFile(const std::string& name) { return name.ends_with(".ldb") || name.ends_with(".sst"); }

// Whether one table file reads back whole with every checksum verified.
bool TableIsWhole(leveldb::Env& env, const std::string& file) {
  uint64_t size = 0;
  if (!env.GetFileSize(file, &size).ok()) return false;
  leveldb::RandomAccessFile* raw = nullptr;
  if (!env.NewRandomAccessFile(file, &raw).ok()) return false;
  std::unique_ptr<leveldb::RandomAccessFile> f(raw);
  leveldb::Table* table = nullptr;
  leveldb::Options o;
  o.paranoid_checks = true;
  if (!leveldb::Table::Open(o, f.get(), size, &table).ok()) return false;
  std::unique_ptr<leveldb::Table> t(table);
  std::unique_ptr<leveldb::Iterator> it(t->NewIterator(LevelReads()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
  }
  return it->status().ok();
}

// The engine's info log as it would open it (LOG, the previous one kept as
// LOG.old), remembering the last line that reports damage: the engine's
// own error at open does not name the damaged file, its log line does.
class OpenLogger final : public leveldb::Logger {
 public:
  OpenLogger(leveldb::Env& env, const std::string& path) {
    (void)env.RenameFile(path + "/LOG", path + "/LOG.old");
    leveldb::Logger* base = nullptr;
    if (env.NewLogger(path + "/LOG", &base).ok()) base_.reset(base);
  }
  // Remembers the damage line only, writing no log file.
  OpenLogger() = default;
  void Logv(const char* format, std::va_list ap) override {
    std::va_list copy;
    va_copy(copy, ap);
    char buf[512];
    std::vsnprintf(buf, sizeof buf, format, copy);
    va_end(copy);
    if (std::strstr(buf, "dropping") || std::strstr(buf, "Corruption")) {
      std::lock_guard l(mu_);
      damage_ = buf;
    }
    if (base_) base_->Logv(format, ap);
  }
  std::string Damage() {
    std::lock_guard l(mu_);
    return damage_;
  }

 private:
  std::unique_ptr<leveldb::Logger> base_;
  std::mutex mu_;
  std::string damage_;
};

// A file opened for appending that takes no byte: the engine reopens its
// MANIFEST and last log that way when it reuses them, and only a write
// would need them.
class NoWritesFile final : public leveldb::WritableFile {
 public:
  NoWritesFile(std::unique_ptr<leveldb::WritableFile> base, std::string name)
      : base_(std::move(base)), name_(std::move(name)) {}
  leveldb::Status Append(const leveldb::Slice&) override { return Refusal(name_); }
  leveldb::Status Close() override { return base_->Close(); }
  leveldb::Status Flush() override { return leveldb::Status::OK(); }  // nothing was buffered
  leveldb::Status Sync() override { return Refusal(name_); }

  static leveldb::Status Refusal(const std::string& name) {
    return leveldb::Status::IOError(name, "database opened for reading only");
  }

 private:
  std::unique_ptr<leveldb::WritableFile> base_;
  const std::string name_;
};

// The engine's environment with every change to the file system refused:
// no file is created, renamed or removed, and the files the engine reopens
// for appending take no byte. Whether something was refused tells an open
// that needed to write (to move a replayed log into a table, or to start a
// new MANIFEST) from one that failed otherwise.
class ReadingEnv final : public leveldb::EnvWrapper {
 public:
  explicit ReadingEnv(leveldb::Env* base) : EnvWrapper(base) {}

  leveldb::Status NewWritableFile(const std::string& f, leveldb::WritableFile** r) override {
    *r = nullptr;
    return Refuse(f);
  }
  leveldb::Status NewAppendableFile(const std::string& f, leveldb::WritableFile** r) override {
    *r = nullptr;
    // Opening for appending would create a missing file.
    if (!target()->FileExists(f)) return Refuse(f);
    leveldb::WritableFile* base = nullptr;
    if (leveldb::Status s = target()->NewAppendableFile(f, &base); !s.ok()) return s;
    *r = new NoWritesFile(std::unique_ptr<leveldb::WritableFile>(base), f);
    return leveldb::Status::OK();
  }
  leveldb::Status RemoveFile(const std::string& f) override { return Refuse(f); }
  // The engine makes sure of its directory at every open.
  leveldb::Status CreateDir(const std::string& d) override {
    return target()->FileExists(d) ? leveldb::Status::OK() : Refuse(d);
  }
  leveldb::Status RemoveDir(const std::string& d) override { return Refuse(d); }
  leveldb::Status RenameFile(const std::string& from, const std::string&) override { return Refuse(from); }
  leveldb::Status NewLogger(const std::string& f, leveldb::Logger** r) override {
    *r = nullptr;
    return Refuse(f);
  }

  bool Refused() const { return refused_.load(); }

 private:
  leveldb::Status Refuse(const std::string& name) {
    refused_.store(true);
    return NoWritesFile::Refusal(name);
  }

  std::atomic<bool> refused_{false};
};

// The engine's open of the prepared directory `path`, a corruption naming
// the damaged file as the logger (may be null) saw it.
Result<leveldb::DB*> EngineOpen(const leveldb::Options& options, const std::string& path, OpenLogger* logger) {
  leveldb::DB* raw = nullptr;
  leveldb::Status s = leveldb::DB::Open(options, path, &raw);
  if (s.ok()) return raw;
  if (!s.IsCorruption()) return fe::Fail(fe::New(s.ToString()));
  const std::string damage = logger ? logger->Damage() : std::string();
  if (!damage.empty()) return fe::Fail(fe::Newf("{} ({})", s.ToString(), damage));
  return fe::Fail(fe::Newf("{} (in database {})", s.ToString(), path));
}

}  // namespace

const std::string& LevelDamage::DamagedTables() {
  std::lock_guard l(mu_);
  if (damaged_) return *damaged_;
  std::vector<std::string> children;
  std::string found;
  if (env_ && env_->GetChildren(path_, &children).ok()) {
    std::sort(children.begin(), children.end());
    for (const auto& name : children) {
      if (!IsTableFile(name)) continue;
      const std::string file = path_ + "/" + name;
      if (!TableIsWhole(*env_, file)) found += (found.empty() ? "" : ", ") + file;
    }
  }
  damaged_ = std::move(found);
  return *damaged_;
}

Error LevelDamage::StatusError(const leveldb::Status& s) {
  if (s.ok()) return {};
  if (!s.IsCorruption()) return fe::New(s.ToString());
  const std::string& tables = DamagedTables();
  if (tables.empty()) return fe::Newf("{} (in database {})", s.ToString(), path_);
  return fe::Newf("{} (damaged file {})", s.ToString(), tables);
}

Result<LevelOpened> OpenLevelDB(const std::string& name, const std::string& dir, leveldb::Options options,
                                const leveldb::FilterPolicy* owned_filter) {
  std::unique_ptr<const leveldb::FilterPolicy> filter(owned_filter);
  const std::string path = DatabasePath(name, dir);
  auto how = PrepareDatabaseDir(path);
  if (!how) return fe::Fail(how.error());
  if (!options.env) options.env = leveldb::Env::Default();
  // The engine would delete the tables a damaged MANIFEST forgot.
  if (*how == DirOpen::kOpen) {
    if (auto e = leveldb_recovery::RefuseForgottenTables(*options.env, path)) return fe::Fail(e);
  }
  if (auto e = MakeDirectory(path)) return fe::Fail(e);
  options.create_if_missing = *how == DirOpen::kCreate;
  // Damage found while opening (log, manifest) is an error, not skipped.
  options.paranoid_checks = true;
  std::shared_ptr<OpenLogger> logger;
  if (!options.info_log) {
    logger = std::make_shared<OpenLogger>(*options.env, path);
    options.info_log = logger.get();
  }
  auto raw = EngineOpen(options, path, logger.get());
  if (!raw) return fe::Fail(raw.error());
  LevelOpened out;
  out.damage = std::make_shared<LevelDamage>(path, options.env);
  // The filter policy and the logger must outlive the engine, so the
  // engine's deleter owns them.
  out.engine = std::shared_ptr<leveldb::DB>(
      *raw, [f = std::shared_ptr<const leveldb::FilterPolicy>(std::move(filter)), logger](leveldb::DB* d) { delete d; });
  return out;
}

Result<LevelOpened> OpenLevelDBForReading(const std::string& name, const std::string& dir, leveldb::Options options,
                                          const leveldb::FilterPolicy* owned_filter) {
  const std::string path = DatabasePath(name, dir);
  if (!options.env) options.env = leveldb::Env::Default();
  // Only a database already there is read in place; creating one writes.
  if (!options.env->FileExists(path + "/CURRENT")) {
    return OpenLevelDB(name, dir, options, owned_filter);
  }
  std::unique_ptr<const leveldb::FilterPolicy> filter(owned_filter);
  if (auto e = leveldb_recovery::RefuseForgottenTables(*options.env, path)) return fe::Fail(e);
  auto env = std::make_shared<ReadingEnv>(options.env);
  std::shared_ptr<OpenLogger> logger;
  leveldb::Options reading = options;
  reading.env = env.get();
  if (!reading.info_log) {
    logger = std::make_shared<OpenLogger>();
    reading.info_log = logger.get();
  }
  reading.create_if_missing = false;
  reading.paranoid_checks = true;
  // The engine keeps its MANIFEST and its last log, the log's records
  // replayed into memory, instead of writing both anew.
  reading.reuse_logs = true;
  auto raw = EngineOpen(reading, path, logger.get());
  if (!raw) {
    // The records to replay did not fit in memory, or the MANIFEST is due
    // to be rewritten: the usual open does that work.
    if (env->Refused()) return OpenLevelDB(name, dir, options, filter.release());
    return fe::Fail(raw.error());
  }
  LevelOpened out;
  out.damage = std::make_shared<LevelDamage>(path, options.env);
  out.engine = std::shared_ptr<leveldb::DB>(
      *raw, [f = std::shared_ptr<const leveldb::FilterPolicy>(std::move(filter)), env, logger](leveldb::DB* d) {
        delete d;
      });
  return out;
}

// ---- RocksDB ----

namespace {

// Drops informational output; a fatal engine condition ends the process.
// Warnings are read only for the line that names a damaged log file, which
// the engine's own error at open lacks.
class FatalLogger final : public rocksdb::Logger {
 public:
  FatalLogger() : rocksdb::Logger(rocksdb::InfoLogLevel::WARN_LEVEL) {}
  using rocksdb::Logger::Logv;
  void Logv(const char* /*format*/, va_list /*ap*/) override {}
  void LogHeader(const char* /*format*/, va_list /*ap*/) override {}
  void Logv(const rocksdb::InfoLogLevel level, const char* format, va_list ap) override {
    // Only a fatal condition ends the process: the header level ranks above
    // it in the engine's numbering but carries the options dump written at
    // every open.
    if (level != rocksdb::InfoLogLevel::FATAL_LEVEL) {
      if (level == rocksdb::InfoLogLevel::WARN_LEVEL || level == rocksdb::InfoLogLevel::ERROR_LEVEL) {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, format, ap);
        if (std::strstr(buf, "dropping")) {
          std::lock_guard l(mu_);
          damage_ = buf;
        }
      }
      return;
    }
    std::vfprintf(stderr, format, ap);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::_Exit(1);
  }
  std::string Damage() {
    std::lock_guard l(mu_);
    return damage_;
  }

 private:
  std::mutex mu_;
  std::string damage_;
};

// Refuses an open that would delete tables a damaged MANIFEST forgot
// (open_dir.h, ForgottenTables). The MANIFEST's state is read by opening
// read-only, which changes nothing on disk; a failure of that open is the
// failure of the open.
Error RefuseRocksForgottenTables(const rocksdb::Options& o, const std::string& path,
                                 const std::function<Error(const rocksdb::Status&)>& openError) {
  rocksdb::Options ro = o;
  ro.create_if_missing = false;
  ro.skip_stats_update_on_db_open = true;
  rocksdb::DB* raw = nullptr;
  if (rocksdb::Status s = rocksdb::DB::OpenForReadOnly(ro, path, &raw); !s.ok()) return openError(s);
  std::unique_ptr<rocksdb::DB> probe(raw);
  uint64_t logNumber = 0;
  if (!probe->GetIntProperty(rocksdb::DB::Properties::kMinLogNumberToKeep, &logNumber)) return {};
  std::vector<rocksdb::LiveFileMetaData> live;
  probe->GetLiveFilesMetaData(&live);
  std::set<uint64_t> listed;
  for (const auto& f : live) listed.insert(f.file_number);
  std::vector<std::string> children;
  if (!o.env->GetChildren(path, &children).ok()) return {};
  return ForgottenTablesError(path, logNumber, ForgottenTables(children, listed, logNumber));
}

}  // namespace

std::shared_ptr<rocksdb::Logger> NewRocksLogger() { return std::make_shared<FatalLogger>(); }

Result<std::shared_ptr<rocksdb::DB>> OpenRocksDB(const std::string& name, const std::string& dir,
                                                 rocksdb::Options options) {
  std::shared_ptr<FatalLogger> logger;
  if (!options.info_log) {
    logger = std::make_shared<FatalLogger>();
    options.info_log = logger;
  }
  // A damaged record inside the write-ahead log is an error at open; the
  // engine's default would stop replaying there and drop every later
  // record without a word. An incomplete last record is still passed over.
  options.wal_recovery_mode = rocksdb::WALRecoveryMode::kTolerateCorruptedTailRecords;
  const std::string path = DatabasePath(name, dir);
  auto how = PrepareDatabaseDir(path);
  if (!how) return fe::Fail(how.error());
  options.create_if_missing = *how == DirOpen::kCreate;
  if (auto e = MakeDirectory(path)) return fe::Fail(e);
  auto openError = [&](const rocksdb::Status& s) {
    if (!s.IsCorruption()) return fe::New(s.ToString());
    // Name what is damaged: the engine's log line, or else the database.
    const std::string damage = logger ? logger->Damage() : std::string();
    if (!damage.empty()) return fe::Newf("{} ({})", s.ToString(), damage);
    return fe::Newf("{} (in database {})", s.ToString(), path);
  };
  if (*how == DirOpen::kOpen) {
    if (auto e = RefuseRocksForgottenTables(options, path, openError)) return fe::Fail(e);
  }
  rocksdb::DB* raw = nullptr;
  rocksdb::Status s = rocksdb::DB::Open(options, path, &raw);
  if (!s.ok()) return fe::Fail(openError(s));
  return std::shared_ptr<rocksdb::DB>(raw, [](rocksdb::DB* d) {
    // The result of closing is not looked at; the engine is deleted anyway.
    (void)d->Close();
    delete d;
  });
}

}  // namespace engine::db::disk
