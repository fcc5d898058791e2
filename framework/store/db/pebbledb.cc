#include "framework/store/db/pebbledb.h"

#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>
#include <rocksdb/db.h>
#include <rocksdb/iterator.h>
#include <rocksdb/options.h>
#include <rocksdb/slice.h>
#include <rocksdb/write_batch.h>

#include "engine/db/disk_cursor.h"
#include "engine/db/disk_open.h"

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

std::shared_ptr<rocksdb::Logger> NewEngineLogger() { return engine::db::disk::NewRocksLogger(); }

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
      : engine_(std::move(engine)), cursor_(start, end, reverse) {
    rocksdb::ReadOptions ro;
    // The bound slices point into the cursor's own copies, which outlive
    // the engine iterator.
    if (cursor_.start()) {
      lower_ = ToSlice(*cursor_.start());
      ro.iterate_lower_bound = &lower_;
    }
    if (cursor_.end()) {
      upper_ = ToSlice(*cursor_.end());
      ro.iterate_upper_bound = &upper_;
    }
    cursor_.Attach(std::unique_ptr<rocksdb::Iterator>(engine_->NewIterator(ro)), ToSlice);
  }
  ~PebbleIterator() override { cursor_.Release(); }  // before the engine it reads

  errors::Error Close() override {
    errors::Error err = cursor_.engine() ? FromStatus(cursor_.engine()->status()) : errors::Error();
    cursor_.Release();
    engine_.reset();
    return err;
  }
  std::pair<OptView, OptView> Domain() const override { return cursor_.Domain(); }
  errors::Error Error() override { return cursor_.engine() ? FromStatus(cursor_.engine()->status()) : errors::Error(); }

  bool Valid() override { return cursor_.Valid(); }
  void Next() override {
    if (!Valid()) PanicInvalidIterator();
    cursor_.Next();
  }
  Bytes Key() override { return Bytes(KeyView()); }
  Bytes Value() override { return Bytes(ValueView()); }
  BytesView KeyView() override {
    if (!Valid()) PanicInvalidIterator();
    return cursor_.Key();
  }
  BytesView ValueView() override {
    if (!Valid()) PanicInvalidIterator();
    return cursor_.Value();
  }

 private:
  std::shared_ptr<rocksdb::DB> engine_;  // declared first: outlives the cursor
  rocksdb::Slice lower_, upper_;
  engine::db::disk::Cursor<rocksdb::Iterator> cursor_;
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
  o.max_background_compactions = 3;
  if (int n = MaxOpenFilesOption(opts); n > 0) o.max_open_files = n;
  // The hardened open (engine/db/disk_open.h): the fatal logger, damaged
  // log records refused, no new database over a foreign directory.
  auto opened = engine::db::disk::OpenRocksDB(name, dir, o);
  if (!opened) return errors::Fail(opened.error());
  auto h = std::make_shared<pebbledb_internal::Handle>();
  h->engine = std::move(*opened);
  return std::unique_ptr<db::DB>(std::make_unique<PebbleDB>(std::move(h)));
}

}  // namespace framework::store::db
