#include "framework/store/db/pebbledb.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <rocksdb/db.h>
#include <rocksdb/env.h>
#include <rocksdb/iterator.h>
#include <rocksdb/options.h>
#include <rocksdb/slice.h>
#include <rocksdb/write_batch.h>

#include "framework/store/db/open_dir.h"

#ifndef QUORVANE_PEBBLEDB_FORCE_SYNC
#define QUORVANE_PEBBLEDB_FORCE_SYNC "0"
#endif

namespace framework::store::db {

bool ParseForceSync(std::string_view text) { return text == "1"; }

bool IsForceSync() {
  static const bool v = ParseForceSync(QUORVANE_PEBBLEDB_FORCE_SYNC);
  return v;
}

namespace pebbledb_internal {

const errors::Error& ErrClosed() {
  static const errors::Error* e = new errors::Error(errors::New("pebble: closed"));
  return *e;
}

errors::Error FromStatus(const rocksdb::Status& s) { return s.ok() ? errors::Error() : errors::New(s.ToString()); }

rocksdb::Slice ToSlice(BytesView b) { return rocksdb::Slice(b.data(), b.size()); }
BytesView ToView(const rocksdb::Slice& s) { return BytesView(s.data(), s.size()); }

rocksdb::WriteOptions PlainWrite() {
  rocksdb::WriteOptions wo;
  wo.sync = IsForceSync();
  return wo;
}
rocksdb::WriteOptions SyncWrite() {
  rocksdb::WriteOptions wo;
  wo.sync = true;
  return wo;
}

// Drops informational output; a fatal engine condition ends the process,
// since the engine cannot go on safely. Warnings are read only for the line
// that names a damaged log file, which the engine's own error at open lacks.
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

std::shared_ptr<rocksdb::Logger> NewEngineLogger() { return std::make_shared<FatalLogger>(); }

struct Handle {
  std::shared_mutex mu;
  std::shared_ptr<rocksdb::DB> engine;  // null once closed
};

std::shared_ptr<rocksdb::DB> Engine(Handle& h) {
  std::shared_lock<std::shared_mutex> l(h.mu);
  return h.engine;
}

template <typename F>
errors::Error WithEngine(Handle& h, F&& f) {
  std::shared_lock<std::shared_mutex> l(h.mu);
  if (!h.engine) return ErrClosed();
  return f(*h.engine);
}

namespace {

class PebbleIterator final : public db::Iterator {
 public:
  PebbleIterator(std::shared_ptr<rocksdb::DB> engine, OptView start, OptView end, bool reverse)
      : engine_(std::move(engine)),
        start_(start ? OptBytes(Bytes(*start)) : std::nullopt),
        end_(end ? OptBytes(Bytes(*end)) : std::nullopt),
        reverse_(reverse) {
    rocksdb::ReadOptions ro;
    // The bound slices point into this object's own copies, which outlive it_.
    if (start_) {
      lower_ = ToSlice(*start_);
      ro.iterate_lower_bound = &lower_;
    }
    if (end_) {
      upper_ = ToSlice(*end_);
      ro.iterate_upper_bound = &upper_;
    }
    it_.reset(engine_->NewIterator(ro));
    if (reverse_) {
      it_->SeekToLast();
    } else {
      it_->SeekToFirst();
    }
    Settle();
  }

  errors::Error Close() override {
    invalid_ = true;
    errors::Error err = it_ ? FromStatus(it_->status()) : errors::Error();
    it_.reset();
    engine_.reset();
    return err;
  }
  std::pair<OptView, OptView> Domain() const override { return {core::View(start_), core::View(end_)}; }
  errors::Error Error() override { return it_ ? FromStatus(it_->status()) : errors::Error(); }

  bool Valid() override { return !invalid_; }
  void Next() override {
    if (!Valid()) PanicInvalidIterator();
    if (reverse_) {
      it_->Prev();
    } else {
      it_->Next();
    }
    Settle();
  }
  Bytes Key() override { return Bytes(KeyView()); }
  Bytes Value() override { return Bytes(ValueView()); }
  BytesView KeyView() override {
    if (!Valid()) PanicInvalidIterator();
    return ToView(it_->key());
  }
  BytesView ValueView() override {
    if (!Valid()) PanicInvalidIterator();
    return ToView(it_->value());
  }

 private:
  // Decides validity once per move, so Valid, Key and Value are cheap. An
  // engine iterator that fails stops standing on an entry, and the failure
  // stays readable through Error. Once invalid, it stays invalid.
  void Settle() {
    if (invalid_) return;
    bool ok = it_->Valid() && it_->status().ok();
    if (ok) {
      BytesView k = ToView(it_->key());
      if (reverse_ && start_ && k < BytesView(*start_)) ok = false;
      if (!reverse_ && end_ && k >= BytesView(*end_)) ok = false;
    }
    if (!ok) invalid_ = true;
  }

  std::shared_ptr<rocksdb::DB> engine_;  // declared first: outlives it_
  OptBytes start_, end_;
  rocksdb::Slice lower_, upper_;
  std::unique_ptr<rocksdb::Iterator> it_;
  bool reverse_;
  bool invalid_ = false;
};

class PebbleBatch final : public Batch {
 public:
  explicit PebbleBatch(std::shared_ptr<Handle> h) : h_(std::move(h)), batch_(std::make_unique<rocksdb::WriteBatch>()) {}

  errors::Error Close() override {
    batch_.reset();
    return {};
  }
  errors::Error Delete(BytesView key) override {
    if (auto e = CheckKey(key)) return e;
    if (!batch_) return errBatchClosed;
    return FromStatus(batch_->Delete(ToSlice(key)));
  }
  Result<int64_t> GetByteSize() override {
    if (!batch_) return errors::Fail(errBatchClosed);
    return static_cast<int64_t>(batch_->GetDataSize());
  }
  errors::Error Set(BytesView key, OptView value) override {
    if (auto e = CheckKeyValue(key, value)) return e;
    if (!batch_) return errBatchClosed;
    return FromStatus(batch_->Put(ToSlice(key), ToSlice(*value)));
  }
  errors::Error Write() override { return DoWrite(PlainWrite()); }
  errors::Error WriteSync() override { return DoWrite(SyncWrite()); }

 private:
  errors::Error DoWrite(const rocksdb::WriteOptions& wo) {
    if (!batch_) return errBatchClosed;
    auto err = WithEngine(*h_, [&](rocksdb::DB& e) { return FromStatus(e.Write(wo, batch_.get())); });
    if (err) return err;  // the batch stays open with its records
    batch_.reset();
    return {};
  }

  std::shared_ptr<Handle> h_;
  std::unique_ptr<rocksdb::WriteBatch> batch_;  // null once written or closed
};

// Refuses an open that would delete tables a damaged MANIFEST forgot
// (open_dir.h, ForgottenTables). The MANIFEST's state is read by opening
// read-only, which changes nothing on disk; a failure of that open is the
// failure of the open.
errors::Error RefuseForgottenTables(const rocksdb::Options& o, const std::string& path,
                                    const std::function<errors::Error(const rocksdb::Status&)>& openError) {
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

Result<std::unique_ptr<db::Iterator>> MakeIterator(Handle& h, OptView start, OptView end, bool reverse) {
  if (auto e = CheckBounds(start, end)) return errors::Fail(e);
  auto engine = Engine(h);
  if (!engine) return errors::Fail(ErrClosed());
  return std::unique_ptr<db::Iterator>(std::make_unique<PebbleIterator>(std::move(engine), start, end, reverse));
}

}  // namespace
}  // namespace pebbledb_internal

using pebbledb_internal::ErrClosed;
using pebbledb_internal::FromStatus;
using pebbledb_internal::PlainWrite;
using pebbledb_internal::SyncWrite;
using pebbledb_internal::ToSlice;
using pebbledb_internal::ToView;
using pebbledb_internal::WithEngine;

PebbleDB::PebbleDB(std::shared_ptr<pebbledb_internal::Handle> h) : h_(std::move(h)) {}
PebbleDB::~PebbleDB() { Close(); }

errors::Error PebbleDB::Close() {
  std::shared_ptr<rocksdb::DB> engine;
  {
    std::unique_lock<std::shared_mutex> l(h_->mu);
    engine = std::move(h_->engine);
  }
  return {};
}

errors::Error PebbleDB::Delete(BytesView key) {
  if (auto e = CheckKey(key)) return e;
  return WithEngine(*h_, [&](rocksdb::DB& e) { return FromStatus(e.Delete(PlainWrite(), ToSlice(key))); });
}

errors::Error PebbleDB::DeleteSync(BytesView key) {
  if (auto e = CheckKey(key)) return e;
  return WithEngine(*h_, [&](rocksdb::DB& e) { return FromStatus(e.Delete(SyncWrite(), ToSlice(key))); });
}

Result<OptBytes> PebbleDB::Get(BytesView key) {
  if (auto e = CheckKey(key)) return errors::Fail(e);
  std::shared_lock<std::shared_mutex> l(h_->mu);
  if (!h_->engine) return errors::Fail(ErrClosed());
  rocksdb::PinnableSlice value;
  rocksdb::Status s =
      h_->engine->Get(rocksdb::ReadOptions(), h_->engine->DefaultColumnFamily(), ToSlice(key), &value);
  if (s.IsNotFound()) return OptBytes();
  if (!s.ok()) return errors::Fail(FromStatus(s));
  return OptBytes(Bytes(value.data(), value.size()));
}

Result<bool> PebbleDB::Has(BytesView key) {
  if (auto e = CheckKey(key)) return errors::Fail(e);
  auto v = Get(key);
  if (!v) return errors::Fail(v.error());
  return v->has_value();
}

errors::Error PebbleDB::Set(BytesView key, OptView value) {
  if (auto e = CheckKeyValue(key, value)) return e;
  return WithEngine(*h_, [&](rocksdb::DB& e) { return FromStatus(e.Put(PlainWrite(), ToSlice(key), ToSlice(*value))); });
}

errors::Error PebbleDB::SetSync(BytesView key, OptView value) {
  if (auto e = CheckKeyValue(key, value)) return e;
  return WithEngine(*h_, [&](rocksdb::DB& e) { return FromStatus(e.Put(SyncWrite(), ToSlice(key), ToSlice(*value))); });
}

std::unique_ptr<Batch> PebbleDB::NewBatch() { return std::make_unique<pebbledb_internal::PebbleBatch>(h_); }
std::unique_ptr<Batch> PebbleDB::NewBatchWithSize(int /*size*/) { return NewBatch(); }

Result<std::unique_ptr<db::Iterator>> PebbleDB::Iterator(OptView start, OptView end) {
  return pebbledb_internal::MakeIterator(*h_, start, end, false);
}
Result<std::unique_ptr<db::Iterator>> PebbleDB::ReverseIterator(OptView start, OptView end) {
  return pebbledb_internal::MakeIterator(*h_, start, end, true);
}

errors::Error PebbleDB::Print() {
  auto it = Iterator(std::nullopt, std::nullopt);
  if (!it) return it.error();
  for (; (*it)->Valid(); (*it)->Next()) {
    fmt::print("[{}]:\t[{}]\n", core::HexUpper((*it)->KeyView()), core::HexUpper((*it)->ValueView()));
  }
  std::fflush(stdout);
  return (*it)->Close();
}

std::map<std::string, std::string> PebbleDB::Stats() { return {}; }

std::shared_ptr<rocksdb::DB> PebbleDB::DB() { return pebbledb_internal::Engine(*h_); }

Result<std::unique_ptr<db::DB>> NewPebbleDB(const std::string& name, const std::string& dir, const Options* opts) {
  return NewPebbleDB(name, dir, opts, nullptr);
}

Result<std::unique_ptr<db::DB>> NewPebbleDB(const std::string& name, const std::string& dir, const Options* opts,
                                            rocksdb::Env* env) {
  rocksdb::Options o;
  if (env) o.env = env;
  auto logger = std::make_shared<pebbledb_internal::FatalLogger>();
  o.info_log = logger;
  o.max_background_compactions = 3;
  // A damaged record inside the write-ahead log is an error at open; the
  // engine's default would stop replaying there and drop every later
  // record without a word. An incomplete last record (a write cut by a
  // crash) is still passed over.
  o.wal_recovery_mode = rocksdb::WALRecoveryMode::kTolerateCorruptedTailRecords;
  if (int n = MaxOpenFilesOption(opts); n > 0) o.max_open_files = n;

  const std::filesystem::path path = std::filesystem::path(dir) / (name + ".db");
  auto how = PrepareDatabaseDir(path.string());
  if (!how) return errors::Fail(how.error());
  o.create_if_missing = *how == DirOpen::kCreate;
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return errors::Fail(errors::Newf("mkdir {}: {}", path.string(), ec.message()));
  auto openError = [&](const rocksdb::Status& s) {
    if (!s.IsCorruption()) return FromStatus(s);
    // Name what is damaged: the engine's log line, or else the database.
    const std::string damage = logger->Damage();
    if (!damage.empty()) return errors::Newf("{} ({})", s.ToString(), damage);
    return errors::Newf("{} (in database {})", s.ToString(), path.string());
  };
  if (*how == DirOpen::kOpen) {
    if (auto e = pebbledb_internal::RefuseForgottenTables(o, path.string(), openError)) return errors::Fail(e);
  }
  rocksdb::DB* raw = nullptr;
  rocksdb::Status s = rocksdb::DB::Open(o, path.string(), &raw);
  if (!s.ok()) return errors::Fail(openError(s));
  auto h = std::make_shared<pebbledb_internal::Handle>();
  h->engine = std::shared_ptr<rocksdb::DB>(raw, [](rocksdb::DB* d) {
    // The result of closing is not looked at; the engine is deleted anyway.
    (void)d->Close();
    delete d;
  });
  return std::unique_ptr<db::DB>(std::make_unique<PebbleDB>(std::move(h)));
}

}  // namespace framework::store::db
