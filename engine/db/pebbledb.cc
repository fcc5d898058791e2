/*
 * Backs the engine's database interface with a RocksDB store reached through one shared Handle.
 * Single reads and writes run under the handle's shared lock, so Close, which takes it
 * exclusively, waits for them. Iterators and compactions copy the engine pointer instead and run
 * without the lock; the store then stays open until the last copy is dropped, even after Close.
 * Batches hold the handle rather than the engine, so one written after Close fails with the closed
 * error. Arguments are checked before the closed state, so a bad key is reported as such on a
 * closed database too.
 */
#include "engine/db/pebbledb.h"

#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include <rocksdb/db.h>
#include <rocksdb/iterator.h>
#include <rocksdb/options.h>
#include <rocksdb/slice.h>
#include <rocksdb/write_batch.h>

#include "engine/db/disk_cursor.h"
#include "engine/db/disk_open.h"

namespace engine::db {

namespace fe = framework::errors;

namespace pebbledb_internal {

// Shared by the database and its batches. `mu` guards the pointer `engine`, not the store's data:
// holding it shared keeps Close from taking the pointer away, and concurrent writes are left to
// RocksDB to order.
struct Handle {
  std::shared_mutex mu;
  std::shared_ptr<rocksdb::DB> engine;  // null once closed
  bool syncPlainWrites = false;         // set once at open
};

namespace {

// Allocated once and never deleted, so the reference stays good even while other statics are
// destroyed at exit.
const Error& ErrClosed() {
  static const Error* e = new Error(fe::New("pebble: closed"));
  return *e;
}

Error FromStatus(const rocksdb::Status& s) { return s.ok() ? Error() : fe::New(s.ToString()); }
// Neither this nor ToView copies: the result is good only while the bytes behind it are, which for
// an iterator's key means until it moves.
rocksdb::Slice ToSlice(BytesView b) { return rocksdb::Slice(b.data(), b.size()); }
BytesView ToView(const rocksdb::Slice& s) { return BytesView(s.data(), s.size()); }

// With `sync` a write returns only after the write-ahead log is flushed to disk; without it a
// machine crash can lose the latest writes.
rocksdb::WriteOptions Writes(bool sync) {
  rocksdb::WriteOptions wo;
  wo.sync = sync;
  return wo;
}

// Takes a reference that outlasts the lock, for work too long to hold Close back. Null once
// closed, so callers test it.
std::shared_ptr<rocksdb::DB> Engine(Handle& h) {
  std::shared_lock l(h.mu);
  return h.engine;
}

// Runs `f` with the shared lock held throughout, so the engine cannot go away midway. `f` must not
// close this database: Close would wait for the lock its own thread holds.
template <typename F>
Error WithEngine(Handle& h, F&& f) {
  std::shared_lock l(h.mu);
  if (!h.engine) return ErrClosed();
  return FromStatus(f(*h.engine));
}

class PebbleIterator final : public db::Iterator {
 public:
  PebbleIterator(std::shared_ptr<rocksdb::DB> engine, OptView start, OptView end, bool reverse)
      : engine_(std::move(engine)), cursor_(start, end, reverse) {
    rocksdb::ReadOptions ro;
    // The bound slices point into the cursor's own copies, which outlive
    // the engine iterator.
    if (cursor_.start()) {
      lower_ = ToSlice(*cursor_.start());
      // RocksDB keeps this pointer rather than the slice, so the slice has to be a member and not
      // a local of the constructor.
      ro.iterate_lower_bound = &lower_;
    }
    if (cursor_.end()) {
      upper_ = ToSlice(*cursor_.end());
      ro.iterate_upper_bound = &upper_;
    }
    cursor_.Attach(std::unique_ptr<rocksdb::Iterator>(engine_->NewIterator(ro)), ToSlice);
  }
  ~PebbleIterator() override { cursor_.Release(); }  // before the engine it reads

  fe::Error Close() override {
    // The status is taken first, because Release gives up the engine iterator that holds it.
    fe::Error err = cursor_.engine() ? FromStatus(cursor_.engine()->status()) : fe::Error();
    cursor_.Release();
    // Dropping the reference here lets a database closed in the meantime shut its store now, not
    // when this object is destroyed.
    engine_.reset();
    return err;
  }
  std::pair<OptView, OptView> Domain() const override { return cursor_.Domain(); }
  // A read failure also ends the walk, so a caller that sees Valid turn false asks here whether
  // the range was really finished.
  fe::Error Error() override { return cursor_.engine() ? FromStatus(cursor_.engine()->status()) : fe::Error(); }
  BytesView Key() override {
    if (!cursor_.Valid()) PanicInvalidIterator();
    return cursor_.Key();
  }
  void Next() override {
    if (!cursor_.Valid()) PanicInvalidIterator();
    cursor_.Next();
  }
  bool Valid() override { return cursor_.Valid(); }
  BytesView Value() override {
    if (!cursor_.Valid()) PanicInvalidIterator();
    return cursor_.Value();
  }

 private:
  std::shared_ptr<rocksdb::DB> engine_;  // declared first: outlives the cursor
  rocksdb::Slice lower_, upper_;
  disk::Cursor<rocksdb::Iterator> cursor_;
};

class PebbleBatch final : public SizedBatch {
 public:
  explicit PebbleBatch(std::shared_ptr<Handle> h) : h_(std::move(h)), batch_(std::make_unique<rocksdb::WriteBatch>()) {}

  Error Close() override {
    batch_.reset();
    return {};
  }
  Error Delete(BytesView key) override {
    if (auto e = CheckKey(key)) return e;
    if (!batch_) return errBatchClosed;
    return FromStatus(batch_->Delete(ToSlice(key)));
  }
  // The store's data size, its 12-byte header included.
  Result<int64_t> GetByteSize() override {
    if (!batch_) return fe::Fail(errBatchClosed);
    return static_cast<int64_t>(batch_->GetDataSize());
  }
  Error Set(BytesView key, OptView value) override {
    if (auto e = CheckKeyValue(key, value)) return e;
    if (!batch_) return errBatchClosed;
    return FromStatus(batch_->Put(ToSlice(key), ToSlice(*value)));
  }
  Error Write() override { return DoWrite(h_->syncPlainWrites); }
  Error WriteSync() override { return DoWrite(true); }

 private:
  // A failed write keeps the batch, so it can be tried again; a successful one drops it, and a
  // second Write then gets errBatchClosed.
  Error DoWrite(bool sync) {
    if (!batch_) return errBatchClosed;
    if (auto err = WithEngine(*h_, [&](rocksdb::DB& e) { return e.Write(Writes(sync), batch_.get()); })) return err;
    batch_.reset();
    return {};
  }

  std::shared_ptr<Handle> h_;
  std::unique_ptr<rocksdb::WriteBatch> batch_;  // null once written or closed
};

Result<std::unique_ptr<db::Iterator>> MakeIterator(Handle& h, OptView start, OptView end, bool reverse) {
  if (auto e = CheckBounds(start, end)) return fe::Fail(e);
  auto engine = Engine(h);
  if (!engine) return fe::Fail(ErrClosed());
  return std::unique_ptr<db::Iterator>(std::make_unique<PebbleIterator>(std::move(engine), start, end, reverse));
}

}  // namespace
}  // namespace pebbledb_internal

using pebbledb_internal::FromStatus;
using pebbledb_internal::ToSlice;
using pebbledb_internal::ToView;
using pebbledb_internal::WithEngine;
using pebbledb_internal::Writes;

PebbleDB::PebbleDB(std::shared_ptr<pebbledb_internal::Handle> h) : h_(std::move(h)) {}
PebbleDB::~PebbleDB() { Close(); }

// The pointer is moved out under the exclusive lock but released after it, so a store shut down
// here does not hold up callers, who already get the closed error. A second Close finds null and
// does nothing.
Error PebbleDB::Close() {
  std::shared_ptr<rocksdb::DB> engine;
  {
    std::unique_lock l(h_->mu);
    engine = std::move(h_->engine);
  }
  return {};
}

Error PebbleDB::Compact(OptView start, OptView end) {
  auto engine = pebbledb_internal::Engine(*h_);
  if (!engine) return pebbledb_internal::ErrClosed();
  rocksdb::CompactRangeOptions co;
  co.max_subcompactions = 0;  // the store's own parallelism
  // Owned copies, since a key read from the cursor below is lost when it moves. With keys a, b and
  // c and both bounds open, s becomes "a" and e "c"; in an empty database both stay unset and
  // CompactRange gets null pointers.
  OptBytes s = start ? OptBytes(Bytes(*start)) : std::nullopt;
  OptBytes e = end ? OptBytes(Bytes(*end)) : std::nullopt;
  // An open bound becomes the database's first or last key; the cursor's
  // own failure, when it has one, is the result instead of the compaction's.
  std::unique_ptr<rocksdb::Iterator> it;
  if (!s || !e) {
    it.reset(engine->NewIterator(rocksdb::ReadOptions()));
    if (!s) {
      it->SeekToFirst();
      if (it->Valid()) s = Bytes(ToView(it->key()));
    }
    if (!e) {
      it->SeekToLast();
      if (it->Valid()) e = Bytes(ToView(it->key()));
    }
  }
  rocksdb::Slice ss, es;
  if (s) ss = ToSlice(*s);
  if (e) es = ToSlice(*e);
  Error err = FromStatus(engine->CompactRange(co, s ? &ss : nullptr, e ? &es : nullptr));
  if (it) {
    if (auto ierr = FromStatus(it->status())) return ierr;
  }
  return err;
}

Error PebbleDB::Delete(BytesView key) {
  if (auto e = CheckKey(key)) return e;
  return WithEngine(*h_, [&](rocksdb::DB& e) { return e.Delete(Writes(h_->syncPlainWrites), ToSlice(key)); });
}

Error PebbleDB::DeleteSync(BytesView key) {
  if (auto e = CheckKey(key)) return e;
  return WithEngine(*h_, [&](rocksdb::DB& e) { return e.Delete(Writes(true), ToSlice(key)); });
}

Result<OptBytes> PebbleDB::Get(BytesView key) {
  if (auto e = CheckKey(key)) return fe::Fail(e);
  // Held until the value is copied out; `value` is declared later, so its pin is released before
  // the lock.
  std::shared_lock l(h_->mu);
  if (!h_->engine) return fe::Fail(pebbledb_internal::ErrClosed());
  rocksdb::PinnableSlice value;
  rocksdb::Status s = h_->engine->Get(rocksdb::ReadOptions(), h_->engine->DefaultColumnFamily(), ToSlice(key), &value);
  // A missing key is an empty optional and no error, distinct from a key stored with an empty
  // value.
  if (s.IsNotFound()) return OptBytes();
  if (!s.ok()) return fe::Fail(FromStatus(s));
  // Copied out once; the pinned store buffer is released on return.
  return OptBytes(Bytes(value.data(), value.size()));
}

Result<bool> PebbleDB::Has(BytesView key) {
  auto v = Get(key);
  if (!v) return fe::Fail(v.error());
  return v->has_value();
}

Result<std::unique_ptr<db::Iterator>> PebbleDB::Iterator(OptView start, OptView end) {
  return pebbledb_internal::MakeIterator(*h_, start, end, false);
}

std::unique_ptr<Batch> PebbleDB::NewBatch() { return NewSizedBatch(); }
std::unique_ptr<SizedBatch> PebbleDB::NewSizedBatch() { return std::make_unique<pebbledb_internal::PebbleBatch>(h_); }

Error PebbleDB::Print() {
  auto it = Iterator(std::nullopt, std::nullopt);
  if (!it) return it.error();
  // A read failure stops this loop like the end of the data does; Close then returns it.
  for (; (*it)->Valid(); (*it)->Next()) PrintEntry((*it)->Key(), (*it)->Value());
  std::fflush(stdout);
  return (*it)->Close();
}

Result<std::unique_ptr<db::Iterator>> PebbleDB::ReverseIterator(OptView start, OptView end) {
  return pebbledb_internal::MakeIterator(*h_, start, end, true);
}

Error PebbleDB::Set(BytesView key, OptView value) {
  if (auto e = CheckKeyValue(key, value)) return e;
  return WithEngine(*h_,
                    [&](rocksdb::DB& e) { return e.Put(Writes(h_->syncPlainWrites), ToSlice(key), ToSlice(*value)); });
}

Error PebbleDB::SetSync(BytesView key, OptView value) {
  if (auto e = CheckKeyValue(key, value)) return e;
  return WithEngine(*h_, [&](rocksdb::DB& e) { return e.Put(Writes(true), ToSlice(key), ToSlice(*value)); });
}

std::map<std::string, std::string> PebbleDB::Stats() { return {}; }

// Null after Close. A caller that keeps the pointer keeps the store open past Close.
std::shared_ptr<rocksdb::DB> PebbleDB::DB() { return pebbledb_internal::Engine(*h_); }

Result<std::unique_ptr<PebbleDB>> NewPebbleDB(const std::string& name, const std::string& dir) {
  return NewPebbleDBWithOpts(name, dir, rocksdb::Options());
}

Result<std::unique_ptr<PebbleDB>> NewPebbleDBWithOpts(const std::string& name, const std::string& dir,
                                                      const rocksdb::Options& options, PlainWrites plain) {
  auto engine = disk::OpenRocksDB(name, dir, options);
  if (!engine) return fe::Fail(engine.error());
  auto h = std::make_shared<pebbledb_internal::Handle>();
  h->engine = std::move(*engine);
  // Set before the handle is shared with anyone, which is why batches read it without the lock.
  h->syncPlainWrites = plain == PlainWrites::kSync;
  return std::make_unique<PebbleDB>(std::move(h));
}

}  // namespace engine::db
